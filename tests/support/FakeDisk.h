// A disk in memory for in-process tests of the build: files with their
// content, identity (one number per file, shared by its hard links), size
// and times on a clock the test moves, under the directories it knows. Every
// change is noted in FileChanges as the real disk notes it, so that the
// run's remembered looks (FileLooks) stay as honest as on a real disk.
// Names are taken as full paths against the current directory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/Disk.h"

namespace unit {

class FakeDisk final : public TDisk {
public:
  // dir: a directory that exists (the project directory); more can be added.
  explicit FakeDisk(const std::string& dir);

  // What a test does to the files, as a user or an editor would.
  // Writes the file in place (a new file when it is missing): its identity
  // stays, its times move to now.
  void Write(const std::string& name, const std::string& content);
  // Puts a new file with the content in the name's place: a new identity.
  void Replace(const std::string& name, const std::string& content);
  void Remove(const std::string& name);
  void AddDirectory(const std::string& dir);
  // A FIFO (or a device) under the name.
  void MakeSpecial(const std::string& name);
  std::optional<std::string> Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Both names are one file (hard links).
  bool SameFile(const std::string& a, const std::string& b) const;
  // Every file's name, sorted.
  std::vector<std::string> Names() const;
  // Puts the modification time of a file back (as touch does); its change
  // time moves to now, as the system moves it.
  void SetModified(const std::string& name, std::int64_t modifiedNs);

  // The clock: every change moves it by a microsecond; Advance moves it on.
  std::int64_t Now() const { return now_; }
  void Advance(std::int64_t ns) { now_ += ns; }

  // Everything on the disk, for a run killed at this moment: what it had
  // written is there, nothing after it.
  struct Snapshot {
    std::map<std::string, std::shared_ptr<struct FakeFile>> Files;
    std::set<std::string> Dirs;
  };
  Snapshot Take() const;
  void Restore(const Snapshot& snapshot);

  // TDisk.
  bool FileExists(const std::string& name) override;
  bool IsNameTooLong(const std::string& name) override;
  bool IsHeldOpenByOthers(const std::string& name) override;
  bool IsNativeProgram(const std::string& name) override;
  bool SameExistingFile(const std::string& a, const std::string& b) override;
  TFileLook LookAtFile(const std::string& name) override;
  TFileFacts FileFactsOf(const std::string& name) override;
  bool HashFileContent(const std::string& name, TContentHash& hash,
                       std::uint64_t& bytesRead) override;
  std::int64_t FileClockNow(const std::string& stampFile) override;
  bool FilesEqual(const std::string& first, const std::string& second) override;
  bool DeleteFileIfExists(const std::string& name) override;
  bool KeepFileAs(const std::string& source, const std::string& dest) override;
  int CopyFileInto(const std::string& source, const std::string& dest) override;
  int MoveFileReplacing(const std::string& source, const std::string& dest) override;
  int RenameDurably(const std::string& source, const std::string& dest) override;
  void SaveTextToFile(const std::string& text, const std::string& fileName) override;
  std::string LoadTextFromFile(const std::string& fileName) override;
  void ReadFileBytes(const std::string& fileName,
                     const std::function<void(std::string_view)>& use) override;
  void ReadInBlocks(const std::string& fileName,
                    const std::function<void(const char*, std::size_t)>& use) override;
  bool TryCreate(const std::string& name, int& error) override;
  std::unique_ptr<TDiskWriter> Create(const std::string& name) override;
  std::unique_ptr<TDiskWriter> OpenAppend(const std::string& name) override;
  std::unique_ptr<TDiskWriter> OpenUpdate(const std::string& name) override;
  std::string CreateUniqueDirectory(const std::string& prefix) override;
  bool RemoveDirectoryTree(const std::string& dir) override;

  // For the writers: appends to the file and notes the write.
  void AppendTo(const std::shared_ptr<FakeFile>& file, const std::string& text);
  // Writes text into file from offset on, as a write at an offset does.
  void WriteAt(const std::shared_ptr<FakeFile>& file, std::size_t offset, const std::string& text);

private:
  std::string Key(const std::string& name) const;
  std::shared_ptr<FakeFile> Find(const std::string& name) const;
  bool ParentExists(const std::string& key) const;
  std::int64_t Tick() { return now_ += 1000; }
  // Creates or empties a regular file for writing; 0 or an errno value.
  int Open(const std::string& name, bool truncate, std::shared_ptr<FakeFile>& file);
  void Link(const std::string& key, const std::shared_ptr<FakeFile>& file);
  void Unlink(const std::string& key);

  std::map<std::string, std::shared_ptr<FakeFile>> files_;
  std::set<std::string> dirs_;
  std::int64_t now_ = 1'700'000'000'123'456'000;
  std::uint64_t nextIndex_ = 1;
  int nextDir_ = 0;
};

struct FakeFile {
  std::string Content;
  bool Special = false;
  std::uint64_t Index = 0;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  int Links = 0;
};

} // namespace unit
