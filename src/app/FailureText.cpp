/*
 * Turns the exception being handled into text by rethrowing it and letting the first matching
 * catch clause choose the wording.
 */
#include "app/FailureText.h"

#include <exception>
#include <new>

#include "common/KXRExceptions.h"
#include "util/Errors.h"

namespace {

std::string ClassAndMessage(const Exception& e) {
  return std::string(e.ClassName()) + ": " + e.Message();
}

} // namespace

std::string FailureText() {
  try {
    // With no exception being handled, this rethrow would call std::terminate.
    throw;
  } catch (const EKXRException& e) {
    return e.Message();
  } catch (const Exception& e) {
    return ClassAndMessage(e);
  } catch (const std::bad_alloc&) {
    return "EOutOfMemory: Out of memory";
  } catch (...) {
    // The handler is still active here, so the rethrow in AbortedRunText finds the same exception.
    return AbortedRunText();
  }
}

std::string AbortedRunText() {
  const std::string prefix = "kxr2: run aborted";
  try {
    throw;
  } catch (const Exception& e) {
    return prefix + ": " + ClassAndMessage(e);
  } catch (const std::exception& e) {
    return prefix + ": " + e.what();
  } catch (...) {
    return prefix + " by an unknown failure";
  }
}
