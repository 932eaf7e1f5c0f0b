// Starting a child on Windows: CreateProcessA with the command text as it
// stands (Windows programs split their own command lines), never through a
// shell. The child is waited for without a time limit.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "process/ExecProcessPlatform.h"
#include "util/win32_handle.h"

namespace {

// Handles the child may inherit: only those opened for its standard streams.
SECURITY_ATTRIBUTES Inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// Creates (or truncates) a redirection file that no other program may open
// while the child writes it.
HANDLE OpenRedirectFile(const std::string& path, bool readable) {
  SECURITY_ATTRIBUTES attributes = Inheritable();
  return CreateFileA(path.c_str(), GENERIC_WRITE, readable ? FILE_SHARE_READ : 0, &attributes,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The null device, for a standard stream the child is not given.
HANDLE OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES attributes = Inheritable();
  return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

struct TChildStart::TState {
  STARTUPINFOA Startup{};
  // The parent's copies of the child's standard handles.
  TWin32Handle In, Out, Err;
  bool Redirected = false;
  PROCESS_INFORMATION Info{};
};

const char* const TChildStart::NullDeviceName = "NUL";

TChildStart::TChildStart() : state_(std::make_unique<TState>()) {
  state_->Startup.cb = sizeof state_->Startup;
}

TChildStart::~TChildStart() = default;

bool TChildStart::OpenRedirection(TChildStream stream, const std::string& path, int& error,
                                  bool readable) {
  TWin32Handle& handle = stream == TChildStream::Output ? state_->Out : state_->Err;
  handle.Reset(OpenRedirectFile(path, readable));
  if (handle.Valid())
    return true;
  error = static_cast<int>(GetLastError());
  return false;
}

bool TChildStart::RedirectOthersToNull(int& error) {
  TState& s = *state_;
  s.In.Reset(OpenNullDevice(GENERIC_READ));
  if (!s.Out.Valid())
    s.Out.Reset(OpenNullDevice(GENERIC_WRITE));
  if (!s.Err.Valid())
    s.Err.Reset(OpenNullDevice(GENERIC_WRITE));
  if (!s.In.Valid() || !s.Out.Valid() || !s.Err.Valid()) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  s.Redirected = true;
  s.Startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  s.Startup.wShowWindow = SW_HIDE;
  s.Startup.hStdInput = s.In.Get();
  s.Startup.hStdOutput = s.Out.Get();
  s.Startup.hStdError = s.Err.Get();
  return true;
}

// The tool's ends of the pipes. The output and the error output are each
// read by a thread of their own, which blocks in ReadFile and hands what
// came to Read; writes block in WriteFile meanwhile, and the readers keep
// the child's output flowing, so that neither side waits for the other.
struct TChildPipes::TState {
  TWin32Handle In, Out, Err;
  std::mutex Mutex;
  std::condition_variable Came;
  std::string Kept, KeptErr;
  bool OutEnded = false;
  bool ErrEnded = false;
  std::thread OutReader, ErrReader;

  void ReadInto(HANDLE from, std::string& kept, bool& ended) {
    char buffer[65536];
    for (;;) {
      DWORD n = 0;
      const BOOL read = ReadFile(from, buffer, sizeof buffer, &n, nullptr);
      std::lock_guard<std::mutex> lock(Mutex);
      if (!read || n == 0) {
        ended = true;
        Came.notify_all();
        return;
      }
      kept.append(buffer, n);
      Came.notify_all();
    }
  }
  void Cancel() {
    if (OutReader.joinable())
      CancelIoEx(Out.Get(), nullptr);
    if (ErrReader.joinable())
      CancelIoEx(Err.Get(), nullptr);
  }
  ~TState() {
    // A read still waiting (a child's child may hold a pipe open) is
    // cancelled; the thread then ends.
    Cancel();
    if (OutReader.joinable())
      OutReader.join();
    if (ErrReader.joinable())
      ErrReader.join();
  }
};

TChildPipes::TChildPipes() : State(std::make_unique<TState>()) {}

TChildPipes::~TChildPipes() = default;

bool TChildPipes::Write(const std::string& text) {
  TState& s = *State;
  std::size_t done = 0;
  while (done < text.size()) {
    if (!s.In.Valid())
      return false;
    DWORD n = 0;
    if (!WriteFile(s.In.Get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                   nullptr))
      return false; // ERROR_NO_DATA, ERROR_BROKEN_PIPE: the child no longer reads
    done += n;
  }
  return true;
}

TPipeRead TChildPipes::Read(std::string& output, std::string& errors, int timeoutMs) {
  TState& s = *State;
  std::unique_lock<std::mutex> lock(s.Mutex);
  s.Came.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return !s.Kept.empty() || !s.KeptErr.empty() || (s.OutEnded && s.ErrEnded);
  });
  if (!s.Kept.empty() || !s.KeptErr.empty()) {
    output += s.Kept;
    errors += s.KeptErr;
    s.Kept.clear();
    s.KeptErr.clear();
    return TPipeRead::Data;
  }
  return s.OutEnded && s.ErrEnded ? TPipeRead::End : TPipeRead::Timeout;
}

void TChildPipes::CloseInput() {
  State->In.Reset();
}

void TChildPipes::CloseAll() {
  State->In.Reset();
  State->Cancel();
}

bool TChildStart::OpenPipes(TChildPipes& pipes, int& error) {
  TState& s = *state_;
  SECURITY_ATTRIBUTES attributes = Inheritable();
  HANDLE childIn = nullptr, toolIn = nullptr, toolOut = nullptr, childOut = nullptr,
         toolErr = nullptr, childErr = nullptr;
  if (!CreatePipe(&childIn, &toolIn, &attributes, 0)) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  s.In.Reset(childIn);
  pipes.State->In.Reset(toolIn);
  if (!CreatePipe(&toolOut, &childOut, &attributes, 0)) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  s.Out.Reset(childOut);
  pipes.State->Out.Reset(toolOut);
  if (!CreatePipe(&toolErr, &childErr, &attributes, 0)) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  s.Err.Reset(childErr);
  pipes.State->Err.Reset(toolErr);
  // The tool's ends stay the tool's: a child inheriting one would keep the
  // pipe open after this child ended.
  for (HANDLE tool : {toolIn, toolOut, toolErr})
    SetHandleInformation(tool, HANDLE_FLAG_INHERIT, 0);
  s.Redirected = true;
  s.Startup.dwFlags = STARTF_USESTDHANDLES;
  s.Startup.hStdInput = s.In.Get();
  s.Startup.hStdOutput = s.Out.Get();
  s.Startup.hStdError = s.Err.Get();
  TChildPipes::TState* state = pipes.State.get();
  state->OutReader =
      std::thread([state] { state->ReadInto(state->Out.Get(), state->Kept, state->OutEnded); });
  state->ErrReader = std::thread(
      [state] { state->ReadInto(state->Err.Get(), state->KeptErr, state->ErrEnded); });
  return true;
}

void TChildStart::KeepConsoleForOthers() {
  // The tool's own handles are not the start's to close: they are only
  // named for the child.
  TState& s = *state_;
  s.Redirected = true;
  s.Startup.dwFlags = STARTF_USESTDHANDLES;
  s.Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  s.Startup.hStdOutput = s.Out.Valid() ? s.Out.Get() : GetStdHandle(STD_OUTPUT_HANDLE);
  s.Startup.hStdError = s.Err.Valid() ? s.Err.Get() : GetStdHandle(STD_ERROR_HANDLE);
}

int TChildStart::Spawn(const std::string& commandLine, TChildPriority priority, TChildId& child) {
  // CreateProcessA may write into the command text: it gets a copy.
  std::vector<char> command(commandLine.begin(), commandLine.end());
  command.push_back('\0');
  // The child gets the system's default error mode, not the tool's.
  // Without a priority class the system gives it the tool's class when
  // that is below normal. Created suspended, so that it is in the run's job
  // before it can start a process of its own, and resumed once registered.
  const DWORD flags = CREATE_DEFAULT_ERROR_MODE |
                      (priority == TChildPriority::Normal ? NORMAL_PRIORITY_CLASS : 0) |
                      CREATE_SUSPENDED;
  TState& s = *state_;
  // No application name: CreateProcessA takes the program from the command
  // text and searches for it itself.
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, s.Redirected ? TRUE : FALSE, flags,
                      nullptr, nullptr, &s.Startup, &s.Info))
    return static_cast<int>(GetLastError());
  child = reinterpret_cast<TChildId>(s.Info.hProcess);
  return 0;
}

void TChildStart::Resume() {
  ResumeThread(state_->Info.hThread);
  CloseHandle(state_->Info.hThread);
}

bool WaitForChildEnd(TChildId child) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(child), INFINITE) == WAIT_OBJECT_0;
}

std::uint32_t ReapChild(TChildId child, bool ended) {
  TWin32Handle process(reinterpret_cast<HANDLE>(child));
  DWORD code = 0;
  if (!ended || !GetExitCodeProcess(process.Get(), &code))
    code = 255; // an end that cannot be learnt never counts as a success
  return code;
}
