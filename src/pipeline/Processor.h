// The build driver: walks the source entries in project-file order,
// translates each with m4, compiles changed translations with the SQL client
// and, in script mode, joins the translations into the project script.
#pragma once

#include <string>

#include "config/KXRConfig.h"

class TProcessor {
public:
  // Records the current directory (the project directory) as BaseDir.
  explicit TProcessor(const TKXRConfig& config);

  // The whole build; raises the first failure.
  void Run();

  // Makes BaseDir the current directory; a failure is ignored.
  void EnterBaseDir() const;

  // The translated file's path: the path without its last three characters,
  // followed by "sql".
  static std::string TargetName(const std::string& sourcePath);

  void TranslateFile(const std::string& sourcePath, const std::string& targetPath);
  void CompileFile(const std::string& targetPath);
  void BuildScript();

  const TKXRConfig& Config;
  const std::string BaseDir;

private:
  void ProcessEntry(const TSourceFile& entry);
  void CheckSourceIsSafe(const std::string& sourcePath, const std::string& targetPath) const;
};

// The SQL client's command for one translated file: every "#FILE_NAME#" in
// the template (ASCII letter case ignored) replaced by the bare path.
std::string ReplaceFileNamePlaceholder(const std::string& commandTemplate, const std::string& path);
