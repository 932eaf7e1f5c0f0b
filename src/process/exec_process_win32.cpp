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
HANDLE OpenRedirectFile(const std::string& path) {
  SECURITY_ATTRIBUTES attributes = Inheritable();
  return CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool TChildStart::OpenRedirection(TChildStream stream, const std::string& path, int& error) {
  TWin32Handle& handle = stream == TChildStream::Output ? state_->Out : state_->Err;
  handle.Reset(OpenRedirectFile(path));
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

// The tool's ends of the pipes. The output is read by a thread of its own,
// which blocks in ReadFile and hands what came to Read; writes block in
// WriteFile meanwhile, and the reader keeps the child's output flowing, so
// that neither side waits for the other.
struct TChildPipes::TState {
  TWin32Handle In, Out;
  std::mutex Mutex;
  std::condition_variable Came;
  std::string Kept;
  bool OutEnded = false;
  std::thread Reader;

  void ReadOutput() {
    char buffer[65536];
    for (;;) {
      DWORD n = 0;
      const BOOL read = ReadFile(Out.Get(), buffer, sizeof buffer, &n, nullptr);
      std::lock_guard<std::mutex> lock(Mutex);
      if (!read || n == 0) {
        OutEnded = true;
        Came.notify_all();
        return;
      }
      Kept.append(buffer, n);
      Came.notify_all();
    }
  }
  ~TState() {
    if (Reader.joinable()) {
      // A read still waiting (a child's child may hold the output open) is
      // cancelled; the thread then ends.
      CancelIoEx(Out.Get(), nullptr);
      Reader.join();
    }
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

TPipeRead TChildPipes::Read(std::string& output, int timeoutMs) {
  TState& s = *State;
  std::unique_lock<std::mutex> lock(s.Mutex);
  s.Came.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [&] { return !s.Kept.empty() || s.OutEnded; });
  if (!s.Kept.empty()) {
    output += s.Kept;
    s.Kept.clear();
    return TPipeRead::Data;
  }
  return s.OutEnded ? TPipeRead::End : TPipeRead::Timeout;
}

void TChildPipes::CloseInput() {
  State->In.Reset();
}

void TChildPipes::CloseAll() {
  State->In.Reset();
  if (State->Reader.joinable())
    CancelIoEx(State->Out.Get(), nullptr);
}

bool TChildStart::OpenPipes(TChildPipes& pipes, int& error) {
  TState& s = *state_;
  SECURITY_ATTRIBUTES attributes = Inheritable();
  HANDLE childIn = nullptr, toolIn = nullptr, toolOut = nullptr, childOut = nullptr;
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
  // The tool's ends stay the tool's: a child inheriting one would keep the
  // pipe open after this child ended.
  SetHandleInformation(toolIn, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(toolOut, HANDLE_FLAG_INHERIT, 0);
  // Standard error is the tool's own, handed down as an inheritable copy.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE errCopy = nullptr;
  if (err && err != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &errCopy, 0, TRUE,
                      DUPLICATE_SAME_ACCESS))
    s.Err.Reset(errCopy);
  s.Redirected = true;
  s.Startup.dwFlags = STARTF_USESTDHANDLES;
  s.Startup.hStdInput = s.In.Get();
  s.Startup.hStdOutput = s.Out.Get();
  s.Startup.hStdError = s.Err.Get();
  TChildPipes::TState* state = pipes.State.get();
  state->Reader = std::thread([state] { state->ReadOutput(); });
  return true;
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
