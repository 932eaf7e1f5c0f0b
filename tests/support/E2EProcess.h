// The platform's way of running a program for RunProgram and RunProgramTo,
// in e2e_process_<platform>.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "E2ESupport.h"

namespace e2e {

// Runs program with args in directory cwd, standard input from the null
// device, standard error captured, env added to the test's environment.
// Standard output goes to the file stdoutPath, or is captured into Out when
// stdoutPath is empty.
RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                const std::string& stdoutPath);

} // namespace e2e
