// Running programs and temporary directories for the end-to-end tests, on
// Windows: CreateProcessW with one command line, a current directory and an
// environment block of the test's own, standard streams on files.
#include "E2EProcess.h"
#include "E2ESupport.h"
#include "E2ESupportWin32.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// A file for a child's standard stream, inheritable; others may read it.
HANDLE OpenStreamFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &attributes, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A unique name in the temporary directory.
std::string TempName(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  return (fs::temp_directory_path() /
          (stem + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".txt"))
      .string();
}

// A text in the given code page (CP_ACP or CP_UTF8) in UTF-16.
std::wstring Widen(const std::string& text, UINT codePage) {
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  return wide;
}

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The test's environment with env added or replacing (names ignore case), as
// a block of "NAME=value" texts each ended by a zero, and one more zero, in
// UTF-16; env is in the given code page.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& env, UINT codePage) {
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
      std::wstring text = entry;
      // Entries such as "=C:=C:\dir" start with "=": their name goes on
      // after it.
      std::wstring name = text.substr(0, text.find(L'=', 1));
      bool replaced = false;
      for (const auto& item : env)
        replaced = replaced || SameNameIgnoringCase(Widen(item.first, codePage), name);
      if (!replaced)
        block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : env)
    block += Widen(name + "=" + value, codePage) + L'\0';
  block += L'\0';
  return block;
}

// A program started by StartProgram; FinishProgram waits for it.
struct Started {
  HANDLE Process = nullptr;
  DWORD Pid = 0;
  std::string OutPath; // empty: standard output went to a file of the caller's
  std::string ErrPath;
};

// Starts program with args and env in the given code page (CP_ACP or
// CP_UTF8); the system gets them in UTF-16.
Started StartProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd, const std::map<std::string, std::string>& env,
                     const std::string& stdoutPath, DWORD flags = 0, UINT codePage = CP_ACP) {
  const std::string outPath = stdoutPath.empty() ? TempName("kxr2-out-") : stdoutPath;
  const std::string errPath = TempName("kxr2-err-");
  HANDLE in = OpenStreamFile("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = OpenStreamFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = OpenStreamFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open the standard stream files");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // The program's path is the test's own, in the ANSI code page.
  std::wstring command = Widen(CommandLineText(program, {}), CP_ACP) +
                         Widen(CommandLineText("", args).substr(2), codePage);
  std::wstring environment = EnvironmentBlock(env, codePage);
  std::wstring directory = cwd.wstring();
  PROCESS_INFORMATION info{};
  BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                flags | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                directory.c_str(), &startup, &info);
  DWORD startError = GetLastError();
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!created)
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(startError));
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwProcessId, stdoutPath.empty() ? outPath : "", errPath};
}

RunResult FinishProgram(const Started& started) {
  WaitForSingleObject(started.Process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.Process, &code);
  CloseHandle(started.Process);

  RunResult result;
  result.ExitCode = static_cast<int>(code);
  if (!started.OutPath.empty()) {
    result.Out = ReadFile(started.OutPath);
    DeleteFileA(started.OutPath.c_str());
  }
  result.Err = ReadFile(started.ErrPath);
  // A helper process of the system's (wine's desktop process, started for
  // COM) may still hold the file a moment; a leftover is harmless.
  DeleteFileA(started.ErrPath.c_str());
  return result;
}

} // namespace

RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                const fs::path& cwd, const std::map<std::string, std::string>& env,
                const std::string& stdoutPath) {
  return FinishProgram(StartProgram(program, args, cwd, env, stdoutPath));
}

RunResult RunUtf8(const TestProject& p, const std::vector<std::string>& args, const fs::path& cwd,
                  const std::map<std::string, std::string>& env) {
  return FinishProgram(
      StartProgram(p.Binary().string(), args, cwd.empty() ? p.Dir() : cwd, env, "", 0, CP_UTF8));
}

struct BackgroundRun::Process {
  Started Program;
  bool Finished = false;
};

BackgroundRun::BackgroundRun(const TestProject& p, const std::vector<std::string>& args)
    : process_(std::make_unique<Process>()) {
  // A process group of its own, whose id is the process id, so that a test
  // can send it the console's Ctrl+Break.
  process_->Program =
      StartProgram(p.Binary().string(), args, p.Dir(), {}, "", CREATE_NEW_PROCESS_GROUP);
}

BackgroundRun::~BackgroundRun() {
  if (!process_->Finished) {
    TerminateProcess(process_->Program.Process, 1);
    FinishProgram(process_->Program);
  }
}

long BackgroundRun::Pid() const {
  return static_cast<long>(process_->Program.Pid);
}

void BackgroundRun::Kill() {
  TerminateProcess(process_->Program.Process, 1);
}

RunResult BackgroundRun::Finish() {
  process_->Finished = true;
  return FinishProgram(process_->Program);
}

bool ProcessAlive(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process)
    return false;
  // An ended process can still be opened while a handle to it is open.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

std::string FindOnPath(const std::string& name) {
  char found[MAX_PATH];
  DWORD n = SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, found, nullptr);
  return n > 0 && n < MAX_PATH ? std::string(found, n) : std::string();
}

fs::path MakeTempDir(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path dir = fs::temp_directory_path() /
                   (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(counter++));
    if (CreateDirectoryA(dir.string().c_str(), nullptr))
      return dir;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

std::string TestProject::FullDir() const {
  std::string dir = Dir().string();
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(dir.c_str(), MAX_PATH, full, nullptr);
  return n > 0 && n < MAX_PATH ? std::string(full, n) : dir;
}

} // namespace e2e
