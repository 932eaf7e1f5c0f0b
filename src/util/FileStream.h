// Files opened for reading or writing, and the copies and moves made
// through them. Failures raise EFOpenError, EFCreateError, EReadError and
// EWriteError, each naming the file by its full path. The one exception is
// the destination a caller reports in its own words (TryCreate,
// MoveFileReplacing, CopyFileInto): failing to create or replace it returns
// the system's error code, and everything after that raises as above.
// Platform calls live in file_stream_<platform>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A file opened for reading or writing, closed by the destructor.
class TFileStream {
public:
  // Opens an existing file for reading; other programs may read it meanwhile
  // but not write it (on Windows, where share modes are enforced). Anything
  // but a regular file (a directory, a FIFO, a device) is refused with
  // EFOpenError, without waiting for a FIFO's writer.
  static TFileStream OpenRead(const std::string& name);
  // Opens an existing file for reading; no other program may open it
  // meanwhile (on Windows; on POSIX the same as OpenRead).
  static TFileStream OpenReadExclusive(const std::string& name);
  // Opens an existing file that another program is writing (a child's
  // redirected stream) for reading what it wrote so far; the writer may go
  // on writing (on Windows the file is shared for writing; on POSIX the
  // same as OpenRead).
  static TFileStream OpenReadWhileWritten(const std::string& name);
  // Creates a file or empties an existing one, for writing; no other program
  // may open it meanwhile (on Windows). A FIFO without a reader fails at once
  // with EFCreateError instead of waiting for one.
  static TFileStream Create(const std::string& name);
  // As Create, but a failure is returned as the system's error code instead
  // of raised; the stream is empty then.
  static std::optional<TFileStream> TryCreate(const std::string& name, int& error);
  // Opens a file for writing at its end, creating it when it is missing.
  static TFileStream OpenAppend(const std::string& name);
  // Opens a file for writing where WriteAt says, neither emptied nor
  // appended to, creating it when it is missing.
  static TFileStream OpenUpdate(const std::string& name);

  TFileStream(TFileStream&& other) noexcept;
  TFileStream& operator=(TFileStream&& other) noexcept;
  ~TFileStream();

  std::int64_t Size() const;
  // Reads up to count bytes; returns the number read, 0 at the end of file.
  std::size_t ReadSome(char* buffer, std::size_t count);
  // Reads exactly count bytes or raises EReadError.
  void ReadExactly(char* buffer, std::size_t count);
  // Writes exactly count bytes or raises EWriteError.
  void WriteExactly(const char* buffer, std::size_t count);
  // Writes exactly count bytes from offset on (for a stream of OpenUpdate),
  // or raises EWriteError.
  void WriteAt(std::int64_t offset, const char* buffer, std::size_t count);
  // Returns once everything written so far is on the disk itself, not only
  // in the system's cache (fdatasync; FlushFileBuffers), or raises
  // EWriteError. For a file opened for writing.
  void Sync();

private:
  TFileStream(std::intptr_t handle, const std::string& name);
  // Read and write failures name the file by this full path.
  [[noreturn]] void RaiseReadFailure() const;
  // osError: the system's error code of the failed call (0: none).
  [[noreturn]] void RaiseWriteFailure(int osError) const;
  std::intptr_t handle_;
  std::string name_;
};

// Creates or empties the file and writes exactly the text's bytes.
void SaveTextToFile(const std::string& text, const std::string& fileName);
// The whole content of a small file (a few records, a report), read in
// blocks; raises as OpenRead and ReadSome do.
std::string LoadTextFromFile(const std::string& fileName);

// The whole content of a file, read straight into one block: the block has
// the size the file has when it is opened and one byte more, so that the
// read that finds its end needs no second block, and grows only when the
// file grew meanwhile. Its bytes are not set beforehand: only those read are
// used. For the files a run reads whole at every start (its records and
// state). Raises as OpenRead and ReadSome do.
class TFileBytes {
public:
  explicit TFileBytes(const std::string& fileName);
  std::string_view Text() const { return {bytes_.get(), size_}; }

private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Appends the whole content of source, opened exclusively, to dest, block by
// block. Fewer bytes than the source's size raise EReadError.
void AppendFileTo(TFileStream& dest, const std::string& source);
// As AppendFileTo, and returns the line break the content lacks at its end:
// nothing for an empty content or one ending in LF; otherwise CR LF when its
// last line break is CR LF, and LF when it is LF or there is none.
std::string AppendTextFileTo(TFileStream& dest, const std::string& source);
void CopyStreamTo(TFileStream& in, TFileStream& dest);

// Moves a file to dest, replacing a file there; the two may lie on different
// file systems (then the content is copied and the source deleted). Returns
// 0, or the system's error code when dest cannot be replaced or created;
// the copy's read and write failures raise EReadError and EWriteError.
int MoveFileReplacing(const std::string& source, const std::string& dest);
// Renames source over dest in the same directory and returns once the
// rename itself is on the disk (the directory synced after rename on POSIX;
// MoveFileEx with MOVEFILE_WRITE_THROUGH on Windows), so that after a crash
// dest names the new file, not the old one. Returns 0, or the system's
// error code when dest cannot be replaced or the directory not synced.
int RenameDurably(const std::string& source, const std::string& dest);
// Creates or empties dest (through a symbolic link, as a redirection of a
// child's output does) and copies source's content into it. Returns 0, or
// the system's error code when dest cannot be created or emptied; a source
// that cannot be opened raises EFOpenError (dest is left alone), read and
// write failures raise EReadError and EWriteError.
int CopyFileInto(const std::string& source, const std::string& dest);
