// The process's text output: standard output and standard error, written so
// that a failed write never ends the run. A write that fails (a full disk, a
// closed or broken descriptor) is remembered, and the run goes on; at the end
// the driver says that output was lost and ends with the I/O status.
#pragma once

#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace vortane {

namespace console {

// This process's rank in the world communicator, set once at MPI start; the
// root_ writers print only on rank def::root.
void set_rank(int rank);
bool is_root();

// Writes text as it is to standard output or standard error.
void out(std::string_view text);
void err(std::string_view text);

// Formats and writes, on this process.
template <class... A>
void print(fmt::format_string<A...> f, A&&... a) {
  out(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(fmt::format_string<A...> f, A&&... a) {
  err(fmt::format(f, std::forward<A>(a)...));
}

// The same on the root only: the banner, progress lines, time report, the
// answers to --help and --version, and a message said once for all processes.
template <class... A>
void root_print(fmt::format_string<A...> f, A&&... a) {
  if (is_root()) out(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void root_error(fmt::format_string<A...> f, A&&... a) {
  if (is_root()) err(fmt::format(f, std::forward<A>(a)...));
}

// Flushes standard output; a failure is remembered like a failed write.
void flush();

// 0 while every write of this process has succeeded; else the errno of the
// first failure, and which stream lost output.
struct Lost {
  int out = 0;
  int err = 0;
};
Lost lost();

}  // namespace console

}  // namespace vortane
