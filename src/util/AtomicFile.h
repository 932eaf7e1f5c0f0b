// A file written whole or not at all. The new content goes into a temporary
// file beside the destination, is synced to the disk and then renamed over
// the destination in one durable step, so that a reader (or the run after a
// crash) finds the old file or the new one, never a part of either. Until
// Commit returns, the destination is untouched; a writer destroyed before
// that removes its temporary file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/Disk.h"
#include "util/Errors.h"

// Why a file could not be written: the system's report of the failed call,
// naming the file it was about (the temporary file for its creation, writes
// and sync; the destination for the rename).
KXR_DECLARE_EXCEPTION(EFileNotWritten, Exception);

class TAtomicFile {
public:
  // Creates (or empties) tempPath, which must lie in path's directory, on
  // disk. Raises EFileNotWritten.
  TAtomicFile(std::string path, std::string tempPath, TDisk& disk = RealDisk());
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Raises EFileNotWritten.
  void Write(std::string_view text);
  // Syncs the temporary file and renames it over the destination durably
  // (RenameDurably). Raises EFileNotWritten; the temporary file is removed
  // then.
  void Commit();

private:
  [[noreturn]] void Fail(int code, const std::string& about);

  std::string path_;
  std::string tempPath_;
  TDisk& disk_;
  std::unique_ptr<TDiskWriter> writer_;
  bool finished_ = false;
};

// Writes text to path through tempPath as above.
void WriteFileAtomically(const std::string& path, const std::string& tempPath,
                         std::string_view text, TDisk& disk = RealDisk());
