// A clean stop on a signal: SIGTERM, SIGINT and SIGUSR1 (what batch
// schedulers send before a job's time runs out, and what OpenMPI's launcher
// passes on) only set a flag; the time loop looks at it once per step, all
// processes together, and stops after the same step on every one of them.
#pragma once

namespace vortane {

namespace stop {

// Installs the handlers and unblocks the stopping signals (a launcher that
// started the process with them blocked would hold a stop back for ever):
// at the first statement of main, so that a stop during the start is
// noted rather than fatal, and again after MPI start, so that they are
// ours, unless a signal has come already. A first SIGINT is caught like the
// others; a second one ends the process at once, by the default action.
void install();

// The first stopping signal this process received, 0 for none. Not collective.
int received();

// The largest stopping signal received by any process of the world
// communicator, 0 for none: the same on every process. Collective: one
// MPI_Allreduce of one int.
int agreed();

// "SIGTERM", "SIGINT", "SIGUSR1", else "signal N".
const char* name(int sig);

}  // namespace stop

}  // namespace vortane
