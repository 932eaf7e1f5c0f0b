// POSIX texts of system error codes.
#include <cstring>

#include "util/Errors.h"
#include "util/Text.h"

std::string SystemErrorText(int code) {
  return CleanSystemText(std::strerror(code));
}
