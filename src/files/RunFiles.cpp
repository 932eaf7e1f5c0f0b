/*
 * Derives each path from the project file's name alone and keeps no state, so the calls may come
 * in any order. The script, records, client error and lines names append to the whole file name,
 * extension included, while the state names replace it and keep only its directory.
 */
#include "files/RunFiles.h"

#include "util/Paths.h"

std::string ProjectScriptPath(const std::string& projectFileName) {
  return ExpandFileName(projectFileName + ".sql");
}

std::string RecordsPath(const std::string& projectFileName) {
  return ExpandFileName(projectFileName + RecordsSuffix);
}

std::array<std::string, 6> RecordsFiles(const std::string& projectFileName) {
  const std::string records = RecordsPath(projectFileName);
  return {records,
          records + RecordsNewSuffix,
          records + RecordsReportSuffix,
          records + RecordsStampSuffix,
          records + RecordsVersionSuffix,
          records + RecordsStateSuffix};
}

std::string StatePath(const std::string& projectFileName) {
  // Expanded before the directory is taken, so that a bare file name yields one too: "/w/a.prj"
  // gives "/w/kxr2.state". No separator is added here, so the directory must bring its own.
  return ExtractFilePath(ExpandFileName(projectFileName)) + StateFileName;
}

std::string StateStampPath(const std::string& projectFileName) {
  return StatePath(projectFileName) + StateStampSuffix;
}

std::array<std::string, 3> StateFiles(const std::string& projectFileName) {
  const std::string state = StatePath(projectFileName);
  // The last name must stay equal to what StateStampPath builds separately.
  return {state, state + StateNewSuffix, state + StateStampSuffix};
}

std::string ClientErrorsPath(const std::string& projectFileName) {
  return ExpandFileName(projectFileName + ClientErrorsSuffix);
}

std::array<std::string, 3> LinesFiles(const std::string& projectFileName) {
  const std::string lines = ExpandFileName(projectFileName + LinesSuffix);
  return {lines, lines + LinesErrorSuffix, lines + LinesTraceSuffix};
}

bool RunKeepsRecords(const TKXRConfig& config) {
  // A rebuild means rebuild, a trace shows what ran, and a dry run touches
  // nothing of the project: none of them reads or writes records.
  return !(config.NoCache || config.BuildMode || config.TraceMode || config.DryMode);
}
