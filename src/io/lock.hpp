// The run directory lock: while a run may write in a directory, a second run
// started there refuses instead of replacing the first one's files.
//
// The lock is an flock() on the file `name` in the directory, made without
// following or opening anything but a regular file (O_CREAT|O_NOFOLLOW, no
// FIFO or device is opened). The kernel releases it when the process ends in
// any way, so a killed run leaves no lock that blocks the next one; release()
// (or the destructor) also removes the file, while still holding the lock.
#pragma once

#include <string>

namespace vortane {

namespace lock {

// The lock file's name in a run directory.
inline constexpr const char* name = ".vortane.lock";

// The lock beside an output file that may lie outside the run directory:
// ".<file name>.vortane.lock" in the file's directory. The file itself is
// replaced by a rename at each write (a new inode), so its lock lives in a
// file of its own beside it, whatever directory a run names it from.
std::string beside(const std::string& path);

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { release(); }

  // Takes the lock of directory dir. Returns 0 when taken; EWOULDBLOCK when
  // another process holds it; else the errno of the step that failed (ELOOP
  // for a symbolic link at the lock file's name, EINVAL for anything there
  // that is not a regular file). Not collective.
  int take(const std::string& dir);
  // The same for the lock file at path (beside() of an output).
  int take_at(const std::string& path);

  // Removes the lock file and lets go of the lock; nothing when not held.
  void release() noexcept;

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace lock

}  // namespace vortane
