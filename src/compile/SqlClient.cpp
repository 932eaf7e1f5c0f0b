#include "compile/SqlClient.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "common/ChildRun.h"
#include "compile/ClientSession.h"
#include "process/Interrupt.h"
#include "compile/ClientErrorLine.h"
#include "files/RunFiles.h"
#include "util/Console.h"
#include "util/EnvExpand.h"
#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Text.h"

namespace {

// What the client writes to standard error goes to a file of the run; this
// copies it to the tool's standard error as it comes, unchanged and in
// order, and keeps its end, where a client that stops at the first error
// names it.
//
// The file is the runner's redirection of a real process, written by the
// system as the client runs; it is read straight from the system, since
// the disk seam reads files whole. It is deleted through the disk.
class TErrorTee {
public:
  TErrorTee(std::string file, TDisk& disk) : file_(std::move(file)), disk_(disk) {}
  ~TErrorTee() { Finish(); }
  TErrorTee(const TErrorTee&) = delete;
  TErrorTee& operator=(const TErrorTee&) = delete;

  // Once the client started.
  void Start() {
    thread_ = std::thread([this] { Copy(); });
  }
  // Once the client ended: the rest is copied, and the file deleted.
  void Finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    disk_.DeleteFileIfExists(file_);
  }
  // The end of what the client wrote, once finished.
  const std::string& Text() const { return kept_; }

private:
  // The end kept: a client's last error and what leads up to it.
  static constexpr std::size_t KeptBytes = 256 * 1024;

  void Copy() noexcept {
    std::optional<TFileStream> in;
    std::vector<char> buffer(64 * 1024);
    // What was shown so far: a file opened again is read on from there.
    std::uint64_t shown = 0;
    for (;;) {
      bool ended = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = ended_;
      }
      // Read to the end of what was written so far; after the client's end
      // that is everything.
      try {
        if (!in && FileExists(file_)) {
          in = TFileStream::OpenReadWhileWritten(file_);
          for (std::uint64_t skipped = 0; skipped < shown;) {
            const std::size_t n = in->ReadSome(
                buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(
                                   buffer.size(), shown - skipped)));
            if (n == 0)
              break;
            skipped += n;
          }
        }
        while (in) {
          const std::size_t n = in->ReadSome(buffer.data(), buffer.size());
          if (n == 0)
            break;
          const std::string chunk(buffer.data(), n);
          WriteErrNoThrow(chunk);
          shown += n;
          kept_ += chunk;
          if (kept_.size() > 2 * KeptBytes)
            kept_.erase(0, kept_.size() - KeptBytes);
        }
      } catch (...) {
        // Opened or read again at the next look: what the client writes is
        // never dropped for a moment's failure.
        in.reset();
      }
      if (ended)
        return;
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return ended_; });
    }
  }

  const std::string file_;
  TDisk& disk_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;
  std::string kept_;
};

} // namespace

std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate,
                                       const std::string& path) {
  return ReplaceAllTextAscii(commandTemplate, "#FILE_NAME#", path);
}

void TSqlClient::CompileFile(const std::string& translatedPath, std::optional<TChildRecord>* clientRecord) {
  if (Session) {
    failedLine_.reset();
    try {
      Session->CompileFile(translatedPath, clientRecord);
    } catch (...) {
      failedLine_ = Session->FailedLine();
      throw;
    }
    return;
  }
  if (!Disk.FileExists(translatedPath))
    throw EKXRException(Format(SqlFileNotFound, {translatedPath}));
  // References are expanded in the template before the file's name goes
  // in: a percent sign in the name must reach the client as it is, not pair
  // with one of the template and send the file to another database.
  std::string command =
      ReplaceFileNamePlaceholder(ExpandEnvVars(Config.ClientCommandLine()), translatedPath);
  if (Config.TraceMode)
    WriteOutLine(command);

  failedLine_.reset();
  TChildCommand client;
  client.CommandLine = command;
  client.Priority = TChildPriority::FollowTool;
  // The client keeps the console for its input and output; its standard
  // error reaches the console through a file of the run, so that the line
  // its error names can be read.
  client.StdErrFile = ClientErrorsPath(Config.ProjectFileName);
  client.StdErrAlone = true;
  TErrorTee errors(client.StdErrFile, Disk);
  std::unique_ptr<TChild> child;
  try {
    ThrowIfInterrupted();
    child = Runner.Start(client);
    RaiseIfNotStarted(*child);
    errors.Start();
    child->Wait();
    errors.Finish();
  } catch (...) {
    // An interrupted client has still ended: its exit code is recorded.
    if (clientRecord && child)
      *clientRecord = child->Record();
    throw;
  }
  if (clientRecord)
    *clientRecord = child->Record();
  if (child->ExitCode() != 0) {
    // A client that an interruption ended failed for that reason alone.
    ThrowIfInterrupted();
    // A translated file that cannot be read names no line.
    std::string translation;
    try {
      translation = Disk.LoadTextFromFile(translatedPath);
    } catch (const Exception&) {
    }
    failedLine_ = ClientErrorLine(errors.Text(), translatedPath, translation);
    throw EKXRException(Format(NativeLineBreaks(ErrorTranslatingSql),
                               {std::int64_t{child->ExitCode()}, FileNameLine(translatedPath)}));
  }
}
