#include "config/KXRConfig.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "config/FlagReading.h"
#include "util/Console.h"
#include "util/EnvExpand.h"
#include "util/FileQueries.h"
#include "util/Format.h"
#include "util/Paths.h"
#include "util/Processors.h"
#include "util/Text.h"

namespace {

const char* BoolText(bool value) {
  return value ? "TRUE" : "FALSE";
}

// The number of "/jobs:N": decimal digits only, from 1 to MaxJobs. Anything
// else is refused with the whole argument in the message.
int ReadJobs(const std::string& argument) {
  const std::string digits = argument.substr(std::string("/jobs:").size());
  long long value = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    if (c < '0' || c > '9' || value > TKXRConfig::MaxJobs) {
      valid = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!valid || value < 1 || value > TKXRConfig::MaxJobs)
    throw EKXRException(Format(InvalidJobsSwitch, {argument, std::int64_t{TKXRConfig::MaxJobs}}));
  return static_cast<int>(value);
}

// A switch's value, which must not be empty; argument is the whole switch,
// as the refusal shows it.
std::string RequiredValue(const std::string& argument, std::string value) {
  if (value.empty())
    throw EKXRException(Format(EmptySwitchValue, {argument}));
  return value;
}

// The text after a switch's prefix ("/only:"), which must not be empty.
std::string ReadSwitchValue(const std::string& argument, const std::string& prefix) {
  return RequiredValue(argument, argument.substr(prefix.size()));
}

// The value of argument when it is the "/report:<file>" switch (the prefix
// in any letter case), as given and possibly empty; nothing for any other
// argument. Both readers of the switch, ReportFileArgument before the
// configuration and the configuration itself, recognise it here.
std::optional<std::string> ReportSwitchValue(const std::string& argument) {
  static const std::string prefix = "/report:";
  if (!StartsWithTextAscii(argument, prefix))
    return std::nullopt;
  return argument.substr(prefix.size());
}

// The current directory, when the code page cannot hold its name: every
// relative name would be taken against another directory.
void RefuseUnheldCurrentDir() {
  if (std::optional<TUnheldText> unheld = UnheldCurrentDir())
    throw EKXRException(TextOutsideCodePageMessage(*unheld));
}

// The words of the command line, once none is refused. A word the code page
// cannot hold would be read as another: "α.xml" as "a.xml", another project
// built in its place; a switch's value as another file, pattern, target or
// m4 option. The program's own name is only shown. Relative names of the
// command line are taken against the current directory. Refused before
// anything is printed or looked for.
const std::vector<std::string>& HeldWords(const TOwnCommandLine& commandLine) {
  for (const auto& [index, unheld] : commandLine.Unheld)
    if (index >= 1)
      throw EKXRException(TextOutsideCodePageMessage(unheld));
  RefuseUnheldCurrentDir();
  return commandLine.Args;
}

// The text of an element that holds one line of a command: blanks, tabs and
// line breaks at its ends are the layout of the XML around it (a text on
// its own indented line), not part of the command, and are dropped.
std::string CommandLineText(const TXmlNode& node) {
  const std::string text = node.Text();
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The text of an element that holds lines a session's client reads (a
// generic session's start, read and mark): the layout of the XML around it
// is dropped as for a command line, and so is the indentation of each of
// its lines, which the XML's layout gives them too. A client may take a
// line for another thing when it does not begin at its first column
// (sqlite3 reads an indented dot command as SQL and waits for its end).
std::string SessionLinesText(const TXmlNode& node) {
  const std::string text = CommandLineText(node);
  std::string lines;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::size_t first = text.find_first_not_of(" \t", begin);
    lines.append(text, std::min(first, end), end - std::min(first, end));
    begin = end;
  }
  return lines;
}

// A command text that still holds a line break after its ends are dropped
// cannot reach a child as one command line: the child would get the break
// inside an argument, or run another program. Refused while loading, before
// the run touches anything.
void RefuseLineBreak(const std::string& text, const std::string& element,
                     const std::string& projectFile) {
  if (text.find_first_of("\r\n") != std::string::npos)
    throw EKXRException(Format(CommandTextHoldsLineBreak, {element, projectFile}));
}

// A command text that names an environment variable that is not set would
// reach its child with the reference as written: m4 defining a macro as
// "%SCHEMA%" that an include then expands without end, a client writing into
// a database file named "%DB%" while the state records the target as
// served. Refused before the run starts anything, naming the variable, the
// place and the project file. place gives the element of a reference by its
// position in text.
void RefuseUnsetReference(const std::string& text,
                          const std::function<std::string(std::size_t)>& place,
                          const std::string& projectFile) {
  const std::vector<TUnsetEnvReference> unset = UnsetEnvReferences(text);
  if (unset.empty())
    return;
  const TUnsetEnvReference& first = unset.front();
  throw EKXRException(Format(UnsetEnvReferenceMessage,
                             {first.Name, "%" + first.Name + "%", place(first.Position),
                              projectFile}));
}

} // namespace

void TSectionLoader::Load(const TXmlNode& section) {
  for (const TXmlNode& child : section.Children())
    LoadNode(child);
}

TM4Info::TM4Info(const std::vector<std::string>& args) {
  for (std::size_t i = 2; i < args.size(); ++i)
    if (StartsWithTextAscii(args[i], "/m4:"))
      Options += args[i].substr(4) + " ";
  Options = TrimControlAndBlanks(Options);
  SwitchOptionsLength = Options.size();
  if (!Options.empty())
    WriteOutLine(Format("M4 options: %s", {Options}));
}

void TM4Info::LoadNode(const TXmlNode& node) {
  std::string name = node.Name();
  if (name == "application")
    Application = CommandLineText(node);
  else if (name == "options")
    Options.append(" ").append(CommandLineText(node));
}

bool KnownSessionDialect(const std::string& dialect) {
  return dialect == "sqlite3" || dialect == "psql" || dialect == "isql" || dialect == "generic";
}

namespace {

TSessionInfo ReadSession(const TXmlNode& element) {
  TSessionInfo session;
  session.Dialect = element.Attribute("dialect");
  for (const TXmlNode& node : element.Children()) {
    const std::string name = node.Name();
    if (name == "commandLine")
      session.CommandLine = CommandLineText(node);
    else if (name == "start")
      session.Start = SessionLinesText(node);
    else if (name == "read")
      session.Read = SessionLinesText(node);
    else if (name == "mark")
      session.Mark = SessionLinesText(node);
  }
  return session;
}

// A session that could not work is refused while the project file is read,
// before a run touches anything; whose: "(default)" or the target's name.
void CheckSession(const TSessionInfo& session, const std::string& whose,
                  const std::string& projectFile) {
  if (!KnownSessionDialect(session.Dialect))
    throw EKXRException(Format(SessionUnknownDialect, {whose, session.Dialect, projectFile}));
  if (session.CommandLine.empty())
    throw EKXRException(Format(SessionWithoutCommandLine, {whose, projectFile}));
  // The client reads every file through its input: a file name in its
  // command would name one file for the whole run.
  if (ReplaceAllTextAscii(session.CommandLine, "#FILE_NAME#", "") != session.CommandLine)
    throw EKXRException(Format(SessionCommandNamesFile, {whose, projectFile}));
  if (session.Dialect == "generic" && session.Read.empty())
    throw EKXRException(Format(SessionWithoutText, {whose, "read", projectFile}));
  if (session.Dialect == "generic" && session.Mark.empty())
    throw EKXRException(Format(SessionWithoutText, {whose, "mark", projectFile}));
}

} // namespace

void TISQLInfo::LoadNode(const TXmlNode& node) {
  const std::string name = node.Name();
  if (name == "commandLine") {
    CommandLine = CommandLineText(node);
  } else if (name == "m4Options") {
    M4Options.append(" ").append(CommandLineText(node));
  } else if (name == "session") {
    Session = ReadSession(node);
  } else if (name == "registry") {
    ++RegistryElements;
    TRegistrySettings registry;
    registry.Project = node.Attribute("project");
    const std::string table = node.Attribute("table");
    if (!table.empty())
      registry.Table = table;
    RegistryOutOfOrder = node.Attribute("outOfOrder");
    Registry = std::move(registry);
  }
}

void CheckRegistry(TISQLInfo& client, const std::string& label, const std::string& projectFile) {
  if (!client.Registry)
    return;
  // Two records of one database would each tell only a part of the truth.
  if (client.RegistryElements > 1)
    throw EKXRException(Format(RegistryDeclaredTwice, {label, projectFile}));
  TRegistrySettings& registry = *client.Registry;
  // The project's name is what every clone shares; a path would differ.
  if (registry.Project.empty())
    throw EKXRException(Format(RegistryWithoutProject, {label, projectFile}));
  const std::string problem = RegistryTextProblem(registry.Project, RegistryMaxProject);
  if (!problem.empty())
    throw EKXRException(Format(RegistryProjectUnusable, {label, problem, projectFile}));
  if (!IsRegistryTableName(registry.Table))
    throw EKXRException(Format(RegistryTableUnusable, {registry.Table, label, projectFile}));
  registry.AllowOutOfOrder =
      !client.RegistryOutOfOrder.empty() && StrToBool(client.RegistryOutOfOrder);
  // The registry is read and written through the target's client session,
  // in the session's dialect; a target without one has no way to it, and a
  // generic client's SQL is not known.
  if (!client.Session || client.Session->Dialect == "generic")
    throw EKXRException(Format(RegistryWithoutSession, {label, projectFile}));
}

void TIncludes::LoadNode(const TXmlNode& node) {
  if (node.Name() == "include")
    List.push_back(node.Text());
}

namespace {

// An absent or empty attribute reads as the flag's default.
bool ReadFlag(const TXmlNode& element, const char* attribute, bool byDefault) {
  std::string value = element.Attribute(attribute);
  return value.empty() ? byDefault : StrToBool(value);
}

} // namespace

TSourceFile::TSourceFile(const TXmlNode& element)
    : Compile(true), Script(true), Once(false), Always(false) {
  Compile = ReadFlag(element, "compile", true);
  Script = ReadFlag(element, "script", true);
  Once = ReadFlag(element, "once", false);
  Always = ReadFlag(element, "always", false);
  Transaction = ReadFlag(element, "transaction", true);
  FileName = element.Text();
  // A source that reaches each database once cannot also reach it in every
  // run: whichever flag lost, the database would get it wrong.
  if (Once && Always)
    throw EKXRException(Format(OnceAndAlways, {FileName}));
}

void TSourceFiles::LoadNode(const TXmlNode& node) {
  if (node.Name() == "file")
    Add(std::make_unique<TSourceFile>(node));
}

void TSourceFiles::Add(std::unique_ptr<TSourceFile> entry) {
  List.push_back(std::move(entry));
}

TTargets::TTargets(std::string projectFile) : projectFile_(std::move(projectFile)) {}

void TTargets::LoadNode(const TXmlNode& node) {
  if (node.Name() != "target")
    return;
  TTarget target;
  target.Name = node.Attribute("name");
  if (target.Name.empty())
    throw EKXRException(Format(TargetWithoutName, {projectFile_}));
  if (Find(target.Name))
    throw EKXRException(Format(TargetDeclaredTwice, {target.Name, projectFile_}));
  // The command line is read as "<isqlInfo>" reads it, so that both
  // templates follow one rule.
  TISQLInfo client;
  client.Load(node);
  // An empty template would start no client; refused here rather than when
  // a run first needs it. A target with a session needs no other command.
  if (client.CommandLine.empty() && !client.Session)
    throw EKXRException(Format(TargetWithoutCommandLine, {target.Name, projectFile_}));
  if (client.Session)
    CheckSession(*client.Session, target.Name, projectFile_);
  CheckRegistry(client, target.Name, projectFile_);
  target.CommandLine = std::move(client.CommandLine);
  target.Session = std::move(client.Session);
  target.M4Options = std::move(client.M4Options);
  target.Registry = std::move(client.Registry);
  List.push_back(std::move(target));
}

const TTarget* TTargets::Find(const std::string& name) const {
  for (const TTarget& target : List)
    if (target.Name == name)
      return &target;
  return nullptr;
}

void LoadProjectSections(const TXmlNode& root, TM4Info& m4Info, TISQLInfo& isqlInfo,
                         TIncludes& includes, TSourceFiles& sourceFiles, TTargets& targets) {
  for (const TXmlNode& section : root.Children()) {
    std::string name = section.Name();
    if (name == "m4Info")
      m4Info.Load(section);
    else if (name == "isqlInfo")
      isqlInfo.Load(section);
    else if (name == "includes")
      includes.Load(section);
    else if (name == "sourceFiles")
      sourceFiles.Load(section);
    else if (name == "targets")
      targets.Load(section);
  }
}

std::string ReportFileArgument(const std::vector<std::string>& args) {
  std::string value;
  for (std::size_t i = 2; i < args.size(); ++i)
    if (std::optional<std::string> report = ReportSwitchValue(args[i]))
      value = std::move(*report);
  return value;
}

TKXRConfig::TKXRConfig(const TOwnCommandLine& commandLine)
    : M4Info(std::make_unique<TM4Info>(HeldWords(commandLine))),
      ISQLInfo(std::make_unique<TISQLInfo>()), Includes(std::make_unique<TIncludes>()),
      SourceFiles(std::make_unique<TSourceFiles>()) {
  ReadCommandLine(commandLine);
  LoadProjectFile();
}

TKXRConfig::~TKXRConfig() {
  M4Info.reset();
  ISQLInfo.reset();
  Includes.reset();
  SourceFiles.reset();
  Targets.reset();
}

const std::string& TKXRConfig::ClientCommandLine() const {
  if (const TTarget* target = TargetName.empty() ? nullptr : Targets->Find(TargetName))
    return target->CommandLine;
  return ISQLInfo->CommandLine;
}

const TSessionInfo* TKXRConfig::ClientSession() const {
  if (const TTarget* target = TargetName.empty() ? nullptr : Targets->Find(TargetName))
    return target->Session ? &*target->Session : nullptr;
  return ISQLInfo->Session ? &*ISQLInfo->Session : nullptr;
}

const std::string& TKXRConfig::TargetM4Options() const {
  if (const TTarget* target = TargetName.empty() ? nullptr : Targets->Find(TargetName))
    return target->M4Options;
  return ISQLInfo->M4Options;
}

const std::optional<TRegistrySettings>& TKXRConfig::Registry() const {
  if (const TTarget* target = TargetName.empty() ? nullptr : Targets->Find(TargetName))
    return target->Registry;
  return ISQLInfo->Registry;
}

std::string TKXRConfig::TargetLabel() const {
  return TargetName.empty() ? "(default)" : TargetName;
}

void TKXRConfig::ReadCommandLine(const TOwnCommandLine& commandLine) {
  const std::vector<std::string>& args = commandLine.Args;
  if (args.size() < 2)
    throw EKXRException(
        Format("%0:s%1:s%1:s%2:s", {InvalidCommandLine, LineBreak(), NativeLineBreaks(UsageText)}));

  ProjectPath = args[1];

  for (std::size_t i = 2; i < args.size(); ++i) {
    if (SameTextAscii(args[i], "/debug"))
      DebugMode = true;
    else if (SameTextAscii(args[i], "/trace"))
      TraceMode = true;
    else if (SameTextAscii(args[i], "/build"))
      BuildMode = true;
    else if (SameTextAscii(args[i], "/script"))
      ScriptMode = true;
    else if (SameTextAscii(args[i], "/jobs"))
      Jobs = std::clamp(ProcessorCount(), 1, MaxJobs);
    else if (StartsWithTextAscii(args[i], "/jobs:"))
      Jobs = ReadJobs(args[i]);
    else if (SameTextAscii(args[i], "/dry"))
      DryMode = true;
    else if (SameTextAscii(args[i], "/mark"))
      MarkMode = true;
    else if (SameTextAscii(args[i], "/status"))
      StatusMode = true;
    else if (SameTextAscii(args[i], "/nocache"))
      NoCache = true;
    else if (StartsWithTextAscii(args[i], "/only:"))
      OnlyPatterns.push_back(ReadSwitchValue(args[i], "/only:"));
    else if (std::optional<std::string> report = ReportSwitchValue(args[i]))
      // Named from where the user stands, before the project directory is
      // entered below.
      ReportFile = *report == ReportToStandardOutput
                       ? std::string(ReportToStandardOutput)
                       : ExpandFileName(RequiredValue(args[i], std::move(*report)));
    else if (StartsWithTextAscii(args[i], "/target:"))
      // The last one counts, as with "/jobs:N" and "/report:<file>".
      TargetName = ReadSwitchValue(args[i], "/target:");
  }

  // The directory part keeps its closing delimiter. A directory that cannot
  // be entered (missing, not permitted, too long) leaves the project file
  // not found: a file of that name in the current directory is another
  // project, never built in its place.
  const std::string projectDir = ExtractFilePath(ProjectPath);
  projectDirEntered_ = projectDir.empty() || SetCurrentDir(projectDir);
  ProjectFileName = ExtractFileName(ProjectPath);
  // Every name of the run is taken against the project directory.
  if (!projectDir.empty() && projectDirEntered_)
    RefuseUnheldCurrentDir();

  if (TraceMode) {
    WriteOutLine("CmdLine=" + commandLine.Text);
    WriteOutLine(std::string("Trace=") + BoolText(TraceMode));
    WriteOutLine(std::string("Debug=") + BoolText(DebugMode));
    WriteOutLine(std::string("Build=") + BoolText(BuildMode));
    WriteOutLine(std::string("Script=") + BoolText(ScriptMode));
    // Only a parallel run shows its number, so that any other run traces
    // exactly the lines it always did.
    if (Jobs > 1)
      WriteOutLine("Jobs=" + std::to_string(Jobs));
    // The same for the workflow switches: a line only when given.
    if (DryMode)
      WriteOutLine("Dry=TRUE");
    if (MarkMode)
      WriteOutLine("Mark=TRUE");
    if (StatusMode)
      WriteOutLine("Status=TRUE");
    if (NoCache)
      WriteOutLine("NoCache=TRUE");
    for (const std::string& pattern : OnlyPatterns)
      WriteOutLine("Only=" + pattern);
    if (!ReportFile.empty())
      WriteOutLine("Report=" + ReportFile);
    if (!TargetName.empty())
      WriteOutLine("Target=" + TargetName);
  }

  // Combinations that cannot mean what they say are refused before the
  // project file is read. Marking records what the client was not given:
  // it needs a run that would compile. A partial project script would look
  // whole. The project script is written for no client, so a target would
  // choose nothing.
  if (MarkMode && ScriptMode)
    throw EKXRException(Format(SwitchesExclusive, {"/mark", "/script"}));
  if (MarkMode && DryMode)
    throw EKXRException(Format(SwitchesExclusive, {"/mark", "/dry"}));
  if (StatusMode && MarkMode)
    throw EKXRException(Format(SwitchesExclusive, {"/status", "/mark"}));
  if (StatusMode && ScriptMode)
    throw EKXRException(Format(SwitchesExclusive, {"/status", "/script"}));
  if (!OnlyPatterns.empty() && ScriptMode)
    throw EKXRException(Format(SwitchesExclusive, {"/only", "/script"}));
  if (!TargetName.empty() && ScriptMode)
    throw EKXRException(Format(SwitchesExclusive, {"/target", "/script"}));
}

void TKXRConfig::LoadProjectFile() {
  // A project directory or project file whose full path the system's file
  // calls do not take cannot be used: it is named as too long, not taken
  // for a missing file or a directory locked by another run. A directory
  // that could not be entered is still named against the directory the tool
  // was started in.
  if (!projectDirEntered_) {
    const std::string projectDir = ExpandFileName(ExtractFilePath(ProjectPath));
    if (IsPathTooLong(projectDir))
      throw EKXRException(Format(PathTooLong, {projectDir}));
    throw EKXRException(Format(ProjectFileNotFound, {ProjectFileName}));
  }
  const std::string projectDir = AddPathDelimiter(GetCurrentDir());
  if (IsPathTooLong(projectDir))
    throw EKXRException(Format(PathTooLong, {projectDir}));
  // Named from here on as the refusals show it: the project directory is
  // current, so the full path is taken against it.
  const std::string projectFile = ExpandFileName(ProjectFileName);
  if (IsPathTooLong(projectFile))
    throw EKXRException(Format(PathTooLong, {projectFile}));
  if (!FileExists(ProjectFileName))
    throw EKXRException(Format(ProjectFileNotFound, {ProjectFileName}));
  if (IsSpecialFile(ProjectFileName))
    throw EKXRException(Format(ProjectFileNotRegular, {ProjectFileName}));

  Targets = std::make_unique<TTargets>(projectFile);
  TXmlDocument document;
  document.LoadFromFile(ProjectFileName);
  LoadProjectSections(document.DocumentElement(), *M4Info, *ISQLInfo, *Includes, *SourceFiles,
                      *Targets);
  if (ISQLInfo->Session)
    CheckSession(*ISQLInfo->Session, "(default)", projectFile);
  RefuseLineBreak(M4Info->Application, "<application> of <m4Info>", projectFile);
  RefuseLineBreak(M4Info->Options, "<options> of <m4Info>", projectFile);
  RefuseLineBreak(ISQLInfo->CommandLine, "<commandLine> of <isqlInfo>", projectFile);
  RefuseLineBreak(ISQLInfo->M4Options, "<m4Options> of <isqlInfo>", projectFile);
  if (ISQLInfo->Session)
    RefuseLineBreak(ISQLInfo->Session->CommandLine, "<commandLine> of the session of <isqlInfo>",
                    projectFile);
  for (const TTarget& target : Targets->List) {
    RefuseLineBreak(target.CommandLine, "<commandLine> of target " + target.Name, projectFile);
    RefuseLineBreak(target.M4Options, "<m4Options> of target " + target.Name, projectFile);
    if (target.Session)
      RefuseLineBreak(target.Session->CommandLine,
                      "<commandLine> of the session of target " + target.Name, projectFile);
  }
  CheckRegistry(*ISQLInfo, "(default)", projectFile);
  // Refused before the run touches anything.
  if (!TargetName.empty() && !Targets->Find(TargetName))
    throw EKXRException(Format(UnknownTarget, {TargetName, projectFile}));
  // "/status" lists what a registry holds: a target without one has none.
  if (StatusMode && !Registry())
    throw EKXRException(Format(StatusWithoutRegistry, {TargetLabel(), projectFile}));
  RefuseUnsetReference(M4Info->Application, [](std::size_t) { return "<application> of <m4Info>"; },
                       projectFile);
  RefuseUnsetReference(
      M4Info->Options,
      [&](std::size_t at) {
        return at < M4Info->SwitchOptionsLength ? "the /m4: switches" : "<options> of <m4Info>";
      },
      projectFile);
  // The target's m4 options join m4's command in every run, "/script"
  // included.
  RefuseUnsetReference(
      TargetM4Options(),
      [&](std::size_t) {
        return TargetName.empty() ? std::string("<m4Options> of <isqlInfo>")
                                  : "<m4Options> of target " + TargetName;
      },
      projectFile);
  // The project script goes to no client.
  if (!ScriptMode)
    RefuseUnsetReference(
        ClientCommandLine(),
        [&](std::size_t) {
          return TargetName.empty() ? std::string("<commandLine> of <isqlInfo>")
                                    : "<commandLine> of target " + TargetName;
        },
        projectFile);
  if (!ScriptMode && ClientSession())
    RefuseUnsetReference(
        ClientSession()->CommandLine,
        [&](std::size_t) {
          return TargetName.empty() ? std::string("<commandLine> of the session of <isqlInfo>")
                                    : "<commandLine> of the session of target " + TargetName;
        },
        projectFile);
}
