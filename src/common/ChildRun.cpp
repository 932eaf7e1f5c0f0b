/*
 * Puts an interruption check before each start of a child and a start check after it, both
 * raising.
 */
#include "common/ChildRun.h"

#include "common/KXRExceptions.h"
#include "process/Interrupt.h"

void RaiseIfNotStarted(const TChild& child) {
  if (!child.Started())
    throw EKXRException(child.ErrorText());
}

std::unique_ptr<TChild> StartChild(TChildRunner& runner, const TChildCommand& command) {
  ThrowIfInterrupted();
  std::unique_ptr<TChild> child = runner.Start(command);
  // A raise here destroys the local child, so its record is lost.
  RaiseIfNotStarted(*child);
  return child;
}

void RunChild(TChildRunner& runner, const TChildCommand& command, std::unique_ptr<TChild>& child) {
  // A raise here leaves the caller's child untouched.
  ThrowIfInterrupted();
  child = runner.Start(command);
  RaiseIfNotStarted(*child);
  child->Wait();
  ThrowIfInterrupted();
}
