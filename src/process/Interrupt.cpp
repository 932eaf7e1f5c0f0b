/*
 * Turns a caught interruption's signal number into a thrown exception.
 */
#include "process/Interrupt.h"

#include <string>

// Signal 2 gives the text "Interrupted by signal 2".
EInterrupted::EInterrupted(int signal)
    : Exception("Interrupted by signal " + std::to_string(signal)), signal_(signal) {}

void ThrowIfInterrupted() {
  if (int signal = InterruptSignal(); signal != 0)
    throw EInterrupted(signal);
}
