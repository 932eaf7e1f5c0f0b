// The SQL client: its command for one translated file, and the compile.
#pragma once

#include <optional>
#include <string>

#include "config/KXRConfig.h"
#include "process/ChildRunner.h"
#include "util/Disk.h"

class TClientSession;

class TSqlClient {
public:
  // The translated file is looked for on disk.
  TSqlClient(const TKXRConfig& config, TChildRunner& runner, TDisk& disk = RealDisk())
      : Config(config), Runner(runner), Disk(disk) {}

  // The client on one translated file; raises unless it ends with exit code
  // 0. How it ended goes into clientRecord when there is one, also when it
  // failed or was interrupted. A client that ended with exit code 0 returns
  // normally even when the run was interrupted meanwhile: the caller records
  // that the target received the file, then raises the interruption
  // (ThrowIfInterrupted).
  void CompileFile(const std::string& translatedPath, std::optional<TChildRecord>* clientRecord);
  // Files go to session from now on, instead of a client each; nullptr: a
  // client each again.
  void UseSession(TClientSession* session) { Session = session; }

  // After CompileFile failed because the client ended with an exit code
  // other than 0: the line of the translated file its error message names,
  // read from what it wrote to standard error; none when it named none.
  std::optional<int> FailedLine() const { return failedLine_; }

private:
  TClientSession* Session = nullptr;
  const TKXRConfig& Config;
  TChildRunner& Runner;
  TDisk& Disk;
  std::optional<int> failedLine_;
};

// The SQL client's command for one translated file: every "#FILE_NAME#" in
// the template (ASCII letter case ignored) replaced by the bare path.
std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate, const std::string& path);
