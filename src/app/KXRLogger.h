// The error log beside the executable.
#pragma once

#include <string>

// Creates (or empties) "Error.log" in the executable's directory and writes
// exactly the message's bytes. File failures pass to the caller.
void WriteErrorLog(const std::string& message);
