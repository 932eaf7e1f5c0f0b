// Scenarios for "/jobs": a project laid down afresh, run a few times with
// edits in between, and everything the runs leave (console output, the
// error log, every file of the project directory) compared with the same
// scenario run one entry after the other.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "E2ESupport.h"

namespace e2e {

using Files = std::map<std::string, std::string>;

// One run of a scenario: files written before it, then the arguments after
// the project file.
struct Step {
  Files Edits;
  std::vector<std::string> Args;
};

struct Outcome {
  std::vector<RunResult> Runs;
  std::string ErrorLog; // bin/Error.log after the last run; empty for none
  Files Project;        // everything in the project directory afterwards
};

// Empties the project directory, removes bin/Error.log and lays the files
// down. The directory stays the same, so that the paths in the output do too.
void LayDown(const TestProject& p, const Files& files);

// Runs the steps in order, each with "p.xml", its own arguments and then
// extra (nothing, or a "/jobs" switch).
std::vector<RunResult> RunSteps(const TestProject& p, const std::vector<Step>& steps,
                                const std::vector<std::string>& extra);

// The runs with what they left: bin/Error.log and the project directory.
Outcome Collect(const TestProject& p, std::vector<RunResult> runs);

// LayDown, RunSteps and Collect in one.
Outcome RunScenario(const TestProject& p, const Files& files, const std::vector<Step>& steps,
                    const std::vector<std::string>& extra);

// Names of private directories or files left in the project directory.
std::vector<std::string> PrivateLeftovers(const Files& project);

// A parallel outcome must equal the one-at-a-time one in every byte, and
// leave nothing private behind.
void ExpectSameOutcome(const Outcome& sequential, const Outcome& parallel);

// A client that records each call in calls.txt, shows the file on the
// console and fails on a translation holding BOOM.
std::string RecordingClient();

// Six runs over a project with e.mql: a plain build, e.mql edited to
// "-- e, second version", /debug, /script, e.mql back to "-- e, first
// version" with /build, and a plain build again; lines ended by eol.
std::vector<Step> MixedSteps(const std::string& eol);

// A failure at the third of SixEntries, and how its message begins.
struct MiddleFailure {
  std::string Name;
  std::string Third; // the third of six entries, s3.mql unless named
  std::string ThirdContent;
  std::vector<std::string> Args;
  std::string Message;       // how the failure's message begins
  std::string HeldOpen = {}; // on Windows: a file another program holds open meanwhile
};

// Six entries s1.mql to s6.mql, each "-- sN" with an older translation and
// .bak companion ("old sN", "bak sN"), lines ended by eol. The third entry
// is named third instead and holds thirdContent (no file when empty);
// p.xml is projectXml of the entries.
Files SixEntries(const std::string& third, const std::string& thirdContent, const std::string& eol,
                 const std::function<std::string(const std::vector<SourceEntry>&)>& projectXml);

// After a failure at the third of SixEntries: the later entries' files as
// they were and no project script.
void ExpectLaterEntriesUntouched(const Outcome& outcome, const std::string& eol);

} // namespace e2e
