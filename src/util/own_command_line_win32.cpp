// The process's command line on Windows: one unsplit text, as the system
// keeps it, in UTF-16. The C runtime splits it by rules of its own (a
// backslash before a double quote escapes it), and its argv is in the ANSI
// code page, where a character the code page lacks becomes a look-alike;
// the tool takes the text and splits it itself.
#include <windows.h>

#include "util/OwnCommandLine.h"
#include "util/text_encoding_win32.h"

TOwnCommandLine OwnCommandLine(int, const char* const*) {
  const std::wstring text = GetCommandLineW();
  TOwnCommandLine result;
  result.Text = NarrowLossy(text);
  const std::vector<std::wstring> words = SplitOwnCommandLine(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::wstring& word = words[i];
    std::string narrow;
    if (!NarrowExactly(word.data(), static_cast<int>(word.size()), narrow)) {
      narrow = NarrowLossy(word);
      result.Unheld.emplace(i, *UnheldOf(word));
    }
    result.Args.push_back(std::move(narrow));
  }
  return result;
}
