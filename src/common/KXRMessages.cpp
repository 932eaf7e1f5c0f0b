#include "common/KXRMessages.h"

#include <string>

#include "util/Console.h"

std::string VersionLine() {
  return std::string(ProductAcronym) + " " + ProductVersion + " (" + ProductName + ")";
}

void PrintBanner() {
  WriteOutLine(VersionLine());
  WriteOutLine(NoticeLine);
  WriteOutLine("");
}
