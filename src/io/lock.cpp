#include "io/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vortane {

namespace lock {

std::string beside(const std::string& path) {
  const std::filesystem::path p(path);
  return (p.parent_path() / ("." + p.filename().string() + ".vortane.lock")).string();
}

int RunLock::take(const std::string& dir) {
  return take_at((dir.empty() ? std::string(".") : dir) + "/" + name);
}

int RunLock::take_at(const std::string& path) {
  release();
  // The holder removes the file before letting go, so a file locked here may
  // have been unlinked meanwhile: then the lock is on a name no one else
  // sees, and a new file is tried. A few tries cover any honest race.
  for (int tries = 0; tries < 8; ++tries) {
    // O_NONBLOCK: a FIFO planted at the name is not waited on; O_RDWR as the
    // exclusive lock of a network file system wants, O_RDONLY where a file
    // left by another user's killed run is not ours to write.
    constexpr int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_RDWR, 0666);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), flags | O_RDONLY, 0666);
    if (fd < 0) return errno;
    struct stat held {};
    const int err = ::fstat(fd, &held) != 0       ? errno
                    : !S_ISREG(held.st_mode)            ? EINVAL
                    : ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno
                                                          : 0;
    if (err != 0) {
      ::close(fd);
      return err;
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      fd_ = fd;
      path_ = path;
      return 0;
    }
    ::close(fd);
  }
  return EWOULDBLOCK;
}

void RunLock::release() noexcept {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace lock

}  // namespace vortane
