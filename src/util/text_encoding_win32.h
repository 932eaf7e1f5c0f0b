// Windows only: the tool's 8-bit texts are in the ANSI code page, the
// system's own texts (the command line, the current directory, the
// environment, file names) in UTF-16. The conversions the Windows units
// share.
#pragma once

#include <optional>
#include <string>

#include "util/TextEncoding.h"

// The tool's text in UTF-16; the code page has a character for every one
// of its texts.
std::wstring WidenText(const std::string& text);

// UTF-16 to the ANSI code page. No character is ever replaced by its "best
// fit" (an alpha by an "a", a fullwidth backslash by a real one): that
// would turn a name into the name of another file. Returns false when the
// code page cannot hold the text exactly; out is then left alone.
bool NarrowExactly(const wchar_t* text, int size, std::string& out);

// Nothing when the code page holds text exactly; otherwise the code page
// and the text as ShowInCodePage shows it.
std::optional<TUnheldText> UnheldOf(const std::wstring& text);

// The text as far as the code page holds it, every character it lacks shown
// as [U+XXXX], for a message.
std::string ShowInCodePage(const std::wstring& text);

// A text only shown, or refused before it is used: what the code page lacks
// becomes its default character, never a best fit.
std::string NarrowLossy(const std::wstring& text);
