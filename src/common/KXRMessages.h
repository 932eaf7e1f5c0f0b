// The program's message catalogue and the banner. A text of several lines
// separates them with LF; it is filled through NativeLineBreaks
// (util/Console.h), which gives them the platform's line break.
#pragma once

#include <string>

#include "util/TextEncoding.h"

inline constexpr const char* ProductAcronym = "KXR2";
inline constexpr const char* ProductName = "Kestrax 2";
inline constexpr const char* ProductVersion = "1.0.3";
inline constexpr const char* NoticeLine = "Console build tool for macro-expanded SQL sources";

inline constexpr const char* InvalidCommandLine = "Invalid command line";
inline constexpr const char* UsageText = "Usage: \n  kxr2[.exe] <KXR2 project file> [options]";
inline constexpr const char* ProjectFileNotFound = "Project file not found: %s";
inline constexpr const char* SourceFileLine = "Source file: %s";
inline constexpr const char* FileNotToCompile = "File is set to not compile";
inline constexpr const char* NoChangesFound = "No changes found";
inline constexpr const char* ProcessedOk = "Processed OK";
inline constexpr const char* SourceFileNotFound = "Source file not found: %s";
inline constexpr const char* SqlFileNotFound = "SQL file not found: %s";
// The client ended with a non-zero exit code on a translated file: its exit
// code, then the translated file's "File: <full path>" line.
inline constexpr const char* ErrorTranslatingSql =
    "Error translating SQL\nClient exit code: %d\n%s";
// The line after "Error translating SQL" that tells where the line the
// client named comes from: the translated file's line, the source's line,
// and when the line stands in an included file or a macro's expansion, that
// file and line.
inline constexpr const char* ErrorLineOrigin = "Line %d of %s comes from line %d of %s";
inline constexpr const char* ErrorLineThroughInclude =
    "Line %d of %s comes from line %d of %s by a macro or text of %s line %d";
inline constexpr const char* ErrorLineByMacroOf =
    "Line %d of %s comes from line %d of %s by a macro of %s line %d";
inline constexpr const char* ErrorLineInExpansion =
    "Line %d of %s comes from line %d of %s by a macro called there";
inline constexpr const char* SourceInReservedName =
    "Names beginning with .kxr2-jobs- in the project directory are kept for /jobs: %s";
inline constexpr const char* InvalidJobsSwitch =
    "Invalid switch %s: the number of jobs must be a whole number from 1 to %d";
// Switches that cannot be used together, and a switch without its value.
inline constexpr const char* SwitchesExclusive = "Switches %s and %s cannot be used together";
inline constexpr const char* EmptySwitchValue = "Invalid switch %s: a value must follow the colon";

// Refusals that keep a source from being destroyed by its own translation.
inline constexpr const char* SourceIsOwnTranslation =
    "Source file would be overwritten by its translation: %s";
inline constexpr const char* SourceNameTooShort =
    "Source file name too short to translate beside it: %s";
// Two entries of which one would overwrite or delete the other's source, or
// whose translations would land in one file.
inline constexpr const char* SourceOverwrittenByOther =
    "Source file %s would be overwritten while source file %s is processed";
inline constexpr const char* SourcesShareTranslation =
    "Source files %s and %s would have the same translated file: %s";
// A file at a translation's name that no run of kxr2 wrote (no translation
// of its source was ever recorded there, no companion stands beside it, and
// it differs from what the source translates to now): a hand-written file,
// which the translation would destroy. The user moves it away, or deletes
// it when it is an earlier translation after all.
inline constexpr const char* TranslatedFileNotMade =
    "File %s was not written by kxr2 and would be overwritten by the translation of source file "
    "%s; move it away, or delete it if it is an earlier translation";
// An entry whose translated file or companion is the project file.
inline constexpr const char* ProjectFileOverwrittenBySource =
    "Project file %s would be overwritten while source file %s is processed";
// Command lines have no escape for a double quote.
inline constexpr const char* NameHoldsDoubleQuote =
    "Name holds a double quote, which a command line cannot pass on: %s";
// Command lines are expanded: a name would reach the child as another name.
inline constexpr const char* NameHoldsEnvReference =
    "Name holds an environment reference, which a command line would expand: %s";

// Names that must be files but are FIFOs, sockets or devices.
inline constexpr const char* ProjectFileNotRegular = "Project file is not a regular file: %s";
inline constexpr const char* SourceFileNotRegular = "Source file is not a regular file: %s";
inline constexpr const char* CompanionNotRegular =
    "Translated file or companion is not a regular file: %s";
inline constexpr const char* TraceFileNotRegular = "M4 trace file is not a regular file: %s";

// A translated file that may not be written (no write permission, the
// read-only attribute) is never replaced behind its owner's back.
inline constexpr const char* TranslatedFileReadOnly = "Translated file is read-only: %s";

// The macro processor reported a failed translation (or was killed: death by
// signal N counts as exit code 128+N).
inline constexpr const char* MacroProcessorFailed =
    "Macro processor failed with exit code %d on source file %s; see M4Error.log";
// The same, for m4 run on private files (a dry run, the check of run-once
// sources), which leave "M4Error.log" as it was: what m4 wrote on standard
// error follows, or that it wrote nothing.
inline constexpr const char* MacroProcessorFailedSaying =
    "Macro processor failed with exit code %d on source file %s; it said (M4Error.log is left "
    "as it was):\n%s";
inline constexpr const char* MacroProcessorFailedSilently =
    "Macro processor failed with exit code %d on source file %s and wrote nothing on standard "
    "error (M4Error.log is left as it was)";

// A full path longer than the system lets a program use.
inline constexpr const char* PathTooLong = "Path too long: %s";

// A text of the project file or the system's (a word of the command line,
// the current directory, a command with its environment references
// expanded) that the system's code page (its number first) cannot hold
// exactly; the characters it lacks are shown as [U+XXXX].
inline constexpr const char* TextOutsideCodePage =
    "Text cannot be held in the system's code page (%d): %s";
// The message of TextOutsideCodePage for a text of the system's.
std::string TextOutsideCodePageMessage(const TUnheldText& text);

// Another program holds a file open that the entry must delete or rewrite.
inline constexpr const char* CompanionHeldOpen =
    "Translated file or companion is held open by another program: %s";

// The run was ended by a signal (Ctrl+C, a terminal hang-up, kill); the exit
// code is 128 + N, as a shell reports a process ended by signal N.
inline constexpr const char* RunInterrupted = "Run interrupted by signal %d";

// Another run holds the project directory.
inline constexpr const char* ProjectDirectoryInUse =
    "Project directory is in use by another run or cannot be locked: %s";
// Another run holds a directory outside the project directory (or one of
// its subdirectories) that holds a file an entry of this project writes.
inline constexpr const char* WrittenDirectoryInUse =
    "Directory of translated files is in use by another run or cannot be locked: %s (project "
    "directory %s)";

// "/only:<pattern>" that selects no entry of the project file.
inline constexpr const char* OnlyPatternMatchesNothing =
    "Switch /only:%s matches no source file of project file %s";

// "<targets>" in the project file: a target refused while loading (the
// project file as a full path last), and "/target:<name>" naming none of
// them.
inline constexpr const char* TargetWithoutName = "Target without a name in project file %s";
inline constexpr const char* TargetDeclaredTwice = "Target %s is declared twice in project file %s";
inline constexpr const char* TargetWithoutCommandLine =
    "Target %s has no commandLine in project file %s";
// A client session ("<session>" of "<isqlInfo>" or of a target, named
// "(default)" or by the target's name) that could not work.
inline constexpr const char* SessionUnknownDialect =
    "Session of target %s has unknown dialect \"%s\" in project file %s";
inline constexpr const char* SessionWithoutCommandLine =
    "Session of target %s has no commandLine in project file %s";
inline constexpr const char* SessionCommandNamesFile =
    "Session of target %s names #FILE_NAME# in its commandLine in project file %s";
inline constexpr const char* SessionWithoutText =
    "Generic session of target %s has no %s text in project file %s";
// A translated file whose name the session's client cannot be given safely.
inline constexpr const char* SessionCannotName =
    "The %s session cannot name this file safely; use a client per file for it: %s";
// The session's client ended with a non-zero exit code after its last file.
inline constexpr const char* SessionEndedBadly =
    "SQL client session ended with exit code %d after its last file; project file %s";
// A query sent through the session could not be answered.
inline constexpr const char* SessionQueryFailed =
    "SQL client session ended before it answered a query\nClient exit code: %d\nProject file: %s";
// A command text of the project file with a line break inside it.
inline constexpr const char* CommandTextHoldsLineBreak =
    "The %s holds a line break, which a command line cannot pass on, in project file %s";
// A command text names an environment variable that is not set: the
// variable, the reference, where it stands and the project file.
inline constexpr const char* UnsetEnvReferenceMessage =
    "Environment variable %s is not set, and %s would stay as written in %s (project file %s)";
inline constexpr const char* UnknownTarget = "Target %s is not declared in project file %s";

// "<registry>" of a target ("(default)" for "<isqlInfo>"), refused while
// the project file is read.
inline constexpr const char* RegistryDeclaredTwice =
    "Target %s declares its registry twice in project file %s";
inline constexpr const char* RegistryWithoutProject =
    "Registry of target %s has no project name in project file %s";
inline constexpr const char* RegistryProjectUnusable =
    "Registry project name of target %s cannot be written into the database (%s) in project file %s";
inline constexpr const char* RegistryTableUnusable =
    "Registry table name %s of target %s is not lower-case letters, digits and _ of at most 26 "
    "characters in project file %s";
inline constexpr const char* RegistryWithoutSession =
    "Registry of target %s needs a client session of dialect sqlite3, psql or isql in project "
    "file %s";
// The registry in the target's database, refused before anything is
// touched: the table's name, the target, and what is wrong.
inline constexpr const char* RegistryOtherColumns =
    "Registry table %s in the database of target %s has other columns than kxr2 writes: %s";
inline constexpr const char* RegistryUnreadable =
    "Registry table %s in the database of target %s cannot be read: %s";
inline constexpr const char* RegistryNewer =
    "Registry table %s in the database of target %s cannot be used by this kxr2: %s";
inline constexpr const char* RegistrySourceUnusable =
    "Name %s cannot be written into the registry of target %s: %s";
// The run-once sources of a target with a registry, reviewed before
// anything is touched: the refusals, then what a run only tells.
inline constexpr const char* RunOnceChangedInRegistry =
    "Run-once sources were received by the database of target %s and have changed since "
    "(accept a new translation without running it with /mark and /only naming the source):%s";
inline constexpr const char* RunOnceOutOfOrder =
    "Run-once source %s is new to the database of target %s but listed before %s, which it "
    "received already; allow that with outOfOrder=\"true\" on the registry in project file %s";
inline constexpr const char* RunOnceNoLongerListed =
    "Run-once source %s was received by the database of target %s and is no longer listed";
inline constexpr const char* RunOnceRenamed =
    "Run-once source %s was received by the database of target %s as %s: not run again";
// "/status" of a target with a registry, one line per source.
inline constexpr const char* StatusUpToDate = "Up to date: %s";
inline constexpr const char* StatusChanged = "Changed since received: %s";
inline constexpr const char* StatusNeverReceived = "Never received: %s";
inline constexpr const char* StatusReceivedOnce = "Received once: %s (%s by %s on %s)";
inline constexpr const char* StatusNotListed = "Received, no longer listed: %s (%s by %s on %s)";
// "/status" of a target that keeps no registry in its database.
inline constexpr const char* StatusWithoutRegistry =
    "Target %s keeps no registry in its database, so /status has nothing to list (project file "
    "%s)";
// Another run holds the registry's lock: who, since when; the run waits.
inline constexpr const char* RegistryLockWait =
    "Registry of target %s is locked by %s since %s; waiting for it";

// What a dry run ("/dry") tells of an entry instead of doing it, and its
// closing count, naming the project file (and the project script).
inline constexpr const char* WouldBeCompiled = "Would be compiled";
inline constexpr const char* WouldJoinScript = "Would be joined into the project script";
inline constexpr const char* WouldNotJoinScript = "File is set to stay out of the project script";
inline constexpr const char* DryRunSummary =
    "Dry run of %s: %d would be compiled, %d without changes, %d set to not compile";
inline constexpr const char* DryRunScriptSummary =
    "Dry run of %s: %d of %d translations would be joined into %s";

// "/mark": the ".bak" companion now vouches for the new translation.
inline constexpr const char* MarkedAsCompiled = "Marked as compiled";
inline constexpr const char* BakNotWritten =
    "Companion could not be written to mark the translation as compiled: %s";

// A dry run's entry that would be compiled, with why (CompileReasonFacts).
inline constexpr const char* WouldBeCompiledBecause = "Would be compiled (%s)";

// Run-once sources ("once" attribute): one the target received already is
// not compiled again; one whose translation changed since is refused before
// anything is touched, naming the source and the target.
inline constexpr const char* ReceivedOnceLine = "Received once by this target: not run again";
inline constexpr const char* RunOnceChanged =
    "Run-once source %s was compiled into target %s and has changed since";
// The client ended with exit code 0 but the compile state could not record
// it (the source, the target, then why the state was not written); and a
// run-once source whose client's end no run recorded, refused until the
// user tells with "/mark" that the target holds it.
inline constexpr const char* ReceiptNotRecorded =
    "Source %s reached target %s, but the compile state could not record it; the next run "
    "compiles it again\n%s";
inline constexpr const char* RunOnceReceiptNotRecorded =
    "Run-once source %s reached target %s, but the compile state could not record it; runs "
    "that include it are refused until it is marked with /mark\n%s";
inline constexpr const char* RunOnceUnresolved =
    "Run-once source %s was handed to target %s by a run that could not record whether it "
    "arrived; if the target holds it, record that with /mark (if not, run it there first)";
// A source set both to run once ("once") and in every compiling run
// ("always"), named as the project file gives it.
inline constexpr const char* OnceAndAlways =
    "Source file %s is set both to run once and to run always; choose one";
// A damaged state file cannot tell which run-once sources a target
// received: the run is refused rather than run them again.
inline constexpr const char* StateDamagedWithRunOnce =
    "State file %s is damaged, so it cannot tell which run-once sources were run; delete it "
    "to start anew (every source is then compiled, run-once sources included)";

// The answer to "--help" (also "-h" and "/?"): the command line, each switch
// on a line of its own, and where the manual is (the "%s", filled with
// ManualOnPosix or ManualOnWindows). The last line gets its line end when
// the text is written.
inline constexpr const char* HelpText =
    "Usage: kxr2 <project file> [switch]...\n"
    "       kxr2 --help | -h | /?\n"
    "       kxr2 --version\n"
    "\n"
    "Translates every source of the project file through m4 and hands each\n"
    "changed translation to the project's SQL client.\n"
    "\n"
    "Switches (any letter case):\n"
    "  /build           compile every source set to compile, changed or not\n"
    "  /script          compile nothing; write the project script <project file>.sql\n"
    "  /debug           define the m4 macro KXR_DEBUG for the sources\n"
    "  /trace           show the switches and every m4 and client command line\n"
    "  /jobs            run as many translations at once as there are processors\n"
    "  /jobs:N          run up to N translations at once (N from 1 to 256)\n"
    "  /dry             tell what a run would do; start no client, change no file\n"
    "  /mark            record as compiled what would be compiled; start no client\n"
    "  /status          list what the target's registry holds of each source\n"
    "  /only:<pattern>  process only the sources matching the pattern (repeatable)\n"
    "  /report:<file>   write a JSON report of the run to <file>\n"
    "  /target:<name>   hand translations to the client of target <name>\n"
    "  /nocache         start m4 for every source; keep no translation records\n"
    "  /m4:<option>     pass one more option to m4 (repeatable)\n"
    "\n"
    "Manual: %s";
// Where the manual is: the manual page of an installation, and the plain-text
// manual page that the Windows ZIP package puts beside kxr2.exe.
inline constexpr const char* ManualOnPosix = "man kxr2";
inline constexpr const char* ManualOnWindows = "kxr2.txt beside kxr2.exe (the ZIP package)";

// The banner's first line: acronym, version and name; "--version" prints it
// alone.
std::string VersionLine();

// The compile state could not be written: its name, then why (the system's
// report naming the file, or a write failure).
inline constexpr const char* StateNotWritten = "Compile state could not be written: %s\n%s";

// The run report ("/report:<file>") could not be written: the report's
// name, then why (the system's report naming the file, or a write failure).
inline constexpr const char* ReportNotWritten = "Run report could not be written: %s\n%s";
// A run report is never written over the user's own files: the report's
// name, then the file it would replace.
inline constexpr const char* ReportOverwritesProjectFile =
    "Run report %s would overwrite the project file %s";
inline constexpr const char* ReportOverwritesEntryFile =
    "Run report %s would overwrite %s, a file of the project's source entries";
// A run report replaces only an earlier run report: the name of what exists
// there instead (a file of another kind, a directory, a device).
inline constexpr const char* ReportReplacesOtherFile =
    "Run report would replace a file that is not a kxr2 report: %s";
// A run report that could not be written where it is named: too long a name
// (its temporary name included), or no directory there.
inline constexpr const char* ReportNameTooLong =
    "Run report name too long for the file system: %s";
inline constexpr const char* ReportDirectoryMissing =
    "Run report %s cannot be written: directory not found: %s";
// The name a report written to standard output ("/report:-") goes by in
// its failure.
inline constexpr const char* ReportStandardOutputName = "standard output";

// Writes the three banner lines to standard output.
void PrintBanner();
