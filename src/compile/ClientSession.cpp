#include "compile/ClientSession.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "common/ChildRun.h"
#include "common/KXRExceptions.h"
#include "common/KXRMessages.h"
#include "compile/ClientErrorLine.h"
#include "util/Console.h"
#include "util/EnvExpand.h"
#include "util/Errors.h"
#include "util/FileQueries.h"
#include "util/FileStream.h"
#include "util/Format.h"
#include "util/Paths.h"

namespace {

// How long one wait for the client's output lasts.
constexpr int PollMs = 100;
// The end of the client's standard error kept for the line of its error.
constexpr std::size_t KeptErrorBytes = 256 * 1024;

bool StartsWithMark(const std::string& tail, const std::string& mark) {
  std::size_t end = tail.size();
  while (end > 0 && (tail[end - 1] == ' ' || tail[end - 1] == '\t' || tail[end - 1] == '\r'))
    --end;
  return mark.compare(0, end, tail, 0, end) == 0 && end <= mark.size();
}

bool IsEmptyLine(const std::string& text, std::size_t begin, std::size_t end) {
  return end == begin || (end == begin + 1 && text[begin] == '\r');
}

} // namespace

void TSessionOutput::SkipBlank() {
  // The blank line the client prints after its mark.
  if (!skipBlank_ || held_.empty())
    return;
  if (held_[0] == '\n') {
    held_.erase(0, 1);
    skipBlank_ = false;
  } else if (held_.compare(0, 2, "\r\n") == 0) {
    held_.erase(0, 2);
    skipBlank_ = false;
  } else if (held_ != "\r") {
    skipBlank_ = false;
  }
}

bool TSessionOutput::Take(const std::string& chunk, std::string& shown) {
  held_ += chunk;
  SkipBlank();
  if (skipBlank_)
    return false;
  std::size_t begin = 0;
  // The rest of a line whose start was shown cannot be the mark.
  if (midLine_) {
    const std::size_t end = held_.find('\n');
    begin = end == std::string::npos ? held_.size() : end + 1;
    midLine_ = end == std::string::npos;
  }
  // The mark is looked for in each complete line.
  std::size_t lastLineBegin = std::string::npos;
  for (;;) {
    const std::size_t end = held_.find('\n', begin);
    if (end == std::string::npos)
      break;
    const std::string line = held_.substr(begin, end - begin);
    if (IsSessionMarkLine(line, mark_)) {
      std::size_t before = begin;
      if (blankLines_ && lastLineBegin != std::string::npos &&
          IsEmptyLine(held_, lastLineBegin, begin - 1))
        before = lastLineBegin;
      shown.append(held_, 0, before);
      held_.erase(0, end + 1);
      midLine_ = false;
      skipBlank_ = blankLines_;
      SkipBlank();
      return true;
    }
    lastLineBegin = begin;
    begin = end + 1;
  }
  // Everything that cannot be the mark, or the blank line before it, goes
  // out now.
  std::size_t keep = begin;
  const std::string tail = held_.substr(begin);
  if (!StartsWithMark(tail, mark_))
    keep = held_.size();
  else if (blankLines_ && lastLineBegin != std::string::npos &&
           IsEmptyLine(held_, lastLineBegin, begin - 1))
    keep = lastLineBegin;
  shown.append(held_, 0, keep);
  held_.erase(0, keep);
  if (keep > 0)
    midLine_ = shown.empty() ? midLine_ : shown.back() != '\n';
  return false;
}

std::string NewSessionMarkBase() {
  // The system's random source: no file's output can know the value.
  std::random_device random;
  std::string mark = "kxr2-mark-";
  static const char* const digits = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const unsigned int value = random();
    for (int j = 0; j < 8; ++j)
      mark += digits[(value >> (4 * j)) & 0xf];
  }
  return mark;
}

TClientSession::TClientSession(const TSessionInfo& session, const TKXRConfig& config,
                               TChildRunner& runner, TDisk& disk)
    : Session(session), Config(config), Runner(runner), Disk(disk),
      dialect_(TSessionDialect::Of(session)), output_(SessionMarkHasBlankLines(dialect_)) {}

TClientSession::~TClientSession() {
  if (!child_)
    return;
  // The client reads its input's end and ends; its output is no longer
  // read, so one that still writes is not waited for in vain. Until it has
  // ended it may change files.
  child_->SetIdle(false);
  child_->CloseInput();
  child_->Wait();
}

std::string TClientSession::NextMark() {
  if (markBase_.empty())
    markBase_ = NewSessionMarkBase();
  return markBase_ + "-" + std::to_string(++marks_);
}

std::optional<std::string> TClientSession::ReadCommand(const std::string& translatedPath) const {
  return SessionReadText(dialect_, translatedPath);
}

void TClientSession::Start() {
  if (child_)
    return;
  const std::string command = ExpandEnvVars(Session.CommandLine);
  if (Config.TraceMode)
    WriteOutLine(command);
  TChildCommand client;
  client.CommandLine = command;
  client.Priority = TChildPriority::FollowTool;
  client.Pipes = true;
  std::unique_ptr<TChild> child = StartChild(Runner, client);
  child_ = std::move(child);
  const std::string start = SessionStartText(dialect_);
  // A client that does not take its first command has ended: the first
  // file or query tells how.
  if (!start.empty())
    child_->WriteInput(start);
  child_->SetIdle(true);
}

std::uint32_t TClientSession::EndAfterFailure() {
  failed_ = true;
  child_->CloseInput();
  child_->Wait();
  return child_->ExitCode();
}

bool TClientSession::AwaitMark(bool show, bool toConsole, std::string* shown) {
  std::string chunk;
  std::string errors;
  for (;;) {
    if (!errors.empty()) {
      // The client's standard error goes on to the tool's as it comes,
      // after the entry's lines held so far.
      FlushOutLines();
      WriteErrNoThrow(errors);
      errors_ += errors;
      if (errors_.size() > 2 * KeptErrorBytes)
        errors_.erase(0, errors_.size() - KeptErrorBytes);
      errors.clear();
    }
    std::string part;
    const bool found = output_.Take(chunk, part);
    chunk.clear();
    if (show && !part.empty()) {
      if (toConsole) {
        // The entry's lines held so far come before the client's output.
        FlushOutLines();
        WriteOut(part);
      } else if (shown) {
        *shown += part;
      }
    }
    if (found)
      return true;
    // An interruption was passed on to the client: as with a client of its
    // own, its end or its mark tells whether the file in hand arrived, so
    // the wait goes on. A file it finishes meanwhile was delivered.
    if (child_->ReadOutput(chunk, errors, PollMs) == TPipeRead::End)
      return false;
  }
}

bool TClientSession::Exchange(const std::string& text, const std::string& mark, bool toConsole,
                              std::string* shown) {
  child_->SetIdle(false);
  errors_.clear();
  // A client that no longer reads has ended, or is about to: its output's
  // end tells.
  child_->WriteInput(text);
  output_.Expect(mark);
  if (!AwaitMark(true, toConsole, shown))
    return false;
  child_->SetIdle(true);
  return true;
}

namespace {

// A text sent as it is, ended by a line break.
std::string Lines(const std::string& text) {
  if (text.empty() || text.back() == '\n')
    return text;
  return text + '\n';
}

} // namespace

void TClientSession::CompileFile(const std::string& translatedPath,
                                 std::optional<TChildRecord>* clientRecord) {
  CompileFileBetween(translatedPath, "", "", clientRecord);
}

void TClientSession::CompileFileBetween(const std::string& translatedPath,
                                        const std::string& before, const std::string& after,
                                        std::optional<TChildRecord>* clientRecord) {
  if (!Disk.FileExists(translatedPath))
    throw EKXRException(Format(SqlFileNotFound, {translatedPath}));
  const std::optional<std::string> read = ReadCommand(translatedPath);
  if (!read)
    throw EKXRException(Format(SessionCannotName, {dialect_.Name, translatedPath}));
  std::string restore;
  if (SessionTracksTerminator(dialect_))
    restore = SessionRestoreText(
        dialect_, SessionTerminatorAfter(Disk.LoadTextFromFile(translatedPath), ";"));
  ThrowIfInterrupted();
  Start();
  if (Config.TraceMode)
    WriteOutLine(read->substr(0, read->size() - 1));
  const auto startedAt = std::chrono::steady_clock::now();
  const std::string mark = NextMark();
  const bool done = Exchange(SessionGuardText(dialect_) + Lines(before) + *read + restore +
                                 Lines(after) + SessionMarkText(dialect_, mark),
                             mark, true, nullptr);
  failedLine_.reset();
  if (!done) {
    const std::uint32_t code = EndAfterFailure();
    // A translated file that cannot be read names no line.
    std::string translation;
    try {
      translation = Disk.LoadTextFromFile(translatedPath);
    } catch (const Exception&) {
    }
    failedLine_ = ClientErrorLine(errors_, translatedPath, translation);
    if (clientRecord)
      *clientRecord = child_->Record();
    ThrowIfInterrupted();
    throw EKXRException(Format(NativeLineBreaks(ErrorTranslatingSql),
                               {std::int64_t{code}, FileNameLine(translatedPath)}));
  }
  // The mark came: the file was read to its end, also when the run was
  // interrupted meanwhile, as a client of its own that ended with exit code
  // 0 then delivered it. The caller records the receipt before the
  // interruption ends the run.
  if (clientRecord)
    *clientRecord = TChildRecord{0, std::chrono::steady_clock::now() - startedAt};
}

std::string TClientSession::Query(const std::string& statements) {
  ThrowIfInterrupted();
  Start();
  const std::string mark = NextMark();
  std::string shown;
  if (!Exchange(SessionGuardText(dialect_) + Lines(statements) + SessionMarkText(dialect_, mark),
                mark, false, &shown)) {
    const std::uint32_t code = EndAfterFailure();
    ThrowIfInterrupted();
    throw EKXRException(Format(NativeLineBreaks(SessionQueryFailed),
                               {std::int64_t{code}, ExpandFileName(Config.ProjectFileName)}));
  }
  return shown;
}

void TClientSession::Finish() {
  if (!child_ || failed_)
    return;
  failed_ = true;
  child_->SetIdle(false);
  child_->CloseInput();
  // What the client prints after its last mark, up to its end, is shown.
  output_.Expect(std::string(1, '\0'));
  AwaitMark(true, true, nullptr);
  child_->Wait();
  ThrowIfInterrupted();
  if (child_->ExitCode() != 0)
    throw EKXRException(Format(SessionEndedBadly, {std::int64_t{child_->ExitCode()},
                                                   ExpandFileName(Config.ProjectFileName)}));
}
