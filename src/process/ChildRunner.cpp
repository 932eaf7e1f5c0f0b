#include "process/ChildRunner.h"

#include "util/Console.h"

namespace {

class TProcessChild final : public TChild {
public:
  explicit TProcessChild(const TChildCommand& command) {
    process_.CommandLine = command.CommandLine;
    process_.ShownCommandLine = command.ShownCommandLine;
    process_.StdOutFile = command.StdOutFile;
    process_.StdErrFile = command.StdErrFile;
    process_.Priority = command.Priority;
    process_.Start();
  }
  void Wait() override { process_.Wait(); }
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

std::unique_ptr<TChild> TProcessRunner::Start(const TChildCommand& command) {
  // The lines held for the console come before anything the child writes
  // there, and stay written should the child take the run down.
  FlushOutLines();
  return std::make_unique<TProcessChild>(command);
}
