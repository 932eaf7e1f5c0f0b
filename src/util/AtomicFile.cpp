#include "util/AtomicFile.h"

TAtomicFile::TAtomicFile(std::string path, std::string tempPath, TDisk& disk)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), disk_(disk) {
  try {
    writer_ = disk_.Create(tempPath_);
  } catch (const EStreamError& e) {
    throw EFileNotWritten(e.Message());
  }
}

TAtomicFile::~TAtomicFile() {
  if (!finished_) {
    writer_.reset();
    disk_.DeleteFileIfExists(tempPath_);
  }
}

void TAtomicFile::Fail(int code, const std::string& about) {
  // The temporary file goes with the failure: a part of a content must not
  // stay behind to be taken for it.
  writer_.reset();
  disk_.DeleteFileIfExists(tempPath_);
  finished_ = true;
  throw EFileNotWritten(SystemErrorReport(code, about));
}

void TAtomicFile::Write(std::string_view text) {
  try {
    writer_->WriteExactly(text.data(), text.size());
  } catch (const EWriteError& e) {
    Fail(e.SystemCode(), tempPath_);
  }
}

void TAtomicFile::Commit() {
  try {
    // On the disk before the rename, so that the name never points at a
    // file whose content a crash could still lose.
    writer_->Sync();
  } catch (const EWriteError& e) {
    Fail(e.SystemCode(), tempPath_);
  }
  // Closed before the rename, which Windows refuses for an open file.
  writer_.reset();
  // One step: a reader sees the old file or the new one, never a mix.
  if (const int error = disk_.RenameDurably(tempPath_, path_); error != 0)
    Fail(error, path_);
  finished_ = true;
}

void WriteFileAtomically(const std::string& path, const std::string& tempPath,
                         std::string_view text, TDisk& disk) {
  TAtomicFile file(path, tempPath, disk);
  file.Write(text);
  file.Commit();
}
