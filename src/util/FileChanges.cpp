#include "util/FileChanges.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

// The last changes, each in the slot of its number: enough to tell what a
// few changes between two looks did; anything older counts as a change of
// everything.
struct TNumbered {
  std::uint64_t Number = 0;
  TFileChange Change;
};
constexpr std::size_t kKept = 64;

// A child's end may be noted on another thread than the one that looks.
std::mutex guard;
std::array<TNumbered, kKept> kept;
std::atomic<std::uint64_t> changes{0};
std::atomic<int> running{0};

void Note(const TFileChange& change) {
  const std::lock_guard<std::mutex> lock(guard);
  const std::uint64_t number = changes.load() + 1;
  kept[number % kKept] = {number, change};
  changes.store(number);
}

} // namespace

std::uint64_t FileChangeCount() {
  return changes.load();
}

bool ChildrenRunning() {
  return running.load() > 0;
}

void NoteFileChange() {
  Note({TFileChangeKind::Any});
}

void NoteFileWritten(std::uint64_t volume, std::uint64_t index) {
  Note({TFileChangeKind::OneFileWritten, volume, index});
}

void NoteNewDirectory() {
  Note({TFileChangeKind::NewDirectory});
}

void NoteChildStarted() {
  ++running;
  NoteFileChange();
}

void NoteChildEnded() {
  --running;
  NoteFileChange();
}

bool KnownChangesSince(std::uint64_t since, const std::function<void(const TFileChange&)>& each) {
  const std::lock_guard<std::mutex> lock(guard);
  const std::uint64_t now = changes.load();
  if (now < since || now - since > kKept)
    return false;
  for (std::uint64_t number = since + 1; number <= now; ++number) {
    const TNumbered& numbered = kept[number % kKept];
    if (numbered.Number != number || numbered.Change.Kind == TFileChangeKind::Any)
      return false;
  }
  for (std::uint64_t number = since + 1; number <= now; ++number)
    each(kept[number % kKept].Change);
  return true;
}
