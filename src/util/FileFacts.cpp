// The platform-independent part of the file facts: content digests through
// the file streams, and the file clock through a stamp file.
#include "util/FileFacts.h"

#include <algorithm>
#include <memory>

#include "util/Errors.h"
#include "util/FileHousekeeping.h"
#include "util/FileStream.h"
#include "util/Text.h"
#include "util/file_blocks.h"

// xxHash built into this unit alone (its inline mode), so that every
// platform, the cross-built one included, gets the same code without a
// library to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

TContentHash FromXxh(XXH128_hash_t value) {
  return {value.high64, value.low64};
}

} // namespace

bool HashFileContent(const std::string& name, TContentHash& hash, std::uint64_t& bytesRead) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr)
    return false;
  bool ok = false;
  try {
    TFileStream in = TFileStream::OpenRead(name);
    XXH3_128bits_reset(state);
    // At least a small block: a file whose size is told as 0 may still
    // have bytes (/proc), which the caller must see.
    const std::int64_t blockFor = std::max<std::int64_t>(in.Size(), 4096);
    std::unique_ptr<char[]> buffer = NewBlock(blockFor);
    const std::size_t blockSize = NextBlock(blockFor);
    bytesRead = 0;
    for (;;) {
      const std::size_t n = in.ReadSome(buffer.get(), blockSize);
      if (n == 0)
        break;
      XXH3_128bits_update(state, buffer.get(), n);
      bytesRead += n;
    }
    hash = FromXxh(XXH3_128bits_digest(state));
    ok = true;
  } catch (const Exception&) {
    ok = false;
  }
  XXH3_freeState(state);
  return ok;
}

TContentHash HashText(std::string_view text) {
  return FromXxh(XXH3_128bits(text.data(), text.size()));
}

std::string ContentHashHex(const TContentHash& hash) {
  return Hex16(hash.High) + Hex16(hash.Low);
}

bool ReadContentHashHex(std::string_view digits, TContentHash& hash) {
  return digits.size() == 32 && ReadHex16(digits.substr(0, 16), hash.High) &&
         ReadHex16(digits.substr(16), hash.Low);
}

bool SameLookedAtFile(const TFileLook& a, const TFileLook& b) {
  return a.HasIdentity && b.HasIdentity && a.Volume == b.Volume && a.Index == b.Index;
}

std::int64_t FileClockNow(const std::string& stampFile) {
  try {
    TFileStream::Create(stampFile);
  } catch (const Exception&) {
    return 0;
  }
  const TFileFacts facts = FileFactsOf(stampFile);
  DeleteFileIfExists(stampFile);
  if (facts.Kind != TFileKind::Regular)
    return 0;
  return std::max(facts.ModifiedNs, facts.ChangedNs);
}
