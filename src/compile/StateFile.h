// The compile state a run reads: the project directory's state file, or,
// where there is none yet, what the state files of earlier versions of
// kxr2 hold ("<project file>.state", one per project file), taken in
// together so that no run-once source any of them knows as received is due
// again. The earlier files are read, never changed; the first event of the
// run writes the directory's file whole, and from then on it alone counts.
#pragma once

#include <string>

#include "compile/CompileState.h"

// Loads the state into state (made for StatePath), taking in the earlier
// state files of projectDir (a full path with its closing delimiter) when
// the directory's file does not exist. An earlier file that is damaged
// stands in for the whole state instead, so that the run refuses what a
// damaged state refuses and names that file. Never raises.
void TakeInEarlierStates(TCompileState& state, const std::string& projectDir);
