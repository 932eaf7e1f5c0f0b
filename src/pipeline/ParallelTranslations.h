// Translations started ahead of the build driver ("/jobs:N").
//
// Up to N m4 runs go on at once, for the entry being processed and those
// after it. Each writes its standard output, standard error and trace output
// to private files of its entry, in a hidden directory of the run inside the
// project directory, and touches nothing else. The driver still walks the
// entries in project order and takes each translation at its entry's turn:
// only then are the private files moved into place (the translated file,
// "M4Error.log") and the trace appended to "M4Trace.log". A failure at one
// entry therefore leaves every later entry as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pipeline/Translations.h"
#include "process/ExecProcess.h"

class TParallelTranslations : public TTranslations {
public:
  // Names in the project directory that begin with this are reserved for
  // the private directories of parallel runs.
  static constexpr const char* DirectoryPrefix = ".kxr2-jobs-";

  // Removes the private directories that interrupted runs left behind in
  // the project directory (baseDir, with a trailing delimiter), creates
  // this run's and starts the first jobs translations. The caller holds the
  // project directory's lock and has checked that no entry lies in a
  // reserved name.
  TParallelTranslations(const TKXRConfig& config, const std::string& baseDir, int jobs);
  // Waits for the translations still running and removes the private
  // directory with everything in it.
  ~TParallelTranslations();

  // Takes the translation of the entry at its turn: prints its command line
  // in trace mode, waits for it, starts the next translation ahead, and
  // moves its output into place as the translated file and "M4Error.log"
  // and its trace onto the end of "M4Trace.log"; then judges it as the
  // sequential step does.
  void TranslateFile(int index, const TEntryPaths& paths) override;

private:
  struct TJob {
    std::string Command;
    std::unique_ptr<TExecProcess> Runner; // none: not started
    // With records: the translation's plan (a reporting run, or today's
    // command) and why it was not kept.
    TTranslationCache::TMiss Miss;
    TReuse Reuse = TReuse::Off;
  };

  // Starts the translations of the entries before end that are not started
  // yet. A source that is missing or no regular file is passed over; its
  // entry meets the usual refusal at its turn. An entry whose translation
  // looks reusable now starts nothing and takes no place: end moves one
  // further (its turn checks again).
  void StartUpTo(int end);
  // Starts the entry's translation; true when it started nothing because
  // its translation looks reusable (only when mayReuse).
  bool Start(int index, bool mayReuse);
  std::string PrivateFile(int index, const char* suffix) const;
  void RemoveLeftovers() const;
  // The runner of the entry's translation, waited for and its files moved
  // into place.
  const TExecProcess& Take(int index, const TEntryPaths& paths);

  const std::string baseDir_;
  const int jobs_;
  std::string dir_; // the private directory, with a trailing delimiter
  std::vector<TJob> entries_;
  int next_ = 0; // the first entry whose translation was not yet started
};
