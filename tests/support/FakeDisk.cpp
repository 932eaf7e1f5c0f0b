/*
 * Keeps files in memory as shared FakeFile objects under full path names, so that hard links, open
 * writers and replaced files follow a file's identity, not its name. Names pass through Key before
 * they reach the maps, and Link and Unlink keep each file's count of names. Opening for writing
 * goes through Open, which picks the error number, and the data then through AppendTo or WriteAt.
 * FileChanges hears of writes in place by NoteFileWritten and of names that come or go by
 * NoteFileChange, so a new way of changing files must do the same.
 */
#include "FakeDisk.h"

#include <cerrno>

#include "util/Errors.h"
#include "util/FileChanges.h"
#include "util/Paths.h"

namespace unit {

namespace {

// FileFactsOf reports this volume and NoteFileWritten is given it too, so that a look and a noted
// write name a file by the same volume and index.
constexpr std::uint64_t kVolume = 7;

// Holds the file itself, not its name: when the name is replaced or removed meanwhile, writes
// still go to the old file. The disk is held by reference and must outlive the writer.
class FakeWriter final : public TDiskWriter {
public:
  FakeWriter(FakeDisk& disk, std::shared_ptr<FakeFile> file)
      : disk_(disk), file_(std::move(file)) {}
  void WriteExactly(const char* buffer, std::size_t count) override {
    disk_.AppendTo(file_, std::string(buffer, count));
  }
  void AppendFileTo(const std::string& source) override {
    disk_.AppendTo(file_, disk_.LoadTextFromFile(source));
  }
  // Returns the line break that the appended text lacks at its end, in the style of its last one:
  // "a\r\nb" gives CR LF, "a\nb" and "ab" give LF, and a text that is empty or ends in LF gives
  // nothing.
  std::string AppendTextFileTo(const std::string& source) override {
    const std::string text = disk_.LoadTextFromFile(source);
    disk_.AppendTo(file_, text);
    if (text.empty() || text.back() == '\n')
      return "";
    const std::size_t lastBreak = text.rfind('\n');
    // The test for lastBreak > 0 keeps the index inside the text when the last break is its first
    // character.
    return lastBreak != std::string::npos && lastBreak > 0 && text[lastBreak - 1] == '\r' ? "\r\n"
                                                                                          : "\n";
  }
  void Sync() override {}
  std::int64_t Size() override { return static_cast<std::int64_t>(file_->Content.size()); }
  void WriteAt(std::int64_t offset, const char* buffer, std::size_t count) override {
    disk_.WriteAt(file_, static_cast<std::size_t>(offset), std::string(buffer, count));
  }

private:
  FakeDisk& disk_;
  std::shared_ptr<FakeFile> file_;
};

// The directory part of a full path, without its closing delimiter (but
// for a root such as "/" or "C:\").
std::string ParentOf(const std::string& key) {
  const std::size_t slash = key.find_last_of("/\\");
  if (slash == std::string::npos)
    return key;
  // A root keeps its delimiter: "/a/b" gives "/a", but "/a" gives "/" and "C:\x" gives "C:\". A
  // root is thus its own parent.
  const bool root = slash == 0 || (slash == 2 && key[1] == ':');
  return key.substr(0, root ? slash + 1 : slash);
}

} // namespace

FakeDisk::FakeDisk(const std::string& dir) {
  AddDirectory(dir);
}

std::string FakeDisk::Key(const std::string& name) const {
  std::string key = ExpandFileName(name);
  // Closing delimiters go, so that "/p/" and "/p" are one key. The comparison with ParentOf stops
  // the loop at a root such as "C:\", which must keep its delimiter.
  while (key.size() > 1 && (key.back() == '/' || key.back() == '\\') && ParentOf(key) != key)
    key.pop_back();
  return key;
}

std::shared_ptr<FakeFile> FakeDisk::Find(const std::string& name) const {
  const auto found = files_.find(Key(name));
  return found == files_.end() ? nullptr : found->second;
}

bool FakeDisk::ParentExists(const std::string& key) const {
  return dirs_.contains(ParentOf(key));
}

// Whatever file the key held loses that name first, so its count stays right. Only the change time
// moves, since a new name does not alter the content; callers set the modification time of a new
// file and note the change themselves.
void FakeDisk::Link(const std::string& key, const std::shared_ptr<FakeFile>& file) {
  Unlink(key);
  files_[key] = file;
  ++file->Links;
  file->ChangedNs = Tick();
}

// Drops one name only; the file lives on while another name or a writer holds it.
void FakeDisk::Unlink(const std::string& key) {
  const auto found = files_.find(key);
  if (found == files_.end())
    return;
  --found->second->Links;
  found->second->ChangedNs = Tick();
  files_.erase(found);
}

void FakeDisk::Write(const std::string& name, const std::string& content) {
  std::shared_ptr<FakeFile> file = Find(name);
  if (!file) {
    Replace(name, content);
    return;
  }
  file->Content = content;
  file->ModifiedNs = file->ChangedNs = Tick();
  NoteFileWritten(kVolume, file->Index);
}

// Unlike Open, this does not ask for the parent directory, so a test can place a file where the
// TDisk methods would refuse one. Other hard links of the old file keep its content.
void FakeDisk::Replace(const std::string& name, const std::string& content) {
  auto file = std::make_shared<FakeFile>();
  file->Content = content;
  // Numbers start at 1, which leaves 0 to mean "no identity" in LookAtFile.
  file->Index = nextIndex_++;
  Link(Key(name), file);
  file->ModifiedNs = file->ChangedNs;
  NoteFileChange();
}

void FakeDisk::Remove(const std::string& name) {
  Unlink(Key(name));
  NoteFileChange();
}

void FakeDisk::AddDirectory(const std::string& dir) {
  dirs_.insert(Key(dir));
  NoteNewDirectory();
}

void FakeDisk::MakeSpecial(const std::string& name) {
  Replace(name, "");
  Find(name)->Special = true;
}

std::optional<std::string> FakeDisk::Read(const std::string& name) const {
  const std::shared_ptr<FakeFile> file = Find(name);
  if (!file)
    return std::nullopt;
  return file->Content;
}

bool FakeDisk::Exists(const std::string& name) const {
  return Find(name) != nullptr;
}

// Compares the objects, not their content; two missing names are not the same file.
bool FakeDisk::SameFile(const std::string& a, const std::string& b) const {
  const std::shared_ptr<FakeFile> first = Find(a);
  return first && first == Find(b);
}

std::vector<std::string> FakeDisk::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_)
    names.push_back(name);
  return names;
}

// The file must exist, as the result of Find is used unchecked.
void FakeDisk::SetModified(const std::string& name, std::int64_t modifiedNs) {
  const std::shared_ptr<FakeFile> file = Find(name);
  file->ModifiedNs = modifiedNs;
  file->ChangedNs = Tick();
  NoteFileWritten(kVolume, file->Index);
}

FakeDisk::Snapshot FakeDisk::Take() const {
  Snapshot snapshot;
  snapshot.Dirs = dirs_;
  // One copy per file, not per name: when "a" and "b" are hard links, the second one met finds the
  // copy made for the first, and they stay linked in the snapshot.
  std::map<const FakeFile*, std::shared_ptr<FakeFile>> copies;
  for (const auto& [name, file] : files_) {
    std::shared_ptr<FakeFile>& copy = copies[file.get()];
    if (!copy)
      copy = std::make_shared<FakeFile>(*file);
    snapshot.Files[name] = copy;
  }
  return snapshot;
}

// Copies again, so that one snapshot can be restored more than once. The clock and the counters
// are not turned back, so no identity is given out twice. A writer opened earlier still holds its
// old file and cannot reach the restored ones.
void FakeDisk::Restore(const Snapshot& snapshot) {
  files_.clear();
  std::map<const FakeFile*, std::shared_ptr<FakeFile>> copies;
  for (const auto& [name, file] : snapshot.Files) {
    std::shared_ptr<FakeFile>& copy = copies[file.get()];
    if (!copy)
      copy = std::make_shared<FakeFile>(*file);
    files_[name] = copy;
  }
  dirs_ = snapshot.Dirs;
  NoteFileChange();
}

void FakeDisk::AppendTo(const std::shared_ptr<FakeFile>& file, const std::string& text) {
  file->Content += text;
  file->ModifiedNs = file->ChangedNs = Tick();
  NoteFileWritten(kVolume, file->Index);
}

void FakeDisk::WriteAt(const std::shared_ptr<FakeFile>& file, std::size_t offset,
                       const std::string& text) {
  // A write past the end fills the gap with zero bytes: two bytes at offset 5 of a 3-byte file
  // make it 7 long, with bytes 3 and 4 zero. Inside the file, the bytes around the written range
  // stay.
  if (file->Content.size() < offset + text.size())
    file->Content.resize(offset + text.size());
  file->Content.replace(offset, text.size(), text);
  file->ModifiedNs = file->ChangedNs = Tick();
  NoteFileWritten(kVolume, file->Index);
}

bool FakeDisk::FileExists(const std::string& name) {
  const std::shared_ptr<FakeFile> file = Find(name);
  return file && !file->Special;
}

bool FakeDisk::IsNameTooLong(const std::string&) {
  return false;
}

bool FakeDisk::IsHeldOpenByOthers(const std::string&) {
  return false;
}

bool FakeDisk::IsNativeProgram(const std::string&) {
  return false;
}

bool FakeDisk::SameExistingFile(const std::string& a, const std::string& b) {
  return SameFile(a, b);
}

TFileFacts FakeDisk::FileFactsOf(const std::string& name) {
  TFileFacts facts;
  const std::string key = Key(name);
  // A directory gets only a kind and a volume; its Index is not set from any file.
  if (dirs_.contains(key)) {
    facts.Kind = TFileKind::Directory;
    facts.Volume = kVolume;
    return facts;
  }
  const std::shared_ptr<FakeFile> file = Find(key);
  if (!file)
    return facts;
  facts.Kind = file->Special ? TFileKind::Other : TFileKind::Regular;
  facts.Size = file->Content.size();
  facts.ModifiedNs = file->ModifiedNs;
  facts.ChangedNs = file->ChangedNs;
  facts.Volume = kVolume;
  facts.Index = file->Index;
  return facts;
}

TFileLook FakeDisk::LookAtFile(const std::string& name) {
  TFileLook look;
  look.Facts = FileFactsOf(name);
  // A FIFO is both Special and NonRegular, a directory only NonRegular; neither counts as
  // existing, in line with FileExists.
  look.Exists = look.Facts.Kind == TFileKind::Regular;
  look.Special = look.Facts.Kind == TFileKind::Other;
  look.NonRegular = look.Facts.Kind == TFileKind::Other || look.Facts.Kind == TFileKind::Directory;
  look.HasIdentity = look.Facts.Kind != TFileKind::Missing && look.Facts.Index != 0;
  look.Volume = look.Facts.Volume;
  look.Index = look.Facts.Index;
  return look;
}

// On false, hash and bytesRead are left as they were.
bool FakeDisk::HashFileContent(const std::string& name, TContentHash& hash,
                               std::uint64_t& bytesRead) {
  const std::shared_ptr<FakeFile> file = Find(name);
  if (!file || file->Special)
    return false;
  hash = HashText(file->Content);
  bytesRead = file->Content.size();
  return true;
}

// Returns 0 when the directory of stampFile is unknown. Otherwise the clock moves on by 1000 ns,
// so asking the time is itself a step of the clock.
std::int64_t FakeDisk::FileClockNow(const std::string& stampFile) {
  if (!ParentExists(Key(stampFile)))
    return 0;
  // Made and deleted again, as the real clock is read.
  NoteFileChange();
  return Tick();
}

// A missing or special file equals nothing, not even another missing one.
bool FakeDisk::FilesEqual(const std::string& first, const std::string& second) {
  const std::shared_ptr<FakeFile> a = Find(first);
  const std::shared_ptr<FakeFile> b = Find(second);
  return a && b && !a->Special && !b->Special && a->Content == b->Content;
}

bool FakeDisk::DeleteFileIfExists(const std::string& name) {
  const std::string key = Key(name);
  if (!files_.contains(key))
    return false;
  Unlink(key);
  NoteFileChange();
  return true;
}

bool FakeDisk::KeepFileAs(const std::string& source, const std::string& dest) {
  const std::shared_ptr<FakeFile> file = Find(source);
  if (!file || file->Special)
    return false;
  if (!ParentExists(Key(dest)))
    return false;
  // A file with one name gets dest as its second, so a later write in place shows under both. Once
  // it has two names, the next call finds Links at 2 and makes a separate copy with its own
  // identity.
  if (file->Links == 1) {
    Link(Key(dest), file);
    NoteFileChange();
    return true;
  }
  Replace(dest, file->Content);
  return true;
}

// Trouble with the source throws, trouble with dest comes back as an errno value. Dest is
// rewritten in place, so it keeps its identity and its other hard links see the new content.
int FakeDisk::CopyFileInto(const std::string& source, const std::string& dest) {
  const std::shared_ptr<FakeFile> from = Find(source);
  if (!from || from->Special)
    throw EFOpenError(SystemErrorReport(ENOENT, ExpandFileName(source)));
  std::shared_ptr<FakeFile> to;
  if (const int error = Open(dest, true, to); error != 0)
    return error;
  AppendTo(to, from->Content);
  return 0;
}

int FakeDisk::MoveFileReplacing(const std::string& source, const std::string& dest) {
  const std::string from = Key(source);
  const std::string to = Key(dest);
  const auto found = files_.find(from);
  if (found == files_.end())
    return ENOENT;
  if (!ParentExists(to))
    return ENOENT;
  const std::shared_ptr<FakeFile> file = found->second;
  // The file object itself moves, so identity and modification time come along and only the change
  // time is new. The count goes up by one here and down again with Unlink.
  Link(to, file);
  Unlink(from);
  NoteFileChange();
  return 0;
}

// Memory has nothing to flush, so a durable rename is a plain move.
int FakeDisk::RenameDurably(const std::string& source, const std::string& dest) {
  return MoveFileReplacing(source, dest);
}

void FakeDisk::SaveTextToFile(const std::string& text, const std::string& fileName) {
  Create(fileName)->WriteExactly(text.data(), text.size());
}

// Directories are not in files_, so they fail with ENOENT like a missing or special file.
std::string FakeDisk::LoadTextFromFile(const std::string& fileName) {
  const std::shared_ptr<FakeFile> file = Find(fileName);
  if (!file || file->Special)
    throw EFOpenError(SystemErrorReport(ENOENT, ExpandFileName(fileName)));
  return file->Content;
}

void FakeDisk::ReadFileBytes(const std::string& fileName,
                             const std::function<void(std::string_view)>& use) {
  const std::string text = LoadTextFromFile(fileName);
  use(text);
}

void FakeDisk::ReadInBlocks(const std::string& fileName,
                            const std::function<void(const char*, std::size_t)>& use) {
  const std::string text = LoadTextFromFile(fileName);
  // Blocks of 4096 bytes, the last one shorter: 5000 bytes come as 4096 and 904. For an empty file
  // use is not called.
  for (std::size_t at = 0; at < text.size(); at += 4096)
    use(text.data() + at, std::min<std::size_t>(4096, text.size() - at));
}

// Directories are refused first, then special files, then a missing parent. An existing file is
// emptied in place, so writers and hard links share the result.
int FakeDisk::Open(const std::string& name, bool truncate, std::shared_ptr<FakeFile>& file) {
  const std::string key = Key(name);
  if (dirs_.contains(key))
    return EISDIR;
  file = Find(key);
  if (file && file->Special)
    return ENXIO;
  if (!file && !ParentExists(key))
    return ENOENT;
  if (!file) {
    file = std::make_shared<FakeFile>();
    file->Index = nextIndex_++;
    Link(key, file);
    file->ModifiedNs = file->ChangedNs;
    NoteFileChange();
    return 0;
  }
  if (truncate) {
    file->Content.clear();
    file->ModifiedNs = file->ChangedNs = Tick();
  }
  // Noted even when nothing was truncated, since the caller has opened the file to write to it.
  NoteFileWritten(kVolume, file->Index);
  return 0;
}

// Success leaves an empty file under the name: one that was there loses its content, a missing one
// is made.
bool FakeDisk::TryCreate(const std::string& name, int& error) {
  std::shared_ptr<FakeFile> file;
  error = Open(name, true, file);
  return error == 0;
}

std::unique_ptr<TDiskWriter> FakeDisk::Create(const std::string& name) {
  std::shared_ptr<FakeFile> file;
  if (const int error = Open(name, true, file); error != 0)
    throw EFCreateError(SystemErrorReport(error, ExpandFileName(name)));
  return std::make_unique<FakeWriter>(*this, file);
}

std::unique_ptr<TDiskWriter> FakeDisk::OpenAppend(const std::string& name) {
  std::shared_ptr<FakeFile> file;
  if (const int error = Open(name, false, file); error != 0)
    throw EFOpenError(SystemErrorReport(error, ExpandFileName(name)));
  return std::make_unique<FakeWriter>(*this, file);
}

// Opening for update and for appending are alike here, as neither empties the file: WriteAt brings
// its own offset, and the other writes go to the end.
std::unique_ptr<TDiskWriter> FakeDisk::OpenUpdate(const std::string& name) {
  return OpenAppend(name);
}

// The counter only goes up, so a prefix gives "fake0", then "fake1", and a removed directory's
// name does not come back.
std::string FakeDisk::CreateUniqueDirectory(const std::string& prefix) {
  const std::string dir = Key(prefix + "fake" + std::to_string(nextDir_++));
  dirs_.insert(dir);
  NoteNewDirectory();
  return dir;
}

// Returns true even when there was nothing to remove.
bool FakeDisk::RemoveDirectoryTree(const std::string& dir) {
  const std::string key = Key(dir);
  for (auto it = files_.begin(); it != files_.end();) {
    // The delimiter after the key keeps neighbours out: removing "/p/a" must not touch "/p/ab".
    // The count is lowered by hand because erasing bypasses Unlink, and KeepFileAs relies on it
    // for files that also have a name outside the tree.
    if (it->first.starts_with(key + PathDelimiter)) {
      --it->second->Links;
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(
      dirs_, [&](const std::string& d) { return d == key || d.starts_with(key + PathDelimiter); });
  NoteFileChange();
  return true;
}

} // namespace unit
