#include "core/console.hpp"

#include <cerrno>
#include <cstdio>

namespace vortane {

namespace console {
namespace {

int rank_ = 0;
Lost lost_;

// fwrite of all of text; on a failure the stream's error is cleared so that
// a later write is tried afresh (the disk may have room again), and the
// first errno is kept.
void write(std::FILE* f, std::string_view text, int& first) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) == text.size() && !std::ferror(f)) return;
  if (first == 0) first = errno != 0 ? errno : EIO;
  std::clearerr(f);
}

}  // namespace

void set_rank(int rank) { rank_ = rank; }
bool is_root() { return rank_ == 0; }  // the root process is rank 0

void out(std::string_view text) { write(stdout, text, lost_.out); }
void err(std::string_view text) { write(stderr, text, lost_.err); }

void flush() {
  errno = 0;
  if (std::fflush(stdout) == 0) return;
  if (lost_.out == 0) lost_.out = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
}

Lost lost() { return lost_; }

}  // namespace console

}  // namespace vortane
