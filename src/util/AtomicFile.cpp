#include "util/AtomicFile.h"

#include "util/FileHousekeeping.h"

TAtomicFile::TAtomicFile(std::string path, std::string tempPath)
    : path_(std::move(path)), tempPath_(std::move(tempPath)) {
  int error = 0;
  stream_ = TFileStream::TryCreate(tempPath_, error);
  if (!stream_)
    throw EFileNotWritten(SystemErrorReport(error, tempPath_));
}

TAtomicFile::~TAtomicFile() {
  if (!finished_) {
    stream_.reset();
    DeleteFileIfExists(tempPath_);
  }
}

void TAtomicFile::Fail(int code, const std::string& about) {
  // The temporary file goes with the failure: a part of a content must not
  // stay behind to be taken for it.
  stream_.reset();
  DeleteFileIfExists(tempPath_);
  finished_ = true;
  throw EFileNotWritten(SystemErrorReport(code, about));
}

void TAtomicFile::Write(std::string_view text) {
  try {
    stream_->WriteExactly(text.data(), text.size());
  } catch (const EWriteError& e) {
    Fail(e.SystemCode(), tempPath_);
  }
}

void TAtomicFile::Commit() {
  try {
    // On the disk before the rename, so that the name never points at a
    // file whose content a crash could still lose.
    stream_->Sync();
  } catch (const EWriteError& e) {
    Fail(e.SystemCode(), tempPath_);
  }
  stream_.reset();
  // One step: a reader sees the old file or the new one, never a mix.
  if (const int error = RenameDurably(tempPath_, path_); error != 0)
    Fail(error, path_);
  finished_ = true;
}

void WriteFileAtomically(const std::string& path, const std::string& tempPath,
                         std::string_view text) {
  TAtomicFile file(path, tempPath);
  file.Write(text);
  file.Commit();
}
