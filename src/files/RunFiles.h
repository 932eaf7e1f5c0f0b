// The names of the files a run keeps for itself beside the entries' own:
// in the project directory, the project script, the translation records
// and the compile state. The records and the refusals of the project both take them from
// here.
#pragma once

#include <array>
#include <string>

#include "config/KXRConfig.h"

// m4's trace and debug output, and its standard error, in the project
// directory.
inline constexpr const char* M4TraceFileName = "M4Trace.log";
inline constexpr const char* M4ErrorFileName = "M4Error.log";

// The error log of the run before, deleted as a run that is not dry starts
// (the tool's own log beside the executable has the same name).
inline constexpr const char* RunErrorLogFileName = "Error.log";

// The files a run makes in the project directory, by name: m4's standard
// error and its trace, and the error log.
inline constexpr std::array<const char*, 3> ProjectDirectoryFiles = {
    M4ErrorFileName, M4TraceFileName, RunErrorLogFileName};

// The project script of "/script", a full path: the project file's name
// followed by ".sql".
std::string ProjectScriptPath(const std::string& projectFileName);

// The translation records: "<project file>.deps", and the files named after
// it that live only while a run keeps records: the new records before they
// replace the old, m4's report of a reporting run, the stamp that reads the
// file clock, the output of "<m4> --version", and the state of m4's
// builtins that the reporting runs start from.
inline constexpr const char* RecordsSuffix = ".deps";
inline constexpr const char* RecordsNewSuffix = "-new";
inline constexpr const char* RecordsReportSuffix = "-report";
inline constexpr const char* RecordsStampSuffix = "-stamp";
inline constexpr const char* RecordsVersionSuffix = "-version";
inline constexpr const char* RecordsStateSuffix = "-state";

// The records file's full path.
std::string RecordsPath(const std::string& projectFileName);
// The records file and every file named after it, full paths.
std::array<std::string, 6> RecordsFiles(const std::string& projectFileName);

// The compile state: "kxr2.state" in the project directory, shared by
// every project file there (two project files, or one renamed, compile
// into the same databases), what each target received of each source, and
// the file its whole new text is written to before it replaces the old one.
inline constexpr const char* StateFileName = "kxr2.state";
inline constexpr const char* StateNewSuffix = "-new";
// The stamp that reads the file clock when a ".bak" is vouched for by its
// content and may be vouched for by its facts from then on.
inline constexpr const char* StateStampSuffix = "-stamp";
// The compile state of earlier versions of kxr2: "<project file>.state".
inline constexpr const char* EarlierStateSuffix = ".state";

// The compile state's full path, in the project file's directory.
std::string StatePath(const std::string& projectFileName);
std::string StateStampPath(const std::string& projectFileName);
// The state file and every file named after it, full paths.
std::array<std::string, 3> StateFiles(const std::string& projectFileName);

// What the SQL client writes to standard error, kept in a file while the
// client runs and shown as it comes, so that the line of a failure can be
// read: "<project file>.client-err". After a failed compile, m4 runs once
// more on the source with synchronization lines, into "<project
// file>.lines", its standard error and its trace into "-err" and "-trace"
// after that name: the translated file and m4's logs are not touched.
inline constexpr const char* ClientErrorsSuffix = ".client-err";
inline constexpr const char* LinesSuffix = ".lines";
inline constexpr const char* LinesErrorSuffix = "-err";
inline constexpr const char* LinesTraceSuffix = "-trace";

std::string ClientErrorsPath(const std::string& projectFileName);
// The translation with synchronization lines, its standard error and its
// trace, full paths.
std::array<std::string, 3> LinesFiles(const std::string& projectFileName);

// Whether a run reads and writes the translation records: not for a
// rebuild ("/build"), a trace ("/trace"), a dry run ("/dry") nor with
// "/nocache" (the records' own rule, TTranslationRecords::For).
bool RunKeepsRecords(const TKXRConfig& config);
