// A guard against a run that waits for ever. When a process of the run is
// lost, or the network between two of them, the others wait in a collective
// exchange that never completes: MPI itself gives no error and no timeout.
// A thread beside each process's time loop notes the loop's progress; when
// there has been none for the bound, it says so in one line and ends the
// process at once, so that the launcher ends the job and the last complete
// checkpoint is there to continue from. The thread never touches a field,
// calls MPI or takes a lock the time loop holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace watchdog {

class Watchdog {
 public:
  // Starts watching with `bound` seconds allowed between two progress
  // notes (the first is now); 0 watches nothing and starts no thread.
  // `rank` and `nproc` name the process in the line it prints.
  Watchdog(int bound, int rank, int nproc);
  // Stops the thread and waits for it.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The time loop has completed `step`: the bound counts again from now.
  // Two atomic stores; no allocation, no lock.
  void progressed(int step) noexcept;

 private:
  void watch();

  const int bound_, rank_, nproc_;
  std::atomic<std::int64_t> last_ns_;  // steady clock at the last progress
  std::atomic<int> step_{0};
  std::mutex m_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// The line printed when the bound is passed, without its newline: "vortane:
// no progress for 60 s after step 1200 on process 1 of 2 (a process or the
// network is lost); stopping". Written into buf (of size n, always ended by
// NUL); returns its length.
int stall_line(char* buf, int n, int bound, int step, int rank, int nproc);

// How long the thread sleeps between looks (at most a second, a quarter of
// the bound below 4 s), and the lateness of a look after which the thread
// takes its own process to have been stopped (SIGSTOP, a suspended job, a
// debugger) and counts the bound again from then.
std::int64_t tick_ns(int bound);
inline constexpr std::int64_t stopped_ns = 2'000'000'000;

}  // namespace watchdog
