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
//
// A translation that runs ahead reads its files before the entries before it
// have had their turns, whose compiles and translations may write them. So
// only a reporting run goes ahead (it runs no command and tells what m4 read
// and looked for; without records too, TTranslationRecords::ReportsOnly),
// with a reading of the file clock taken before it starts; at its turn it
// runs again when anything it read or looked for may have changed since,
// or when it failed. Any other translation starts at its turn.
//
// Kept private ("/dry", also with one job, and the check of run-once
// sources), nothing is ever moved into the project: the driver is handed
// the private translation itself, the trace is thrown away, and when m4
// fails its standard error goes into the failure's message, since
// "M4Error.log" is left as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "translate/Translations.h"

// Where the translations go at their entries' turn.
enum class TDelivery {
  IntoProject, // the translated file, "M4Error.log", "M4Trace.log"
  Private,     // nowhere: the private files are handed over and dropped
};

class TParallelTranslations : public TTranslations {
public:
  // Names in the project directory that begin with this are reserved for
  // the private directories of parallel runs.
  static constexpr const char* DirectoryPrefix = ".kxr2-jobs-";
  // How much of a failed private m4's standard error its message shows.
  static constexpr std::size_t MaxShownErrors = 16384;

  // Removes the private directories that interrupted runs left behind in
  // the project directory (baseDir, with a trailing delimiter) when the
  // delivery is into the project (a private one leaves them), creates
  // this run's and starts the first jobs translations. Only the entries in
  // order (indexes in ascending order) are ever translated, in that order.
  // The caller holds the project directory's lock and has checked that no
  // entry lies in a reserved name.
  // looks: where files are looked at (none: the system, every time).
  TParallelTranslations(const TKXRConfig& config, TChildRunner& runner, const std::string& baseDir,
                        int jobs, std::vector<int> order, TDelivery delivery,
                        TFileLooks* looks = nullptr, TDisk& disk = RealDisk());
  // Waits for the translations still running and removes the private
  // directory with everything in it.
  ~TParallelTranslations();

  // Takes the translation of the entry at its turn: prints its command line
  // in trace mode, waits for it, starts the next translation ahead, and
  // moves its output into place as the translated file and "M4Error.log"
  // and its trace onto the end of "M4Trace.log"; then judges it as the
  // sequential step does. Kept private, it hands over the private
  // translation instead, after the one handed over before is deleted.
  std::string TranslateFile(int index, const TEntryPaths& paths,
                            const TEntryLook* look = nullptr) override;

protected:
  bool KeepAtTurn(int index, const TEntryPaths& paths, const TEntryLook* look) override;

private:
  // Starts the translations of the entries in order_ before position end
  // that are not started yet. A source that is missing or no regular file
  // is passed over; its entry meets the usual refusal at its turn. An entry
  // whose translation looks reusable now, or that cannot run ahead (only a
  // reporting run can, TTranslationJob::StartAhead), starts nothing and
  // takes no place: end moves one further (its turn checks again).
  void StartUpTo(std::size_t end);
  // Starts the entry's translation, ahead of its turn or at it; true when
  // it started nothing ahead and takes no place.
  bool Start(int index, bool ahead);
  // The file clock read once for the translations StartUpTo starts; 0 when
  // it cannot be read (nothing then runs ahead).
  std::int64_t AheadClock();
  // The entry's job, made when it is first needed.
  TTranslationJob& JobOf(int index, const std::string& sourcePath);
  std::string PrivateFile(int index, const char* suffix) const;
  void RemoveLeftovers() const;
  // Starts the translations after the entry's, once its own has ended.
  void StartAfter(int index);
  // Moves the entry's private files into place.
  void Deliver(int index, const TEntryPaths& paths) const;
  // Drops what a private translation leaves but the translation itself;
  // keeps m4's standard error in failedErrors_ when it failed.
  void DropPrivateFiles(int index, const TChild& child);
  // Keeps what a failed private m4 wrote into err (as much as its message
  // shows, and one byte more) in failedErrors_.
  void KeepFailedErrors(const std::string& err);

  const std::size_t jobs_;
  const std::vector<int> order_;
  const TDelivery delivery_;
  std::string dir_; // the private directory, with a trailing delimiter
  std::vector<std::unique_ptr<TTranslationJob>> jobsOf_; // by entry index; none: not made
  std::size_t next_ = 0;                                 // the position in order_ not yet started
  std::int64_t aheadClock_ = 0;                          // AheadClock's reading, 0: none yet
  std::string handedOver_;                               // the private translation handed over last
  std::optional<std::string> failedErrors_; // what a failed private m4 wrote on standard error
};

// The failure of m4 on a private file (exitCode, the source's full path):
// what it wrote on standard error (errors, at most MaxShownErrors of it
// shown, cut after a whole line), or that it wrote nothing.
std::string PrivateFailureMessage(std::uint32_t exitCode, const std::string& sourcePath,
                                  const std::string& errors);
