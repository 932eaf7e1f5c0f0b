/*
 * Plays a build's child processes in memory, so a test sees their effects on a fake disk without
 * real programs. StartChild splits the command line and picks a role by whether standard output is
 * redirected. The role method asks the test's callback how to behave, applies the file effects at
 * once, and returns a child that only carries the outcome. What the client received collects in
 * Received, from which Holds and Calls answer.
 */
#include "FakeRunner.h"

#include "process/CommandSplit.h"

namespace unit {

namespace {

class FakeChild final : public TChild {
public:
  FakeChild(bool started, std::uint32_t exit) : started_(started), exit_(exit) {}
  bool Started() const override { return started_; }
  const std::string& ErrorText() const override { return error_; }
  std::optional<TChildRecord> Record() const override {
    // No record exists before the wait, nor ever for a child that did not start.
    if (!started_ || !ended_)
      return std::nullopt;
    return TChildRecord{exit_, {}};
  }

protected:
  void WaitForEnd() override { ended_ = started_; }

private:
  bool started_;
  std::uint32_t exit_;
  bool ended_ = false;
  std::string error_ = "Error creating process. (fake)";
};

} // namespace

std::unique_ptr<TChild> FakeRunner::StartChild(const TChildCommand& command) {
  const std::vector<std::string> argv = SplitChildCommand(command.CommandLine);
  // m4's output always goes to a file; the client's never does.
  if (!command.StdOutFile.empty())
    return PlayM4(command, argv);
  return PlayClient(argv);
}

std::unique_ptr<TChild> FakeRunner::PlayM4(const TChildCommand& command,
                                           const std::vector<std::string>& argv) {
  const std::string source = argv.back();
  Translated.push_back(source);
  // The source is already in Translated, so a start that fails counts too.
  const ChildPlay play = M4(source);
  // The runner makes both redirection files before the child starts.
  int error = 0;
  disk_.TryCreate(command.StdOutFile, error);
  if (!command.StdErrFile.empty())
    disk_.TryCreate(command.StdErrFile, error);
  if (!play.Starts)
    return std::make_unique<FakeChild>(false, 0);
  // "-oa.log" opens a.log for appending; a bare "-o" carries no name and is passed over.
  for (const std::string& item : argv)
    if (item.starts_with("-o") && item.size() > 2)
      disk_.OpenAppend(item.substr(2));
  // An Out that is set but empty still counts as the translation; the source is then not read.
  const std::optional<std::string> text = play.Out ? play.Out : disk_.Read(source);
  if (!text) {
    const std::string complaint = "m4: cannot open `" + source + "'\n";
    disk_.OpenAppend(command.StdErrFile)->WriteExactly(complaint.data(), complaint.size());
    return std::make_unique<FakeChild>(true, 1);
  }
  disk_.OpenAppend(command.StdOutFile)->WriteExactly(text->data(), text->size());
  if (!play.Err.empty() && !command.StdErrFile.empty())
    disk_.OpenAppend(command.StdErrFile)->WriteExactly(play.Err.data(), play.Err.size());
  return std::make_unique<FakeChild>(true, play.Exit);
}

std::unique_ptr<TChild> FakeRunner::PlayClient(const std::vector<std::string>& argv) {
  const std::string database = argv.size() > 1 ? argv[1] : "";
  const std::string file = argv.size() > 2 ? argv[2] : "";
  const ChildPlay play = Client(database, file);
  if (!play.Starts)
    return std::make_unique<FakeChild>(false, 0);
  // Recorded whatever the exit code, but before the kill below, so the database keeps the file. An
  // unreadable file adds no call.
  if (const std::optional<std::string> content = disk_.Read(file))
    Received[database].push_back({file, *content});
  if (play.KillsRun)
    throw RunKilled{disk_.Take()};
  return std::make_unique<FakeChild>(true, play.Exit);
}

std::map<std::string, std::string> FakeRunner::Holds(const std::string& database) const {
  std::map<std::string, std::string> holds;
  const auto found = Received.find(database);
  // Calls run oldest first, so a file received as "A" and then "B" holds "B", while Calls gives 2.
  if (found != Received.end())
    for (const Call& call : found->second)
      holds[call.File] = call.Content;
  return holds;
}

std::size_t FakeRunner::Calls(const std::string& database) const {
  const auto found = Received.find(database);
  return found == Received.end() ? 0 : found->second.size();
}

} // namespace unit
