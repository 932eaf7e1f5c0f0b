#include "run/ProjectChecks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "files/EntryPaths.h"
#include "translate/ParallelTranslations.h"
#include "files/RunFiles.h"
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

// A byte of a name as the key of identities folds it: ASCII letters in
// lower case and every byte above 127 folded into one, so that two names
// equal by SameFileName always fold alike.
char CoarseByte(char c) {
  if (static_cast<unsigned char>(c) >= 0x80)
    return '\x80';
  if (c >= 'A' && c <= 'Z')
    return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Two identities have the same key when both are existing files with the
// same numbers, or both are missing and their paths fold alike. Two
// identities equal by SameIdentity always share their key; only identities
// with the same key are compared, so the check of the entries stays about
// linear in their number.
bool SameIdentityKey(const TFileIdentity& a, const TFileIdentity& b) {
  if (a.Exists != b.Exists)
    return false;
  if (a.Exists)
    return a.Volume == b.Volume && a.Index == b.Index;
  if (a.Path.size() != b.Path.size())
    return false;
  for (std::size_t i = 0; i < a.Path.size(); ++i)
    if (CoarseByte(a.Path[i]) != CoarseByte(b.Path[i]))
      return false;
  return true;
}

// Eight bytes of a name folded at once as CoarseByte folds each: a byte
// above 127 becomes 0x80, an ASCII capital gets the lower-case bit.
std::uint64_t CoarseWord(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x80 * ones;
  const std::uint64_t high = word & highs;
  // Bytes with the high bit keep only it; the others are 7-bit values.
  word &= ~((high >> 7) * 0x7f);
  const std::uint64_t low = word & ~highs;
  // The high bit of each sum tells low >= 'A', and low > 'Z'.
  const std::uint64_t fromA = low + (0x80 - 'A') * ones;
  const std::uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones;
  return word | ((fromA & ~pastZ & highs) >> 2);
}

// A hash of an identity's key: identities with the same key have the same
// hash. Identities with different keys rarely share one, and are told
// apart by SameIdentityKey.
std::uint64_t IdentityKeyHash(const TFileIdentity& identity) {
  constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15;
  std::uint64_t hash = 0;
  const auto add = [&](std::uint64_t word) {
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> 29;
  };
  if (identity.Exists) {
    add(identity.Volume);
    add(identity.Index);
    return hash;
  }
  const std::string& path = identity.Path;
  add(path.size());
  std::size_t at = 0;
  for (; at + 8 <= path.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, path.data() + at, 8);
    add(CoarseWord(word));
  }
  if (at < path.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, path.data() + at, path.size() - at);
    add(CoarseWord(word));
  }
  return hash;
}

} // namespace

void CheckNameForCommandLine(const std::string& name) {
  // A command text has no escape for a double quote: a name holding one
  // would reach the child cut apart, naming another file. Command texts have
  // their environment references expanded: a name holding a reference to a
  // defined variable would reach the child as another file's name (m4 would
  // read one file while the client is handed another). A name that holds
  // no reference by its bytes alone needs no expansion to tell.
  if (name.find('"') != std::string::npos)
    throw EKXRException(Format(NameHoldsDoubleQuote, {name}));
  if (!LeftAsIsByExpansion(name) && ExpandEnvVars(name) != name)
    throw EKXRException(Format(NameHoldsEnvReference, {name}));
}

void CheckExpansionsHeld(const TKXRConfig& config) {
  // An environment value the code page cannot hold would reach the child
  // as the code page makes it: m4 as another program, the client with
  // another database, and the compile state would take both databases for
  // one target. The project script is handed to no client.
  std::vector<const std::string*> commands = {&config.M4Info->Application, &config.M4Info->Options,
                                              &config.TargetM4Options()};
  if (!config.ScriptMode)
    commands.push_back(&config.ClientCommandLine());
  if (!config.ScriptMode && config.ClientSession())
    commands.push_back(&config.ClientSession()->CommandLine);
  for (const std::string* command : commands)
    if (std::optional<TUnheldText> unheld = UnheldEnvExpansion(*command))
      throw EKXRException(TextOutsideCodePageMessage(*unheld));
}

void CheckEntriesApart(const std::vector<std::string>& sourcePaths,
                       const std::string& projectFile) {
  std::vector<TEntryPaths> entries;
  entries.reserve(sourcePaths.size());
  for (const std::string& source : sourcePaths)
    entries.push_back(TEntryPaths::For(source));
  TFileLooks looks;
  CheckEntriesApart(entries, projectFile, looks);
}

void CheckEntriesApart(const std::vector<TEntryPaths>& entries, const std::string& projectFile,
                       TFileLooks& looks) {
  // Names are compared by the file they are, not by their text: a linked
  // directory, a hard link or a second spelling gives one file several
  // names, and an entry would otherwise destroy a file another entry names
  // differently before the clash showed.
  constexpr std::size_t writtenCount = std::tuple_size_v<decltype(entries[0].Written())>;
  // The identities of each entry's source, and of the files it writes, in
  // the order of TEntryPaths::Written (the translated file first).
  std::vector<TFileIdentity> sources(entries.size());
  std::vector<std::array<TFileIdentity, writtenCount>> written(entries.size());
  // The entries' directories are resolved once each, not once per missing
  // companion in them.
  TResolvedDirs resolvedDirs;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each look is remembered for the entry's turn, which asks the same of
    // the same files again.
    sources[i] = looks.Identity(entries[i].Source, resolvedDirs);
    std::size_t k = 0;
    for (const TEntryFile& file : entries[i].Written())
      written[i][k++] = looks.Identity(file.Path, resolvedDirs);
  }

  // Every file an entry writes or deletes, numbered entry by entry in the
  // order of Written, sorted by the hash of its key: the files of one key
  // lie together, in project order.
  std::vector<std::pair<std::uint64_t, std::size_t>> byKey;
  byKey.reserve(entries.size() * writtenCount);
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t k = 0; k < writtenCount; ++k)
      byKey.emplace_back(IdentityKeyHash(written[i][k]), i * writtenCount + k);
  std::sort(byKey.begin(), byKey.end());
  // Calls visit(entry, role, identity) for each file written with the key
  // of identity, in project order; visit may raise.
  auto forEachWriter = [&](const TFileIdentity& identity, const auto& visit) {
    const std::uint64_t hash = IdentityKeyHash(identity);
    for (auto at =
             std::lower_bound(byKey.begin(), byKey.end(), std::make_pair(hash, std::size_t{0}));
         at != byKey.end() && at->first == hash; ++at) {
      const std::size_t entry = at->second / writtenCount;
      const std::size_t k = at->second % writtenCount;
      const TFileIdentity& other = written[entry][k];
      if (SameIdentityKey(other, identity))
        visit(entry, entries[entry].Written()[k].Role, other);
    }
  };

  // The project file is the user's own: an entry whose translated file or
  // companion it is would replace it with a translation. The first such
  // entry in project order is named.
  if (!projectFile.empty()) {
    const TFileIdentity project = looks.Identity(projectFile, resolvedDirs);
    forEachWriter(project, [&](std::size_t w, TEntryFileRole, const TFileIdentity& identity) {
      if (SameIdentity(identity, project))
        throw EKXRException(
            Format(ProjectFileOverwrittenBySource, {projectFile, entries[w].Source}));
    });
  }

  // The first entry in project order that meets a conflict is reported.
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const TFileIdentity& source = sources[j];
    forEachWriter(source, [&](std::size_t w, TEntryFileRole, const TFileIdentity& identity) {
      if (!SameIdentity(sources[w], source) && SameIdentity(identity, source))
        throw EKXRException(
            Format(SourceOverwrittenByOther, {entries[j].Source, entries[w].Source}));
    });
    const TFileIdentity& target = written[j][0];
    forEachWriter(target, [&](std::size_t w, TEntryFileRole role, const TFileIdentity&) {
      if (w < j && role == TEntryFileRole::Translated && !SameIdentity(sources[w], source) &&
          SameIdentity(written[w][0], target))
        throw EKXRException(Format(SourcesShareTranslation,
                                   {entries[w].Source, entries[j].Source, entries[j].Translated}));
    });
  }
}

void CheckProject(const TKXRConfig& config, const std::string& baseDir, bool translatesAhead,
                  const std::vector<TEntryPaths>& entries, TFileLooks& looks) {
  CheckPathLengths(config, baseDir, translatesAhead, entries);
  CheckExpansionsHeld(config);
  CheckNameForCommandLine(baseDir);
  for (const std::string& include : config.Includes->List)
    CheckNameForCommandLine(ExpandFileName(include));
  for (const TEntryPaths& entry : entries) {
    CheckNameForCommandLine(entry.Source);
    // The translated file's name goes into the client's command text.
    CheckNameForCommandLine(entry.Translated);
  }
  CheckEntriesApart(entries, ExpandFileName(config.ProjectFileName), looks);
  if (translatesAhead)
    CheckReservedNames(entries, baseDir);
}

void CheckPathLengths(const TKXRConfig& config, const std::string& baseDir, bool translatesAhead,
                      const std::vector<TEntryPaths>& entries) {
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
  for (const TEntryPaths& paths : entries) {
    CheckPathLength(paths.Source);
    for (const TEntryFile& file : paths.Written())
      CheckPathLength(file.Path);
  }
  // Translations running ahead write into a directory of the run: its
  // longest file name is the last entry's trace file.
  if (translatesAhead && !entries.empty())
    CheckPathLength(baseDir + TParallelTranslations::DirectoryPrefix + "XXXXXX" + PathDelimiter +
                    std::to_string(entries.size()) + ".trace");
  if (RunKeepsRecords(config))
    for (const std::string& name : RecordsFiles(config.ProjectFileName))
      CheckPathLength(name);
  for (const std::string& name : StateFiles(config.ProjectFileName))
    CheckPathLength(name);
  if (!config.ScriptMode && !config.DryMode) {
    CheckPathLength(ClientErrorsPath(config.ProjectFileName));
    for (const std::string& name : LinesFiles(config.ProjectFileName))
      CheckPathLength(name);
  }
}

void CheckReservedNames(const std::vector<TEntryPaths>& entries, const std::string& baseDir) {
  const std::string reserved = baseDir + TParallelTranslations::DirectoryPrefix;
  for (const TEntryPaths& entry : entries)
    if (FileNameStartsWith(entry.Source, reserved) || FileNameStartsWith(entry.Translated, reserved))
      throw EKXRException(Format(SourceInReservedName, {entry.Source}));
}
