/*
 * Puts the util file functions behind the TDisk interface. RealDisk hands out one object without
 * state whose methods forward to the free functions; Create, OpenAppend and OpenUpdate wrap an
 * open TFileStream in a writer that the caller then owns. The disk keeps no record of its writers,
 * so a file stays open as long as its writer lives. Failures pass through as the util layer
 * reports them, by exception, bool or error code.
 */
#include "util/Disk.h"

#include "util/FileCompare.h"
#include "util/FileHousekeeping.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/UniqueDirectory.h"

namespace {

class TRealWriter final : public TDiskWriter {
public:
  // The stream is taken by value and moved in, so ownership passes from the opening call to the
  // writer.
  explicit TRealWriter(TFileStream stream) : stream_(std::move(stream)) {}
  void WriteExactly(const char* buffer, std::size_t count) override {
    stream_.WriteExactly(buffer, count);
  }
  // The leading :: picks the free function. Without it the name would find this one-argument
  // member, which hides the other, and the call would not compile.
  void AppendFileTo(const std::string& source) override { ::AppendFileTo(stream_, source); }
  std::string AppendTextFileTo(const std::string& source) override {
    return ::AppendTextFileTo(stream_, source);
  }
  void Sync() override { stream_.Sync(); }
  std::int64_t Size() override { return stream_.Size(); }
  void WriteAt(std::int64_t offset, const char* buffer, std::size_t count) override {
    stream_.WriteAt(offset, buffer, count);
  }

private:
  TFileStream stream_;
};

// Each call is the util function of its name, and nothing more: the same
// system calls, and the same notes of changes (FileChanges.h).
class TRealDisk final : public TDisk {
public:
  // Here the :: matters more: without it the call would compile and run this same method again
  // without end.
  bool FileExists(const std::string& name) override { return ::FileExists(name); }
  bool IsNameTooLong(const std::string& name) override { return ::IsNameTooLong(name); }
  bool IsHeldOpenByOthers(const std::string& name) override { return ::IsHeldOpenByOthers(name); }
  bool IsNativeProgram(const std::string& name) override { return ::IsNativeProgram(name); }
  bool SameExistingFile(const std::string& a, const std::string& b) override {
    return ::SameExistingFile(a, b);
  }

  TFileLook LookAtFile(const std::string& name) override { return ::LookAtFile(name); }
  TFileFacts FileFactsOf(const std::string& name) override { return ::FileFactsOf(name); }
  bool HashFileContent(const std::string& name, TContentHash& hash,
                       std::uint64_t& bytesRead) override {
    return ::HashFileContent(name, hash, bytesRead);
  }
  std::int64_t FileClockNow(const std::string& stampFile) override {
    return ::FileClockNow(stampFile);
  }
  bool FilesEqual(const std::string& first, const std::string& second) override {
    return ::FilesEqual(first, second);
  }

  bool DeleteFileIfExists(const std::string& name) override { return ::DeleteFileIfExists(name); }
  bool KeepFileAs(const std::string& source, const std::string& dest) override {
    return ::KeepFileAs(source, dest);
  }
  int CopyFileInto(const std::string& source, const std::string& dest) override {
    return ::CopyFileInto(source, dest);
  }
  int MoveFileReplacing(const std::string& source, const std::string& dest) override {
    return ::MoveFileReplacing(source, dest);
  }
  int RenameDurably(const std::string& source, const std::string& dest) override {
    return ::RenameDurably(source, dest);
  }

  void SaveTextToFile(const std::string& text, const std::string& fileName) override {
    ::SaveTextToFile(text, fileName);
  }
  std::string LoadTextFromFile(const std::string& fileName) override {
    return ::LoadTextFromFile(fileName);
  }
  void ReadFileBytes(const std::string& fileName,
                     const std::function<void(std::string_view)>& use) override {
    // The bytes belong to this local, so the view is good only until use returns; a callback that
    // needs the text later must copy it.
    const TFileBytes file(fileName);
    use(file.Text());
  }
  void ReadInBlocks(const std::string& fileName,
                    const std::function<void(const char*, std::size_t)>& use) override {
    TFileStream in = TFileStream::OpenRead(fileName);
    char buffer[4096];
    // A count of 0 ends the loop, so an empty file never calls use. With full reads, 10000 bytes
    // arrive as 4096, 4096 and 1808. Each read overwrites the buffer, so use must not keep the
    // pointer.
    for (std::size_t n; (n = in.ReadSome(buffer, sizeof buffer)) > 0;)
      use(buffer, n);
  }
  bool TryCreate(const std::string& name, int& error) override {
    return TFileStream::TryCreate(name, error).has_value();
  }
  std::unique_ptr<TDiskWriter> Create(const std::string& name) override {
    // The file is opened first: when that raises, no writer is made.
    return std::make_unique<TRealWriter>(TFileStream::Create(name));
  }
  std::unique_ptr<TDiskWriter> OpenAppend(const std::string& name) override {
    return std::make_unique<TRealWriter>(TFileStream::OpenAppend(name));
  }
  std::unique_ptr<TDiskWriter> OpenUpdate(const std::string& name) override {
    return std::make_unique<TRealWriter>(TFileStream::OpenUpdate(name));
  }

  std::string CreateUniqueDirectory(const std::string& prefix) override {
    return ::CreateUniqueDirectory(prefix);
  }
  bool RemoveDirectoryTree(const std::string& dir) override { return ::RemoveDirectoryTree(dir); }
};

} // namespace

TDisk& RealDisk() {
  // Built once, on the first call, even when threads race for it, so it is ready for callers that
  // run during static initialisation too.
  static TRealDisk disk;
  return disk;
}
