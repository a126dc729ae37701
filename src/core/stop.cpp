#include "core/stop.hpp"

#include <mpi.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace vortane {

namespace stop {
namespace {

// Written by the handler only, read by the time loop.
volatile std::sig_atomic_t signalled = 0;

// Async-signal-safe: one store to a sig_atomic_t. SIGINT's handler is
// installed with SA_RESETHAND, so the next SIGINT takes the default action.
extern "C" void on_signal(int sig) {
  if (signalled == 0) signalled = sig;
}

}  // namespace

void install() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls (file writes, MPI's own waits) carry on.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  // Unblocked only now: one held back until here is caught, not fatal.
  sigset_t ours;
  sigemptyset(&ours);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&ours, sig);
  pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

int received() { return signalled; }

int agreed() {
  int mine = signalled, all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return all;
}

const char* name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGUSR1: return "SIGUSR1";
    default: break;
  }
  static char text[32];
  std::snprintf(text, sizeof text, "signal %d", sig);
  return text;
}

}  // namespace stop

}  // namespace vortane
