// Console lines on Windows: one CR LF each, on the standard handles, and a
// write that fails is a failure of its own kind.
#include "util/Console.h"

#include "UnitSupportWin32.h"

#include <gtest/gtest.h>

#include <string>

#include "util/Errors.h"

namespace {

using unit::CatchFailure;
using unit::TempDir;
using unit::WriteFile;

// Both tests swap a standard handle of the process for a file handle, write through the console
// functions and check the result: the exact bytes, or the exception raised.
TEST(ConsoleWin32, LinesEndInOneCrLf) {
  TempDir t;
  unit::CaptureStdHandle out(STD_OUTPUT_HANDLE, t / "out.txt");
  WriteOutLine("first");
  // The CR LF inside the text must arrive unchanged, not as CR CR LF.
  WriteOutLine("two\r\nlines");
  WriteOutLine("");
  EXPECT_EQ(out.Stop(), "first\r\ntwo\r\nlines\r\n\r\n");

  unit::CaptureStdHandle err(STD_ERROR_HANDLE, t / "err.txt");
  WriteErrLine("failure");
  WriteErrLineNoThrow("last chance");
  EXPECT_EQ(err.Stop(), "failure\r\nlast chance\r\n");
}

TEST(ConsoleWin32, FailedWriteIsAnInputOutputFailure) {
  TempDir t;
  WriteFile(t / "readonly.txt", "");
  // Opening succeeds, but a handle with read access alone makes every write to it fail.
  HANDLE readOnly = CreateFileA((t / "readonly.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, readOnly);
  const auto failure = CatchFailure<Exception>([] { WriteOutLine("lost"); });
  // Restored before the handle is closed and before the checks below, whose failure messages need
  // a working standard output.
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(readOnly);
  EXPECT_EQ(failure.first, "EInOutError");
  EXPECT_TRUE(failure.second.starts_with("Console write failed. ")) << failure.second;
}

} // namespace
