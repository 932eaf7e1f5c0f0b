// The files a build reads and writes, as one seam: the queries, looks and
// facts, digests, copies, moves, deletes and whole-file reads and writes a
// run makes. Each call means exactly what the util function of the same name
// means (FileQueries.h, FileFacts.h, FileCompare.h, FileHousekeeping.h,
// FileStream.h). The real disk (RealDisk) forwards to those functions, one
// call for one, so it makes the same system calls and notes every change in
// FileChanges as they do; another disk (a test's, in memory) must note its
// changes the same way, so that a remembered look (FileLooks) is never
// taken for fresh after a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/FileFacts.h"

// A file opened for writing through a disk, closed by the destructor.
class TDiskWriter {
public:
  virtual ~TDiskWriter() = default;
  // As TFileStream's: raises EWriteError.
  virtual void WriteExactly(const char* buffer, std::size_t count) = 0;
  // As AppendFileTo and AppendTextFileTo with this file as dest.
  virtual void AppendFileTo(const std::string& source) = 0;
  virtual std::string AppendTextFileTo(const std::string& source) = 0;
  // As TFileStream's: everything written so far on the disk itself.
  virtual void Sync() = 0;
  // As TFileStream's, for a file opened with OpenUpdate.
  virtual std::int64_t Size() = 0;
  virtual void WriteAt(std::int64_t offset, const char* buffer, std::size_t count) = 0;
};

class TDisk {
public:
  virtual ~TDisk() = default;

  // Questions (FileQueries.h).
  virtual bool FileExists(const std::string& name) = 0;
  virtual bool IsNameTooLong(const std::string& name) = 0;
  virtual bool IsHeldOpenByOthers(const std::string& name) = 0;
  virtual bool IsNativeProgram(const std::string& name) = 0;
  virtual bool SameExistingFile(const std::string& a, const std::string& b) = 0;

  // Looks, facts and digests (FileFacts.h, FileCompare.h).
  virtual TFileLook LookAtFile(const std::string& name) = 0;
  virtual TFileFacts FileFactsOf(const std::string& name) = 0;
  virtual bool HashFileContent(const std::string& name, TContentHash& hash,
                               std::uint64_t& bytesRead) = 0;
  virtual std::int64_t FileClockNow(const std::string& stampFile) = 0;
  virtual bool FilesEqual(const std::string& first, const std::string& second) = 0;

  // Housekeeping, copies and moves (FileHousekeeping.h, FileStream.h).
  virtual bool DeleteFileIfExists(const std::string& name) = 0;
  virtual bool KeepFileAs(const std::string& source, const std::string& dest) = 0;
  virtual int CopyFileInto(const std::string& source, const std::string& dest) = 0;
  virtual int MoveFileReplacing(const std::string& source, const std::string& dest) = 0;
  virtual int RenameDurably(const std::string& source, const std::string& dest) = 0;

  // Whole files and files opened for writing (FileStream.h).
  virtual void SaveTextToFile(const std::string& text, const std::string& fileName) = 0;
  virtual std::string LoadTextFromFile(const std::string& fileName) = 0;
  // The whole content of a file read as TFileBytes reads it, handed to use
  // while it is held; raises as TFileBytes does.
  virtual void ReadFileBytes(const std::string& fileName,
                             const std::function<void(std::string_view)>& use) = 0;
  // The content of a file opened as TFileStream::OpenRead opens it, handed
  // to use block by block (up to 4096 bytes each); raises as OpenRead and
  // ReadSome do.
  virtual void ReadInBlocks(const std::string& fileName,
                            const std::function<void(const char*, std::size_t)>& use) = 0;
  // As TFileStream::TryCreate, the stream closed at once: true when the file
  // was created or emptied, else the system's error code in error.
  virtual bool TryCreate(const std::string& name, int& error) = 0;
  // As TFileStream::Create, TFileStream::OpenAppend and
  // TFileStream::OpenUpdate.
  virtual std::unique_ptr<TDiskWriter> Create(const std::string& name) = 0;
  virtual std::unique_ptr<TDiskWriter> OpenAppend(const std::string& name) = 0;
  virtual std::unique_ptr<TDiskWriter> OpenUpdate(const std::string& name) = 0;

  // Directories of the run's own (UniqueDirectory.h, FileHousekeeping.h).
  virtual std::string CreateUniqueDirectory(const std::string& prefix) = 0;
  virtual bool RemoveDirectoryTree(const std::string& dir) = 0;
};

// The disk of the system, through util.
TDisk& RealDisk();
