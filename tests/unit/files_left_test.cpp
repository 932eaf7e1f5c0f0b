// What a run leaves of an entry's files, for a dry run that meets a source
// a second time: the later entry must be decided as the run would decide
// it after the earlier one.
#include "run/FilesLeft.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TKnownContent Content(std::uint64_t n) {
  return {{n, n}, n};
}
const TKnownContent A = Content(1);
const TKnownContent B = Content(2);

bool operator==(const TFilesLeft& x, const TFilesLeft& y) {
  return x.Translated == y.Translated && x.Bak == y.Bak && x.BakVouched == y.BakVouched &&
         x.Received == y.Received;
}

TEST(FilesLeft, StartFactsOfTheFiles) {
  struct Case {
    std::string Name;
    bool Compile;
    TFilesLeft Files;
    TEntryStart Expected;
  };
  // {Compile, TranslatedExists, BakExists, BakEqual, BakVouched}
  const std::vector<Case> cases = {
      {"nothing yet", true, {}, {true, false, false, false, true}},
      {"translated, no .bak", true, {A, {}, false, A}, {true, true, false, false, true}},
      {".bak equal and vouched for", true, {A, A, true, A}, {true, true, true, true, true}},
      {".bak equal, not vouched for", true, {A, A, false, B}, {true, true, true, true, false}},
      {".bak differs", true, {A, B, true, B}, {true, true, true, false, true}},
      {".bak without a translated file", true, {{}, A, true, A}, {true, false, true, false, true}},
      {"set to not compile: nothing compared",
       false,
       {A, A, false, A},
       {false, true, true, false, true}},
  };
  for (const Case& c : cases) {
    const TEntryStart start = StartOfFiles(c.Compile, c.Files);
    EXPECT_EQ(start.Compile, c.Expected.Compile) << c.Name;
    EXPECT_EQ(start.TranslatedExists, c.Expected.TranslatedExists) << c.Name;
    EXPECT_EQ(start.BakExists, c.Expected.BakExists) << c.Name;
    EXPECT_EQ(start.BakEqual, c.Expected.BakEqual) << c.Name;
    EXPECT_EQ(start.BakVouched, c.Expected.BakVouched) << c.Name;
  }
}

TEST(FilesLeft, FinishFactsOfTheFiles) {
  struct Case {
    std::string Name;
    TEntryFinish Flags;
    std::optional<TKnownContent> Bak;
    bool BakKept;
    bool BakExists;
    bool BakEqual;
  };
  // {Compile, ScriptMode, BuildMode, BakExists, BakEqual}; the last two are
  // what FinishOfFiles fills in.
  const std::vector<Case> cases = {
      {"equal to the new translation", {true, false, false, false, false}, A, true, true, true},
      {"differs", {true, false, false, false, false}, B, true, true, false},
      {"none", {true, false, false, false, false}, {}, true, false, false},
      {"dropped at the start", {true, false, false, false, false}, A, false, false, false},
      {"not compared with /build", {true, false, true, false, false}, A, true, false, false},
      {"not compared with /script", {true, true, false, false, false}, A, true, false, false},
      {"not compared when not to compile",
       {false, false, false, false, false},
       A,
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    TFilesLeft files;
    files.Bak = c.Bak;
    const TEntryFinish finish = FinishOfFiles(c.Flags, files, c.BakKept, A);
    EXPECT_EQ(finish.BakExists, c.BakExists) << c.Name;
    EXPECT_EQ(finish.BakEqual, c.BakEqual) << c.Name;
    EXPECT_EQ(finish.Compile, c.Flags.Compile) << c.Name;
    EXPECT_EQ(finish.BuildMode, c.Flags.BuildMode) << c.Name;
  }
}

TEST(FilesLeft, WhatATurnLeaves) {
  struct Case {
    std::string Name;
    TFilesLeft Before;
    bool Compiled;
    bool Named;
    TFilesLeft After; // the new translation is always B
  };
  const std::vector<Case> cases = {
      // The .bak is the translated file as the entry found it; the state
      // vouches for it while it equals what the target received.
      {"compiled, same translation", {A, {}, false, {}}, true, false, {B, A, false, B}},
      {"compiled from scratch", {}, true, false, {B, {}, false, B}},
      {"compiled after a vouched .bak", {A, A, true, A}, true, false, {B, A, false, B}},
      {"not compiled: the .bak stays", {A, A, true, A}, false, false, {B, A, true, A}},
      // A .bak that differs from its translated file goes at the start.
      {"not compiled, .bak dropped", {B, A, true, A}, false, false, {B, {}, false, A}},
      {"named target: no companions", {A, A, true, {}}, true, true, {B, A, true, B}},
      {"named target, not compiled", {A, {}, false, A}, false, true, {B, {}, false, A}},
  };
  for (const Case& c : cases) {
    const TEntryStart start = StartOfFiles(true, c.Before);
    const TFilesLeft after = FilesAfterTurn(c.Before, start, c.Compiled, B, c.Named);
    EXPECT_TRUE(after == c.After) << c.Name;
  }
  // Compiled with the translation the .bak holds: the next start finds it
  // equal and vouched for, so the next entry has no changes.
  const TFilesLeft again =
      FilesAfterTurn({A, {}, false, {}}, StartOfFiles(true, {A, {}, false, {}}), true, A, false);
  const TEntryStart next = StartOfFiles(true, again);
  EXPECT_TRUE(next.BakEqual && next.BakVouched);
  EXPECT_FALSE(DeleteBakAtStart(next));
}

} // namespace
