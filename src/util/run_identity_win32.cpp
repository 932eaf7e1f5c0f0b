/*
 * Gives the user name, computer name and process id from the Windows API, with "unknown" for a
 * missing name, and tells whether a given process still runs.
 */
#include <windows.h>

#include "util/RunIdentity.h"

std::string RunUserName() {
  char name[257] = {};
  DWORD size = sizeof name;
  if (GetUserNameA(name, &size) && name[0] != '\0')
    return name;
  return "unknown";
}

std::string RunHostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size) && name[0] != '\0')
    return name;
  return "unknown";
}

std::uint64_t RunProcessId() {
  return GetCurrentProcessId();
}

bool ProcessRunning(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFull)
    return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  // Access denied means that the process exists, though this user may not open it.
  if (!process)
    return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled once its process has ended, so a wait of zero milliseconds times
  // out just while it runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}
