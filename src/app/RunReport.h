// The run report ("/report:<file>"): a JSON document that tells what a run
// did, for CI dashboards and scripts. The one place that knows the JSON
// library.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/RunRecord.h"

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

// Writes the report to a new file beside fileName (a full path) and renames
// it over fileName, so that a reader sees the earlier report or the new one
// whole, never a part. Raises EKXRException naming fileName (ReportNotWritten)
// when it cannot; no temporary file is left behind then.
void WriteRunReport(const std::string& fileName, const TRunReport& report);
