// What kxr2 must know of an m4 run to reuse its translation later, as pure
// functions: which m4 command lines it understands well enough (the options
// it knows the effect of), the arguments that make a run report what it
// reads into a file of ours and stop it before anything it cannot follow
// (a command, a temporary file, a change of m4's debug output), the state
// of m4's builtins that stops it, the reading of that report, and where m4
// looks for a name.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// What the arguments of an m4 command line tell.
struct TM4Arguments {
  // Every option is one whose effect on the output is known; otherwise the
  // translation is never reused.
  bool Understood = false;
  // "-P": the builtins' names begin with "m4_".
  bool Prefixed = false;
  // The directories of "-I", in command-line order (m4 searches them in
  // that order, after the name as given).
  std::vector<std::string> IncludeDirs;
};

// Reads argv (argv[0] the program) of the command kxr2 starts for a source:
// the options, then "-o<traceFile>" and the source last. Only the options
// on an allow-list are understood: -P -Q -E -s -g -i (and their long
// forms), -D -U -I -L -H (the argument attached or following, and
// --define= --undefine= --include= --nesting-limit= --hashsize=), and
// file operands. Anything else (-d, -t, -o, -F, -R, -G, -W, "-", "--",
// an abbreviated long option) is not.
TM4Arguments ReadM4Arguments(const std::vector<std::string>& argv, const std::string& traceFile);

// True for the first line of "m4 --version" of a GNU m4 whose reports this
// unit reads: 1.4.13 up to (not including) 1.5.
bool AcceptedM4Version(const std::string& firstLine);

// The arguments that go right after the program: m4's debug output into
// debugFile with the input and path-search reports, a trace line for each
// traced call as soon as its arguments are collected (before it runs), the
// arguments of traced macros, every builtin that reads files or reaches
// other builtins traced, and the state of stateFile (see StoppingState) in
// place of m4's own builtins.
std::vector<std::string> ReportArguments(bool prefixed, const std::string& debugFile,
                                         const std::string& stateFile);

// The arguments after the program that make m4 write its state at the
// start (its builtins, under the names -P gives them) into stateFile: m4
// reads no input but the null device it is given.
std::vector<std::string> FreezeArguments(bool prefixed, const std::string& stateFile);

// The state m4 wrote (FreezeArguments) with every builtin that could run a
// command, make a file, reach any builtin by its table name, or change or
// redirect the debug output the report is read from, bound to m4's exit
// builtin instead: a call stops m4 at once, and nothing a source defines,
// undefines or makes a comment or a string can keep it going. Empty when
// the text is not such a state as the m4 versions this unit knows write
// it (every one of those builtins once under its own name, the exit
// builtin there, nothing else but plain builtins and texts).
std::string StoppingState(const std::string& frozen, bool prefixed);

// What the report of one run tells.
struct TM4Report {
  // Something the report cannot vouch for happened: a replaced builtin was
  // called, a builtin was reached by name, a line of an unknown shape.
  bool Tainted = false;
  // Every name m4 looked for (searched, included, undiverted, read as a
  // command-line file), each once, in the order first met.
  std::vector<std::string> Names;
  // The names found in a search directory, with the file m4 built.
  std::vector<std::pair<std::string, std::string>> Found;
  // The names m4 opened a file for: reported read, found in a search
  // directory, or undiverted from a file (which m4 does without a report
  // line when the name is found as given, and fails on when it is not).
  // Every other name was looked for and not found.
  std::set<std::string> Opened;
};
TM4Report ReadM4Report(const std::string& text, bool prefixed);

// The files m4 tries for a name, in order: the name as given, then each
// search directory joined with it; an absolute name is tried alone.
std::vector<std::string> SearchCandidates(const std::string& name,
                                          const std::vector<std::string>& dirs);
// The directories of M4PATH, split on ":" on every platform as m4 does; an
// empty entry is the current directory.
std::vector<std::string> SplitM4Path(const std::string& value);
