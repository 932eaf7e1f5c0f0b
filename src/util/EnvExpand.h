// Expansion of environment references in command texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/TextEncoding.h"

// Replaces each %NAME% (NAME not empty) by the value of that environment
// variable: a variable of exactly that name first, otherwise the first whose
// name matches ignoring ASCII letter case. A reference to an undefined
// variable stays as written and scanning goes on after it; a lone "%" is
// copied. The result is never truncated.
//
// On Windows the system's own expansion (ExpandEnvironmentStringsW) does
// the work, and its rules decide the finer points (names match ignoring
// letter case; what follows an undefined reference). The system expands at
// most 32K characters; a longer text or result is expanded by the rules
// above instead, so that it is never cut short. Values are read as the
// system holds them, in UTF-16; a character the ANSI code page lacks
// becomes the code page's default character, never a look-alike, and
// UnheldEnvExpansion tells when that happens.
std::string ExpandEnvVars(const std::string& text);

// True when ExpandEnvVars leaves text as it is on every platform, whatever
// text comes after it: ASCII without a percent sign, in which no reference
// starts and which every code page holds. Such a text needs no expansion to
// tell.
bool LeftAsIsByExpansion(std::string_view text);

// Nothing when the tool's 8-bit texts hold the expansion of text exactly
// (always on POSIX); otherwise the expansion as the system holds it, shown.
// A command taken as the code page makes it would reach another file or
// another database, so a run refuses it before anything is touched.
std::optional<TUnheldText> UnheldEnvExpansion(const std::string& text);

// Looks a variable up by name; nothing when it is not defined.
using TEnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Looks a variable up by the rule above (platform part).
std::optional<std::string> LookupEnvVar(const std::string& name);

// The expansion by the rules above, each name looked up with lookup.
std::string ExpandEnvVarsByLookup(const std::string& text, const TEnvLookup& lookup = LookupEnvVar);

// A reference the expansion leaves as written because its variable is not
// set: where its first percent sign stands in the text, and the name.
struct TUnsetEnvReference {
  std::size_t Position;
  std::string Name;
};
// The references of text, paired as ExpandEnvVarsByLookup pairs them, whose
// variable lookup does not find and whose name has the shape of a
// variable's: two or more letters, digits and underscores, not beginning
// with a digit. Other texts between percent signs are taken as meant
// literally: a single letter as in "date +%Y%m%d", a blank, punctuation.
std::vector<TUnsetEnvReference> UnsetEnvReferences(const std::string& text,
                                                   const TEnvLookup& lookup = LookupEnvVar);
