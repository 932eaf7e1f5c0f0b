// The configuration of one run: the switches from the command line and the
// five sections of the project file. Built once, read-only afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/RegistrySettings.h"
#include "config/XmlReader.h"
#include "util/OwnCommandLine.h"

// A section of the project file: takes the child nodes it knows by name and
// passes over everything else.
class TSectionLoader {
public:
  virtual ~TSectionLoader() = default;
  virtual void LoadNode(const TXmlNode& node) = 0;
  // Hands each child node of the section element to LoadNode, in order.
  void Load(const TXmlNode& section);
};

class TM4Info : public TSectionLoader {
public:
  // Collects the "/m4:" options of the command line (Args[0] is the
  // program's name) and prints "M4 options: ..." when there are any.
  explicit TM4Info(const std::vector<std::string>& args);
  void LoadNode(const TXmlNode& node) override;

  std::string Application;
  std::string Options;
  // How much of Options the "/m4:" switches gave; the project file's
  // "<options>" follow.
  std::size_t SwitchOptionsLength = 0;
};

// One client started once for a run, reading every changed translation
// through its standard input: "<session dialect=...>" with its own
// "<commandLine>" and, for the "generic" dialect, the texts it is sent:
// "<start>" once at its start, "<read>" for one file ("#FILE_NAME#") and
// "<mark>" to print a mark ("#MARK#").
struct TSessionInfo {
  std::string Dialect;
  std::string CommandLine;
  std::string Start;
  std::string Read;
  std::string Mark;
};

// The dialects a session may name.
bool KnownSessionDialect(const std::string& dialect);

class TISQLInfo : public TSectionLoader {
public:
  void LoadNode(const TXmlNode& node) override;

  std::string CommandLine;
  // "<session>", when declared.
  std::optional<TSessionInfo> Session;
  // "m4Options": m4 options of the runs into this database, each element
  // appended after one blank, as "options" of "<m4Info>" are; empty when
  // there are none.
  std::string M4Options;
  // "<registry>": the target's database keeps the record of what it
  // received; its attributes as written, checked by CheckRegistry.
  std::optional<TRegistrySettings> Registry;
  // How many "<registry>" elements were read: more than one is refused.
  int RegistryElements = 0;
  // "outOfOrder" as written, read as a flag by CheckRegistry.
  std::string RegistryOutOfOrder;
};

// Refuses a target's registry that cannot work, naming the target (label)
// and the project file: two of them, a missing or empty project name, one
// the database could not take, a table name kxr2 cannot use, and a target
// without a client session of a dialect that has a registry. Reads the
// "outOfOrder" flag.
void CheckRegistry(TISQLInfo& client, const std::string& label, const std::string& projectFile);

class TIncludes : public TSectionLoader {
public:
  void LoadNode(const TXmlNode& node) override;

  std::vector<std::string> List;
};

class TSourceFile {
public:
  // Reads the "compile", "script", "once" and "always" flags, then the
  // element's text; refuses "once" together with "always".
  explicit TSourceFile(const TXmlNode& element);

  bool Compile;
  std::string FileName;
  bool Script;
  // "once": a run-once source; false unless the attribute says otherwise.
  bool Once;
  // "always": compiled in every run that compiles any source, in its place;
  // false unless the attribute says otherwise. Never with "once".
  bool Always;
  // "transaction": the source's statements may run inside a transaction
  // (true unless the attribute says otherwise); one that holds its own
  // COMMIT or statements such as VACUUM says false, and a registry's
  // receipt then follows it instead of sharing its transaction.
  bool Transaction = true;
};

class TSourceFiles : public TSectionLoader {
public:
  void LoadNode(const TXmlNode& node) override;

  void Add(std::unique_ptr<TSourceFile> entry);
  int Count() const { return static_cast<int>(List.size()); }
  const TSourceFile& Items(int index) const { return *List.at(static_cast<std::size_t>(index)); }

  std::vector<std::unique_ptr<TSourceFile>> List;
};

// A named client command: "<target name=...><commandLine>" in "<targets>".
struct TTarget {
  std::string Name;
  // A template like TISQLInfo::CommandLine, and read the same way.
  std::string CommandLine;
  std::optional<TSessionInfo> Session;
  // Like TISQLInfo::M4Options: added to the m4 command of runs into it.
  std::string M4Options;
  // Its "<registry>", read as "<isqlInfo>"'s is.
  std::optional<TRegistrySettings> Registry;
};

class TTargets : public TSectionLoader {
public:
  // projectFile: the project file's full path, as the refusals name it.
  explicit TTargets(std::string projectFile);
  // Takes one "target" element: refuses one without a name or with an empty
  // one, a name already taken, and one without a command line.
  void LoadNode(const TXmlNode& node) override;

  // The target of that name (compared byte for byte), or nullptr.
  const TTarget* Find(const std::string& name) const;

  // In project-file order.
  std::vector<TTarget> List;

private:
  std::string projectFile_;
};

// Walks the root element of a loaded project file and loads each section it
// knows by name ("m4Info", "isqlInfo", "includes", "sourceFiles", "targets")
// into its object; every other child of the root is passed over. Raises the
// first failure of a section.
void LoadProjectSections(const TXmlNode& root, TM4Info& m4Info, TISQLInfo& isqlInfo,
                         TIncludes& includes, TSourceFiles& sourceFiles, TTargets& targets);

// The value of the last "/report:<file>" among the switches (args[0] is the
// program's name, args[1] the project file), as given; empty when there is
// none or the last one has no value (which the configuration refuses).
// Read before the configuration, so that a run whose project file or
// switches are refused still knows where its report goes.
std::string ReportFileArgument(const std::vector<std::string>& args);

// "/report:-": the run report goes to standard output, after the run's own
// lines.
inline constexpr const char* ReportToStandardOutput = "-";

class TKXRConfig {
public:
  // Reads the command line (making the project file's directory current)
  // and then the project file; raises the first failure.
  explicit TKXRConfig(const TOwnCommandLine& commandLine);
  ~TKXRConfig();
  TKXRConfig(const TKXRConfig&) = delete;
  TKXRConfig& operator=(const TKXRConfig&) = delete;

  // The most translations "/jobs:N" may run at once.
  static constexpr int MaxJobs = 256;

  bool BuildMode = false;
  bool DebugMode = false;
  bool TraceMode = false;
  bool ScriptMode = false;
  // Translations run at once, ahead of the entry being processed: "/jobs:N",
  // or "/jobs" alone for the number of processors. 1 (the default) runs
  // every step of one entry before the next entry starts.
  int Jobs = 1;
  // "/dry": translate into private files and tell what a run would do,
  // touching nothing of the project.
  bool DryMode = false;
  // "/mark": record what would be compiled as compiled, without the client.
  bool MarkMode = false;
  // "/status": list what the target's registry holds of each source,
  // touching nothing.
  bool StatusMode = false;
  // "/nocache": every source goes through m4; no records are read or written.
  bool NoCache = false;
  // "/only:<pattern>", in command-line order: when not empty, only the
  // entries whose source path matches one of them are processed.
  std::vector<std::string> OnlyPatterns;
  // "/report:<file>": where the run report goes, as a full path taken
  // against the directory the tool was started in; ReportToStandardOutput
  // for standard output; empty: no report.
  std::string ReportFile;
  // "/target:<name>": the target whose client command the run uses, as
  // given (the last one counts); empty: the default target, "<isqlInfo>".
  // A name the project file does not declare is refused while loading.
  std::string TargetName;
  std::string ProjectPath;
  std::string ProjectFileName;
  std::unique_ptr<TM4Info> M4Info;
  std::unique_ptr<TISQLInfo> ISQLInfo;
  std::unique_ptr<TIncludes> Includes;
  std::unique_ptr<TSourceFiles> SourceFiles;
  std::unique_ptr<TTargets> Targets;

  // The client command template in effect: the selected target's, or
  // "<isqlInfo>"'s for the default target.
  const std::string& ClientCommandLine() const;
  // The session of the target in effect, or nullptr when it declares none
  // (the client is then started once per translated file).
  const TSessionInfo* ClientSession() const;
  // The m4 options of the target in effect ("m4Options"), each after one
  // blank; empty when it has none.
  const std::string& TargetM4Options() const;
  // The selected target's name, or "(default)" for the default target.
  std::string TargetLabel() const;
  // The selected target's registry, when it keeps one.
  const std::optional<TRegistrySettings>& Registry() const;

private:
  void ReadCommandLine(const TOwnCommandLine& commandLine);
  void LoadProjectFile();

  // False when the project file's directory could not be entered.
  bool projectDirEntered_ = true;
};
