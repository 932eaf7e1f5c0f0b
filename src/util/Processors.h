// How many processors the program may run on.
#pragma once

// The processors this process may be scheduled on (its affinity where the
// platform has one); at least 1.
int ProcessorCount();
