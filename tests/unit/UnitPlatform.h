// The unit test helpers of the platform being built, for the tests that run
// on every platform: UnitSupport.h, and on Windows UnitSupportWin32.h.
#pragma once

#ifdef _WIN32
#include "UnitSupportWin32.h"
#else
#include "UnitSupport.h"
#endif
