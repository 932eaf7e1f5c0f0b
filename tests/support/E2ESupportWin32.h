// What the Windows end-to-end tests share: the Windows API, and the m4
// stand-in (tests/support/m4stub.cpp) that their projects name as m4, since
// wine cannot wait for the Linux m4.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "E2ESupport.h"

#ifndef KXR2_M4STUB
#error "KXR2_M4STUB must name the m4 stand-in"
#endif

namespace e2e {

// The m4 stand-in by its full path.
inline const std::string M4 = std::filesystem::absolute(KXR2_M4STUB).string();

// Runs p's copy of the tool as TestProject::Run does, but with the
// arguments and the environment additions in UTF-8, handed to the system
// in UTF-16, so that they can hold what the ANSI code page lacks; in cwd
// (the project directory when empty).
RunResult RunUtf8(const TestProject& p, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd = {},
                  const std::map<std::string, std::string>& env = {});

} // namespace e2e
