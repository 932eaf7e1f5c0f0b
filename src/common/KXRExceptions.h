// The program's own failure: a finished, user-readable message that reaches
// the user unchanged.
#pragma once

#include "util/Errors.h"

KXR_DECLARE_EXCEPTION(EKXRException, Exception);
