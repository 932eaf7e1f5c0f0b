// The build driver: walks the source entries in project-file order,
// translates each with m4, compiles changed translations with the SQL client
// and, in script mode, joins the translations into the project script.
#pragma once

#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "process/ExecProcess.h"

class TParallelTranslations;

// The files one entry works on, all full paths.
struct TEntryPaths {
  std::string Source;
  std::string Target; // the translated file
  std::string Bak;    // the translation as it stood before the last compile
  std::string Tmp;    // the translation this run replaces, while it runs

  // The paths for a source's full path.
  static TEntryPaths For(const std::string& sourcePath);
};

class TProcessor {
public:
  // Records the current directory (the project directory) as BaseDir.
  explicit TProcessor(const TKXRConfig& config);

  // The whole build, under an exclusive lock on the project directory;
  // raises the first failure.
  void Run();

  // Makes BaseDir the current directory; a failure is ignored.
  void EnterBaseDir() const;

  // The translated file's path: the path without its last three characters,
  // followed by "sql".
  static std::string TargetName(const std::string& sourcePath);

  // Runs m4 on the source into the translated file; a macro processor that
  // cannot be started, fails or is killed raises EKXRException.
  void TranslateFile(const std::string& sourcePath, const std::string& targetPath);
  void CompileFile(const std::string& targetPath);
  void BuildScript();

  // The m4 command text for a source (a full path), with its trace output
  // going to traceFile, environment references expanded.
  std::string M4CommandLine(const std::string& sourcePath, const std::string& traceFile) const;

  // The file m4 writes its trace to, in the project directory.
  static constexpr const char* TraceFileName = "M4Trace.log";

  const TKXRConfig& Config;
  const std::string BaseDir;

private:
  // Refusals that concern the project as a whole, before any file is
  // touched: names a command line cannot carry, and entries that would
  // destroy each other.
  void CheckProject() const;
  // No full path the run uses may be longer than the system accepts.
  void CheckPathLengths() const;
  // With translations running ahead: no entry may lie in a name reserved
  // for their private directories.
  void CheckReservedNames(const std::vector<std::string>& sourcePaths) const;

  // The steps of one entry, in order. CheckEntry refuses an entry before
  // any of its files is touched. DropUnvouchedBak deletes a ".bak"
  // companion that no longer stands beside an equal translated file
  // (DeleteBakAtStart). SaveEarlierTranslation copies the existing
  // translated file to the ".tmp" companion and tells whether it did.
  // FinishEntry decides from the flags, the switches and the ".bak"
  // companion whether to compile (DecideCompile), and does so.
  // DiscardEarlierTranslation deletes the ".tmp" companion, also after a
  // failure. With translations running ahead (ParallelTranslations, Take),
  // the entry's translation is taken from them; the other steps are the
  // same.
  void ProcessEntry(const TSourceFile& entry, int index, TParallelTranslations* ahead);
  void CheckEntry(const TEntryPaths& paths) const;
  void DropUnvouchedBak(const TSourceFile& entry, const TEntryPaths& paths) const;
  // Refuses a trace file m4 could not write without blocking or failing.
  void CheckTraceFile() const;
  bool SaveEarlierTranslation(const TEntryPaths& paths) const;
  void FinishEntry(const TSourceFile& entry, const TEntryPaths& paths, bool earlierSaved);
  void RenewBak(const TEntryPaths& paths, bool earlierSaved) const;
  void DiscardEarlierTranslation(const TEntryPaths& paths) const;

  // The two halves of TranslateFile: start m4 (raising when it cannot be
  // started), and judge how it ended once it has been waited for.
  void StartTranslation(const std::string& sourcePath, const std::string& targetPath,
                        TExecProcess& runner);
  void CheckTranslation(const std::string& sourcePath, const TExecProcess& runner) const;
};

// Refuses (EKXRException naming both entries) a list of source entries, as
// full paths in project order, in which an entry's translated file or one of
// its companions is another entry's source or the project file (a full path;
// empty: none), or two different sources share a translated file. Names are
// compared by the file they are (FileIdentityOf, SameIdentity); one source
// listed more than once, under any of its names, is no conflict.
void CheckEntriesApart(const std::vector<std::string>& sourcePaths,
                       const std::string& projectFile = {});

// The SQL client's command for one translated file: every "#FILE_NAME#" in
// the template (ASCII letter case ignored) replaced by the bare path.
std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate, const std::string& path);
