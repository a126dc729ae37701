#include "core/watchdog.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/status.hpp"

namespace vortane {

namespace watchdog {
namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long the thread sleeps between looks: a second, a quarter of the
// bound below 4 s.
std::int64_t tick_ns(int bound) {
  const std::int64_t quarter = std::int64_t(bound) * 250'000'000;
  return quarter < 1'000'000'000 ? quarter : 1'000'000'000;
}

// A look later than asked for by more than this: the thread takes its own
// process to have been stopped (SIGSTOP, a suspended job, a debugger).
constexpr std::int64_t stopped_ns = 2'000'000'000;

// "vortane: no progress for 60 s after step 1200 on process 1 of 2 (a
// process or the network is lost); stopping" and a newline, into buf of
// size n; returns its length.
int stall_line(char* buf, int n, int bound, int step, int rank, int nproc) {
  const int k = std::snprintf(buf, std::size_t(n),
                              "vortane: no progress for %d s after step %d on process %d of %d (a "
                              "process or the network is lost); stopping\n",
                              bound, step, rank, nproc);
  return k < 0 ? 0 : k < n ? k : n - 1;
}

}  // namespace

Watchdog::Watchdog(int bound, int step, int rank, int nproc)
    : bound_(bound), rank_(rank), nproc_(nproc), last_ns_(now_ns()), step_(step) {
  if (bound_ > 0) thread_ = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(m_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Watchdog::progressed(int step) noexcept {
  step_.store(step, std::memory_order_relaxed);
  last_ns_.store(now_ns(), std::memory_order_relaxed);
}

void Watchdog::watch() {
  const std::int64_t tick = tick_ns(bound_), bound_ns = std::int64_t(bound_) * 1'000'000'000;
  std::unique_lock<std::mutex> hold(m_);
  std::int64_t looked = now_ns();
  while (!wake_.wait_for(hold, std::chrono::nanoseconds(tick), [this] { return done_; })) {
    const std::int64_t t = now_ns();
    // A look far later than asked for: this process was not running (the
    // job suspended, the machine swapping); the silence of its loop meanwhile
    // says nothing about its peers, so the bound counts again from now.
    if (t - looked > tick + stopped_ns) last_ns_.store(t, std::memory_order_relaxed);
    looked = t;
    if (t - last_ns_.load(std::memory_order_relaxed) <= bound_ns) continue;
    // The time loop is stuck in MPI or a write, and may hold the locks of
    // stdio or of the library: one write(2) of the line, then _exit, which
    // runs no destructor and flushes no stream (every line the run printed
    // before went out whole, standard output being line-buffered).
    char line[256];
    const int k = stall_line(line, int(sizeof line), bound_, step_.load(), rank_, nproc_);
    for (int at = 0; at < k;) {
      const ssize_t w = ::write(STDERR_FILENO, line + at, std::size_t(k - at));
      if (w <= 0) break;
      at += int(w);
    }
    ::_exit(status::lost);
  }
}

}  // namespace watchdog

}  // namespace vortane
