// The offending line of a document that failed to parse, as the program's
// text: pure byte logic over the document as stored, so that a parse error
// can show the start of the line whatever the document's encoding. Knows
// nothing of the parser; the parser tells which encoding it settled on.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

// Unicode scalar value of every byte of a single-byte encoding; -1 for a
// byte that has none.
using TByteMap = std::array<int, 256>;

// How the bytes of a document are read.
struct TSourceEncoding {
  enum class TForm { Utf8, Utf16LE, Utf16BE, ByteMap } Form = TForm::Utf8;
  TByteMap Map{};
};

// The encoding a conforming parser reads the document in: UTF-16 from its
// first two bytes (a byte order mark, or the zero byte of a '<'), else the
// declared single-byte code page (declaredMap, as the parser mapped it), else
// ISO-8859-1 when declared so, else UTF-8.
TSourceEncoding DocumentEncoding(const std::string& bytes, const std::string& declared,
                                 const std::optional<TByteMap>& declaredMap);

// The first count characters, in UTF-8, of the line that holds the byte at
// offset (an offset past the end counts as the end). Lines end at a carriage
// return or a line feed, as the parser counts them; a byte order mark is no
// part of the first line; malformed input reads as U+FFFD, one code unit at a
// time.
std::string LineExcerpt(const std::string& bytes, std::size_t offset,
                        const TSourceEncoding& encoding, std::size_t count);
