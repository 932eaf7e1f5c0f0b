// Console lines. A line is its text followed by CR LF, written byte for byte
// and flushed at once, since child processes write to the same console.
// A write that fails raises EInOutError.
#pragma once

#include <string>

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
