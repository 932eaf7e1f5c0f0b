/*
 * Gives the help text its manual reference on POSIX systems.
 */
#include "app/ManualLocation.h"

#include "common/KXRMessages.h"

const char* ManualLocation() {
  return ManualOnPosix;
}
