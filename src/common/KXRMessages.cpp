#include "common/KXRMessages.h"

#include <string>

#include "util/Console.h"

void PrintBanner() {
  WriteOutLine(std::string(ProductAcronym) + " " + ProductVersion + " (" + ProductName + ")");
  WriteOutLine(NoticeLine);
  WriteOutLine("");
}
