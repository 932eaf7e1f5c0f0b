// The records of earlier translations, kept in one file beside the project
// file ("<project file>.deps"). The file is versioned and checksummed and
// replaced as a whole (written under a second name, then renamed over the
// old one), so a reader sees the old records or the new ones, never a mix.
// A file that is missing, unreadable, corrupt, of another version or not
// ours at all gives no records: the translations run as without records,
// and the file is written anew.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/ReuseRule.h"
#include "util/Disk.h"
#include "util/FileFacts.h"

// The context of a record (see TTranslationRecord::Context). Every record
// made by the same program in the same directory and environment has the
// same one, so the text is held once and shared: copies are cheap, and two
// contexts that share it are known equal without reading it. Two contexts
// are equal exactly when their texts are.
class TRecordContext {
public:
  TRecordContext() = default;
  explicit TRecordContext(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}

  const std::string& Text() const;
  bool Empty() const { return Text().empty(); }
  // Equal for copies of one context; says nothing about other contexts.
  bool SharesTextWith(const TRecordContext& other) const { return text_ == other.text_; }

  friend bool operator==(const TRecordContext& a, const TRecordContext& b) {
    return a.SharesTextWith(b) || a.Text() == b.Text();
  }

private:
  std::shared_ptr<const std::string> text_;
};

struct TTranslationRecord {
  // Everything besides the files that m4's output depends on: the directory
  // it runs in, the environment variables it and its locale read, the m4
  // program's identity and version. Must be equal for any reuse.
  TRecordContext Context;
  // m4 ran something kxr2 cannot follow: its translation is never reused,
  // and while the dependencies below are unchanged m4 runs at once, without
  // the reporting run first.
  bool RunsCommands = false;
  std::vector<TDependency> Dependencies;
  // The translated file as m4 wrote it: the file itself (volume and file
  // number), its size, its times and its content. Racy while its times were
  // too new to vouch for its content (it was written by the recording run),
  // until a later run found its content unchanged and its times aged.
  TFileFacts TranslatedFacts;
  TContentHash TranslatedHash;
  bool TranslatedRacy = true;

  // The translated file as a dependency of its own record.
  TDependency Translated() const { return {{}, TranslatedFacts, TranslatedHash, TranslatedRacy}; }

  // Equal records, contexts equal by their texts.
  bool operator==(const TTranslationRecord&) const = default;
};

class TRecordsFile {
public:
  // Reads the records of a file on disk; any fault leaves the store empty.
  void Load(const std::string& fileName, TDisk& disk = RealDisk());
  // Writes the records to fileName through tempName; false on failure,
  // which leaves any earlier file as it was.
  bool Save(const std::string& fileName, const std::string& tempName,
            TDisk& disk = RealDisk()) const;

  // The file's whole content, and the reading of one (false for anything
  // that is not exactly such a content).
  std::string Serialise() const;
  bool Parse(std::string_view text);

  // The context of that text, sharing its text with the records read that
  // have the same one (and with the contexts asked for before), so that
  // comparing it with theirs does not read the text.
  TRecordContext SharedContext(std::string text);

  // Records by the command text that runs m4 for a source.
  std::map<std::string, TTranslationRecord> Records;
  // The first line of "--version" of each m4 program seen, by its identity.
  std::map<std::string, std::string> Versions;
  // The state each m4 program starts with, as it wrote it ("--freeze-state",
  // with "-P" or without), by its identity and that prefix.
  std::map<std::string, std::string> States;

private:
  // The distinct contexts of the records read and those asked for since.
  std::vector<TRecordContext> contexts_;
};
