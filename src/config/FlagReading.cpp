#include "config/FlagReading.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "util/Errors.h"
#include "util/Format.h"
#include "util/Locale.h"
#include "util/Text.h"

namespace {

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// A number: blanks, an optional sign, digits with an optional fraction after
// the decimal separator, an optional exponent, blanks, and nothing else.
// Returns its value.
std::optional<double> ReadNumber(const std::string& value, char decimalSeparator) {
  std::size_t pos = 0;
  std::size_t end = value.size();
  while (pos < end && value[pos] == ' ')
    ++pos;
  while (end > pos && value[end - 1] == ' ')
    --end;
  std::string number = value.substr(pos, end - pos);

  std::size_t i = 0;
  if (i < number.size() && (number[i] == '+' || number[i] == '-'))
    ++i;
  std::size_t digits = 0;
  while (i < number.size() && IsDigit(number[i]))
    ++i, ++digits;
  if (i < number.size() && number[i] == decimalSeparator) {
    number[i] = '.'; // the separator from_chars reads
    ++i;
    while (i < number.size() && IsDigit(number[i]))
      ++i, ++digits;
  }
  if (digits == 0)
    return std::nullopt;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-'))
      ++i;
    std::size_t expDigits = 0;
    while (i < number.size() && IsDigit(number[i]))
      ++i, ++expDigits;
    if (expDigits == 0)
      return std::nullopt;
  }
  if (i != number.size())
    return std::nullopt;

  // from_chars takes no leading "+"; the grammar above has been checked, so
  // only the value is wanted here (an out-of-range result still tells zero
  // from non-zero by its digits).
  const char* first = number.data() + (number[0] == '+' ? 1 : 0);
  double result = 0;
  auto [ptr, ec] = std::from_chars(first, number.data() + number.size(), result);
  if (ec == std::errc::result_out_of_range)
    return number.find_first_of("123456789") < number.find_first_of("eE") ? 1.0 : 0.0;
  return result;
}

} // namespace

bool StrToBool(const std::string& value) {
  return StrToBool(value, LocaleDecimalSeparator());
}

bool StrToBool(const std::string& value, char decimalSeparator) {
  if (std::optional<double> number = ReadNumber(value, decimalSeparator))
    return *number != 0;
  if (SameTextAscii(value, "True"))
    return true;
  if (SameTextAscii(value, "False"))
    return false;
  throw EConvertError(Format("'%s' is not a valid boolean value", {value}));
}
