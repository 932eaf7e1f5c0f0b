// What the Windows end-to-end tests share: the Windows API, and the m4
// stand-in (tests/support/m4stub.cpp) that their projects name as m4, since
// wine cannot wait for the Linux m4.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "E2ESupport.h"

#ifndef KXR2_M4STUB
#error "KXR2_M4STUB must name the m4 stand-in"
#endif

namespace e2e {

// The m4 stand-in by its full path.
inline const std::string M4 = std::filesystem::absolute(KXR2_M4STUB).string();

} // namespace e2e
