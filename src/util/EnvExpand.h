// Expansion of environment references in command texts.
#pragma once

#include <optional>
#include <string>

// Replaces each %NAME% (NAME not empty) by the value of that environment
// variable: a variable of exactly that name first, otherwise the first whose
// name matches ignoring ASCII letter case. A reference to an undefined
// variable stays as written and scanning goes on after it; a lone "%" is
// copied. The result is never truncated.
//
// On Windows the system's own expansion (ExpandEnvironmentStringsA) does
// the work, and its rules decide the finer points (names match ignoring
// letter case; what follows an undefined reference). The system expands at
// most 32K characters; a longer text or result is expanded by the rules
// above instead, so that it is never cut short.
std::string ExpandEnvVars(const std::string& text);

// The expansion by the rules above, each name looked up with LookupEnvVar.
std::string ExpandEnvVarsByLookup(const std::string& text);

// Looks a variable up by the rule above (platform part).
std::optional<std::string> LookupEnvVar(const std::string& name);
