// What this process may have changed on disk, counted, so that a look at a
// file taken earlier can be told from one that may be out of date. Every file
// the process creates, writes, deletes or renames through util moves the
// count, and so does every child it starts or sees end; while a child runs,
// any file may change at any moment. Changes made by other programs are not
// seen here: a look is only ever as fresh as the moment it was taken.
#pragma once

#include <cstdint>
#include <functional>

// The count of changes noted so far.
std::uint64_t FileChangeCount();
// True while a child that was started has not been seen to end.
bool ChildrenRunning();

// What one change may have changed.
enum class TFileChangeKind {
  // Anything: a name made, removed or renamed, a child's run.
  Any,
  // The content or times of one existing regular file (Volume, Index) and
  // nothing else: no name was made, removed or renamed.
  OneFileWritten,
  // A new directory under a name that was free (and nothing in it): its
  // parent directory changed, and a name that was missing may lead to it
  // now; no existing file other than a directory changed.
  NewDirectory,
};
struct TFileChange {
  TFileChangeKind Kind = TFileChangeKind::Any;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
};

// Called after each change, never before it: a look taken between a note
// and the change it stands for would be taken for fresh.
void NoteFileChange();
void NoteFileWritten(std::uint64_t volume, std::uint64_t index);
void NoteNewDirectory();
void NoteChildStarted();
void NoteChildEnded();

// Whether every change noted after the count stood at since (and up to
// now) was of a kind that leaves some files as they were, those changes then
// told to each one by one; false when one may have changed anything, or too
// many came since to tell.
bool KnownChangesSince(std::uint64_t since, const std::function<void(const TFileChange&)>& each);

// Notes a change when the scope it guards is left, also by an exception: for
// a step that may have changed a file even when it fails half way.
class TFileChangeNote {
public:
  TFileChangeNote() = default;
  TFileChangeNote(const TFileChangeNote&) = delete;
  TFileChangeNote& operator=(const TFileChangeNote&) = delete;
  ~TFileChangeNote() { NoteFileChange(); }
};
