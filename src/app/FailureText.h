// The words a failure reaches the user in: on standard error, in the error
// log and in the run report. Both functions are called inside a catch block
// and read the failure being handled.
#pragma once

#include <string>

// The run's failure as the run reports it: the message of the program's
// own failure (EKXRException) as it stands; "<class>: <message>" for a
// failure of the platform layers; "EOutOfMemory: Out of memory" when memory
// ran out; anything else as AbortedRunText tells it.
std::string FailureText();

// A failure that ended the run outside its own reporting, as the
// last-chance handling tells it: "kxr2: run aborted: " followed by
// "<class>: <message>" for any Exception (the program's own included) and by
// the description of any other standard exception; "kxr2: run aborted by
// an unknown failure" for the rest.
std::string AbortedRunText();
