// A runner for in-process tests of the build that plays both children on a
// FakeDisk: m4, which writes each source's translation (the source as it
// stands, or what the test says) into its standard output file, and the SQL
// client, which takes the database from its command ("<client> <database>
// <file>") and records what each one received. Either can fail to start,
// end with a chosen exit code or be killed; the client can also take the
// run down with it (RunKilled), the disk then holding what it held at that
// moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeDisk.h"
#include "process/ChildRunner.h"

namespace unit {

// How one child plays its part.
struct ChildPlay {
  bool Starts = true;
  std::uint32_t Exit = 0;
  // m4 only: the translation it writes (none: the source's content) and
  // what it says on standard error.
  std::optional<std::string> Out;
  std::string Err;
  // The client only: the run itself is killed while the client runs, after
  // the database got the file.
  bool KillsRun = false;

  static ChildPlay Failing(std::uint32_t code) {
    ChildPlay play;
    play.Exit = code;
    return play;
  }
  // Killed by signal 9, as the system reports it.
  static ChildPlay Killed() { return Failing(128 + 9); }
  static ChildPlay NotStarting() {
    ChildPlay play;
    play.Starts = false;
    return play;
  }
  static ChildPlay KillingRun() {
    ChildPlay play;
    play.KillsRun = true;
    return play;
  }
  ChildPlay Writing(const std::string& out) const {
    ChildPlay play = *this;
    play.Out = out;
    return play;
  }
  ChildPlay Saying(const std::string& err) const {
    ChildPlay play = *this;
    play.Err = err;
    return play;
  }
};

// The run was killed: nothing after this moment happened. The disk as it
// was then is in Snapshot.
struct RunKilled {
  FakeDisk::Snapshot Snapshot;
};

class FakeRunner final : public TChildRunner {
public:
  explicit FakeRunner(FakeDisk& disk) : disk_(disk) {}

  // What m4 does for a source (by its full path) and the client does for
  // a database and translated file; both played normally by default.
  std::function<ChildPlay(const std::string& source)> M4 = [](const std::string&) {
    return ChildPlay{};
  };
  std::function<ChildPlay(const std::string& database, const std::string& file)> Client =
      [](const std::string&, const std::string&) { return ChildPlay{}; };

  // One database's calls, in order: the translated file's path and what it
  // held.
  struct Call {
    std::string File;
    std::string Content;
  };
  std::map<std::string, std::vector<Call>> Received;
  // Every m4 run's source, in order.
  std::vector<std::string> Translated;

  // The contents a database holds: each file's last content received.
  std::map<std::string, std::string> Holds(const std::string& database) const;
  std::size_t Calls(const std::string& database) const;

protected:
  std::unique_ptr<TChild> StartChild(const TChildCommand& command) override;

private:
  std::unique_ptr<TChild> PlayM4(const TChildCommand& command,
                                 const std::vector<std::string>& argv);
  std::unique_ptr<TChild> PlayClient(const std::vector<std::string>& argv);

  FakeDisk& disk_;
};

} // namespace unit
