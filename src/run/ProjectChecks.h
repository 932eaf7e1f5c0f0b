// The refusals that concern the project as a whole, made before the first
// file of a run is touched: names a command line cannot carry, full paths
// longer than the system accepts, environment values the code page cannot
// hold, entries that would destroy each other, and entries in names reserved
// for the run's private directories.
#pragma once

#include <string>
#include <vector>

#include "config/KXRConfig.h"
#include "files/EntryPaths.h"
#include "util/FileLooks.h"

// Every refusal below, over the whole project. baseDir is the project
// directory, which is the current directory, with its closing delimiter
// (relative entries are taken against it); translatesAhead tells whether the
// translations are made in private files of the run first; entries are the
// project's entry paths (ProjectEntryPaths of config and baseDir). The files
// are looked at through looks, which remembers them for the entries' turns.
void CheckProject(const TKXRConfig& config, const std::string& baseDir, bool translatesAhead,
                  const std::vector<TEntryPaths>& entries, TFileLooks& looks);

// The commands the run expands (m4's program and options, and the client's
// command unless the run writes the project script) must hold no
// environment value the code page cannot hold (TextOutsideCodePage, with
// the expansion shown).
void CheckExpansionsHeld(const TKXRConfig& config);

// No full path the run uses may be longer than the system accepts
// (PathTooLong, naming the first such path). The arguments are those of
// CheckProject.
void CheckPathLengths(const TKXRConfig& config, const std::string& baseDir, bool translatesAhead,
                      const std::vector<TEntryPaths>& entries);

// A name that goes into a command text must reach the child as it is: no
// double quote, no reference to a defined environment variable.
void CheckNameForCommandLine(const std::string& name);

// With translations running ahead: no entry (source or translated file, as
// full paths) may lie in a name reserved for their private directories.
void CheckReservedNames(const std::vector<TEntryPaths>& entries, const std::string& baseDir);

// Refuses (EKXRException naming both entries) a list of source entries, as
// full paths in project order, in which an entry's translated file or one of
// its companions is another entry's source or the project file (a full path;
// empty: none), or two different sources share a translated file. Names are
// compared by the file they are (FileIdentityOf, SameIdentity); one source
// listed more than once, under any of its names, is no conflict.
void CheckEntriesApart(const std::vector<std::string>& sourcePaths,
                       const std::string& projectFile = {});
// The same, for the entries' paths (TEntryPaths::For of each source), the
// files looked at through looks.
void CheckEntriesApart(const std::vector<TEntryPaths>& entries, const std::string& projectFile,
                       TFileLooks& looks);
