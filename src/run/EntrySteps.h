// The steps of one source entry's turn: the refusals of the entry, the
// care of its ".bak" and ".tmp" companions around the translation, and the
// compile or the mark that ends it; for a dry run, the same decision told
// without touching the entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <set>
#include <string>

#include "config/KXRConfig.h"
#include "compile/CompileDecision.h"
#include "compile/CompileState.h"
#include "compile/CompileTarget.h"
#include "compile/SourceStates.h"
#include "files/EntryPaths.h"
#include "run/FilesLeft.h"
#include "run/RunRecord.h"
#include "util/SyncLines.h"
#include "compile/SqlClient.h"
#include "compile/TargetRegistry.h"
#include "common/KXRExceptions.h"

class TTranslations;

// What stands for the translation as it stood before the entry's turn, when
// a compile makes the ".bak" from it.
enum class TEarlierTranslation {
  None,  // there was no translated file (or it could not be saved)
  Saved, // the ".tmp" companion, a second name (or a copy) of it
  Kept,  // the translated file itself: its translation was kept
};

class TEntrySteps {
public:
  // baseDir: the project directory with its closing delimiter. The SQL
  // client is started through runner; it compiles into target, and state
  // keeps what the target received. The entries' files are looked at
  // through looks, and every file is read and written on disk.
  TEntrySteps(const TKXRConfig& config, const std::string& baseDir, TChildRunner& runner,
              const TCompileTarget& target, TSourceStates& state, TFileLooks& looks,
              TDisk& disk = RealDisk(), bool takesEarlier = false);

  // The steps of one entry, in order. CheckEntry refuses an entry before
  // any of its files is touched. DropUnvouchedBak deletes a ".bak"
  // companion that no longer stands beside an equal translated file, or
  // that the state does not vouch for (DeleteBakAtStart). SaveEarlierTranslation copies the
  // existing translated file to the ".tmp" companion and tells whether it did. FinishEntry decides
  // from the flags, the switches and the ".bak" companion whether to compile (DecideCompile), and
  // does so. DiscardEarlierTranslation deletes the ".tmp" companion, also after a failure. The
  // translation itself is the translations' (one at a time, or running ahead with "/jobs:N"); the
  // other steps are the same either way. What the children did goes into record as they end; the
  // outcome is returned. A named target keeps no companions: its state alone decides
  // (FinishTargetEntry).
  TEntryOutcome ProcessEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                             TTranslations& translations, TEntryRecord& record);
  // A dry run's entry: the same refusals and the same decision, made from
  // the private translation, with nothing of the entry touched. A source the
  // dry run met before is decided with what the run would have left of its
  // files by then; listedAgain: the source comes once more after this entry.
  TEntryOutcome TellEntry(const TSourceFile& entry, const TEntryPaths& paths, int index,
                          TTranslations& translations, TEntryRecord& record, bool listedAgain);

  // Refuses, before the first entry's turn, an entry whose existing
  // translated file no run of kxr2 wrote: at that entry's own turn the
  // entries before it would already have reached the database. The same
  // check runs again at the turn, where an earlier entry may have changed
  // the file.
  void CheckTranslationMadeAhead(int index, const TEntryPaths& paths, TTranslations& translations);

  // The run's client session, when the target declares one.
  void UseSession(TClientSession* session) {
    Client.UseSession(session);
    session_ = session;
  }
  // The target's registry, opened for the run, which decides each entry
  // and takes a receipt with each file (through the session); renamed: the
  // registry names of run-once sources the database received under another
  // name. A target with a registry keeps no companions.
  void UseRegistry(TTargetRegistry* registry, std::set<std::string> renamed) {
    registry_ = registry;
    renamed_ = std::move(renamed);
  }
  // Whether the run compiles a source other than the one at index: asked,
  // at its turn, for an entry set to run always whose own rule finds no
  // changes. None: the run compiles nothing else.
  void SetOthersCompile(std::function<bool(int index)> othersCompile) {
    othersCompile_ = std::move(othersCompile);
  }
  // Whether the entry, whose new translation is the file translation, would
  // go to the client by its own rule if its turn came now; touches nothing
  // of the entry. For an entry set to run always that comes before it.
  bool WouldCompile(const TSourceFile& entry, const TEntryPaths& paths,
                    const std::string& translation);

private:
  const TKXRConfig& Config;
  const std::string BaseDir;
  TChildRunner& Runner;
  TSqlClient Client;
  const TCompileTarget& Target;
  TSourceStates& State;
  // The translated files this run wrote, which it knows for its own.
  std::set<std::string> written_;
  // Existing translated files are taken for kxr2's (TakesEarlierTranslations).
  bool takesEarlier_ = false;
  TFileLooks& Looks;
  TDisk& Disk;
  // The file clock at the first ".bak" found vouched for by its content
  // alone; 0 until then.
  std::int64_t clockNow_ = 0;
  // The record of the entry being processed, and its index.
  TEntryRecord* CurrentEntry = nullptr;
  int currentIndex_ = -1;
  std::function<bool(int)> othersCompile_;
  TClientSession* session_ = nullptr;
  TTargetRegistry* registry_ = nullptr;
  std::set<std::string> renamed_;
  // A dry run's sources that the run would have sent so far, by registry
  // name, with the translation it would have sent.
  std::map<std::string, TKnownContent> drySent_;
  // The default target without a registry keeps ".bak" companions; a named
  // target and one with a registry decide from their record.
  bool KeepsCompanions() const { return !Target.Named && !registry_; }
  // The registry's name of the entry's source: relative to the project
  // directory, "/" between names, as every clone names it.
  std::string RegistryNameOf(const TEntryPaths& paths) const;
  // What the registry holds of the entry whose translation is now.
  TRegistryEntry RegistryEntryOf(const TSourceFile& entry, const TEntryPaths& paths,
                                 const TKnownContent& now) const;
  // The end of an entry's turn for a target with a registry; known: the
  // content of a kept translation as its facts vouch for it.
  TEntryOutcome FinishRegistryEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                    const std::string& translation,
                                    const std::optional<TKnownContent>& known);
  // The compile of one translation into a target with a registry, with its
  // receipt.
  void CompileWithReceipt(const TSourceFile& entry, const TEntryPaths& paths,
                          const TKnownContent& translation);
  // Raises failure, with the origin of line (the line of the translated
  // file the client's error names) when it can be told.
  [[noreturn]] void ThrowWithOrigin(const EKXRException& failure, std::optional<int> line,
                                    const TEntryPaths& paths);
  // The decision of the entry being processed, as "always" makes it of its
  // own; the reason goes into its record when "always" alone compiles it.
  TCompileDecision WithAlways(const TSourceFile& entry, TCompileDecision own);
  // The entry's ".tmp" companion may exist: it did as the entry started, or
  // a step of the entry made it.
  bool tmpMayExist_ = false;
  // A dry run's sources listed again: what the run would have left of their
  // files after their last entry so far, by translated file.
  std::map<std::string, TFilesLeft> filesLeft_;

  // Takes the translation's reuse and m4 record into the current entry.
  void RecordTranslation(TTranslations& translations, int index);
  TOutcomeMode OutcomeModeOf(const TSourceFile& entry) const;

  void CheckEntry(const TEntryPaths& paths, const TEntryLook& look) const;
  // Refuses an entry whose existing translated file no run of kxr2 wrote
  // (MadeTranslations.h), before any of its files is touched. translation:
  // the entry's translation in a private file, when the turn has one
  // already (a dry run); otherwise, where the file's content must tell, one
  // is made.
  void CheckTranslationMade(int index, const TEntryPaths& paths, const TEntryLook& look,
                            const std::string* translation);
  // The content of the source's translation now, made into a private file.
  TKnownContent PrivateTranslationContent(int index, const TEntryPaths& paths);
  // Refuses the entry unless its translated file holds now.
  void RefuseUnlessSameContent(const TEntryPaths& paths, const TKnownContent& now);
  // The facts at the entry's start, from its look; known: the translated
  // file's content as its facts vouch for it, if they do.
  TEntryStart StartFacts(const TSourceFile& entry, const TEntryPaths& paths, const TEntryLook& look,
                         const std::optional<TKnownContent>& known);
  // Whether the state vouches for the ".bak" (its facts now, made: what the
  // state knows of the one kxr2 made) as kxr2 made it for this target. Reads
  // the ".bak" when its facts alone cannot tell; writes nothing.
  bool BakVouched(const TEntryPaths& paths, const TFileFacts& now,
                  const std::optional<TDependency>& made) const;
  // After BakVouched vouched for a ".bak" by its content alone: its facts,
  // old enough now, are recorded so that they vouch for it next time.
  void RefreshBak(const TEntryPaths& paths, const TFileFacts& before,
                  const std::optional<TDependency>& made);
  void DropUnvouchedBak(const TEntryStart& start, const TEntryPaths& paths) const;
  // A run-once source whose translation differs from the one the target
  // received is refused.
  void CheckRunOnce(const TSourceFile& entry, const TEntryPaths& paths,
                    const std::optional<TKnownContent>& received,
                    const TKnownContent& translation) const;
  // What the target received of the entry, when the answer matters.
  std::optional<TKnownContent> ReceivedOf(const TEntryPaths& paths) const;
  // The compile of one translation: the state forgets what the target held
  // before the client starts, and records the translation once the client
  // ended with exit code 0.
  void CompileTranslation(const TSourceFile& entry, const TEntryPaths& paths,
                          const TKnownContent& translation);
  // After a failed compile whose client named line of the translated file:
  // the line that tells where it comes from, found by translating the
  // source once more, privately, with m4's synchronization lines; none
  // when that cannot be told.
  std::optional<std::string> OriginOfFailedLine(const TEntryPaths& paths, int line);
  // A closer origin of line, which a macro called in the source wrote
  // (origin), from where its text stands in the source or the files m4
  // read (trace: the private run's debug output, which names them).
  std::optional<TLineOrigin> LiteralOriginOf(const TEntryPaths& paths, const TLineOrigin& origin,
                                             int line, const std::string& trace) const;
  // Refuses a trace file m4 could not write without blocking or failing.
  void CheckTraceFile(const TFileLook& trace) const;
  TEarlierTranslation SaveEarlierTranslation(const TEntryPaths& paths, const TEntryLook& look);
  // known: the content of a kept translation as its facts vouch for it.
  TEntryOutcome FinishEntry(const TSourceFile& entry, const TEntryPaths& paths,
                            const TEntryStart& start, TEarlierTranslation earlier,
                            const std::optional<TKnownContent>& known, bool kept);
  // The end of an entry's turn for a named target, which received what
  // received holds of the source; known: the content of a kept translation
  // as its facts vouch for it.
  TEntryOutcome FinishTargetEntry(const TSourceFile& entry, const TEntryPaths& paths,
                                  const std::string& translation,
                                  const std::optional<TKnownContent>& received,
                                  const std::optional<TKnownContent>& known);
  // The entry's files as they are on disk (look: as the turn looked at
  // them), for a dry run.
  TFilesLeft FilesOnDisk(const TEntryPaths& paths, const TEntryLook& look);
  void WriteOutcome(TEntryOutcome outcome) const;
  // What the decision at an entry's end reads: the flags and switches and,
  // when they leave it open and the ".bak" companion is still there to be
  // read (bakKept), whether it equals the new translation.
  TEntryFinish FinishFacts(const TSourceFile& entry, const std::string& translation,
                           const std::string& bak, bool bakKept) const;
  void RenewBak(const TEntryPaths& paths, TEarlierTranslation earlier);
  // "/mark": the ".bak" companion made equal to the new translation.
  void MarkCompiled(const TEntryPaths& paths, const TKnownContent& translation);
  // Records the ".bak" kxr2 just made as vouching for this target.
  void RecordBak(const TEntryPaths& paths);
  void DiscardEarlierTranslation(const TEntryPaths& paths);
};
