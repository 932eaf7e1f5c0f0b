// The run report ("/report:<file>"): a JSON document that tells what a run
// did, for CI dashboards and scripts. The one place that knows the JSON
// library.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "run/RunRecord.h"

struct TRunReport {
  // Full path, as the run named it from the directory it was started in.
  std::string ProjectFile;
  // The arguments after the project file, as given.
  std::vector<std::string> Switches;
  std::chrono::system_clock::time_point StartedAt;
  std::chrono::steady_clock::duration Duration{};
  int ExitCode = 0;
  // The message the run ended with (standard error, Error.log); none after
  // a run that succeeded.
  std::optional<std::string> FailureMessage;
  // What the build driver recorded of the entries it reached.
  TRunRecord Run;
};

// A moment as UTC in ISO 8601 with milliseconds: "2026-12-16T13:52:09.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point moment);

// The report's JSON text (UTF-8, ending with a line end). Texts that are no
// valid UTF-8 have the offending bytes replaced by U+FFFD.
std::string RunReportText(const TRunReport& report);

// True when fileName (a full path) is a regular file that holds a run report
// kxr2 wrote: a JSON object whose first two members are "report_format" (a
// whole number) and "kxr2_version" (a text). Only the file's first few
// kilobytes are read; a file that cannot be read is no report.
bool IsRunReportFile(const std::string& fileName);

// A report may take the place of nothing or of an earlier run report only:
// whatever else fileName (a full path) names, a file of the user's, a
// directory or a device, raises EKXRException naming it
// (ReportReplacesOtherFile).
void CheckReportReplaceable(const std::string& fileName);

// A report must be writable where it is named: fileName (a full path) and
// the temporary name it is written under within the file system's name
// limits (IsPathTooLong), in an existing directory. Raises EKXRException
// naming fileName (ReportNameTooLong, ReportDirectoryMissing) otherwise.
void CheckReportWritable(const std::string& fileName);

// Writes the report to a new file beside fileName (a full path), syncs it
// and renames it over fileName (TAtomicFile), so that a reader sees the
// earlier report or the new one whole, never a part. What fileName names
// just before the rename is checked again (CheckReportReplaceable): the run
// may have made it since it started.
// Raises EKXRException naming fileName (ReportNotWritten, or
// ReportReplacesOtherFile) when it cannot; no temporary file is left behind
// then.
void WriteRunReport(const std::string& fileName, const TRunReport& report);

// Writes the report to standard output. Raises EKXRException
// (ReportNotWritten) when it cannot.
void WriteRunReportToStandardOutput(const TRunReport& report);
