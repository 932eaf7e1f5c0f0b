// Who and where a run is, as a record that outlives it names it: the user,
// the host, this process, and whether a process of this host still runs.
#pragma once

#include <cstdint>
#include <string>

// The login name of the user the process runs as; "unknown" when the
// system does not tell.
std::string RunUserName();
// The host's name; "unknown" when the system does not tell.
std::string RunHostName();
std::uint64_t RunProcessId();
// Whether a process of that id runs on this host now. A process that runs
// but cannot be signalled or opened counts as running.
bool ProcessRunning(std::uint64_t id);
