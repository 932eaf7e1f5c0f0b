// The run of the program: banner, configuration, build, and the one place
// where failures are caught and reported.
#pragma once

// Returns the exit code: 0 after a completed run, 1 after a reported
// failure, 128+N after a run interrupted by signal N (on Windows the
// console events count as signals, see process/Interrupt.h). A failure that escapes the closing
// steps (the banner cannot be written, the error log cannot be written) passes to the caller.
int RunProgram(int argc, const char* const* argv);
