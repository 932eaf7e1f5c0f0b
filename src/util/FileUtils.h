// File and path helpers. Names may be relative; they are taken against the
// current directory. Platform calls live in files_<platform>.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The platform's path delimiter: "/" on POSIX, "\" on Windows.
extern const char PathDelimiter;

// True for a character that ends a directory part: "/" on POSIX, "\" and
// ":" on Windows.
bool IsPathDelimiter(char c);

// Returns path with exactly one trailing delimiter added when it lacks one.
std::string AddPathDelimiter(const std::string& path);

// Directory part of a path: everything up to and including the last
// delimiter; empty when it holds none.
std::string ExtractFilePath(const std::string& path);

// File-name part of a path: everything after the last delimiter.
std::string ExtractFileName(const std::string& path);

// Full path of a name: resolved against the current directory, "." and ".."
// segments resolved lexically (no link is followed), repeated delimiters
// folded. The file need not exist.
std::string ExpandFileName(const std::string& name);

// True when a full path is longer than the system's file calls accept:
// PATH_MAX bytes on POSIX; on Windows MAX_PATH - 1 characters, the limit of
// the ANSI calls this program makes (a longer name fails in some of them
// and not in others, so it cannot be used safely at all).
bool IsPathTooLong(const std::string& fullPath);

std::string GetCurrentDir();
// Changes the current directory; returns false when that fails.
bool SetCurrentDir(const std::string& dir);

// True when name names an existing file; a directory does not count.
bool FileExists(const std::string& name);

// True when name names something that exists but is neither a regular file
// nor a directory: a FIFO, a socket or a device. Opening or reading such a
// thing can block for ever, so names that must be files are checked first.
bool IsSpecialFile(const std::string& name);

// True when two full paths name the same file by their text: equal bytes on
// POSIX, equal ignoring letter case on Windows, whose file names ignore it.
bool SameFileName(const std::string& a, const std::string& b);
// True when name begins with prefix, compared as SameFileName compares.
bool FileNameStartsWith(const std::string& name, const std::string& prefix);

// True when another program holds the existing file open in a way that
// keeps it from being deleted or renamed (Windows share modes without
// delete sharing); always false on POSIX, where an open file can be deleted.
bool IsHeldOpenByOthers(const std::string& name);

// True when both names refer to the same existing file (links included).
bool SameExistingFile(const std::string& a, const std::string& b);

// What a full path stands for, so that two names of one file (through a
// linked directory, a hard link, another spelling) compare equal. An
// existing file (a link followed) is its volume and file number; a missing
// one is its full path with the links of its directory resolved (the
// directory's path as the system reports it); where the directory is missing
// too, the path itself.
struct TFileIdentity {
  bool Exists = false;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  std::string Path; // only for a missing file
};
TFileIdentity FileIdentityOf(const std::string& fullPath);
// True when two identities are one file: equal numbers, or equal paths as
// SameFileName compares them.
bool SameIdentity(const TFileIdentity& a, const TFileIdentity& b);

// True when name names something that exists but is not a regular file: a
// directory, a FIFO, a socket or a device (a link followed).
bool IsNonRegularFile(const std::string& name);

// True when name is an existing regular file that may not be written: none
// of its write permission bits set (POSIX, whoever runs), the read-only
// attribute (Windows).
bool IsReadOnlyFile(const std::string& name);

// True when the system refuses name as longer than it allows (ENAMETOOLONG
// on POSIX, ERROR_FILENAME_EXCED_RANGE on Windows).
bool IsNameTooLong(const std::string& name);

// Housekeeping operations: they report success and never raise.
bool DeleteFileIfExists(const std::string& name);
bool CopyFileReplacing(const std::string& source, const std::string& dest);
// Makes dest hold what source holds now, replacing a file at dest, for a
// source that is about to be deleted and made anew, never written in place.
// A regular file with no other name gets dest as its second name, so
// nothing is copied and no file is created; anything else is copied.
bool KeepFileAs(const std::string& source, const std::string& dest);

// Moves a file to dest, replacing a file there; the two may lie on different
// file systems (then the content is copied and the source deleted). Returns
// 0, or the system's error code when dest cannot be replaced or created;
// the copy's read and write failures raise EReadError and EWriteError.
int MoveFileReplacing(const std::string& source, const std::string& dest);
// Creates or empties dest (through a symbolic link, as a redirection of a
// child's output does) and copies source's content into it. Returns 0, or
// the system's error code when dest cannot be created or emptied; a source
// that cannot be opened raises EFOpenError (dest is left alone), read and
// write failures raise EReadError and EWriteError.
int CopyFileInto(const std::string& source, const std::string& dest);

// Creates a new directory whose full path is prefix followed by six letters
// or digits chosen so that no existing name is taken: on POSIX readable only
// by its owner; on Windows hidden, with the permissions its parent passes
// on (a file moved out of it keeps them, and must end up with what a file
// made in the parent gets). Returns its path; raises EFCreateError when it
// cannot be created.
std::string CreateUniqueDirectory(const std::string& prefix);
// Removes a directory with everything below it; never raises.
bool RemoveDirectoryTree(const std::string& dir);

// Records the name the process was started under (argv[0]) together with
// the current directory of that moment, for ExecutablePath to fall back on
// (POSIX, where /proc may be missing; Windows always knows the path).
// Call once at start-up, before the current directory changes.
void RecordProgramName(const std::string& argv0);

// Full path of the running executable, links resolved. When the system
// cannot tell it (POSIX without /proc), the program is located from the
// recorded name, against the start-up directory and along PATH; empty when
// that fails too.
std::string ExecutablePath();

// The system's description of an error code, cleaned for a one-line message.
std::string SystemErrorText(int code);

// A file opened for reading or writing, closed by the destructor.
// Failures raise EFOpenError, EFCreateError, EReadError and EWriteError, each
// naming the file by its full path.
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
  // Creates a file or empties an existing one, for writing; no other program
  // may open it meanwhile (on Windows). A FIFO without a reader fails at once
  // with EFCreateError instead of waiting for one.
  static TFileStream Create(const std::string& name);
  // As Create, but a failure is returned as the system's error code instead
  // of raised; the stream is empty then.
  static std::optional<TFileStream> TryCreate(const std::string& name, int& error);
  // Opens a file for writing at its end, creating it when it is missing.
  static TFileStream OpenAppend(const std::string& name);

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

private:
  TFileStream(std::intptr_t handle, const std::string& name);
  // Read and write failures name the file by this full path.
  [[noreturn]] void RaiseReadFailure() const;
  [[noreturn]] void RaiseWriteFailure() const;
  std::intptr_t handle_;
  std::string name_;
};

// True only when both files exist and hold the same bytes. Compares sizes
// first, then contents block by block, so memory use does not grow with the
// file size. Never changes either file.
bool FilesEqual(const std::string& first, const std::string& second);

// Creates or empties the file and writes exactly the text's bytes.
void SaveTextToFile(const std::string& text, const std::string& fileName);

// Appends the whole content of source, opened exclusively, to dest, block by
// block. Fewer bytes than the source's size raise EReadError.
void AppendFileTo(TFileStream& dest, const std::string& source);
void CopyStreamTo(TFileStream& in, TFileStream& dest);
