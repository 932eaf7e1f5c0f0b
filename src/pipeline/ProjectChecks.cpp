#include "pipeline/ProjectChecks.h"

#include <array>
#include <map>
#include <optional>
#include <unordered_map>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "pipeline/EntryPaths.h"
#include "pipeline/ParallelTranslations.h"
#include "pipeline/RunFiles.h"
#include "util/EnvExpand.h"
#include "util/FileLooks.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

// A name longer than the system's file calls accept fails in some calls and
// not in others, or is taken for another name; the run is refused before any
// file is touched.
void CheckPathLength(const std::string& fullPath) {
  if (IsPathTooLong(fullPath))
    throw EKXRException(Format(PathTooLong, {fullPath}));
}

// A key that two names equal by SameFileName always share: ASCII letters in
// lower case and every byte above 127 folded into one.
std::string CoarseNameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80)
      c = '\x80';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A key that two identities equal by SameIdentity always share: the numbers
// of an existing file, the coarse key of a missing one's path (which never
// begins with "*"). Only identities with the same key are compared, so the
// check of the entries stays about linear in their number.
std::string IdentityKey(const TFileIdentity& identity) {
  if (!identity.Exists)
    return CoarseNameKey(identity.Path);
  std::string key = "*";
  key += std::to_string(identity.Volume);
  key += ':';
  key += std::to_string(identity.Index);
  return key;
}

} // namespace

void CheckNameForCommandLine(const std::string& name) {
  // A command text has no escape for a double quote: a name holding one
  // would reach the child cut apart, naming another file. Command texts have
  // their environment references expanded: a name holding a reference to a
  // defined variable would reach the child as another file's name (m4 would
  // read one file while the client is handed another).
  if (name.find('"') != std::string::npos)
    throw EKXRException(Format(NameHoldsDoubleQuote, {name}));
  if (ExpandEnvVars(name) != name)
    throw EKXRException(Format(NameHoldsEnvReference, {name}));
}

void CheckExpansionsHeld(const TKXRConfig& config) {
  // An environment value the code page cannot hold would reach the child
  // as the code page makes it: m4 as another program, the client with
  // another database, and the compile state would take both databases for
  // one target. The project script is handed to no client.
  std::vector<const std::string*> commands = {&config.M4Info->Application, &config.M4Info->Options};
  if (!config.ScriptMode)
    commands.push_back(&config.ClientCommandLine());
  for (const std::string* command : commands)
    if (std::optional<TUnheldText> unheld = UnheldEnvExpansion(*command))
      throw EKXRException(TextOutsideCodePageMessage(*unheld));
}

void CheckEntriesApart(const std::vector<std::string>& sourcePaths,
                       const std::string& projectFile) {
  TFileLooks looks;
  CheckEntriesApart(sourcePaths, projectFile, looks);
}

void CheckEntriesApart(const std::vector<std::string>& sourcePaths, const std::string& projectFile,
                       TFileLooks& looks) {
  // Names are compared by the file they are, not by their text: a linked
  // directory, a hard link or a second spelling gives one file several
  // names, and an entry would otherwise destroy a file another entry names
  // differently before the clash showed.
  struct TEntry {
    TEntryPaths Paths;
    TFileIdentity Source;
    // The identities of the files the entry writes, in the order of
    // TEntryPaths::Written (the translated file first).
    std::array<TFileIdentity, 3> Written;
    const TFileIdentity& Target() const { return Written[0]; }
  };
  std::vector<TEntry> entries;
  entries.reserve(sourcePaths.size());
  // The entries' directories are resolved once each, not once per missing
  // companion in them.
  std::map<std::string, std::string> resolvedDirs;
  for (const std::string& source : sourcePaths) {
    TEntry entry{TEntryPaths::For(source), {}, {}};
    // Each look is remembered for the entry's turn, which asks the same of
    // the same files again.
    entry.Source = looks.Identity(entry.Paths.Source, resolvedDirs);
    std::size_t k = 0;
    for (const TEntryFile& file : entry.Paths.Written())
      entry.Written[k++] = looks.Identity(file.Path, resolvedDirs);
    entries.push_back(std::move(entry));
  }

  // Every file an entry writes or deletes, by key.
  struct TWritten {
    std::size_t Entry;
    TEntryFileRole Role;
    const TFileIdentity* Identity;
  };
  std::unordered_map<std::string, std::vector<TWritten>> written;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t k = 0;
    for (const TEntryFile& file : entries[i].Paths.Written()) {
      const TFileIdentity& identity = entries[i].Written[k++];
      written[IdentityKey(identity)].push_back({i, file.Role, &identity});
    }
  }
  auto writersOf = [&](const TFileIdentity& identity) -> const std::vector<TWritten>& {
    static const std::vector<TWritten> none;
    auto found = written.find(IdentityKey(identity));
    return found == written.end() ? none : found->second;
  };

  // The project file is the user's own: an entry whose translated file or
  // companion it is would replace it with a translation. The first such
  // entry in project order is named.
  if (!projectFile.empty()) {
    const TFileIdentity project = looks.Identity(projectFile, resolvedDirs);
    for (const TWritten& w : writersOf(project))
      if (SameIdentity(*w.Identity, project))
        throw EKXRException(
            Format(ProjectFileOverwrittenBySource, {projectFile, entries[w.Entry].Paths.Source}));
  }

  // The first entry in project order that meets a conflict is reported.
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const TEntry& entry = entries[j];
    for (const TWritten& w : writersOf(entry.Source)) {
      const TEntry& other = entries[w.Entry];
      if (!SameIdentity(other.Source, entry.Source) && SameIdentity(*w.Identity, entry.Source))
        throw EKXRException(
            Format(SourceOverwrittenByOther, {entry.Paths.Source, other.Paths.Source}));
    }
    for (const TWritten& w : writersOf(entry.Target())) {
      const TEntry& other = entries[w.Entry];
      if (w.Entry < j && w.Role == TEntryFileRole::Target &&
          !SameIdentity(other.Source, entry.Source) && SameIdentity(other.Target(), entry.Target()))
        throw EKXRException(Format(SourcesShareTranslation,
                                   {other.Paths.Source, entry.Paths.Source, entry.Paths.Target}));
    }
  }
}

void CheckProject(const TKXRConfig& config, const std::string& baseDir, bool translatesAhead,
                  TFileLooks& looks) {
  CheckPathLengths(config, baseDir, translatesAhead);
  CheckExpansionsHeld(config);
  CheckNameForCommandLine(baseDir);
  for (const std::string& include : config.Includes->List)
    CheckNameForCommandLine(ExpandFileName(include));
  const TSourceFiles& sourceFiles = *config.SourceFiles;
  std::vector<std::string> sources;
  sources.reserve(static_cast<std::size_t>(sourceFiles.Count()));
  for (int i = 0; i < sourceFiles.Count(); ++i) {
    sources.push_back(ExpandFileNameIn(sourceFiles.Items(i).FileName, baseDir));
    CheckNameForCommandLine(sources.back());
    // The translated file's name goes into the client's command text.
    CheckNameForCommandLine(TEntryPaths::TargetName(sources.back()));
  }
  CheckEntriesApart(sources, ExpandFileName(config.ProjectFileName), looks);
  if (translatesAhead)
    CheckReservedNames(sources, baseDir);
}

void CheckPathLengths(const TKXRConfig& config, const std::string& baseDir, bool translatesAhead) {
  // Every full path the run uses: the project directory and its own files,
  // the project script, the include directories handed to m4, each entry's
  // source and the files it writes, the private directory of translations
  // running ahead, and the translation records.
  CheckPathLength(baseDir);
  for (const char* name : ProjectDirectoryFiles)
    CheckPathLength(baseDir + name);
  if (config.ScriptMode)
    CheckPathLength(ProjectScriptPath(config.ProjectFileName));
  for (const std::string& include : config.Includes->List)
    CheckPathLength(ExpandFileName(include));
  const TSourceFiles& sourceFiles = *config.SourceFiles;
  for (int i = 0; i < sourceFiles.Count(); ++i) {
    const TEntryPaths paths =
        TEntryPaths::For(ExpandFileNameIn(sourceFiles.Items(i).FileName, baseDir));
    CheckPathLength(paths.Source);
    for (const TEntryFile& file : paths.Written())
      CheckPathLength(file.Path);
  }
  // Translations running ahead write into a directory of the run: its
  // longest file name is the last entry's trace file.
  if (translatesAhead && sourceFiles.Count() > 0)
    CheckPathLength(baseDir + TParallelTranslations::DirectoryPrefix + "XXXXXX" + PathDelimiter +
                    std::to_string(sourceFiles.Count()) + ".trace");
  if (RunKeepsRecords(config))
    for (const std::string& name : RecordsFiles(config.ProjectFileName))
      CheckPathLength(name);
  for (const std::string& name : StateFiles(config.ProjectFileName))
    CheckPathLength(name);
}

void CheckReservedNames(const std::vector<std::string>& sourcePaths, const std::string& baseDir) {
  const std::string reserved = baseDir + TParallelTranslations::DirectoryPrefix;
  for (const std::string& source : sourcePaths)
    if (FileNameStartsWith(source, reserved) ||
        FileNameStartsWith(TEntryPaths::TargetName(source), reserved))
      throw EKXRException(Format(SourceInReservedName, {source}));
}
