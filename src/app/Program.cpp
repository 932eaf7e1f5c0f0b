#include "app/Program.h"

#include <cstdint>
#include <new>
#include <string>

#include "app/InfoRequest.h"
#include "app/KXRLogger.h"
#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "config/KXRConfig.h"
#include "config/XmlLayer.h"
#include "pipeline/Processor.h"
#include "process/Interrupt.h"
#include "util/Console.h"
#include "util/Errors.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/OwnCommandLine.h"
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
int CloseInterruptedRun(const EInterrupted& interruption) {
  const std::string message = Format(RunInterrupted, {std::int64_t{interruption.Signal()}});
  WriteErrLineNoThrow(message);
  WriteErrorLog(message);
  // The shells' convention for a program ended by signal N.
  return 128 + interruption.Signal();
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
  // Up before the banner; shut down when the run returns, after the failure
  // report.
  TXmlLayer xmlLayer;
  PrintBanner();
  try {
    // The driver and the configuration are destroyed, in that order, before
    // a failure is classified.
    TKXRConfig config(commandLine);
    TProcessor processor(config);
    processor.Run();
    // A run that was interrupted where no child ran has not done all it was
    // asked to, as far as its caller can tell: it never ends with 0.
    ThrowIfInterrupted();
    success = true;
  } catch (const EInterrupted& e) {
    return CloseInterruptedRun(e);
  } catch (const EKXRException& e) {
    failureMessage = e.Message();
  } catch (const Exception& e) {
    failureMessage = std::string(e.ClassName()) + ": " + e.Message();
  } catch (const std::bad_alloc&) {
    failureMessage = "EOutOfMemory: Out of memory";
  } catch (...) {
    // Not one of ours: the run still ends with exit code 1, and the caller's
    // last-chance handling reports what it is.
    CloseRun(false, {});
    throw;
  }
  return CloseRun(success, failureMessage);
}
