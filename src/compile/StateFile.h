// The compile state a run reads: the project directory's state file, or,
// where there is none yet, what the state files of earlier versions of
// kxr2 hold ("<project file>.state", one per project file), taken in
// together so that no run-once source any of them knows as received is due
// again. The earlier files are read, never changed; the first event of the
// run writes the directory's file whole, and from then on it alone counts.
#pragma once

#include <memory>
#include <string>

#include "compile/CompileState.h"
#include "util/Disk.h"

// The state a run reads: the file statePath, or, when it does not exist,
// a state for it that holds what the earlier state files of projectDir (a
// full path with its closing delimiter) hold. An earlier file that is
// damaged stands for the whole state instead, so that the run refuses what
// a damaged state refuses and names that file. The files are read through
// disk; the directory is listed by the system. Never raises.
std::unique_ptr<TCompileState> ReadCompileState(const std::string& statePath,
                                                const std::string& projectDir,
                                                TDisk& disk = RealDisk());
