// Starting a child on Windows: CreateProcessA with the command text as it
// stands (Windows programs split their own command lines), never through a
// shell. Start creates the child and returns; Wait waits for it without a
// time limit and reads its exit code.
#include <windows.h>

#include <vector>

#include "process/ExecProcess.h"
#include "process/Interrupt.h"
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

struct TExecProcess::TChild {
  TWin32Handle Process;
};

TExecProcess::TExecProcess() = default;

TExecProcess::~TExecProcess() {
  Wait();
}

void TExecProcess::Start() {
  bool redirect = !StdOutFile.empty() || !StdErrFile.empty();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // The parent's copies of the child's standard handles; closed when Start
  // returns (the child holds its own from its creation on), so that a child
  // started later does not inherit them as well.
  TWin32Handle in, out, err;
  if (redirect) {
    // The files are created before the child, standard output's first, so
    // that after a failed start they exist, empty.
    if (!StdOutFile.empty()) {
      out.Reset(OpenRedirectFile(StdOutFile));
      if (!out.Valid())
        return SetSystemError(static_cast<int>(GetLastError()), StdOutFile);
    }
    if (!StdErrFile.empty()) {
      err.Reset(OpenRedirectFile(StdErrFile));
      if (!err.Valid())
        return SetSystemError(static_cast<int>(GetLastError()), StdErrFile);
    }
    in.Reset(OpenNullDevice(GENERIC_READ));
    if (!out.Valid())
      out.Reset(OpenNullDevice(GENERIC_WRITE));
    if (!err.Valid())
      err.Reset(OpenNullDevice(GENERIC_WRITE));
    if (!in.Valid() || !out.Valid() || !err.Valid())
      return SetSystemError(static_cast<int>(GetLastError()), "NUL");
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = in.Get();
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
  }

  if (CommandLine.size() > MaxCommandLine)
    return SetTooLongError();
  // CreateProcessA may write into the command text: it gets a copy.
  std::vector<char> command(CommandLine.begin(), CommandLine.end());
  command.push_back('\0');

  // Created suspended, so that it is in the run's job before it can start a
  // process of its own, and resumed once registered.
  PROCESS_INFORMATION info{};
  DWORD error = 0;
  StartRegisteredChild([&]() -> TChildId {
    if (CreateProcessA(ApplicationName.empty() ? nullptr : ApplicationName.c_str(), command.data(),
                       nullptr, nullptr, redirect ? TRUE : FALSE, CreationFlags | CREATE_SUSPENDED,
                       nullptr, nullptr, &startup, &info))
      return reinterpret_cast<TChildId>(info.hProcess);
    error = GetLastError();
    return 0;
  });
  if (error != 0)
    return SetStartError(static_cast<int>(error));
  Started = true;
  child_ = std::make_unique<TChild>();
  child_->Process.Reset(info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
}

void TExecProcess::Wait() {
  if (!child_)
    return;
  DWORD code = 0;
  if (WaitForSingleObject(child_->Process.Get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child_->Process.Get(), &code))
    code = 255; // an end that cannot be learnt never counts as a success
  ExitCode = code;
  ForgetChild(reinterpret_cast<TChildId>(child_->Process.Get()));
  child_.reset();
}
