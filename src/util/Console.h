// Console lines. A line is its text followed by the platform's line break
// (LineBreak), written byte for byte and flushed at once, since child
// processes write to the same console; only while an output batch is open
// (TOutLineBatch) are the lines on standard output held and written together.
// A write that fails raises EInOutError.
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

// Writes what a child wrote to its standard error to the tool's, byte for
// byte and at once, from any thread; never raises, ignores failures (the
// child's own text is not the tool's to fail on).
void WriteErrNoThrow(const std::string& text) noexcept;

// Last-chance report on standard error; never raises, ignores failures.
void WriteErrLineNoThrow(const std::string& text) noexcept;

// Holds the lines written to standard output from now on (WriteOutLine,
// WriteOut), to be written in one piece by FlushOutLines. Anything written
// to standard error, and every child's start (TProcessRunner), writes what
// is held first, so that the order on a console shared with children stays
// the order of writing. Holding is not nested.
void HoldOutLines();
// Writes what is held and stops holding; raises EInOutError as a line does.
void FlushOutLines();
// As FlushOutLines, ignoring a failure: for the way out of a failure, whose
// own report follows.
void FlushOutLinesNoThrow() noexcept;

// The lines one entry's turn writes to standard output, held and written
// together: one write per entry instead of one per line. A crash or a
// second Ctrl+C can lose at most the lines of the entry in hand, as a
// child's start writes them first. Flush writes them; leaving the batch any
// other way (a failure on its way) writes them too, before that failure's
// report.
class TOutLineBatch {
public:
  TOutLineBatch() { HoldOutLines(); }
  ~TOutLineBatch() { FlushOutLinesNoThrow(); }
  TOutLineBatch(const TOutLineBatch&) = delete;
  TOutLineBatch& operator=(const TOutLineBatch&) = delete;
  void Flush() { FlushOutLines(); }
};

// Stops a closed pipe on standard output from killing the process, so that
// the failed write is reported like any other, and (POSIX) opens the null
// device for a standard stream the process was started without, so that no
// file the run opens takes its place.
void PrepareConsole();
