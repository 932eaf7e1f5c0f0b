// The configuration object: switches and "/m4:" options from the command
// line, the project file's directory, and the project file's rules, which
// hold on every platform whatever XML parser reads the file.
#include "common/KXRExceptions.h"
#include "config/KXRConfig.h"
#include "util/OwnCommandLine.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/Processors.h"

#include "ConfigSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using unit::CatchFailure;
using unit::ConfigTest;
using unit::Names;
using unit::Strings;
using unit::WriteFile;

// A relative path written with "/", in the platform's delimiter.
std::string Native(std::string path) {
  // On POSIX both characters are the same and the path comes back unchanged; elsewhere the cases
  // can still be written with "/".
  std::replace(path.begin(), path.end(), '/', PathDelimiter);
  return path;
}

// What the tool writes of these lines to the console: each ended by the
// platform's line break.
std::string OwnLines(const Strings& lines) {
  // Each line gets its break, the last one included, so an empty list gives an empty text and not
  // a blank line.
  std::string text;
  for (const std::string& line : lines)
    text += line + unit::Eol;
  return text;
}

// ------------------------------------------------------------ command line

TEST_F(ConfigTest, NoArgumentFailsWithTheFourLineUsage) {
  // A start value that no run prints: if the handler below were not reached, the check for empty
  // output would fail instead of passing by chance.
  std::string out = "untouched";
  // CatchFailure hands back the class name and the message as a pair. The inner handler has to
  // fetch the output before it rethrows, because the capture goes out of scope as the exception
  // leaves the lambda.
  const auto failure = CatchFailure<Exception>([&] {
    unit::CaptureStdStream capture(1, t);
    try {
      TKXRConfig config(unit::MakeOwnCommandLine({}));
    } catch (...) {
      out = capture.Stop();
      throw;
    }
  });
  EXPECT_EQ(failure.first, "EKXRException");
  // The two breaks in a row give an empty second line; with the usage heading and the call itself
  // that makes four.
  EXPECT_EQ(failure.second, "Invalid command line" + unit::Eol + unit::Eol + "Usage: " + unit::Eol +
                                "  kxr2[.exe] <KXR2 project file> [options]");
  EXPECT_EQ(out, "");
  // The refusal must come before any change of the current directory.
  EXPECT_EQ(std::filesystem::current_path().string(), t.Path());
}

// A word after the program's name that the code page cannot hold (on
// Windows, a character outside the ANSI code page) would be read as another
// word: "α.xml" as "a.xml". The run is refused with the word as the system
// holds it, before anything is printed or looked for. The program's own
// name is only shown.
TEST_F(ConfigTest, WordsOutsideTheCodePageAreRefused) {
  // Both files exist, so a run that took the replaced word at face value would find a project and
  // go on; only the refusal keeps it from doing so.
  WriteFile(t / "p.xml", "<project/>");
  WriteFile(t / "a.xml", "<project/>");
  struct Case {
    Strings Args;
    std::size_t Unheld; // its place, the program's name being 0
    std::string Shown;  // empty: not refused
  };
  // Each switch kind gets its turn, since the refusal must not depend on what the word means. The
  // "/trace" in the second case would print lines if the check came too late. The last case marks
  // place 0, the program's name, and must load normally.
  const std::vector<Case> cases = {
      {{"a.xml"}, 1, "[U+03B1].xml"},
      {{"p.xml", "/m4:-DX=?", "/trace"}, 2, "/m4:-DX=[U+03B1]"},
      {{"p.xml", "/only:a*", "/report:a.json"}, 3, "/report:[U+03B1].json"},
      {{"p.xml", "/target:t"}, 2, "/target:[U+03B1]"},
      {{"p.xml", "/m4:-DX=1"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    TOwnCommandLine cl = unit::MakeOwnCommandLine(c.Args);
    // The words themselves are already the replaced ones; this entry adds, under the word's place,
    // the code page and the spelling to show.
    cl.Unheld[c.Unheld] = {1252, c.Shown};
    std::string out;
    if (c.Shown.empty()) {
      MakeFrom(cl, &out);
      // A search from the end limited to position 0 tests whether the output begins with this
      // text.
      EXPECT_EQ(out.rfind("M4 options: -DX=1", 0), 0u) << out;
      continue;
    }
    const auto failure = CatchFailure<Exception>([&] {
      unit::CaptureStdStream capture(1, t);
      try {
        TKXRConfig config(cl);
      } catch (...) {
        out = capture.Stop();
        throw;
      }
    });
    EXPECT_EQ(failure.first, "EKXRException");
    EXPECT_EQ(failure.second, "Text cannot be held in the system's code page (1252): " + c.Shown);
    // No output shows that the check runs before the m4 options and the trace are printed.
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::filesystem::current_path().string(), t.Path());
  }
}

TEST_F(ConfigTest, MissingProjectFileNamesTheFileNamePartOnly) {
  // A directory with the name of a project file: the path exists, so a mere test for existence
  // would accept it.
  std::filesystem::create_directories(t / "sub/dir.xml");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"none.xml", "none.xml"},
      {Native("sub/none.xml"), "none.xml"},
      {t / "sub/none.xml", "none.xml"},
      {Native("sub/dir.xml"), "dir.xml"}, // a directory does not count
      {Native("nodir/none.xml"), "none.xml"},
  };
  for (const auto& [arg, shown] : cases) {
    // Opening a project can change the current directory, so each case starts again from the same
    // place; otherwise "sub/none.xml" could be looked up inside "sub".
    std::filesystem::current_path(t.Path());
    // A copy: clang before 16 cannot capture a structured binding.
    const std::string projectArg = arg;
    const auto failure = CatchFailure<Exception>([&] { Make({projectArg}); });
    EXPECT_EQ(failure.first, "EKXRException") << arg;
    // The directory part of the argument is left out of the message, whether it was relative,
    // absolute or missing on disk.
    EXPECT_EQ(failure.second, "Project file not found: " + shown) << arg;
  }
}

TEST_F(ConfigTest, ProjectPathDirectoryPartBecomesCurrent) {
  std::filesystem::create_directory(t / "sub");
  // The two files share a name but hold different command lines, so the command line read tells
  // which of them was opened.
  WriteFile(t / "sub/p.xml",
            "<project><isqlInfo><commandLine>in sub</commandLine></isqlInfo></project>");
  WriteFile(t / "p.xml",
            "<project><isqlInfo><commandLine>in top</commandLine></isqlInfo></project>");

  struct Case {
    std::string from, arg, cwd, fileName, commandLine;
  };
  // The columns are the directory before the run, the argument, the directory after it, the file
  // name and the command line. They cover going down, going up, an absolute path from elsewhere
  // and a path with detours.
  const std::vector<Case> cases = {
      {t.Path(), "p.xml", t.Path(), "p.xml", "in top"},
      {t.Path(), Native("sub/p.xml"), t / "sub", "p.xml", "in sub"},
      {Native("/"), t / "sub/p.xml", t / "sub", "p.xml", "in sub"},
      {t / "sub", Native("../p.xml"), t.Path(), "p.xml", "in top"},
      {t.Path(), Native("./sub/../sub/p.xml"), t / "sub", "p.xml", "in sub"},
  };
  for (const auto& c : cases) {
    std::filesystem::current_path(c.from);
    auto config = Make({c.arg});
    // The detour "./sub/../sub" ends in plain "sub", as the system reports the directory reached
    // and not the path typed.
    EXPECT_EQ(std::filesystem::current_path().string(), c.cwd) << c.arg;
    // The argument is kept as typed; after the change of directory a relative one no longer leads
    // to the file, so ProjectFileName is there for opening it.
    EXPECT_EQ(config->ProjectPath, c.arg);
    EXPECT_EQ(config->ProjectFileName, c.fileName) << c.arg;
    EXPECT_EQ(config->ISQLInfo->CommandLine, c.commandLine) << c.arg;
  }

  // A directory part that cannot be entered leaves the project file not
  // found, though the current directory holds a file of that name.
  std::filesystem::current_path(t.Path());
  const auto failure = CatchFailure<Exception>([&] { Make({Native("nodir/p.xml")}); });
  EXPECT_EQ(failure.first, "EKXRException");
  EXPECT_EQ(failure.second, "Project file not found: p.xml");
  // A failed change of directory leaves the run where it was.
  EXPECT_EQ(std::filesystem::current_path().string(), t.Path());
}

// Switches count as whole words without regard to case and in any order, and giving one twice is
// the same as giving it once. Near misses must neither set a switch nor raise an error.
TEST_F(ConfigTest, SwitchesTable) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    bool debug, trace, build, script;
  };
  // In the last case "/m4:/debug" is an option for m4 and must not turn on debugging, and a byte
  // outside ASCII at the end makes "/tracE" another word.
  const std::vector<Case> cases = {
      {{"p.xml"}, false, false, false, false},
      {{"p.xml", "/DEBUG", "/Script", "/trace"}, true, true, false, true},
      {{"p.xml", "/build"}, false, false, true, false},
      {{"p.xml", "/BuIlD", "/build", "/debug", "/debug"}, true, false, true, false},
      {{"p.xml", "/script", "/build"}, false, false, true, true},
      // Not switches: other prefixes, longer or shorter words, blanks.
      {{"p.xml", "-debug", "/debugx", "/debug:1", "debug", "/ debug", "/debug ", "//debug",
        "/m4:/debug", "/tracE\xC4", "/bui", "/scripts", "\\build"},
       false,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    auto config = Make(c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(config->DebugMode, c.debug) << args;
    EXPECT_EQ(config->TraceMode, c.trace) << args;
    EXPECT_EQ(config->BuildMode, c.build) << args;
    EXPECT_EQ(config->ScriptMode, c.script) << args;
  }
}

TEST_F(ConfigTest, TraceLinesEchoTheCommandLineAndSwitches) {
  WriteFile(t / "p.xml", "<project/>");
  TOwnCommandLine cl;
  // Args and Text differ on purpose: the quotes around "/Script" are in the text alone. The trace
  // has to show the text, not a line put together again from the words.
  cl.Args = {"./kxr2", "p.xml", "/DEBUG", "/Script", "/trace", "/m4:-P"};
  cl.Text = "./kxr2 p.xml /DEBUG \"/Script\" /trace /m4:-P";
  std::string out;
  auto config = MakeFrom(cl, &out);
  // The line with the m4 options comes before the trace lines and does not depend on "/trace", as
  // they are collected while the words are read.
  EXPECT_EQ(out,
            OwnLines({"M4 options: -P", "CmdLine=./kxr2 p.xml /DEBUG \"/Script\" /trace /m4:-P",
                      "Trace=TRUE", "Debug=TRUE", "Build=FALSE", "Script=TRUE"}));

  // Without "/trace" nothing is echoed.
  auto quiet = Make({"p.xml", "/debug", "/build"}, &out);
  EXPECT_EQ(out, "");
}

// The number counts as plain decimal digits from 1 to MaxJobs. The bare switch takes the number of
// processors, limited to the same maximum, and without the switch one job runs.
TEST_F(ConfigTest, JobsSwitch) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    int jobs;
  };
  // "/jobs:007" is 7, so leading zeros do no harm. "/m4:/jobs:4" is text for m4, and "/jobs4"
  // lacks the colon, so both leave the count at 1.
  const std::vector<Case> cases = {
      {{"p.xml"}, 1},
      {{"p.xml", "/jobs:4"}, 4},
      {{"p.xml", "/JOBS:2", "/build"}, 2},
      {{"p.xml", "/Jobs:1"}, 1},
      {{"p.xml", "/jobs:007"}, 7},
      {{"p.xml", "/jobs:256"}, TKXRConfig::MaxJobs},
      {{"p.xml", "/jobs:3", "/jobs:5"}, 5}, // the last one counts
      {{"p.xml", "/jobs"}, std::min(ProcessorCount(), TKXRConfig::MaxJobs)},
      // Not the switch: ignored like any unknown option.
      {{"p.xml", "/jobsx", "/jobs4", "-jobs:4", "/job:4", "/m4:/jobs:4"}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Make(c.args)->Jobs, c.jobs) << ::testing::PrintToString(c.args);

  // The values lie around the accepted form: 0 and 257 just outside the range, a sign, a blank or
  // a letter beside the digits, and a number too long for an integer, which must be refused and
  // not wrap around into the range.
  for (const std::string bad :
       {"/jobs:0", "/jobs:-1", "/jobs:", "/jobs:x", "/jobs:4x", "/jobs: 4", "/jobs:+4", "/jobs:2.5",
        "/jobs:257", "/JOBS:99999999999999999999"}) {
    const auto failure = CatchFailure<Exception>([&] { Make({"p.xml", "/build", bad}); });
    EXPECT_EQ(failure.first, "EKXRException") << bad;
    // The message repeats the switch as it was typed, in its own case, so the user can find it in
    // the command line.
    EXPECT_EQ(failure.second,
              "Invalid switch " + bad + ": the number of jobs must be a whole number from 1 to 256")
        << bad;
  }
}

TEST_F(ConfigTest, TraceShowsJobsOnlyForAParallelRun) {
  WriteFile(t / "p.xml", "<project/>");
  // These four lines are the same in both runs; the jobs line, where there is one, follows them.
  const std::string switches =
      OwnLines({"Trace=TRUE", "Debug=FALSE", "Build=FALSE", "Script=FALSE"});
  std::string out;
  Make({"p.xml", "/trace", "/jobs:3"}, &out);
  EXPECT_EQ(out, OwnLines({"CmdLine=kxr2 p.xml /trace /jobs:3"}) + switches + OwnLines({"Jobs=3"}));
  // Asking for one job is no parallel run, so the trace looks as if the switch had not been given,
  // apart from the echoed command line.
  Make({"p.xml", "/jobs:1", "/trace"}, &out);
  EXPECT_EQ(out, OwnLines({"CmdLine=kxr2 p.xml /jobs:1 /trace"}) + switches);
}

// "/only" may be repeated and gathers its patterns in order, whereas a later "/report" replaces
// the one before.
TEST_F(ConfigTest, WorkflowSwitches) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    bool dry, mark, noCache;
    Strings only;
    // Kept relative here because the test directory is known only at run time; the check below
    // puts it in front.
    std::string report; // relative to the test directory; empty: none
  };
  // The bare words "/only" and "/report" in the last case are no switches at all without their
  // colon. With a colon and no value they would be refused.
  const std::vector<Case> cases = {
      {{"p.xml"}, false, false, false, {}, ""},
      {{"p.xml", "/DRY", "/jobs:2"}, true, false, false, {}, ""},
      {{"p.xml", "/Mark", "/build"}, false, true, false, {}, ""},
      {{"p.xml", "/NOCACHE"}, false, false, true, {}, ""},
      {{"p.xml", "/only:a/*.sql", "/ONLY:**/b?.sql"},
       false,
       false,
       false,
       {"a/*.sql", "**/b?.sql"},
       ""},
      {{"p.xml", "/report:r1.json", "/Report:r2.json"}, false, false, false, {}, "r2.json"},
      // Not the switches: ignored like any unknown option.
      {{"p.xml", "/dryrun", "/marks", "/only", "/report", "-dry", "/m4:/mark"},
       false,
       false,
       false,
       {},
       ""},
  };
  for (const auto& c : cases) {
    auto config = Make(c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(config->DryMode, c.dry) << args;
    EXPECT_EQ(config->MarkMode, c.mark) << args;
    EXPECT_EQ(config->NoCache, c.noCache) << args;
    EXPECT_EQ(config->OnlyPatterns, c.only) << args;
    EXPECT_EQ(config->ReportFile, c.report.empty() ? "" : (t / c.report)) << args;
  }

  // The report is named from the directory the tool started in, not from
  // the project directory it enters.
  std::filesystem::create_directories(t / "sub");
  WriteFile(t / "sub/q.xml", "<project/>");
  // The run starts in the test directory and enters "sub", yet the report stays beside "sub". The
  // name must therefore be made absolute before the directory changes.
  EXPECT_EQ(Make({Native("sub/q.xml"), "/report:r.json"})->ReportFile, (t / "r.json"));
}

TEST_F(ConfigTest, WorkflowSwitchesRefusedTogetherOrEmpty) {
  WriteFile(t / "p.xml", "<project/>");
  // A conflict is reported in one fixed wording whatever the order and case typed: "/DRY /MARK"
  // gives "/mark and /dry". An empty value is reported with the switch as typed, so its own colon
  // and that of the message stand side by side.
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"p.xml", "/mark", "/script"}, "Switches /mark and /script cannot be used together"},
      {{"p.xml", "/DRY", "/MARK"}, "Switches /mark and /dry cannot be used together"},
      {{"p.xml", "/script", "/only:*.sql"}, "Switches /only and /script cannot be used together"},
      {{"p.xml", "/only:"}, "Invalid switch /only:: a value must follow the colon"},
      {{"p.xml", "/REPORT:"}, "Invalid switch /REPORT:: a value must follow the colon"},
      {{"p.xml", "/target:test", "/script"},
       "Switches /target and /script cannot be used together"},
      {{"p.xml", "/SCRIPT", "/Target:x"}, "Switches /target and /script cannot be used together"},
      {{"p.xml", "/TARGET:"}, "Invalid switch /TARGET:: a value must follow the colon"},
      // An empty last one is refused though an earlier one had a value.
      {{"p.xml", "/target:x", "/target:"},
       "Invalid switch /target:: a value must follow the colon"},
  };
  for (const auto& c : cases) {
    const auto failure = CatchFailure<Exception>([&] { Make(c.first); });
    EXPECT_EQ(failure.first, "EKXRException") << c.second;
    // The whole message is compared, so a case that failed for another reason, such as an unknown
    // target, would be noticed.
    EXPECT_EQ(failure.second, c.second);
  }
}

// The report's name is read from the command line alone, before the
// configuration, so that a run refused for its project file or a switch
// still knows it; it must agree with the configuration's reading.
TEST(ReportFileArgument, LastReportSwitchAfterTheProjectFile) {
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"kxr2"}, ""},
      {{"kxr2", "p.xml"}, ""},
      {{"kxr2", "p.xml", "/report:r.json"}, "r.json"},
      {{"kxr2", "p.xml", "/REPORT:a b/r.json", "/build"}, "a b/r.json"},
      {{"kxr2", "p.xml", "/report:r1.json", "/jobs:x", "/Report:r2.json"}, "r2.json"},
      // The last one counts even when it is empty: the run is refused then,
      // and a report must not go to the earlier name.
      {{"kxr2", "p.xml", "/report:r1.json", "/report:"}, ""},
      // Not the switch: the project file's place, no colon, inside another
      // switch.
      {{"kxr2", "/report:p.xml"}, ""},
      {{"kxr2", "p.xml", "/report", "/m4:/report:x.json", "-report:y.json"}, ""},
  };
  for (const auto& [args, expected] : cases)
    EXPECT_EQ(ReportFileArgument(args), expected) << ::testing::PrintToString(args);
}

// The report's name read before the configuration is the one the
// configuration reads, for every spelling it accepts.
TEST_F(ConfigTest, ReportSwitchReadAlikeBeforeAndByTheConfiguration) {
  WriteFile(t / "p.xml", "<project/>");
  // The value starts after the first colon and is kept in its own case, so
  // "/report:/report:x.json" names the odd file "/report:x.json". The last row is a set of near
  // misses that both readings must pass over.
  const std::vector<std::pair<Strings, std::string>> cases = {
      {{"p.xml", "/report:r.json"}, "r.json"},
      {{"p.xml", "/REPORT:R.json"}, "R.json"},
      {{"p.xml", "/rEpOrT:a b.json", "/build"}, "a b.json"},
      {{"p.xml", "/report:r1.json", "/report:r2.json"}, "r2.json"},
      {{"p.xml", "/report:/report:x.json"}, "/report:x.json"},
      {{"p.xml", "/report", "/reports:x.json", "/m4:/report:y.json", "report:z.json"}, ""},
  };
  for (const auto& [args, value] : cases) {
    // ReportFileArgument expects the program's name in front, which Make adds by itself.
    Strings full = {"kxr2"};
    full.insert(full.end(), args.begin(), args.end());
    EXPECT_EQ(ReportFileArgument(full), value) << ::testing::PrintToString(args);
    // The configuration holds the full path and the early reading the bare value, so the value is
    // expanded before they are compared. An empty one stays empty; it must not turn into the
    // current directory.
    const std::string expected = value.empty() ? "" : ExpandFileName(value);
    EXPECT_EQ(Make(args)->ReportFile, expected) << ::testing::PrintToString(args);
  }
}

TEST_F(ConfigTest, TraceShowsWorkflowSwitchesOnlyWhenGiven) {
  // The target has to be declared here, or "/target:t" would be refused once the file is read.
  WriteFile(t / "p.xml",
            "<project><targets><target name='t'><commandLine>c</commandLine></target></targets>"
            "</project>");
  std::string out;
  Make({"p.xml", "/trace", "/dry", "/nocache", "/only:x*", "/report:r.json", "/target:t"}, &out);
  // The added lines come in a fixed order after the four basic ones, and the report appears with
  // its full path. "/mark" cannot be part of this run, because it is refused together with "/dry".
  EXPECT_EQ(out,
            OwnLines({"CmdLine=kxr2 p.xml /trace /dry /nocache /only:x* /report:r.json /target:t",
                      "Trace=TRUE", "Debug=FALSE", "Build=FALSE", "Script=FALSE", "Dry=TRUE",
                      "NoCache=TRUE", "Only=x*", "Report=" + (t / "r.json"), "Target=t"}));
}

// The texts are joined with a blank between them and the result is trimmed as a whole, control
// characters included.
TEST_F(ConfigTest, M4OptionsFromTheCommandLine) {
  WriteFile(t / "p.xml", "<project/>");
  struct Case {
    Strings args;
    std::string options;
  };
  // An empty "/m4:" in the middle still adds its blank, so "-P", "" and "-Q" give "-P  -Q" with
  // two blanks. At either end the trimming removes the extra blank, which is why "  -Q" with a tab
  // and then an empty text gives just "-Q".
  const std::vector<Case> cases = {
      {{"p.xml"}, ""},
      {{"p.xml", "/m4:-P", "/M4:-DX=1"}, "-P -DX=1"},
      {{"p.xml", "/m4:"}, ""},
      {{"p.xml", "/m4:", "/m4:", "/m4:-P"}, "-P"},
      {{"p.xml", "/m4:-DX=a b"}, "-DX=a b"},
      {{"p.xml", "/m4:  -Q\t", "/m4:"}, "-Q"},
      {{"p.xml", "/m4:\x01-P\x1F"}, "-P"},
      {{"p.xml", "/m4:-P", "/debug", "/m4:", "/m4:-Q"}, "-P  -Q"},
      {{"p.xml", "/m4", "m4:-P", "-m4:-P", "/m4-P"}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    auto config = Make(c.args, &out);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(config->M4Info->Options, c.options) << args;
    // Nothing is printed when the joined text is empty, even if "/m4:" was given.
    EXPECT_EQ(out, c.options.empty() ? "" : OwnLines({"M4 options: " + c.options})) << args;
    // The command line can add options but does not set the program; that comes from the project
    // file.
    EXPECT_EQ(config->M4Info->Application, "") << args;
  }
}

TEST_F(ConfigTest, FirstArgumentIsAlwaysTheProjectFile) {
  // Even when it looks like an option: "/m4:-X" names a project file (on
  // POSIX "m4:-X" in the directory "/", on Windows "-X" in the directory
  // "/m4:"); no option is collected, so only the trace is printed.
  std::string out = "untouched";
  // The project file is looked for after the trace is printed, so the output has to be caught here
  // although the run fails.
  const auto failure = CatchFailure<Exception>([&] {
    unit::CaptureStdStream capture(1, t);
    try {
      TKXRConfig config(unit::MakeOwnCommandLine({"/m4:-X", "/trace"}));
    } catch (...) {
      out = capture.Stop();
      throw;
    }
  });
  // Only the file name part is shown, and where the name is split depends on the platform's
  // delimiter.
  EXPECT_EQ(failure.second,
            "Project file not found: " + std::string(PathDelimiter == '/' ? "m4:-X" : "-X"));
  // The missing "M4 options" line proves that the first word was not read as an option as well.
  EXPECT_EQ(out, OwnLines({"CmdLine=kxr2 /m4:-X /trace", "Trace=TRUE", "Debug=FALSE", "Build=FALSE",
                           "Script=FALSE"}));
}

// ------------------------------------------------------------- project file

TEST_F(ConfigTest, ProjectFileSections) {
  WriteFile(t / "p.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a project -->
<project>
  <m4Info>
    <application>/usr/bin/m4</application>
    <options>-P</options>
  </m4Info>
  <isqlInfo>
    <commandLine>sqlite3 -bail db.sqlite ".read '#FILE_NAME#'"</commandLine>
  </isqlInfo>
  <includes>
    <include>lib</include>
    <include>/shared/macros</include>
  </includes>
  <sourceFiles>
    <file compile="false">tables.abc</file>
    <file script="0">procs.abc</file>
    <file>views.abc</file>
  </sourceFiles>
</project>
)");
  std::string out;
  auto c = Make({"p.xml", "/m4:-DX=1"}, &out);
  // The line printed holds the options of the command line alone: it comes out before the project
  // file is read and its "-P" is added.
  EXPECT_EQ(out, OwnLines({"M4 options: -DX=1"}));
  EXPECT_EQ(c->M4Info->Application, "/usr/bin/m4");
  // The options of the file follow those of the command line.
  EXPECT_EQ(c->M4Info->Options, "-DX=1 -P");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "sqlite3 -bail db.sqlite \".read '#FILE_NAME#'\"");
  EXPECT_EQ(c->Includes->List, (Strings{"lib", "/shared/macros"}));
  // Stops the test if the count is wrong, because the checks below reach for the entries 0 to 2.
  ASSERT_EQ(c->SourceFiles->Count(), 3);
  const auto& e = *c->SourceFiles;
  EXPECT_EQ(e.Items(0).FileName, "tables.abc");
  // Each flag changes itself alone: the entry with compile off is still scripted, the one with
  // script off is still compiled, and an entry without attributes has both on.
  EXPECT_FALSE(e.Items(0).Compile);
  EXPECT_TRUE(e.Items(0).Script);
  EXPECT_EQ(e.Items(1).FileName, "procs.abc");
  EXPECT_TRUE(e.Items(1).Compile);
  EXPECT_FALSE(e.Items(1).Script);
  EXPECT_EQ(e.Items(2).FileName, "views.abc");
  EXPECT_TRUE(e.Items(2).Compile);
  EXPECT_TRUE(e.Items(2).Script);
}

// An empty element, an empty pair of tags and white space alone must all load without error, with
// the sections left at their empty defaults.
TEST_F(ConfigTest, EmptyRootLoadsNothing) {
  for (const std::string xml : {"<project/>", "<project></project>", "<project>\n  \n</project>"}) {
    auto c = Load(xml);
    EXPECT_EQ(c->M4Info->Application, "") << xml;
    EXPECT_EQ(c->M4Info->Options, "") << xml;
    EXPECT_EQ(c->ISQLInfo->CommandLine, "") << xml;
    EXPECT_TRUE(c->Includes->List.empty()) << xml;
    EXPECT_EQ(c->SourceFiles->Count(), 0) << xml;
  }
}

TEST_F(ConfigTest, RootNamePlaysNoPart) {
  // The names of known sections are used as root to show that the root is not mistaken for a
  // section. The prefix in "p:q" is declared in the root's own tag, as the parser would otherwise
  // refuse the document.
  for (const std::string root : {"project", "x", "m4Info", "sourceFiles", "p:q"}) {
    auto c = Load("<" + root +
                  " xmlns:p='urn:p'><m4Info><application>m4</application></m4Info>"
                  "<sourceFiles><file>a.abc</file></sourceFiles></" +
                  root + ">");
    EXPECT_EQ(c->M4Info->Application, "m4") << root;
    EXPECT_EQ(Names(*c), Strings{"a.abc"}) << root;
  }
}

// There are two rules: a single value is replaced by the one that follows, while options and lists
// grow. It makes no difference whether the repetition is inside one section or spread over two.
TEST_F(ConfigTest, RepeatedSectionsAndElementsAccumulate) {
  auto c = Load(R"(<project>
  <m4Info><application>first</application><options>-A</options></m4Info>
  <isqlInfo><commandLine>c1</commandLine><commandLine>c2</commandLine></isqlInfo>
  <m4Info><options></options><application>second</application><options>-B</options></m4Info>
  <includes><include>i1</include></includes>
  <includes><include/><include>i1</include></includes>
  <sourceFiles><file>a.abc</file></sourceFiles>
  <sourceFiles><file>a.abc</file><file compile="0">b.abc</file></sourceFiles>
</project>)",
                {"/m4:-P"});
  EXPECT_EQ(c->M4Info->Application, "second");
  // One blank before each "options" text, the empty one included.
  EXPECT_EQ(c->M4Info->Options, "-P -A  -B");
  // Both are in one section here; the later one counts.
  EXPECT_EQ(c->ISQLInfo->CommandLine, "c2");
  // Neither the empty entry nor the repeated "i1" is dropped, so the list mirrors the file entry
  // by entry.
  EXPECT_EQ(c->Includes->List, (Strings{"i1", "", "i1"}));
  // A file named three times over two sections would be run as often as it is listed: duplicates
  // are kept in order.
  EXPECT_EQ(Names(*c), (Strings{"a.abc", "a.abc", "b.abc"}));
  EXPECT_FALSE(c->SourceFiles->Items(2).Compile);

  // Without "/m4:" options the first "options" text still gets its blank.
  auto d = Load("<project><m4Info><options>-P</options></m4Info></project>");
  EXPECT_EQ(d->M4Info->Options, " -P");
}

// A name must match in case and carry no prefix, for sections as well as for the elements inside
// them. Whatever does not match is skipped without being read, so the comments inside unknown
// elements, which a value element must not have, raise nothing.
TEST_F(ConfigTest, OnlyExactNamesAreRead) {
  auto c = Load(R"(<project xmlns:k="urn:k">
  <M4info><application>bad</application></M4info>
  <m4info><application>bad</application></m4info>
  <SourceFiles><file>bad1.abc</file></SourceFiles>
  <k:sourceFiles><file>bad2.abc</file></k:sourceFiles>
  <sourceFiles k:compile="0">
    <File>bad3.abc</File><k:file>bad4.abc</k:file><FILE/><files>bad5.abc</files>
    <file>good.abc</file>
    <unknown>a<!-- never read -->b<x/></unknown>
    <!-- a comment -->
    <?other data?>
    loose text
  </sourceFiles>
  <m4Info><Application>bad</Application><OPTIONS>-bad</OPTIONS><application>m4</application></m4Info>
  <isqlInfo><commandline>bad</commandline><CommandLine>bad</CommandLine></isqlInfo>
  <includes><Include>bad</Include><k:include>bad</k:include></includes>
  <other><file>x<!-- never read --></file></other>
  loose text
</project>)");
  EXPECT_EQ(c->M4Info->Application, "m4");
  EXPECT_EQ(c->M4Info->Options, "");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "");
  EXPECT_TRUE(c->Includes->List.empty());
  // Of the many entries one is left; the prefixed attribute on its section has no influence on it
  // either.
  EXPECT_EQ(Names(*c), Strings{"good.abc"});
}

// A value element holds either nothing or exactly one text or CDATA node. A comment, an
// instruction or an element beside the text breaks the rule, even where the text alone would be
// clear.
TEST_F(ConfigTest, ElementTextRules) {
  const std::string notSingle = "Element does not contain a single text node";
  struct Case {
    std::string element;
    std::string name; // the entry's file name, or the message of EXMLDocError
    bool fails;
  };
  // White space alone reads as an empty name, but a blank in a CDATA section stays a blank.
  // Entities do not split a text, so "a &amp; b" is still one node, while "a" followed by a CDATA
  // "b" is two and is refused.
  const std::vector<Case> cases = {
      {"<file>a.abc</file>", "a.abc", false},
      {"<file><![CDATA[a.abc]]></file>", "a.abc", false},
      {"<file><![CDATA[<a> & b]]></file>", "<a> & b", false},
      {"<file>a &amp; b&lt;c&#65;</file>", "a & b<cA", false},
      {"<file/>", "", false},
      {"<file></file>", "", false},
      {"<file>   </file>", "", false},
      {"<file>\n\t \r\n</file>", "", false},
      // Only blanks, tabs and line ends are white space; a CDATA section is
      // kept whatever it holds.
      {"<file>\xC2\xA0</file>", unit::ProgramText("\xC2\xA0", "\xA0"), false},
      {"<file><![CDATA[ ]]></file>", " ", false},
      {"<file>a.abc<!-- c --></file>", notSingle, true},
      {"<file><!-- c -->a.abc</file>", notSingle, true},
      {"<file><!-- c --></file>", notSingle, true},
      {"<file>  <!-- c -->  </file>", notSingle, true},
      {"<file><x/></file>", notSingle, true},
      {"<file>a<x>b</x></file>", notSingle, true},
      {"<file><?pi data?></file>", notSingle, true},
      {"<file>a<![CDATA[b]]></file>", notSingle, true},
  };
  // Each element is tried in a project of its own, since the first refusal ends the loading.
  for (const auto& c : cases) {
    const std::string xml = "<project><sourceFiles>" + c.element + "</sourceFiles></project>";
    if (c.fails) {
      const auto failure = LoadFailure(xml);
      EXPECT_EQ(failure.first, "EXMLDocError") << c.element;
      EXPECT_EQ(failure.second, c.name) << c.element;
    } else {
      // An unexpected exception is reported with its element, and the loop goes on; uncaught it
      // would end the test and hide the remaining cases.
      try {
        auto config = Load(xml);
        EXPECT_EQ(Names(*config), Strings{c.name}) << c.element;
      } catch (const Exception& e) {
        ADD_FAILURE() << c.element << " raised " << e.ClassName() << ": " << e.Message();
      }
    }
  }

  // The same rule for every value element that is read.
  for (const std::string section : {"<m4Info><application>m4<!--c--></application></m4Info>",
                                    "<m4Info><options><x/></options></m4Info>",
                                    "<isqlInfo><commandLine>a<b/></commandLine></isqlInfo>",
                                    "<includes><include><!--c--></include></includes>"}) {
    // Each of these sections breaks the rule in a different way, with a comment or an element, and
    // must give the same message as a file entry.
    const auto failure = LoadFailure("<project>" + section + "</project>");
    EXPECT_EQ(failure.first, "EXMLDocError") << section;
    EXPECT_EQ(failure.second, notSingle) << section;
  }
}

// The command texts of the project file are one line each: blanks, tabs and
// line breaks around a text on its own indented line are layout and are
// dropped; a line break that is still inside is refused, naming the element
// and the project file.
TEST_F(ConfigTest, CommandTextsTakeOneLine) {
  auto c = Load("<project>\n  <m4Info>\n    <application>\n      /usr/bin/m4\n    </application>\n"
                "    <options>\t-P \r\n</options>\n    <options> </options>\n  </m4Info>\n"
                "  <isqlInfo>\n    <commandLine>\n      sqlite3 \"a b.db\" \".read #FILE_NAME#\"\n"
                "    </commandLine>\n  </isqlInfo>\n"
                "  <targets><target name='t'><commandLine>\n  client  #FILE_NAME#\n</commandLine>"
                "</target></targets>\n</project>");
  // The line breaks and the indentation around the path are gone; left in, they would become part
  // of the program's name.
  EXPECT_EQ(c->M4Info->Application, "/usr/bin/m4");
  // Each options element adds a blank and then its trimmed text: " -P" from the first and a lone
  // blank from the second, whose text is empty.
  EXPECT_EQ(c->M4Info->Options, " -P ");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "sqlite3 \"a b.db\" \".read #FILE_NAME#\"");
  // The entry 0 is read next, so a missing target has to stop the test here.
  ASSERT_EQ(c->Targets->List.size(), 1u);
  // The two blanks inside the command stay: only the ends are layout.
  EXPECT_EQ(c->Targets->List[0].CommandLine, "client  #FILE_NAME#");
  // m4 options per target are trimmed and appended as "options" are.
  c = Load("<project><isqlInfo><commandLine>c</commandLine><m4Options>\n  -DSCHEMA=dev\n"
           "</m4Options><m4Options/></isqlInfo><targets><target name='t'><commandLine>c"
           "</commandLine><m4Options> -DSCHEMA=prod </m4Options></target></targets></project>");
  // The blank at the end comes from the empty second element, just as with the options of m4.
  EXPECT_EQ(c->ISQLInfo->M4Options, " -DSCHEMA=dev ");
  EXPECT_EQ(c->Targets->List[0].M4Options, " -DSCHEMA=prod");
  // A CDATA section's ends are layout as well; text inside stays as written.
  c = Load("<project><isqlInfo><commandLine><![CDATA[  a  <b>  ]]></commandLine></isqlInfo>"
           "</project>");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "a  <b>");

  const std::string file = t / "p.xml";
  // The messages differ in how they name the element; the rest is the same for all of them.
  const std::string tail = " holds a line break, which a command line cannot pass on, in project "
                           "file " + file;
  struct Case {
    std::string sections;
    std::string message;
  };
  // In the first case the outer line breaks are harmless and the one between "m4" and "--x" is
  // what is refused. The character reference &#13; is needed because a parser turns a carriage
  // return written plainly into a line feed, and both must count as a line break.
  const std::vector<Case> cases = {
      {"<m4Info><application>\n m4\n --x\n</application></m4Info>",
       "The <application> of <m4Info>" + tail},
      {"<m4Info><options>-P\n-DX=1</options></m4Info>", "The <options> of <m4Info>" + tail},
      {"<m4Info><options>-P&#13;-DX=1</options></m4Info>", "The <options> of <m4Info>" + tail},
      {"<isqlInfo><commandLine>\n  sqlite3 db\n  #FILE_NAME#\n</commandLine></isqlInfo>",
       "The <commandLine> of <isqlInfo>" + tail},
      {"<targets><target name='prod'><commandLine>a\nb</commandLine></target></targets>",
       "The <commandLine> of target prod" + tail},
      // A target's m4 options join m4's command line.
      {"<isqlInfo><commandLine>c</commandLine><m4Options>-DA=1\n-DB=2</m4Options></isqlInfo>",
       "The <m4Options> of <isqlInfo>" + tail},
      {"<targets><target name='prod'><commandLine>c</commandLine><m4Options>-DA=1\n-DB=2"
       "</m4Options></target></targets>",
       "The <m4Options> of target prod" + tail},
  };
  for (const auto& k : cases) {
    const auto failure = LoadFailure("<project>" + k.sections + "</project>");
    EXPECT_EQ(failure.first, "EKXRException") << k.sections;
    // The message names the section or the target, so the place can be found in a file with many
    // command lines.
    EXPECT_EQ(failure.second, k.message) << k.sections;
  }
}

// An instruction whose target is a known name stands for the element of that name, with its data
// as the text. The same exact-name rule holds, so "File" and "other" are passed over.
TEST_F(ConfigTest, ProcessingInstructionsWithKnownTargets) {
  auto c = Load(R"(<project>
  <m4Info><?application /usr/bin/m4?><?options -P?></m4Info>
  <isqlInfo><?commandLine sqlite3 #FILE_NAME#?></isqlInfo>
  <includes><?include lib?></includes>
  <sourceFiles><file>x.abc</file><?file a.abc?><?File b.abc?><?other c.abc?></sourceFiles>
</project>)");
  EXPECT_EQ(c->M4Info->Application, "/usr/bin/m4");
  EXPECT_EQ(c->M4Info->Options, " -P");
  EXPECT_EQ(c->ISQLInfo->CommandLine, "sqlite3 #FILE_NAME#");
  EXPECT_EQ(c->Includes->List, Strings{"lib"});
  // The instruction takes its place in the order of the file, after the element before it.
  ASSERT_EQ(Names(*c), (Strings{"x.abc", "a.abc"}));
  // An instruction has no attributes to read, so its flags have their defaults.
  EXPECT_TRUE(c->SourceFiles->Items(1).Compile);
  EXPECT_TRUE(c->SourceFiles->Items(1).Script);
}

// A flag is a word, "true" or "false" in any case, or a number, where zero is false and anything
// else true. A missing or empty attribute gives the default of that flag.
TEST_F(ConfigTest, FlagAttributes) {
  struct Case {
    std::string attributes;
    bool compile, script;
    std::string badValue; // non-empty: EConvertError for this value
  };
  // "0.0" and "0e5" are both zero and so false, while "-1" and "2" are true. Blanks around a
  // number are accepted but not around a word: " 0 " is false and " true" is an error. In the rows
  // with a bad value the two flags are not looked at.
  const std::vector<Case> cases = {
      {"", true, true, ""},
      {R"(compile="false")", false, true, ""},
      {R"(script="0")", true, false, ""},
      {R"(compile="" script="")", true, true, ""},
      {R"(compile=" 0 " script="-1")", false, true, ""},
      {R"(compile="FALSE" script="True")", false, true, ""},
      {R"(compile="0.0" script="0e5")", false, false, ""},
      {R"(compile="2" script="1")", true, true, ""},
      // Other attributes, wrong-case names included, are ignored.
      {R"(Compile="false" SCRIPT="0" other="x")", true, true, ""},
      // The first bad flag decides: "compile" is read before "script",
      // whatever their order in the element.
      {R"(compile="yes")", true, true, "yes"},
      {R"(compile="yes" script="on")", true, true, "yes"},
      {R"(script="on" compile="maybe")", true, true, "maybe"},
      {R"(compile="1" script="on")", true, true, "on"},
      {R"(compile=" true")", true, true, " true"},
      {R"(script="off")", true, true, "off"},
  };
  for (const auto& c : cases) {
    const std::string xml =
        "<project><sourceFiles><file " + c.attributes + ">a.abc</file></sourceFiles></project>";
    // A bad value makes the loading fail, so there is no entry to check and the case ends here.
    if (!c.badValue.empty()) {
      const auto failure = LoadFailure(xml);
      EXPECT_EQ(failure.first, "EConvertError") << c.attributes;
      // The value is quoted with its blanks, which makes the reason visible for a case like "
      // true".
      EXPECT_EQ(failure.second, "'" + c.badValue + "' is not a valid boolean value")
          << c.attributes;
      continue;
    }
    auto config = Load(xml);
    // Items(0) is read next and needs this entry to exist.
    ASSERT_EQ(config->SourceFiles->Count(), 1) << c.attributes;
    EXPECT_EQ(config->SourceFiles->Items(0).Compile, c.compile) << c.attributes;
    EXPECT_EQ(config->SourceFiles->Items(0).Script, c.script) << c.attributes;
  }

  // "once" is read as the other flags are, but is false unless given.
  struct OnceCase {
    std::string attributes;
    bool once;
    std::string badValue; // non-empty: EConvertError for this value
  };
  // An empty attribute gives false here, where it gives true for the two flags above: it means the
  // default and not a fixed value.
  const std::vector<OnceCase> onceCases = {
      {"", false, ""},
      {R"(once="")", false, ""},
      {R"(once="true")", true, ""},
      {R"(once="TRUE")", true, ""},
      {R"(once="1")", true, ""},
      {R"(once=" -1 ")", true, ""},
      {R"(once="2.5e3")", true, ""},
      {R"(once="False")", false, ""},
      {R"(once="0")", false, ""},
      {R"(once="0.0")", false, ""},
      {R"(Once="true" ONCE="1")", false, ""},
      {R"(once="yes")", false, "yes"},
      {R"(once=" true")", false, " true"},
      // Read after "compile" and "script": their bad value decides first.
      {R"(once="on" compile="maybe")", false, "maybe"},
      {R"(script="0" once="off")", false, "off"},
  };
  for (const auto& c : onceCases) {
    const std::string xml =
        "<project><sourceFiles><file " + c.attributes + ">a.abc</file></sourceFiles></project>";
    if (!c.badValue.empty()) {
      const auto failure = LoadFailure(xml);
      EXPECT_EQ(failure.first, "EConvertError") << c.attributes;
      EXPECT_EQ(failure.second, "'" + c.badValue + "' is not a valid boolean value")
          << c.attributes;
      continue;
    }
    auto config = Load(xml);
    ASSERT_EQ(config->SourceFiles->Count(), 1) << c.attributes;
    EXPECT_EQ(config->SourceFiles->Items(0).Once, c.once) << c.attributes;
    // Setting "once" must not spill over to the flags read before it.
    EXPECT_TRUE(config->SourceFiles->Items(0).Compile) << c.attributes;
  }

  // "transaction" is read as the other flags are, and is true unless given.
  for (const auto& [attributes, transaction] :
       std::vector<std::pair<std::string, bool>>{{"", true},
                                                 {R"(transaction="")", true},
                                                 {R"(transaction="false")", false},
                                                 {R"(transaction="0")", false},
                                                 {R"(transaction="TRUE")", true}}) {
    // Transaction shares its default with compile and script, so the empty attribute gives true
    // again.
    auto config = Load("<project><sourceFiles><file " + attributes +
                       ">a.abc</file></sourceFiles></project>");
    EXPECT_EQ(config->SourceFiles->Items(0).Transaction, transaction) << attributes;
  }
  EXPECT_EQ(LoadFailure("<project><sourceFiles><file transaction='no'>a.abc</file></sourceFiles>"
                        "</project>")
                .second,
            "'no' is not a valid boolean value");

  // The flags are read before the name: a bad flag wins over a bad text.
  const auto failure = LoadFailure(
      "<project><sourceFiles><file compile='no'>a<!--c--></file></sourceFiles></project>");
  EXPECT_EQ(failure.first, "EConvertError");
  EXPECT_EQ(failure.second, "'no' is not a valid boolean value");
}

// ------------------------------------------------------------------ targets

TEST_F(ConfigTest, TargetsSectionInFileOrder) {
  // "prüfung" and "試験" as UTF-8; the Windows tests see the project file's
  // texts in code page 1252, which holds the first but not the second.
  auto c = Load(R"(<?xml version="1.0" encoding="UTF-8"?>
<project>
  <isqlInfo><commandLine>sqlite3 prod.db ".read '#FILE_NAME#'"</commandLine></isqlInfo>
  <targets>
    <target name="test"><commandLine>sqlite3 %TEST_DB% ".read '#FILE_NAME#'"</commandLine></target>
    <!-- a comment --> loose text <other name="x"/>
    <target name="pr&#xFC;fung" other="x">
      <commandLine>first</commandLine>
      <commandLine><![CDATA[psql -f "#FILE_NAME#" & more]]></commandLine>
    </target>
  </targets>
  <targets>
    <target name="Test"><?commandLine isql #FILE_NAME#?></target>
    <target name=" test "><commandLine>padded</commandLine></target>
  </targets>
</project>)");
  // The literals are split before "fung" because "f" is itself a hex digit and would be taken into
  // the escape before it.
  const std::string pruefung = unit::ProgramText("pr\xC3\xBC"
                                                 "fung",
                                                 "pr\xFC"
                                                 "fung");
  struct Expected {
    std::string name, commandLine;
  };
  const std::vector<Expected> expected = {
      {"test", "sqlite3 %TEST_DB% \".read '#FILE_NAME#'\""},
      // The last commandLine counts, as in "<isqlInfo>".
      {pruefung, "psql -f \"#FILE_NAME#\" & more"},
      {"Test", "isql #FILE_NAME#"},
      {" test ", "padded"},
  };
  // The loop below indexes both lists with the same i, so their sizes must agree first.
  ASSERT_EQ(c->Targets->List.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c->Targets->List[i].Name, expected[i].name) << i;
    EXPECT_EQ(c->Targets->List[i].CommandLine, expected[i].commandLine) << i;
    // Find returns the address of the entry in the list and not of a copy.
    EXPECT_EQ(c->Targets->Find(expected[i].name), &c->Targets->List[i]) << i;
  }
  // Names are compared byte for byte.
  for (const std::string other : {"TEST", "test ", "",
                                  "pr\xC3\x9C"
                                  "fung",
                                  "prufung"})
    EXPECT_EQ(c->Targets->Find(other), nullptr) << other;
  // The default target is unaffected.
  EXPECT_EQ(c->ClientCommandLine(), "sqlite3 prod.db \".read '#FILE_NAME#'\"");
  EXPECT_EQ(c->TargetLabel(), "(default)");

  // Without the section there are no targets.
  EXPECT_TRUE(Load("<project/>")->Targets->List.empty());
}

// A registry is checked while the file loads, so a bad one stops the run before a client is
// started. The default target and a named one pass the same checks and differ in the message by
// their label.
TEST_F(ConfigTest, RegistriesRefusedWhileLoading) {
  const std::string file = t / "p.xml";
  struct Case {
    std::string project; // the project file's sections
    std::string message;
  };
  // The target is left open on purpose; each case that uses it adds its registry and the closing
  // tags.
  const std::string target = "<targets><target name='t'><commandLine>c</commandLine>";
  // The cases on names and tables have no session either and still report the name or the table,
  // so the session is checked after them. The limits are met just outside: 201 bytes where 200 are
  // allowed. The line feed is written as &#10; because a parser turns a plain one in an attribute
  // into a blank.
  const std::vector<Case> cases = {
      {"<isqlInfo><registry/></isqlInfo>",
       "Registry of target (default) has no project name in project file " + file},
      {"<isqlInfo><registry project=''/></isqlInfo>",
       "Registry of target (default) has no project name in project file " + file},
      {"<isqlInfo><registry project='a'/></isqlInfo><isqlInfo><registry project='b'/></isqlInfo>",
       "Target (default) declares its registry twice in project file " + file},
      {target + "<registry project='a'/><registry project='a'/></target></targets>",
       "Target t declares its registry twice in project file " + file},
      {"<isqlInfo><registry project='a&#10;b'/></isqlInfo>",
       "Registry project name of target (default) cannot be written into the database (it holds "
       "a control character) in project file " + file},
      {target + "<registry project='" + std::string(201, 'p') + "'/></target></targets>",
       "Registry project name of target t cannot be written into the database (it is longer "
       "than 200 bytes) in project file " + file},
      {"<isqlInfo><registry project='a' table='x; DROP TABLE y'/></isqlInfo>",
       "Registry table name x; DROP TABLE y of target (default) is not lower-case letters, "
       "digits and _ of at most 26 characters in project file " + file},
      {"<isqlInfo><registry project='a' table='Received'/></isqlInfo>",
       "Registry table name Received of target (default) is not lower-case letters, digits and "
       "_ of at most 26 characters in project file " + file},
      // Nothing carries a registry to the database without a client session.
      {"<isqlInfo><registry project='shop'/></isqlInfo>",
       "Registry of target (default) needs a client session of dialect sqlite3, psql or isql in "
       "project file " + file},
      {target + "<registry project='shop' table='r' outOfOrder='true'/></target></targets>",
       "Registry of target t needs a client session of dialect sqlite3, psql or isql in project "
       "file " + file},
      // A generic client's SQL is not known.
      {target + "<session dialect='generic'><commandLine>c</commandLine><read>r #FILE_NAME#</read>"
                "<mark>m</mark></session><registry project='shop'/></target></targets>",
       "Registry of target t needs a client session of dialect sqlite3, psql or isql in project "
       "file " + file},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure("<project>" + c.project + "</project>");
    EXPECT_EQ(failure.first, "EKXRException") << c.project;
    EXPECT_EQ(failure.second, c.message) << c.project;
  }
  // "outOfOrder" follows the rules of the other flags, so a bad word raises the conversion error
  // and not one of the messages above.
  const auto failure = LoadFailure(
      "<project><isqlInfo><registry project='a' outOfOrder='yes'/></isqlInfo></project>");
  EXPECT_EQ(failure.first, "EConvertError");
  // With a session of a dialect the registry speaks it is taken.
  const auto loaded = Load("<project><targets><target name='t'><session dialect='psql'>"
                           "<commandLine>psql -X</commandLine></session>"
                           "<registry project='shop' outOfOrder='1'/></target></targets></project>");
  // The pointer leads into the loaded configuration, which therefore has to stay alive to the end
  // of the test.
  const TTarget* withRegistry = loaded->Targets->Find("t");
  // Both the pointer and the registry behind it are tested before use, so a failure ends the test
  // instead of crashing it.
  ASSERT_NE(withRegistry, nullptr);
  ASSERT_TRUE(withRegistry->Registry);
  EXPECT_EQ(withRegistry->Registry->Project, "shop");
  // The file gives no table here; this is the default name.
  EXPECT_EQ(withRegistry->Registry->Table, "kxr2_received");
  EXPECT_TRUE(withRegistry->Registry->AllowOutOfOrder);
}

// A target needs a name of its own and something to run. Both are checked in the order of the
// file, so the message concerns the first faulty target.
TEST_F(ConfigTest, TargetsRefusedWhileLoading) {
  const std::string file = t / "p.xml";
  struct Case {
    std::string targets; // the section's content
    std::string message;
  };
  // A wrong-case "Name" counts as no name, and an instruction cannot have one at all. A command
  // line of blanks alone is the same as none, since white space reads as empty.
  const std::vector<Case> cases = {
      {"<target><commandLine>c</commandLine></target>",
       "Target without a name in project file " + file},
      {"<target name=''><commandLine>c</commandLine></target>",
       "Target without a name in project file " + file},
      {"<target Name='t'><commandLine>c</commandLine></target>",
       "Target without a name in project file " + file},
      {"<?target t?>", "Target without a name in project file " + file},
      {"<target name='t'><commandLine>a</commandLine></target>"
       "<target name='t'><commandLine>b</commandLine></target>",
       "Target t is declared twice in project file " + file},
      {"<target name='t'/>", "Target t has no commandLine in project file " + file},
      {"<target name='t'><commandLine/></target>",
       "Target t has no commandLine in project file " + file},
      {"<target name='t'><commandLine>  </commandLine></target>",
       "Target t has no commandLine in project file " + file},
      {"<target name='t'><CommandLine>c</CommandLine></target>",
       "Target t has no commandLine in project file " + file},
      // In file order: the first refusal counts.
      {"<target name='a'/><target/>", "Target a has no commandLine in project file " + file},
  };
  for (const auto& c : cases) {
    const auto failure = LoadFailure("<project><targets>" + c.targets + "</targets></project>");
    EXPECT_EQ(failure.first, "EKXRException") << c.targets;
    EXPECT_EQ(failure.second, c.message) << c.targets;
  }

  // A name declared twice is refused across sections too; a command line
  // follows the text rules of "<isqlInfo>".
  auto failure = LoadFailure("<project><targets><target name='t'><commandLine>a</commandLine>"
                             "</target></targets><targets><target name='t'><commandLine>b"
                             "</commandLine></target></targets></project>");
  // The names seen so far must be kept across sections; a check that started anew with each one
  // would let the second "t" hide behind the first.
  EXPECT_EQ(failure.second, "Target t is declared twice in project file " + file);
  failure = LoadFailure(
      "<project><targets><target name='t'><commandLine>a<x/></commandLine></target></targets>"
      "</project>");
  EXPECT_EQ(failure.first, "EXMLDocError");
  // Here the text rule is broken inside a target, and the parser's own error comes through instead
  // of a message about the target.
  EXPECT_EQ(failure.second, "Element does not contain a single text node");

  // The project file is named by its full path from wherever it was named.
  std::filesystem::create_directories(t / "sub");
  WriteFile(t / "sub/q.xml", "<project><targets><target/></targets></project>");
  // The argument is relative, and the run has entered "sub" when the message is made; the path
  // shown is still the full one.
  failure = CatchFailure<Exception>([&] { Make({Native("sub/q.xml")}); });
  EXPECT_EQ(failure.second, "Target without a name in project file " + (t / "sub/q.xml"));
}

// A session belongs to the target that declares it. The two dialects with built-in knowledge give
// just a command line, while the generic one brings its own texts for start, read and mark.
TEST_F(ConfigTest, SessionsAreReadPerTarget) {
  const auto c = Load(R"(<project>
  <isqlInfo><commandLine>psql -f #FILE_NAME#</commandLine>
    <session dialect="psql"><commandLine>psql -X -q -d shop</commandLine></session></isqlInfo>
  <targets>
    <target name="lite"><session dialect="sqlite3"><commandLine>sqlite3 t.db</commandLine></session></target>
    <target name="own"><session dialect="generic"><commandLine>client</commandLine>
      <start>hello</start><read>run #FILE_NAME#</read><mark>say #MARK#</mark></session></target>
    <target name="plain"><commandLine>sqlite3 p.db</commandLine></target>
  </targets></project>)");
  // ClientSession gives a null pointer where there is no session, so this must be known before it
  // is used.
  ASSERT_NE(c->ClientSession(), nullptr);
  EXPECT_EQ(c->ClientSession()->Dialect, "psql");
  EXPECT_EQ(c->ClientSession()->CommandLine, "psql -X -q -d shop");
  // The session does not replace the command line per file; both are kept beside each other.
  EXPECT_EQ(c->ClientCommandLine(), "psql -f #FILE_NAME#");
  // A target with a session needs no command line of its own.
  const TTarget* lite = c->Targets->Find("lite");
  ASSERT_TRUE(lite && lite->Session);
  EXPECT_EQ(lite->CommandLine, "");
  EXPECT_EQ(lite->Session->CommandLine, "sqlite3 t.db");
  const TTarget* own = c->Targets->Find("own");
  ASSERT_TRUE(own && own->Session);
  EXPECT_EQ(own->Session->Start, "hello");
  EXPECT_EQ(own->Session->Read, "run #FILE_NAME#");
  EXPECT_EQ(own->Session->Mark, "say #MARK#");
  // The sessions of the other targets must not show up at one that has none.
  EXPECT_FALSE(c->Targets->Find("plain")->Session);
  EXPECT_EQ(Load("<project/>")->ClientSession(), nullptr);

  // A generic session's texts written on their own indented lines: the
  // layout around them and the indentation of each line are dropped, the
  // line breaks between their lines kept.
  const auto pretty = Load("<project><isqlInfo><session dialect=\"generic\">\n"
                           "  <commandLine>\n    sqlite3 t.db\n  </commandLine>\n"
                           "  <start>\n    .bail on\n\t\t.headers off\n  </start>\n"
                           "  <read>\n    .read \"#FILE_NAME#\"\n  </read>\n"
                           "  <mark>\r\n    .print #MARK#\r\n  </mark>\n"
                           "</session></isqlInfo></project>");
  // The two tabs before ".headers off" and the blanks before ".bail on" are both indentation; in
  // the result just the line break between the two lines remains.
  ASSERT_NE(pretty->ClientSession(), nullptr);
  EXPECT_EQ(pretty->ClientSession()->CommandLine, "sqlite3 t.db");
  EXPECT_EQ(pretty->ClientSession()->Start, ".bail on\n.headers off");
  EXPECT_EQ(pretty->ClientSession()->Read, ".read \"#FILE_NAME#\"");
  EXPECT_EQ(pretty->ClientSession()->Mark, ".print #MARK#");
}

// Each case would fail only when the client runs, so it is caught while loading. The same element
// is tried under "<isqlInfo>" and in a named target, and %s stands for the label of either.
TEST_F(ConfigTest, SessionsThatCannotWorkAreRefusedWhileLoading) {
  const std::string file = t / "p.xml";
  struct Case {
    std::string session; // the "<session>" element
    std::string message; // for the default target; a named one says its name
  };
  // Dialects are compared with their case, so "PSQL" is unknown although "psql" is not. The
  // placeholder is found in any case, as "#file_name#" shows. Only a generic session has to give
  // read and mark texts; the sessions of psql and sqlite3 in the test above load without them.
  const std::vector<Case> cases = {
      {"<session dialect='mysql'><commandLine>c</commandLine></session>",
       "Session of target %s has unknown dialect \"mysql\" in project file " + file},
      {"<session><commandLine>c</commandLine></session>",
       "Session of target %s has unknown dialect \"\" in project file " + file},
      {"<session dialect='PSQL'><commandLine>c</commandLine></session>",
       "Session of target %s has unknown dialect \"PSQL\" in project file " + file},
      {"<session dialect='psql'/>", "Session of target %s has no commandLine in project file " + file},
      {"<session dialect='sqlite3'><commandLine>sqlite3 #file_name#</commandLine></session>",
       "Session of target %s names #FILE_NAME# in its commandLine in project file " + file},
      {"<session dialect='generic'><commandLine>c</commandLine><mark>m #MARK#</mark></session>",
       "Generic session of target %s has no read text in project file " + file},
      {"<session dialect='generic'><commandLine>c</commandLine><read>r #FILE_NAME#</read></session>",
       "Generic session of target %s has no mark text in project file " + file},
  };
  for (const auto& c : cases) {
    // A session without a command line beside it is enough here, so the message can come from the
    // session alone.
    auto failure = LoadFailure("<project><isqlInfo>" + c.session + "</isqlInfo></project>");
    EXPECT_EQ(failure.first, "EKXRException") << c.session;
    EXPECT_EQ(failure.second, Format(c.message, {"(default)"})) << c.session;
    failure = LoadFailure("<project><targets><target name='t'>" + c.session +
                          "</target></targets></project>");
    EXPECT_EQ(failure.second, Format(c.message, {"t"})) << c.session;
  }
}

// The word "/target" is read without regard to case but its value is not: "/TARGET:Test" and
// "/target:test" choose different targets.
TEST_F(ConfigTest, TargetSwitchSelectsTheClientCommand) {
  // Each command line begins with a word of its own, so the text that comes back names the target
  // it was taken from.
  const std::string xml = R"(<project>
  <isqlInfo><commandLine>default #FILE_NAME#</commandLine></isqlInfo>
  <targets>
    <target name="test"><commandLine>test #FILE_NAME#</commandLine></target>
    <target name="Test"><commandLine>Test #FILE_NAME#</commandLine></target>
    <target name="pr&#xFC;fung"><commandLine>pruefung #FILE_NAME#</commandLine></target>
  </targets>
</project>)";
  // The name has to be spelled in the program's own encoding, because the switch is compared with
  // the name as it was read from the file.
  const std::string pruefung = unit::ProgramText("pr\xC3\xBC"
                                                 "fung",
                                                 "pr\xFC"
                                                 "fung");
  struct Case {
    Strings args;
    std::string targetName, commandLine, label;
  };
  // Without a selection TargetName is empty and the label is "(default)", so the label is for
  // showing and not for looking up. In the last case "/targets:test" and "/m4:/target:test" must
  // not select anything.
  const std::vector<Case> cases = {
      {{}, "", "default #FILE_NAME#", "(default)"},
      {{"/target:test"}, "test", "test #FILE_NAME#", "test"},
      {{"/TARGET:Test"}, "Test", "Test #FILE_NAME#", "Test"},
      {{"/target:" + pruefung}, pruefung, "pruefung #FILE_NAME#", pruefung},
      // The last one counts.
      {{"/target:Test", "/build", "/Target:test"}, "test", "test #FILE_NAME#", "test"},
      // Not the switch: ignored like any unknown option.
      {{"/target", "/targets:test", "-target:test", "/m4:/target:test"},
       "",
       "default #FILE_NAME#",
       "(default)"},
  };
  for (const auto& c : cases) {
    auto config = Load(xml, c.args);
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(config->TargetName, c.targetName) << args;
    EXPECT_EQ(config->ClientCommandLine(), c.commandLine) << args;
    EXPECT_EQ(config->TargetLabel(), c.label) << args;
    // The default target's template stays as it was read.
    EXPECT_EQ(config->ISQLInfo->CommandLine, "default #FILE_NAME#") << args;
  }
}

// Whether a target exists can be told only after the project file is read, so this check follows
// the loading and anything wrong with the file is reported first.
TEST_F(ConfigTest, UnknownTargetRefusedAfterLoading) {
  const std::string xml =
      "<project><targets><target name='test'><commandLine>c</commandLine></target></targets>"
      "<sourceFiles><file>a.abc</file></sourceFiles></project>";
  // Three near misses of "test", by case, by a missing letter and by a blank at the end, and one
  // name that is plainly different.
  for (const std::string name : {"TEST", "tes", "test ", "prod"}) {
    const auto failure = CatchFailure<Exception>([&] { Load(xml, {"/target:" + name}); });
    EXPECT_EQ(failure.first, "EKXRException") << name;
    // The name is shown as given, together with the full path of the file that should declare it.
    EXPECT_EQ(failure.second,
              "Target " + name + " is not declared in project file " + (t / "p.xml"))
        << name;
  }
  // Without a targets section every name is unknown.
  const auto failure = CatchFailure<Exception>([&] { Load("<project/>", {"/target:test"}); });
  EXPECT_EQ(failure.second, "Target test is not declared in project file " + (t / "p.xml"));
  // A project file that fails to load fails first.
  const auto bad = CatchFailure<Exception>(
      [&] { Load("<project><targets><target/></targets></project>", {"/target:x"}); });
  EXPECT_EQ(bad.second, "Target without a name in project file " + (t / "p.xml"));
}

} // namespace
