// Starting and running the children of a build (m4, the SQL client) the way
// the build needs: nothing is started once the run was interrupted, and a
// child that could not be started ends the build with the runner's report.
#pragma once

#include "process/ExecProcess.h"

// Raises EKXRException with the runner's description of why its child did
// not start; returns when it started. The one place where a failed start
// becomes the build's failure.
void RaiseIfNotStarted(const TExecProcess& runner);

// Starts the runner's child, raising as above (or EInterrupted when the run
// was interrupted before).
void StartChild(TExecProcess& runner);

// Starts the child and waits for its end; a child ended by an interruption
// raises EInterrupted, since it failed for that reason alone.
void RunChild(TExecProcess& runner);
