// A guard against a run that waits for ever. When a process of the run is
// lost, or the network between two of them, the others wait in a collective
// exchange that never completes: MPI itself gives no error and no timeout.
// A thread beside each process's time loop notes the loop's progress; when
// there has been none for the bound, it says so in one line and ends the
// process at once; the launcher, as long as it still reaches the hosts of
// the others, then ends the job, and the last complete checkpoint is there
// to continue from. The thread never touches a field, calls MPI or takes a
// lock the time loop holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vortane {

namespace watchdog {

class Watchdog {
 public:
  // Starts watching with `bound` seconds allowed between two progress
  // notes, the first now, at `step` (the first step or the restored one);
  // 0 watches nothing and starts no thread. `rank` and `nproc` name the
  // process in the line it prints.
  Watchdog(int bound, int step, int rank, int nproc);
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
  std::atomic<int> step_;
  std::mutex m_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace watchdog

}  // namespace vortane
