// Locale settings on POSIX: fixed, whatever the environment says.
#include "util/Locale.h"

char LocaleDecimalSeparator() {
  return '.';
}
