/*
 * Turns the text a database client printed into registry rows, column names or a lock holder, and
 * refuses it as a whole when a part does not fit. ReadRegistryAnswer splits the output into words,
 * walks them once and decodes the fields behind the wanted tag; the readers built on it then check
 * what those fields mean. An empty optional or a filled Problem stands for an unreadable answer,
 * which callers must keep apart from a readable one that holds nothing.
 */
#include "compile/RegistryOutput.h"

#include <algorithm>
#include <charconv>

namespace {

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The words are views into output and are good only while its buffer lives. "| 7861 |" yields the
// one word 7861.
std::vector<std::string_view> Words(std::string_view output) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && !IsWordByte(output[i]))
      ++i;
    const std::size_t start = i;
    while (i < output.size() && IsWordByte(output[i]))
      ++i;
    if (i > start)
      words.push_back(output.substr(start, i - start));
  }
  return words;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The text of one field: its hex decoded, the leading "x" dropped.
std::optional<std::string> DecodeField(std::string_view word) {
  if (word.size() < 2 || word.size() % 2 != 0)
    return std::nullopt;
  std::string bytes;
  bytes.reserve(word.size() / 2);
  for (std::size_t i = 0; i < word.size(); i += 2) {
    const int high = HexValue(word[i]);
    const int low = HexValue(word[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  // An empty text arrives as 78, the x alone, and so still forms a word; 7861 gives "a".
  if (bytes[0] != 'x')
    return std::nullopt;
  return bytes.substr(1);
}

// Firebird names each column of its list form; the name is no field.
constexpr std::string_view ColumnName = "KXR2F";

std::optional<std::uint64_t> ReadNumber(std::string_view text) {
  std::uint64_t value = 0;
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so from_chars cannot overflow and its result needs no check.
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9')
      return std::nullopt;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

} // namespace

std::optional<std::vector<std::vector<std::string>>>
ReadRegistryAnswer(std::string_view output, std::string_view tag, std::size_t fields, bool closed) {
  const std::vector<std::string_view> words = Words(output);
  std::vector<std::vector<std::string>> lines;
  std::optional<std::uint64_t> count;
  std::size_t i = 0;
  // The next word that is not a column name, or an empty one at the end.
  auto next = [&]() -> std::string_view {
    while (i < words.size() && words[i] == ColumnName)
      ++i;
    return i < words.size() ? words[i++] : std::string_view{};
  };
  while (i < words.size()) {
    const std::string_view word = words[i++];
    if (word == tag) {
      // Nothing may follow the end line: a line after it would not be
      // counted.
      if (count)
        return std::nullopt;
      std::vector<std::string> line;
      for (std::size_t k = 0; k < fields; ++k) {
        // At the end of the output next gives an empty word, and a tag met too early has an odd
        // length. DecodeField refuses both, so a line short of fields never borrows from the
        // following one.
        std::optional<std::string> field = DecodeField(next());
        if (!field)
          return std::nullopt;
        line.push_back(std::move(*field));
      }
      // A last field cut from 7861 to 78 would still decode, as an empty text; the closing word
      // shows that the line arrived whole.
      if (closed && next() != "KXR2Z")
        return std::nullopt;
      lines.push_back(std::move(line));
    } else if (word == "KXR2E") {
      if (count)
        return std::nullopt;
      count = ReadNumber(next());
      if (!count)
        return std::nullopt;
    } else if (word == "KXR2Z" || (word.size() == 5 && word.substr(0, 4) == "KXR2" &&
                                   word != ColumnName)) {
      // Another answer's tag, or a closing one out of place.
      return std::nullopt;
    }
  }
  // A count of 0 with no lines passes and gives an empty vector, unlike the nullopt for a missing
  // end line.
  if (!count || *count != lines.size())
    return std::nullopt;
  return lines;
}

// Firebird stores unquoted names in upper case, so ASCII letters are lowered here before
// IsRegistryColumnSet compares them exactly.
std::optional<std::vector<std::string>> ReadRegistryColumns(std::string_view output) {
  std::optional<std::vector<std::vector<std::string>>> lines =
      ReadRegistryAnswer(output, "KXR2C", 1, false);
  if (!lines)
    return std::nullopt;
  std::vector<std::string> columns;
  for (std::vector<std::string>& line : *lines) {
    std::string name = std::move(line[0]);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    columns.push_back(std::move(name));
  }
  return columns;
}

// Equal sizes plus one hit for each expected name leave no room for an extra or doubled column.
bool IsRegistryColumnSet(const std::vector<std::string>& columns) {
  if (columns.size() != RegistryColumnCount)
    return false;
  for (const char* column : RegistryColumns)
    if (std::count(columns.begin(), columns.end(), column) != 1)
      return false;
  return true;
}

namespace {

// Stops at the first row it cannot accept, with the rows before it still in the result;
// ReadRegistryRows drops those. The indexes into line follow the table's column order, with
// format_version at 0.
TRegistryRows ReadRows(std::string_view output, const std::string& project) {
  TRegistryRows result;
  std::optional<std::vector<std::vector<std::string>>> lines =
      ReadRegistryAnswer(output, "KXR2R", RegistryColumnCount, true);
  if (!lines) {
    result.Problem = "its answer could not be read";
    return result;
  }
  for (std::vector<std::string>& line : *lines) {
    TRegistryRow row;
    // The numbers are parsed together, but size and once are judged only after the version, so a
    // newer row whose size does not parse is reported as newer and not as malformed.
    const std::optional<std::uint64_t> version = ReadNumber(line[0]);
    const std::optional<std::uint64_t> size = ReadNumber(line[4]);
    const std::optional<std::uint64_t> once = ReadNumber(line[5]);
    if (!version || *version == 0) {
      result.Problem = "a row has no valid format_version";
      return result;
    }
    // A newer kxr2 may have given a column another meaning.
    if (*version > static_cast<std::uint64_t>(RegistryFormatVersion)) {
      result.Problem = "a row was written by a newer kxr2 (format_version " + line[0] + ")";
      result.Newer = true;
      return result;
    }
    row.FormatVersion = static_cast<int>(*version);
    row.Project = std::move(line[1]);
    row.Source = std::move(line[2]);
    row.Digest = std::move(line[3]);
    if (row.Project != project) {
      result.Problem = "a row of another project was answered";
      return result;
    }
    // Digests are later compared as plain text, so upper-case hex is refused here rather than
    // taken for another translation.
    if (!size || !once || *once > 1 || row.Digest.size() != 32 ||
        !std::all_of(row.Digest.begin(), row.Digest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
      result.Problem = "the row of " + row.Source + " is malformed";
      return result;
    }
    for (const TRegistryRow& earlier : result.Rows)
      if (earlier.Source == row.Source) {
        result.Problem = "source " + row.Source + " has two rows";
        return result;
      }
    row.Size = *size;
    row.RunOnce = *once == 1;
    row.ReceivedAt = std::move(line[6]);
    row.ReceivedBy = std::move(line[7]);
    row.ReceivedOn = std::move(line[8]);
    row.Kxr2Version = std::move(line[9]);
    result.Rows.push_back(std::move(row));
  }
  return result;
}

} // namespace

TRegistryRows ReadRegistryRows(std::string_view output, const std::string& project) {
  TRegistryRows result = ReadRows(output, project);
  // Rows that cannot all be used are handed on in none: a part would read
  // as sources the database never received.
  if (!result.Problem.empty())
    result.Rows.clear();
  return result;
}

std::optional<TLockHolder> ReadLockHolder(std::string_view output) {
  std::optional<std::vector<std::vector<std::string>>> lines =
      ReadRegistryAnswer(output, "KXR2L", 2, false);
  if (!lines || lines->size() != 1)
    return std::nullopt;
  return TLockHolder{(*lines)[0][0], (*lines)[0][1]};
}

// The inverse of DecodeField: "a/" becomes 78612F, where 78 is the leading x.
std::string RegistryFieldHex(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex = "78";
  for (char c : text) {
    // A plain char may be signed, and a byte above 127 would then shift to a negative index into
    // digits.
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}
