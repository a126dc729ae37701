// Threads within a process: how many work on each pass, chosen once at the
// start of a run. Every threaded pass splits its work so that each value is
// computed by the same operations as with one thread: any count gives the
// same bits.
#pragma once

#include <string>

namespace vortane {

namespace threads {

// The threads of every parallel pass (1 until set).
int count();
// Sets the count for the rest of the process; t ≥ 1.
void set(int t);
// The count a run takes without --threads: OMP_NUM_THREADS when it begins
// with a whole number from 1 to max (the first entry of a list), else 1.
int from_environment(int max);
// Why OMP_NUM_THREADS cannot be the count, in the words the option --threads
// would use ("OMP_NUM_THREADS: expected a whole number from 1 to 1024, got
// '2000'"), or empty when it is unset, empty or from_environment's count.
std::string environment_fault(int max);

// Inside a parallel region: this thread's number and the team's size.
int id();
int team();

}  // namespace threads

}  // namespace vortane
