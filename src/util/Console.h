// Console lines. A line is its text followed by the platform's line break
// (LineBreak), written byte for byte and flushed at once, since child
// processes write to the same console. A write that fails raises
// EInOutError.
#pragma once

#include <string>
#include <string_view>

#include "util/Text.h"

// The line break of the tool's own text: LF on POSIX, CR LF on Windows, so
// that its lines read as the platform's tools expect (grep's "$", a shell's
// read). It ends every console line and separates the lines of a multi-line
// message, and so of the error log and a run report's failure message.
std::string LineBreak();

// One of the tool's own texts written with LF between its lines (a pattern
// of the message catalogue before it is filled), with each LF made the
// platform's LineBreak(). Never for what is not the tool's own: a file name,
// what a child wrote or an excerpt of the user's file keep their bytes.
inline std::string NativeLineBreaks(std::string_view ownText) {
  return ReplaceAllTextAscii(ownText, "\n", LineBreak());
}

void WriteOutLine(const std::string& text);
void WriteErrLine(const std::string& text);
// Writes text to standard output byte for byte, with no line end added.
void WriteOut(const std::string& text);

// Last-chance report on standard error; never raises, ignores failures.
void WriteErrLineNoThrow(const std::string& text) noexcept;

// Stops a closed pipe on standard output from killing the process, so that
// the failed write is reported like any other, and (POSIX) opens the null
// device for a standard stream the process was started without, so that no
// file the run opens takes its place.
void PrepareConsole();
