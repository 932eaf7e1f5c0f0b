/*
 * Tells under which account, host name and process id the program runs, with "unknown" for a name
 * the system cannot give, and whether a given process still exists.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "util/RunIdentity.h"

std::string RunUserName() {
  // The account itself, not what the environment claims.
  if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
    return entry->pw_name;
  if (const char* user = std::getenv("USER"); user && *user)
    return user;
  return "unknown";
}

std::string RunHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
    return name;
  return "unknown";
}

std::uint64_t RunProcessId() {
  return static_cast<std::uint64_t>(getpid());
}

bool ProcessRunning(std::uint64_t id) {
  // kill takes 0 and negative numbers for process groups, so 0 and ids that a pid_t cannot hold
  // are refused first.
  if (id == 0 || id > static_cast<std::uint64_t>(INT32_MAX))
    return false;
  // Signal 0 delivers nothing and just checks the target; EPERM means that the process exists but
  // belongs to someone else.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}
