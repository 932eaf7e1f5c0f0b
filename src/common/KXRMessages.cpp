/*
 * Builds the version line, the banner and the code-page refusal from the header's texts.
 */
#include "common/KXRMessages.h"

#include <cstdint>
#include <string>

#include "util/Console.h"
#include "util/Format.h"

std::string VersionLine() {
  return std::string(ProductAcronym) + " " + ProductVersion + " (" + ProductName + ")";
}

void PrintBanner() {
  WriteOutLine(VersionLine());
  WriteOutLine(NoticeLine);
  WriteOutLine("");
}

std::string TextOutsideCodePageMessage(const TUnheldText& text) {
  // The number must come first, to fill "%d".
  return Format(TextOutsideCodePage, {std::int64_t{text.CodePage}, text.Shown});
}
