// The project script of "/script": the translations joined into one file.
#pragma once

#include "config/KXRConfig.h"
#include "util/Disk.h"

// Joins the translations of the entries set for the script, in project
// order, into the project script (ProjectScriptPath), made anew on disk.
void BuildScript(const TKXRConfig& config, TDisk& disk = RealDisk());
