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

// Called after each change, never before it: a look taken between a note
// and the change it stands for would be taken for fresh.
void NoteFileChange();
// A change of the content or times of one existing regular file (by its
// volume and index) and of nothing else: no name was made, removed or
// renamed, so a look at any other file stays true.
void NoteFileWritten(std::uint64_t volume, std::uint64_t index);
void NoteChildStarted();
void NoteChildEnded();

// Whether every change noted after the count stood at since (and up to
// now) was a NoteFileWritten, of the files then told to written one by one;
// false when anything else changed, or when too many changes came since to
// tell.
bool OnlyFilesWrittenSince(std::uint64_t since,
                           const std::function<void(std::uint64_t, std::uint64_t)>& written);

// Notes a change when the scope it guards is left, also by an exception: for
// a step that may have changed a file even when it fails half way.
class TFileChangeNote {
public:
  TFileChangeNote() = default;
  TFileChangeNote(const TFileChangeNote&) = delete;
  TFileChangeNote& operator=(const TFileChangeNote&) = delete;
  ~TFileChangeNote() { NoteFileChange(); }
};
