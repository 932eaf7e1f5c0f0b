// Environment references and the process command line on Windows.
#include "util/EnvExpand.h"
#include "util/OwnCommandLine.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using unit::UniqueName;
using unit::WinEnvVar;

TEST(ExpandEnvVarsWin32, SystemExpansion) {
  const std::string a = UniqueName("A"), undef = UniqueName("UNDEF");
  WinEnvVar va(a, "alpha");
  WinEnvVar vb(UniqueName("Path"), "C:\\x y");
  std::string lowerA = a;
  for (char& c : lowerA)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%" + a + "%", "alpha"},
      {"<%" + a + "%>%" + a + "%", "<alpha>alpha"},
      {"m4 -I\"%" + UniqueName("Path") + "%\" x", "m4 -I\"C:\\x y\" x"},
      // Names match ignoring letter case.
      {"%" + lowerA + "%", "alpha"},
      // An undefined reference stays as written.
      {"a %" + undef + "% b", "a %" + undef + "% b"},
      // Text without references comes back unchanged.
      {"", ""},
      {"100% sure", "100% sure"},
      {"plain \"quoted\" \\ \t \xE4", "plain \"quoted\" \\ \t \xE4"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(ExpandEnvVars(in), out) << "input: " << in;
}

// The system's expansion first gets a buffer of 16,384 characters; a longer
// result is expanded again into the size it asks for, never cut short.
TEST(ExpandEnvVarsWin32, LongResultIsNeverTruncated) {
  const std::string a = UniqueName("LONG");
  const std::string value(20000, 'v');
  WinEnvVar va(a, value);
  const std::string result = ExpandEnvVars("<%" + a + "%|%" + a + "%>");
  EXPECT_EQ(result.size(), 40003u);
  EXPECT_EQ(result, "<" + value + "|" + value + ">");

  const std::string justFits(16383, 'x');
  EXPECT_EQ(ExpandEnvVars(justFits), justFits);
  const std::string longText(30000, 'x');
  EXPECT_EQ(ExpandEnvVars(longText), longText);
  // Beyond the system's limit of 32K characters the text is still expanded
  // whole.
  const std::string hugeText(40000, 'x');
  EXPECT_EQ(ExpandEnvVars(hugeText + "%" + a + "%"), hugeText + value);
}

// Sets a variable in UTF-16 for the life of the object, which the ANSI
// calls cannot.
class WideEnvVar {
public:
  WideEnvVar(const std::string& name, const std::wstring& value) : name_(name.begin(), name.end()) {
    if (!SetEnvironmentVariableW(name_.c_str(), value.c_str()))
      throw std::runtime_error("SetEnvironmentVariableW failed for " + name);
  }
  ~WideEnvVar() { SetEnvironmentVariableW(name_.c_str(), nullptr); }
  WideEnvVar(const WideEnvVar&) = delete;
  WideEnvVar& operator=(const WideEnvVar&) = delete;

private:
  std::wstring name_;
};

// Values are read as the system holds them, in UTF-16: a character the ANSI
// code page (1252 here) lacks never becomes a look-alike (a database "dαta"
// reached as "data"), and UnheldEnvExpansion shows it, also past the
// system's expansion limit; what the code page holds passes unchanged.
TEST(ExpandEnvVarsWin32, ValuesOutsideTheCodePage) {
  const std::string alpha = UniqueName("ALPHA"), latin = UniqueName("LATIN");
  WideEnvVar va(alpha, L"d\u03B1ta");
  WideEnvVar vl(latin, L"d\u00E9ta");
  const std::string huge(40000, 'x');
  struct Case {
    std::string Text;
    std::string Expanded;
    std::string Shown; // empty: held
  };
  const std::vector<Case> cases = {
      {"psql -d %" + alpha + "%", "psql -d d?ta", "psql -d d[U+03B1]ta"},
      {"psql -d %" + latin + "%", "psql -d d\xE9ta", ""},
      {"plain \xE9", "plain \xE9", ""},
      {huge + "%" + alpha + "%", huge + "d?ta", huge + "d[U+03B1]ta"},
      {huge + "%" + latin + "%", huge + "d\xE9ta", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 20));
    EXPECT_EQ(ExpandEnvVars(c.Text), c.Expanded);
    const std::optional<TUnheldText> unheld = UnheldEnvExpansion(c.Text);
    EXPECT_EQ(unheld.has_value(), !c.Shown.empty());
    if (unheld) {
      EXPECT_EQ(unheld->CodePage, 1252);
      EXPECT_EQ(unheld->Shown, c.Shown);
    }
  }
  EXPECT_EQ(LookupEnvVar(alpha), "d?ta");
  EXPECT_EQ(LookupEnvVar(latin), "d\xE9ta");
}

TEST(LookupEnvVarWin32, NamesIgnoreCase) {
  const std::string name = UniqueName("Look");
  WinEnvVar v(name, "value");
  WinEnvVar e(UniqueName("EMPTY"), "");
  std::string upper = name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(LookupEnvVar(name), "value");
  EXPECT_EQ(LookupEnvVar(upper), "value");
  EXPECT_EQ(LookupEnvVar(UniqueName("EMPTY")), "");
  EXPECT_FALSE(LookupEnvVar(UniqueName("NOT_DEFINED")).has_value());
  const std::string big(5000, 'b');
  WinEnvVar vb(UniqueName("BIG"), big);
  EXPECT_EQ(LookupEnvVar(UniqueName("BIG")), big);
}

// The process's command line is the system's unsplit text, and its words
// follow the tool's own splitting, not the C runtime's argv.
TEST(OwnCommandLineWin32, TextAsTheSystemHoldsIt) {
  const char* argv[] = {"ignored", "also ignored"};
  const TOwnCommandLine line = OwnCommandLine(2, argv);
  EXPECT_EQ(line.Text, GetCommandLineA());
  EXPECT_EQ(line.Args, SplitOwnCommandLine(GetCommandLineA()));
  ASSERT_FALSE(line.Args.empty());
  EXPECT_NE(line.Args[0].find("unit_tests"), std::string::npos) << line.Args[0];
}

} // namespace
