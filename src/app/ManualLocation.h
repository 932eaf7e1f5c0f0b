// Where the manual of this build is, as the help text names it. Platform
// parts live in manual_location_<platform>.cpp.
#pragma once

// The manual page on POSIX; on Windows the plain-text manual of the ZIP
// package.
const char* ManualLocation();
