/*
 * Runs the client once for one translated file, and turns a missing file or a nonzero exit code
 * into an EKXRException.
 */
#include "pipeline/SqlClient.h"

#include <cstdint>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/ChildRun.h"
#include "util/Console.h"
#include "util/EnvExpand.h"
#include "util/Errors.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/Text.h"

std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate,
                                       const std::string& path) {
  return ReplaceAllTextAscii(commandTemplate, "#FILE_NAME#", path);
}

void TSqlClient::CompileFile(const std::string& targetPath, TEntryRecord* currentEntry) {
  if (!FileExists(targetPath))
    throw EKXRException(Format(SqlFileNotFound, {targetPath}));
  // The path goes in before the expansion, so a variable reference within the path would be
  // expanded as well; CheckNameForCommandLine states the rule against such names.
  std::string command =
      ExpandEnvVars(ReplaceFileNamePlaceholder(Config.ClientCommandLine(), targetPath));
  if (Config.TraceMode)
    WriteOutLine(command);

  TChildCommand client;
  client.CommandLine = command;
  client.Priority = TChildPriority::FollowTool;
  // Declared outside the try block so that the handler can still read it; it stays null if the run
  // fails before a child exists.
  std::unique_ptr<TChild> child;
  try {
    RunChild(Runner, client, child);
  } catch (...) {
    // An interrupted client has still ended: its exit code is recorded.
    if (currentEntry && child)
      currentEntry->Client = child->Record();
    throw;
  }
  // Recorded before the exit code is judged, so a failed compilation keeps its record.
  if (currentEntry)
    currentEntry->Client = child->Record();
  if (child->ExitCode() != 0)
    throw EKXRException(Format(NativeLineBreaks(ErrorTranslatingSql),
                               {std::int64_t{child->ExitCode()}, FileNameLine(targetPath)}));
}
