// The scheduling priority of a child, shared by the runner and its
// platform parts.
#pragma once

// The scheduling priority a child runs at. Normal: the system's normal
// priority, whatever the tool's own. FollowTool: the priority the system
// gives a child when none is asked for, which on Windows is the tool's own
// when that is below normal, so that a tool started at low priority keeps
// its SQL client low as well. On POSIX a child always keeps the tool's
// priority and both mean the same.
enum class TChildPriority { Normal, FollowTool };
