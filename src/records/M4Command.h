// Every m4 command text: the translation of one source, the reporting run
// built on it, the question for m4's version and the run that writes its
// starting state.
#pragma once

#include <string>
#include <vector>

#include "config/KXRConfig.h"

// The command text that runs m4 on a source: the program in double quotes,
// the options as configured, "--define=KXR_DEBUG" in debug mode, each include
// directory as a full path after -I, the trace file after -o and the source's
// full path, each quoted as the child reads it back. Environment references
// are expanded in the program and in the options, each on its own; the
// names (include directories, trace file, source) go in as they are, so a
// percent sign in a name can neither pair with one in the options nor be
// expanded. Relative names are taken against the current directory (the
// project directory during a run).
std::string M4CommandText(const TKXRConfig& config, const std::string& sourcePath,
                          const std::string& traceFile);
// The same, for a caller that knows the current directory (currentDir, a
// full path): names are made full against it (ExpandFileNameIn).
std::string M4CommandText(const TKXRConfig& config, const std::string& sourcePath,
                          const std::string& traceFile, const std::string& currentDir);

// The command texts that run m4 on one source after another with the same
// trace file, in the current directory currentDir (a full path): each is
// byte for byte M4CommandText of the source. The part before the source is
// made once.
class TM4SourceCommand {
public:
  TM4SourceCommand(const TKXRConfig& config, const std::string& traceFile,
                   const std::string& currentDir);

  // M4CommandText(config, sourcePath, traceFile, currentDir).
  std::string TextFor(const std::string& sourcePath) const;

private:
  std::string currentDir_;
  // The text up to the trace file, its references expanded.
  std::string head_;
};

// The reporting run's command text: runCommand (as M4CommandText builds it,
// the program in double quotes first) with reportArguments inserted right
// after the program, each quoted. Empty when the result would not reach the
// child as exactly today's arguments with ours in front, or would not fit a
// command line: then the reporting run is not made.
std::string M4ReportCommandText(const std::string& runCommand,
                                const std::vector<std::string>& reportArguments);

// The command text that asks a program for its version.
std::string M4VersionCommandText(const std::string& program);

// The command text that runs a program with arguments, each quoted as the
// child reads it back (the run that writes m4's starting state).
std::string M4ProgramCommandText(const std::string& program,
                                 const std::vector<std::string>& arguments);
