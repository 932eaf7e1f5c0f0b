// How the build driver has its entries' sources translated by m4: one
// interface, with one translation at a time (SequentialTranslations) or up
// to N running ahead ("/jobs:N", ParallelTranslations). Either leaves the
// same files at each entry's turn, and the driver cannot tell them apart.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/KXRConfig.h"
#include "pipeline/EntryPaths.h"
#include "pipeline/ReuseRule.h"
#include "pipeline/RunRecord.h"
#include "pipeline/TranslationCache.h"
#include "process/ExecProcess.h"

class TTranslations {
public:
  virtual ~TTranslations() = default;
  TTranslations(const TTranslations&) = delete;
  TTranslations& operator=(const TTranslations&) = delete;

  // Translates the entry at index (its paths, all full) at its turn and
  // returns the full path of the new translation. Delivered into the
  // project, the translated file has been made anew and holds m4's standard
  // output, "M4Error.log" holds its standard error for this source alone,
  // and its trace is in "M4Trace.log"; kept private ("/dry"), the returned
  // file is a private one, valid until the next call, and nothing of the
  // project is touched. Raises EKXRException for a missing source, an m4
  // that could not be started and one that failed or was killed (its
  // partial translation must never reach the database), and EInterrupted
  // when the run was interrupted.
  // With records (TTranslationCache), a translation on disk that nothing
  // m4 would read has changed since is kept instead: m4 is not started,
  // "M4Error.log" is made anew and empty and "M4Trace.log" made when it is
  // missing, as a run of m4 would leave them.
  virtual std::string TranslateFile(int index, const TEntryPaths& paths) = 0;

  // How the m4 of the last translation taken ended, once; none when it
  // never ran (it could not be started, or nothing was taken since).
  std::optional<TChildRecord> TakeM4Record() { return std::exchange(m4Record_, std::nullopt); }

  // Whether the translation of the entry at index was kept, or why not
  // (TReuse::Off before its turn and in runs without records).
  TReuse Reuse(int index) const { return reuse_.at(static_cast<std::size_t>(index)); }

protected:
  explicit TTranslations(const TKXRConfig& config);

  // The steps both ways share, in the order they come at an entry's turn.
  // The source must exist then (a directory does not count).
  static void RequireSource(const std::string& sourcePath);
  // In trace mode the command text is echoed before m4's end is awaited.
  void EchoCommand(const std::string& command) const;
  // How m4 ended, once it has been waited for; recorded for TakeM4Record
  // before it is judged.
  void CheckEnd(const std::string& sourcePath, const TExecProcess& runner);

  void SetReuse(int index, TReuse reuse) { reuse_.at(static_cast<std::size_t>(index)) = reuse; }

  const TKXRConfig& Config;
  // The run's records; none when it keeps none.
  const std::unique_ptr<TTranslationCache> Cache;

private:
  std::optional<TChildRecord> m4Record_;
  std::vector<TReuse> reuse_;
};
