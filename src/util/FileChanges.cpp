#include "util/FileChanges.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

// The last changes, each in the slot of its number: enough to tell what a
// few writes between two looks changed; anything older counts as a change
// of everything.
struct TChange {
  std::uint64_t Number = 0;
  bool OneFileWritten = false;
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
};
constexpr std::size_t kKept = 64;

// A child's end may be noted on another thread than the one that looks.
std::mutex guard;
std::array<TChange, kKept> kept;
std::atomic<std::uint64_t> changes{0};
std::atomic<int> running{0};

void Note(bool oneFileWritten, std::uint64_t volume, std::uint64_t index) {
  const std::lock_guard<std::mutex> lock(guard);
  const std::uint64_t number = changes.load() + 1;
  kept[number % kKept] = {number, oneFileWritten, volume, index};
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
  Note(false, 0, 0);
}

void NoteFileWritten(std::uint64_t volume, std::uint64_t index) {
  Note(true, volume, index);
}

void NoteChildStarted() {
  ++running;
  NoteFileChange();
}

void NoteChildEnded() {
  --running;
  NoteFileChange();
}

bool OnlyFilesWrittenSince(std::uint64_t since,
                           const std::function<void(std::uint64_t, std::uint64_t)>& written) {
  const std::lock_guard<std::mutex> lock(guard);
  const std::uint64_t now = changes.load();
  if (now < since || now - since > kKept)
    return false;
  for (std::uint64_t number = since + 1; number <= now; ++number) {
    const TChange& change = kept[number % kKept];
    if (change.Number != number || !change.OneFileWritten)
      return false;
  }
  for (std::uint64_t number = since + 1; number <= now; ++number)
    written(kept[number % kKept].Volume, kept[number % kKept].Index);
  return true;
}
