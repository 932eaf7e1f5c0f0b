/*
 * Turns a child's failed start or an interruption into an exception.
 */
#include "pipeline/ChildRun.h"

#include "common/KXRExceptions.h"
#include "process/Interrupt.h"

void RaiseIfNotStarted(const TExecProcess& runner) {
  if (!runner.Started)
    throw EKXRException(runner.ErrorText);
}

void StartChild(TExecProcess& runner) {
  ThrowIfInterrupted();
  runner.Start();
  RaiseIfNotStarted(runner);
}

void RunChild(TExecProcess& runner) {
  StartChild(runner);
  runner.Wait();
  // Checked again, since the interruption may come during the wait.
  ThrowIfInterrupted();
}
