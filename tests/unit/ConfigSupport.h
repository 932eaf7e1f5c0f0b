// What the configuration tests share: a command line built from words, and
// a fixture that runs each test in a fresh temporary directory and builds
// the configuration there, catching what it prints.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/KXRExceptions.h"
#include "config/KXRConfig.h"
#include "config/XmlLayer.h"
#include "util/OwnCommandLine.h"

#include "UnitPlatform.h"

namespace unit {

using Strings = std::vector<std::string>;

inline TOwnCommandLine MakeOwnCommandLine(const Strings& args) {
  TOwnCommandLine cl;
  cl.Args.push_back("kxr2");
  cl.Text = "kxr2";
  for (const auto& a : args) {
    cl.Args.push_back(a);
    cl.Text += " " + a;
  }
  return cl;
}

// Each test runs in a fresh temporary directory, which it leaves again.
class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override { std::filesystem::current_path(t.Path()); }

  // Builds the configuration from the arguments (after the program's name),
  // catching what it prints on standard output.
  std::unique_ptr<TKXRConfig> Make(const Strings& args, std::string* out = nullptr) {
    return MakeFrom(MakeOwnCommandLine(args), out);
  }
  std::unique_ptr<TKXRConfig> MakeFrom(const TOwnCommandLine& cl, std::string* out = nullptr) {
    CaptureStdStream capture(1, t);
    auto config = std::make_unique<TKXRConfig>(cl);
    const std::string text = capture.Stop();
    if (out)
      *out = text;
    return config;
  }
  // Loads a project file of the given content from the temporary directory.
  std::unique_ptr<TKXRConfig> Load(const std::string& xml, const Strings& more = {}) {
    WriteFile(t / "p.xml", xml);
    Strings args{"p.xml"};
    args.insert(args.end(), more.begin(), more.end());
    return Make(args);
  }
  // The failure (class name, message) of loading a project file.
  std::pair<std::string, std::string> LoadFailure(const std::string& xml) {
    return CatchFailure<Exception>([&] { Load(xml); });
  }

  TXmlLayer xmlLayer; // the platform's parser is ready for this thread
  TempDir t;
  CwdGuard guard; // declared after t: the directory is left first
};

// A text as the program gets it from the project file: UTF-8 on POSIX, the
// ANSI code page (1252 in the tests) on Windows.
inline std::string ProgramText(const std::string& utf8, const std::string& cp1252) {
#ifdef _WIN32
  (void)utf8;
  return cp1252;
#else
  (void)cp1252;
  return utf8;
#endif
}

inline Strings Names(const TKXRConfig& c) {
  Strings names;
  for (int i = 0; i < c.SourceFiles->Count(); ++i)
    names.push_back(c.SourceFiles->Items(i).FileName);
  return names;
}

} // namespace unit
