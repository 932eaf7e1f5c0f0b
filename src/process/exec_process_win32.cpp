// Starting a child on Windows: CreateProcessA with the command text as it
// stands (Windows programs split their own command lines), never through a
// shell. The child is waited for without a time limit.
#include <windows.h>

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
