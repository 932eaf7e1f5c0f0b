/*
 * Decides whether text and table names fit the registry, and repairs text that only informs. Both
 * text functions rest on one decoder that measures the character at a position and gives 0 for a
 * bad one: the check then refuses the whole text, while the repair substitutes that byte and goes
 * on. Nothing here keeps state, so calls need no order.
 */
#include "config/RegistrySettings.h"

#include <array>
#include <cstdint>

namespace {

// The length of the UTF-8 sequence that starts with lead, 0 when lead
// cannot start one.
int Utf8Length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

// The length of the valid UTF-8 character at text[i], 0 when none starts
// there.
std::size_t ValidCharAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const int length = Utf8Length(lead);
  if (length == 0 || i + static_cast<std::size_t>(length) > text.size())
    return 0;
  // Keeps the payload bits of the lead: for C3 A9, 0xC3 & 0x1F is 3, and the loop makes it (3 <<
  // 6) | 0x29 = 0xE9.
  std::uint32_t code = length == 1 ? lead : lead & (0xFFu >> (length + 1));
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    if ((next & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms and the surrogates are not UTF-8.
  static constexpr std::array<std::uint32_t, 5> least = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[static_cast<std::size_t>(length)] || (code >= 0xD800 && code <= 0xDFFF) ||
      code > 0x10FFFF)
    return 0;
  return static_cast<std::size_t>(length);
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = ValidCharAt(text, i);
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

} // namespace

std::string RegistryTextProblem(std::string_view text, std::size_t maxBytes) {
  // Without the cast, bytes from 0x80 up would count as control characters where char is signed.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "it holds a control character";
  if (!ValidUtf8(text))
    return "it is not valid UTF-8";
  if (text.size() > maxBytes)
    return "it is longer than " + std::to_string(maxBytes) + " bytes";
  return {};
}

bool IsRegistryTableName(std::string_view name) {
  // 26 bytes plus the 5 of "_lock" make 31.
  if (name.empty() || name.size() > 26)
    return false;
  if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}


std::string RegistryInformativeText(std::string_view text, std::size_t maxBytes) {
  std::string fit;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = ValidCharAt(text, i);
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = length == 1 && (byte < 0x20 || byte == 0x7F);
    if (length == 0 || control) {
      // Steps over one byte only, so a valid character right after a stray lead byte survives.
      length = 1;
      if (fit.size() + 1 > maxBytes)
        break;
      fit += '?';
    } else {
      // Stops rather than skips, so the result never resumes with a shorter character further on.
      if (fit.size() + length > maxBytes)
        break;
      fit.append(text.substr(i, length));
    }
    i += length;
  }
  return fit;
}
