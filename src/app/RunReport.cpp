#include "app/RunReport.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "app/FailureText.h"
#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "compile/EntryOutcome.h"
#include "compile/RunOnceReview.h"
#include "util/AtomicFile.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileFacts.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/TextEncoding.h"

namespace {

// Keys stay in the order they are written, which is the order the README shows.
using json = nlohmann::ordered_json;

// Seconds with millisecond precision.
double Seconds(std::chrono::steady_clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return static_cast<double>(ms) / 1000.0;
}

json Text(const std::string& text) {
  return SystemTextToUtf8(text);
}

json ExitCodeOf(const std::optional<TChildRecord>& child) {
  return child ? json(child->ExitCode) : json(nullptr);
}

json DurationOf(const std::optional<TChildRecord>& child) {
  return child ? json(Seconds(child->RunTime)) : json(nullptr);
}

json EntryJson(const TEntryRecord& entry) {
  // Keys in the order a reader expects them.
  json result = json::object();
  result["source"] = Text(entry.Source);
  result["translated_file"] = Text(entry.Translated);
  result["outcome"] = OutcomeFacts(entry.Outcome).ReportName;
  result["translation_reused"] = entry.Reuse ? json(*entry.Reuse == TReuse::Reused) : json(nullptr);
  result["reuse_reason"] =
      entry.Reuse && *entry.Reuse != TReuse::Reused ? json(ReuseText(*entry.Reuse)) : json(nullptr);
  result["compile_reason"] = entry.CompileReason
                                 ? json(CompileReasonFacts(*entry.CompileReason).ReportName)
                                 : json(nullptr);
  result["m4_exit_code"] = ExitCodeOf(entry.M4);
  result["m4_duration_seconds"] = DurationOf(entry.M4);
  result["client_exit_code"] = ExitCodeOf(entry.Client);
  result["client_duration_seconds"] = DurationOf(entry.Client);
  result["client_error_line"] =
      entry.ClientErrorLine ? json(*entry.ClientErrorLine) : json(nullptr);
  if (entry.ErrorOrigin) {
    json origin = json::object();
    origin["file"] = Text(entry.ErrorOrigin->File);
    origin["line"] = entry.ErrorOrigin->Line;
    origin["source_line"] = entry.ErrorOrigin->SourceLine;
    origin["in_macro_expansion"] = entry.ErrorOrigin->InExpansion;
    result["error_origin"] = origin;
  } else {
    result["error_origin"] = nullptr;
  }
  // With a registry only: what the target's database held of the source.
  if (entry.RegistryStatus) {
    result["registry_status"] = RegistryStatusReportName(*entry.RegistryStatus);
    if (entry.RegistryRow) {
      json received = json::object();
      received["at"] = entry.RegistryRow->ReceivedAt;
      received["by"] = entry.RegistryRow->ReceivedBy;
      received["on"] = entry.RegistryRow->ReceivedOn;
      result["registry_received"] = received;
    } else {
      result["registry_received"] = nullptr;
    }
  }
  return result;
}

// The temporary name of a report with the given digits: every one has the
// same length, whatever its digits.
std::string TemporaryNameWith(const std::string& fileName, unsigned long long digits) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", digits);
  return ExtractFilePath(fileName) + "." + ExtractFileName(fileName) + suffix;
}

// A name beside the report that no other run picks: a second run writing
// the same report at the same time gets its own file, and the last rename
// wins with a whole report.
std::string TemporaryNameFor(const std::string& fileName) {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> digits;
  return TemporaryNameWith(fileName, digits(device));
}

// How much of a file is read to tell whether it is a run report: the first
// two members of a report take far less, so a large file costs no more.
constexpr std::size_t ReportPrefixSize = 4096;

// Follows the parse of a file's first bytes and stops it as soon as the
// opening of a run report has been seen (accepted) or anything else has.
class TReportOpening {
public:
  bool Accepted() const { return step_ == TStep::Accepted; }

  bool start_object(std::size_t) { return Expect(TStep::Object); }
  bool key(std::string& name) {
    if (step_ == TStep::FormatKey && name == "report_format")
      return Advance();
    if (step_ == TStep::VersionKey && name == "kxr2_version")
      return Advance();
    return Fail();
  }
  bool number_unsigned(std::uint64_t) { return Expect(TStep::Format); }
  bool number_integer(std::int64_t value) { return value >= 0 ? Expect(TStep::Format) : Fail(); }
  bool string(std::string&) {
    if (!Expect(TStep::Version))
      return false;
    // The opening is complete: the rest of the file is not read.
    return false;
  }
  bool null() { return Fail(); }
  bool boolean(bool) { return Fail(); }
  bool number_float(double, const std::string&) { return Fail(); }
  bool binary(std::vector<std::uint8_t>&) { return Fail(); }
  bool end_object() { return Fail(); }
  bool start_array(std::size_t) { return Fail(); }
  bool end_array() { return Fail(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return Fail();
  }

private:
  // What the parse is to meet next, in a report's order.
  enum class TStep { Object, FormatKey, Format, VersionKey, Version, Accepted, Failed };
  TStep step_ = TStep::Object;

  bool Advance() {
    step_ = static_cast<TStep>(static_cast<int>(step_) + 1);
    return true;
  }
  bool Expect(TStep step) { return step_ == step ? Advance() : Fail(); }
  bool Fail() {
    step_ = TStep::Failed;
    return false;
  }
};

// Up to ReportPrefixSize bytes from the start of fileName.
std::string FilePrefix(const std::string& fileName) {
  TFileStream stream = TFileStream::OpenRead(fileName);
  std::array<char, ReportPrefixSize> buffer;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t read = stream.ReadSome(buffer.data() + filled, buffer.size() - filled);
    if (read == 0)
      break;
    filled += read;
  }
  return std::string(buffer.data(), filled);
}

} // namespace

bool IsRunReportFile(const std::string& fileName) {
  // A device or a FIFO is never opened: reading it could block for ever.
  if (!FileExists(fileName) || IsNonRegularFile(fileName))
    return false;
  std::string prefix;
  try {
    prefix = FilePrefix(fileName);
  } catch (const Exception&) {
    return false;
  }
  TReportOpening opening;
  // Not strict: the prefix may end in the middle of the document.
  json::sax_parse(prefix, &opening, json::input_format_t::json, false);
  return opening.Accepted();
}

void CheckReportReplaceable(const std::string& fileName) {
  const bool exists = FileExists(fileName) || IsNonRegularFile(fileName);
  if (exists && !IsRunReportFile(fileName))
    throw EKXRException(Format(ReportReplacesOtherFile, {fileName}));
}

std::string UtcTimestamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto ms = time_point_cast<milliseconds>(moment);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string RunReportText(const TRunReport& report) {
  json root = json::object();
  root["report_format"] = 1;
  root["kxr2_version"] = ProductVersion;
  root["project_file"] = Text(report.ProjectFile);
  json switches = json::array();
  for (const std::string& argument : report.Switches)
    switches.push_back(Text(argument));
  root["switches"] = switches;
  root["started_at"] = UtcTimestamp(report.StartedAt);
  root["duration_seconds"] = Seconds(report.Duration);
  root["exit_code"] = report.ExitCode;
  root["failure_message"] = report.FailureMessage ? Text(*report.FailureMessage) : json(nullptr);
  json entries = json::array();
  for (const TEntryRecord& entry : report.Run.Entries)
    entries.push_back(EntryJson(entry));
  root["entries"] = entries;
  // A file name need not be valid UTF-8 (POSIX names are bytes): what is
  // not is replaced rather than the report lost.
  return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void CheckReportWritable(const std::string& fileName) {
  // The report is written when the run ends, after the client has changed
  // the database: a name that cannot take it would fail a run whose work is
  // done. The report and the temporary name it is written under must both
  // fit the file system, in a directory that is there.
  if (IsPathTooLong(fileName) || IsPathTooLong(TemporaryNameWith(fileName, 0)))
    throw EKXRException(Format(ReportNameTooLong, {fileName}));
  std::string directory = ExtractFilePath(fileName);
  if (directory.size() > 1 && IsPathDelimiter(directory.back()) &&
      !IsPathDelimiter(directory[directory.size() - 2]) && directory[directory.size() - 2] != ':')
    directory.pop_back();
  if (FileFactsOf(directory).Kind != TFileKind::Directory)
    throw EKXRException(Format(ReportDirectoryMissing, {fileName, directory}));
}

void WriteRunReport(const std::string& fileName, const TRunReport& report) {
  const std::string text = RunReportText(report);
  // Written beside the report and renamed over it: a reader (a CI step, a
  // dashboard) never sees half a report, and an earlier report stays whole
  // until the new one is complete.
  try {
    TAtomicFile file(fileName, TemporaryNameFor(fileName));
    file.Write(text);
    // Checked at the start of the run too; a file the run made since (a
    // database, m4's trace, the records) is no more the report's to replace.
    // The temporary file goes with the refusal.
    CheckReportReplaceable(fileName);
    file.Commit();
  } catch (const EFileNotWritten& e) {
    throw EKXRException(Format(NativeLineBreaks(ReportNotWritten), {fileName, e.Message()}));
  }
}

void WriteRunReportToStandardOutput(const TRunReport& report) {
  const std::string text = RunReportText(report);
  try {
    WriteOut(text);
  } catch (const Exception&) {
    throw EKXRException(
        Format(NativeLineBreaks(ReportNotWritten), {ReportStandardOutputName, FailureText()}));
  }
}
