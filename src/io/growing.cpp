/*
 * Writes a text file in two phases: open() fills the temporary in tmp_, the first line() commits
 * it and keeps a duplicate descriptor in fd_, and later lines go straight to fd_. The owner is
 * attached before the commit, so the file gets its name with the owner already on it. The free
 * functions read back an earlier file's owner and rows.
 */
#include "io/growing.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace growing {
namespace {

constexpr const char* id_name = "user.vortane.run_id";
constexpr const char* settings_name = "user.vortane.settings";

std::string get(const std::string& path, const char* name) {
  char buf[4096];
  const ssize_t len = ::getxattr(path.c_str(), name, buf, sizeof buf);
  // A missing attribute and a value over 4096 bytes both give -1, and so an empty string.
  return len > 0 ? std::string(buf, std::size_t(len)) : std::string();
}

// A file system without user attributes leaves the file without an owner.
void put(int fd, const char* name, const std::string& value) {
  if (value.empty()) return;
  if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0 && errno != ENOTSUP &&
      errno != EOPNOTSUPP && errno != EPERM)
    files::throw_errno(name);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t k = ::write(fd, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      files::throw_errno("write");
    }
    bytes.remove_prefix(std::size_t(k));
  }
}

}  // namespace

Kept rows_up_to(const std::string& text, const std::string& header, int tt) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != header)
    return {{}, "its columns are not those this run writes"};
  Kept k;
  while (std::getline(in, line)) {
    char* end = nullptr;
    const long step = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ',') return {{}, "a row without its step"};
    // Counts on ascending steps: with tt = 100, rows 90, 100 and 110 keep the first two, and
    // nothing after 110 is parsed.
    if (step > tt) break;
    k.rows += line + "\n";
  }
  return k;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

Owner owner_of(const std::string& path) { return {get(path, id_name), get(path, settings_name)}; }

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

void File::open(const std::string& path, std::string_view head, const Owner& owner) {
  tmp_.emplace(files::AtomicFile::create(path));
  tmp_->write(head);
  put(tmp_->fd(), id_name, owner.run_id);
  put(tmp_->fd(), settings_name, owner.settings);
}

void File::line(std::string_view text) {
  if (fd_ >= 0) {
    write_all(fd_, text);
    return;
  }
  if (!tmp_) return;
  tmp_->write(text);
  // The same open file, kept past the rename: the lines after this one go
  // to the file under its final name.
  const int fd = ::dup(tmp_->fd());
  // As the commit comes later, a failure here leaves the older file under its name.
  if (fd < 0) files::throw_errno("dup");
  try {
    tmp_->commit();
  } catch (...) {
    ::close(fd);
    tmp_.reset();
    throw;
  }
  tmp_.reset();
  fd_ = fd;
}

void File::close() {
  if (tmp_) {
    tmp_->commit();
    tmp_.reset();
    return;
  }
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before anything can throw, so that the destructor does not close the descriptor again.
  fd_ = -1;
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0 || !synced) {
    // close() runs even after a failed fsync() and may change errno, so the fsync() error was
    // saved and is the one reported.
    errno = synced ? errno : err;
    files::throw_errno("close");
  }
}

}  // namespace growing
