#include "compile/SqlClient.h"

#include <cstdint>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "common/ChildRun.h"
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

void TSqlClient::CompileFile(const std::string& translatedPath, std::optional<TChildRecord>* clientRecord) {
  if (!Disk.FileExists(translatedPath))
    throw EKXRException(Format(SqlFileNotFound, {translatedPath}));
  // References are expanded in the template before the file's name goes
  // in: a percent sign in the name must reach the client as it is, not pair
  // with one of the template and send the file to another database.
  std::string command =
      ReplaceFileNamePlaceholder(ExpandEnvVars(Config.ClientCommandLine()), translatedPath);
  if (Config.TraceMode)
    WriteOutLine(command);

  TChildCommand client;
  client.CommandLine = command;
  client.Priority = TChildPriority::FollowTool;
  std::unique_ptr<TChild> child;
  try {
    RunChild(Runner, client, child);
  } catch (...) {
    // An interrupted client has still ended: its exit code is recorded.
    if (clientRecord && child)
      *clientRecord = child->Record();
    throw;
  }
  if (clientRecord)
    *clientRecord = child->Record();
  if (child->ExitCode() != 0)
    throw EKXRException(Format(NativeLineBreaks(ErrorTranslatingSql),
                               {std::int64_t{child->ExitCode()}, FileNameLine(translatedPath)}));
}
