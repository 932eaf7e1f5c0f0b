// Which command lines ask for help or the version instead of a run.
#include "app/InfoRequest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct InfoCase {
  std::vector<std::string> Args; // without the program's name
  std::set<std::string> ExistingFiles;
  TInfoRequest Expected;
};

TEST(InfoRequest, OnlyTheSingleArgumentThatNamesNoFileIsARequest) {
  const std::vector<InfoCase> cases = {
      {{"--help"}, {}, TInfoRequest::Help},
      {{"-h"}, {}, TInfoRequest::Help},
      {{"/?"}, {}, TInfoRequest::Help},
      // Any letter case, as every switch.
      {{"--HELP"}, {}, TInfoRequest::Help},
      {{"--Help"}, {}, TInfoRequest::Help},
      {{"-H"}, {}, TInfoRequest::Help},
      {{"--version"}, {}, TInfoRequest::Version},
      {{"--VERSION"}, {}, TInfoRequest::Version},
      // A file of that name is a project file, as it always was.
      {{"--help"}, {"--help"}, TInfoRequest::None},
      {{"-h"}, {"-h"}, TInfoRequest::None},
      {{"--version"}, {"--version"}, TInfoRequest::None},
      // Another file does not count.
      {{"-h"}, {"--help"}, TInfoRequest::Help},
      // Not the only argument: a project file with switches.
      {{"--help", "/trace"}, {}, TInfoRequest::None},
      {{"shop.xml", "--help"}, {}, TInfoRequest::None},
      {{"--version", "--help"}, {}, TInfoRequest::None},
      {{}, {}, TInfoRequest::None},
      // Near misses are project names.
      {{"-help"}, {}, TInfoRequest::None},
      {{"--help="}, {}, TInfoRequest::None},
      {{"/help"}, {}, TInfoRequest::None},
      {{"-?"}, {}, TInfoRequest::None},
      {{"-v"}, {}, TInfoRequest::None},
      {{"--version "}, {}, TInfoRequest::None},
      {{"shop.xml"}, {}, TInfoRequest::None},
  };
  for (const InfoCase& c : cases) {
    std::vector<std::string> args = {"kxr2"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const auto exists = [&](const std::string& name) { return c.ExistingFiles.count(name) > 0; };
    const std::string shown = c.Args.empty() ? "(none)" : c.Args[0];
    EXPECT_EQ(InfoRequestOf(args, exists), c.Expected) << shown << " of " << c.Args.size();
  }
}

} // namespace
