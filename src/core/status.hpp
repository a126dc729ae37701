// The exit statuses of a run, one place for the driver and the outputs.
#pragma once

namespace vortane {

namespace status {

inline constexpr int ok = 0;
inline constexpr int config = 1;    // a process count the run is not made for
inline constexpr int failed = 1;    // a case of the self-test failed
inline constexpr int snapshot = 2;  // this process's snapshot cannot be written
inline constexpr int blowup = 3;    // the flow turned non-finite: no snapshot or checkpoint written
// A bad option, options differing between processes, two names of the run
// that are one file, another run holding the run directory's lock.
inline constexpr int usage = 64;
inline constexpr int restart = 66;     // the restart file cannot be used
// The time loop made no progress for the --watchdog bound: a process or the
// network between them lost; the last complete checkpoint is kept.
inline constexpr int lost = 69;
inline constexpr int memory = 71;      // the grid does not fit in the memory of the processes
inline constexpr int cantcreate = 73;  // the diagnostics file, the checkpoint, the series or the lock cannot be made
inline constexpr int ioerr = 74;  // a write to the diagnostics file, a checkpoint, the series or the console failed
// Stopped by a signal: the checkpoint written, or nothing when it came
// before the first step.
inline constexpr int stopped = 75;

}  // namespace status

}  // namespace vortane
