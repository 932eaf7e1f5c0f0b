// Starting and running the children of a build (m4, the SQL client) the way
// the build needs: nothing is started once the run was interrupted, and a
// child that could not be started ends the build with the runner's report.
#pragma once

#include <memory>

#include "process/ChildRunner.h"

// Raises EKXRException with the runner's description of why its child did
// not start; returns when it started. The one place where a failed start
// becomes the build's failure.
void RaiseIfNotStarted(const TChild& child);

// Starts the command, raising as above (or EInterrupted when the run was
// interrupted before).
std::unique_ptr<TChild> StartChild(TChildRunner& runner, const TChildCommand& command);

// Starts the command and waits for its end; a child ended by an
// interruption raises EInterrupted, since it failed for that reason alone.
// The child is handed to keep before anything raises, so that its record
// survives a failure.
void RunChild(TChildRunner& runner, const TChildCommand& command, std::unique_ptr<TChild>& child);
