// The project script of "/script": the translations joined into one file.
#pragma once

#include "config/KXRConfig.h"

// Joins the translations of the entries set for the script, in project
// order, into the project script (ProjectScriptPath), made anew.
void BuildScript(const TKXRConfig& config);
