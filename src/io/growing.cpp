#include "io/growing.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vortane {

namespace growing {
namespace {

constexpr const char* id_name = "user.vortane.run_id";
constexpr const char* settings_name = "user.vortane.settings";
constexpr const char* history_name = "user.vortane.history";

std::string get(const std::string& path, const char* name) {
  const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
  if (size <= 0) return {};
  std::string value(std::size_t(size), '\0');
  const ssize_t len = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(len > 0 ? std::size_t(len) : 0);
  return value;
}

// Whether a failed fsetxattr only says that the file system keeps no such
// attribute, or not one of that size.
bool unkept(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }
bool too_big(int err) { return err == E2BIG || err == ENOSPC || err == ERANGE; }

// A file system without user attributes leaves the file without an owner.
void put(int fd, const char* name, const std::string& value) {
  if (value.empty()) return;
  if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0 && !unkept(errno))
    files::throw_errno(name);
}

// The history, its lines from the second on left out, oldest first, until
// it fits the room the file system gives an attribute (a few KiB on ext4),
// a line saying how many are left out in their place.
void put_history(int fd, const std::string& history) {
  if (history.empty()) return;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= history.size();) {
    const std::size_t nl = std::min(history.find('\n', at), history.size());
    lines.push_back(history.substr(at, nl - at));
    at = nl + 1;
  }
  for (std::size_t out = 0; out + 1 < lines.size() || out == 0; ++out) {
    std::string text = lines[0];
    if (out > 0) text += fmt::format("\n[{} earlier segments left out]", out);
    for (std::size_t i = 1 + out; i < lines.size(); ++i) text += "\n" + lines[i];
    if (::fsetxattr(fd, history_name, text.data(), text.size(), 0) == 0) return;
    if (unkept(errno)) return;
    if (!too_big(errno)) files::throw_errno(history_name);
    if (lines.size() < 2) return;
  }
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

Kept refused(std::string why) {
  Kept k;
  k.fault = std::move(why);
  return k;
}

}  // namespace

Kept rows_up_to(const std::string& text, const std::string& header, int tt) {
  const std::size_t first = text.find('\n');
  if (first == std::string::npos || text.compare(0, first, header) != 0 ||
      first != header.size())
    return refused("its columns are not those this run writes");
  const int columns = int(std::count(header.begin(), header.end(), ',')) + 1;
  Kept k;
  for (std::size_t at = first + 1; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::string_view line(text.data() + at,
                                (nl == std::string::npos ? text.size() : nl) - at);
    const int have = int(std::count(line.begin(), line.end(), ',')) + 1;
    const char* end = nullptr;
    const long step = std::strtol(line.data(), const_cast<char**>(&end), 10);
    const bool stepped = end != line.data() && end < line.data() + line.size() && *end == ',';
    if (nl == std::string::npos || have != columns) {
      if (nl != std::string::npos && nl + 1 < text.size() && (!stepped || step <= tt))
        return refused(fmt::format("a torn row before its last ({} of {} columns)", have, columns));
      // The last row, torn: past tt it goes unsaid, as every row there.
      if (!stepped || step <= tt) k.torn = Kept::Torn{stepped ? int(step) : -1, have, columns};
      break;
    }
    if (!stepped) return refused("a row without its step");
    if (step > tt) break;
    k.rows.append(line);
    k.rows += '\n';
    at = nl + 1;
  }
  return k;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

Owner owner_of(const std::string& path) {
  return {get(path, id_name), get(path, settings_name), get(path, history_name)};
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

void File::open(const std::string& path, std::string_view head, const Owner& owner) {
  tmp_.emplace(files::AtomicFile::create(path));
  tmp_->write(head);
  put(tmp_->fd(), id_name, owner.run_id);
  put(tmp_->fd(), settings_name, owner.settings);
  put_history(tmp_->fd(), owner.history);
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

}  // namespace vortane
