/*
 * Tells a lone help or version argument from a project run and prints its answer, after which
 * RunProgram returns 0 without starting a run.
 */
#include "app/InfoRequest.h"

#include "app/ManualLocation.h"
#include "common/KXRMessages.h"
#include "util/Console.h"
#include "util/Format.h"
#include "util/Text.h"

TInfoRequest InfoRequestOf(const std::vector<std::string>& args,
                           const std::function<bool(const std::string&)>& fileExists) {
  // The program's name counts too: "kxr2 --help /dry" makes three words, so it goes on as a
  // project run.
  if (args.size() != 2)
    return TInfoRequest::None;
  const std::string& argument = args[1];
  TInfoRequest request = TInfoRequest::None;
  // "/?" has no letters, so an exact comparison is enough.
  if (SameTextAscii(argument, "--help") || SameTextAscii(argument, "-h") || argument == "/?")
    request = TInfoRequest::Help;
  else if (SameTextAscii(argument, "--version"))
    request = TInfoRequest::Version;
  // Asked only for a request, so that a project run looks at its file as it
  // always did.
  if (request != TInfoRequest::None && fileExists(argument))
    return TInfoRequest::None;
  return request;
}

void AnswerInfoRequest(TInfoRequest request) {
  if (request == TInfoRequest::Help)
    WriteOutLine(Format(NativeLineBreaks(HelpText), {std::string(ManualLocation())}));
  else if (request == TInfoRequest::Version)
    WriteOutLine(VersionLine());
}
