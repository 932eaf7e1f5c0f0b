#include "app/Program.h"

#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/FailureText.h"
#include "app/InfoRequest.h"
#include "app/KXRLogger.h"
#include "app/RunReport.h"
#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "config/KXRConfig.h"
#include "config/XmlLayer.h"
#include "files/EntryPaths.h"
#include "run/Processor.h"
#include "process/Interrupt.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/OwnCommandLine.h"
#include "util/Paths.h"
#include "util/ProgramLocation.h"

namespace {

// Reports a failure (when it has a message) and gives the exit code. The
// error log is written even when standard error cannot take the message (a
// full device, a closed pipe), so that the failure is recorded somewhere;
// the console's failure is raised after it.
int CloseRun(bool success, const std::string& failureMessage) {
  if (!failureMessage.empty()) {
    try {
      WriteErrLine(failureMessage);
    } catch (const EInOutError&) {
      WriteErrorLog(failureMessage);
      throw;
    }
    WriteErrorLog(failureMessage);
  }
  return success ? 0 : 1;
}

// Reports an interrupted run. A hang-up may have taken the terminal away,
// so a console that cannot be written any more does not keep the message
// from the error log, nor the exit code from telling the signal.
int CloseInterruptedRun(const std::string& message, int signal) {
  WriteErrLineNoThrow(message);
  WriteErrorLog(message);
  // The shells' convention for a program ended by signal N.
  return 128 + signal;
}

// Where the run report goes and what it says of the run, from the command
// line alone: known before the project file is read, so that a run refused
// for its project file or its switches still leaves a report.
struct TReportPlan {
  std::string File;              // full path; empty: no report file
  bool ToStandardOutput = false; // "/report:-"
  TRunReport Report;
  std::chrono::steady_clock::time_point StartTick;

  bool Wanted() const { return ToStandardOutput || !File.empty(); }
};

// False when a word of the command line after the program's name, or the
// current directory, holds a character the code page cannot hold (Windows).
// The configuration refuses such a run; a report file named by it could be
// another file than the one meant, so none is written.
bool IsCommandLineHeld(const TOwnCommandLine& commandLine) {
  return commandLine.Unheld.upper_bound(0) == commandLine.Unheld.end() && !UnheldCurrentDir();
}

TReportPlan PlanReport(const TOwnCommandLine& commandLine) {
  TReportPlan plan;
  plan.Report.StartedAt = std::chrono::system_clock::now();
  plan.StartTick = std::chrono::steady_clock::now();
  const std::vector<std::string>& args = commandLine.Args;
  const std::string report = ReportFileArgument(args);
  if (args.size() < 2 || report.empty())
    return plan;
  // Both named from the directory the tool was started in, before the
  // configuration makes the project directory current.
  if (report == ReportToStandardOutput)
    plan.ToStandardOutput = true;
  else if (IsCommandLineHeld(commandLine))
    plan.File = ExpandFileName(report);
  plan.Report.ProjectFile = ExpandFileName(args[1]);
  plan.Report.Switches.assign(args.begin() + 2, args.end());
  return plan;
}

// A report is written at the end of the run, failed or not: one that names
// a file of the user's would replace it with JSON. Such a name is refused
// before the run touches anything, and no report is written then. Without a
// configuration only the project file is known, and whatever the name
// stands for now: a list of names could never hold every file of the user's
// (a database file, an include file), so anything there but an earlier run
// report is refused. The run's own files that do not exist yet are refused
// by name.
void CheckReportApart(TReportPlan& plan, const TKXRConfig* config) {
  if (plan.File.empty())
    return;
  const TFileIdentity report = FileIdentityOf(plan.File);
  const std::string& projectFile = plan.Report.ProjectFile;
  if (SameIdentity(report, FileIdentityOf(projectFile))) {
    const std::string message = Format(ReportOverwritesProjectFile, {plan.File, projectFile});
    plan.File.clear();
    throw EKXRException(message);
  }
  if (!config) {
    try {
      CheckReportWritable(plan.File);
      CheckReportReplaceable(plan.File);
    } catch (const EKXRException&) {
      plan.File.clear();
      throw;
    }
    return;
  }
  // The sources are the user's; the translated files and companions are the
  // run's, and a report over them would make the next run compile what the
  // database already has.
  const TSourceFiles& sourceFiles = *config->SourceFiles;
  for (int i = 0; i < sourceFiles.Count(); ++i) {
    const TEntryPaths paths = TEntryPaths::For(ExpandFileName(sourceFiles.Items(i).FileName));
    for (const std::string* name : {&paths.Source, &paths.Translated, &paths.Bak, &paths.Tmp})
      if (SameIdentity(report, FileIdentityOf(*name))) {
        const std::string message = Format(ReportOverwritesEntryFile, {plan.File, *name});
        plan.File.clear();
        throw EKXRException(message);
      }
  }
}

// Writes the report, when the run has one; returns the message of a report
// that could not be written, empty when it was (or there is none).
std::string WriteReport(TReportPlan& plan, int exitCode, const std::string& failureMessage) {
  if (!plan.Wanted())
    return {};
  plan.Report.Duration = std::chrono::steady_clock::now() - plan.StartTick;
  plan.Report.ExitCode = exitCode;
  if (!failureMessage.empty())
    plan.Report.FailureMessage = failureMessage;
  try {
    // On standard output after the run's own lines, which are all written
    // by now; the failure, if any, follows on standard error.
    if (plan.ToStandardOutput)
      WriteRunReportToStandardOutput(plan.Report);
    else
      WriteRunReport(plan.File, plan.Report);
  } catch (const Exception&) {
    return FailureText();
  } catch (const std::bad_alloc&) {
    return Format(NativeLineBreaks(ReportNotWritten),
                  {plan.ToStandardOutput ? ReportStandardOutputName : plan.File, FailureText()});
  }
  return {};
}

} // namespace

int RunProgram(int argc, const char* const* argv) {
  bool success = false;
  std::string failureMessage;
  // Caught from here to the end of the report. An interrupted run unwinds
  // like any failure: its children ended, the ".tmp" companion and the
  // private translations removed, the lock released last.
  TInterruptHandling interruptHandling;

  // Recorded before the project directory becomes current, so that the error
  // log can still be placed beside the executable where the system cannot
  // tell its path.
  RecordProgramName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  const TOwnCommandLine commandLine = OwnCommandLine(argc, argv);
  // Help and version are answered alone, without the banner, so that their
  // output is just what was asked for; nothing is logged. A console that
  // cannot take the answer fails like a banner that cannot be written.
  const TInfoRequest request = InfoRequestOf(commandLine.Args, FileExists);
  if (request != TInfoRequest::None) {
    AnswerInfoRequest(request);
    return 0;
  }
  TReportPlan report = PlanReport(commandLine);
  // Up before the banner; shut down when the run returns, after the failure
  // report.
  TXmlLayer xmlLayer;
  PrintBanner();
  int signal = 0;
  try {
    CheckReportApart(report, nullptr);
    // The driver and the configuration are destroyed, in that order, before
    // a failure is classified.
    TKXRConfig config(commandLine);
    CheckReportApart(report, &config);
    TProcessRunner runner;
    TProcessor processor(config, runner, report.Wanted() ? &report.Report.Run : nullptr);
    processor.Run();
    // A run that was interrupted where no child ran has not done all it was
    // asked to, as far as its caller can tell: it never ends with 0.
    ThrowIfInterrupted();
    success = true;
  } catch (const EInterrupted& e) {
    signal = e.Signal();
  } catch (const Exception&) {
    failureMessage = FailureText();
  } catch (const std::bad_alloc&) {
    failureMessage = FailureText();
  } catch (...) {
    // Not one of ours: the run still ends with exit code 1, and the caller's
    // last-chance handling reports what it is.
    WriteReport(report, 1, FailureText());
    CloseRun(false, {});
    throw;
  }

  if (signal != 0) {
    const std::string message = Format(RunInterrupted, {std::int64_t{signal}});
    const std::string reportFailure = WriteReport(report, 128 + signal, message);
    const int exitCode = CloseInterruptedRun(message, signal);
    if (!reportFailure.empty())
      WriteErrLineNoThrow(reportFailure);
    return exitCode;
  }
  std::string reportFailure = WriteReport(report, success ? 0 : 1, failureMessage);
  // A run that did all it was asked but could not leave its report has
  // failed for its caller (a CI step would read an old report or none).
  // After an earlier failure that failure stays the run's, and the report's
  // follows it on standard error.
  if (success && !reportFailure.empty()) {
    success = false;
    failureMessage = std::move(reportFailure);
    reportFailure.clear();
  }
  const int exitCode = CloseRun(success, failureMessage);
  if (!reportFailure.empty())
    WriteErrLine(reportFailure);
  return exitCode;
}
