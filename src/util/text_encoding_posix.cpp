// On POSIX the tool's texts are passed on as they are.
#include "util/TextEncoding.h"

std::string SystemTextToUtf8(const std::string& text) {
  return text;
}
