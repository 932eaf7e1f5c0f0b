#include "process/ChildRunner.h"

#include "process/ExecProcessPlatform.h"
#include "util/Console.h"
#include "util/FileChanges.h"

namespace {

class TProcessChild final : public TChild {
public:
  explicit TProcessChild(const TChildCommand& command) {
    process_.CommandLine = command.CommandLine;
    process_.ShownCommandLine = command.ShownCommandLine;
    process_.StdOutFile = command.StdOutFile;
    process_.StdErrFile = command.StdErrFile;
    process_.StdErrAlone = command.StdErrAlone;
    process_.Priority = command.Priority;
    process_.Pipes = command.Pipes;
    process_.Start();
  }
  bool WriteInput(const std::string& text) override { return process_.WriteInput(text); }
  TPipeRead ReadOutput(std::string& output, std::string& errors, int timeoutMs) override {
    return process_.ReadOutput(output, errors, timeoutMs);
  }
  void CloseInput() override { process_.CloseInput(); }
  void WaitForEnd() override { process_.Wait(); }
  bool Started() const override { return process_.Started; }
  const std::string& ErrorText() const override { return process_.ErrorText; }
  std::optional<TChildRecord> Record() const override {
    if (!process_.Started || !process_.Ended)
      return std::nullopt;
    return TChildRecord{process_.ExitCode, process_.RunTime};
  }

private:
  TExecProcess process_;
};

} // namespace

TChild::~TChild() {
  // The derived child has waited for its process by now.
  Ended();
}

void TChild::Wait() {
  WaitForEnd();
  Ended();
}

bool TChild::WriteInput(const std::string&) {
  return false;
}

TPipeRead TChild::ReadOutput(std::string&, std::string&, int) {
  return TPipeRead::End;
}

void TChild::CloseInput() {}

void TChild::SetIdle(bool idle) {
  if (idle)
    return Ended();
  if (running_ || !Started() || Record())
    return;
  running_ = true;
  NoteChildStarted();
}

void TChild::Ended() {
  if (!running_)
    return;
  running_ = false;
  NoteChildEnded();
}

std::unique_ptr<TChild> TChildRunner::Start(const TChildCommand& command) {
  std::unique_ptr<TChild> child = StartChild(command);
  // The files for its output were made whether or not it started; one that
  // started may change any file until it has ended.
  if (child->Started()) {
    child->running_ = true;
    NoteChildStarted();
  } else {
    NoteFileChange();
  }
  return child;
}

std::unique_ptr<TChild> TProcessRunner::StartChild(const TChildCommand& command) {
  // The lines held for the console come before anything the child writes
  // there, and stay written should the child take the run down.
  FlushOutLines();
  return std::make_unique<TProcessChild>(command);
}
