// Locale settings on Windows: those of the user's locale.
#include <windows.h>

#include "util/Locale.h"

char LocaleDecimalSeparator() {
  char separator[8] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) < 2)
    return '.';
  return separator[0];
}
