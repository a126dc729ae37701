/*
 * Turns path names into short diagnostic phrases, where an empty string means that nothing is
 * wrong. Output checks work from the length of the temporary name inward: length limits first,
 * then the object already at the path, then its directory. Input checks open the file first and
 * judge its type from the open handle. Both fall back on one directory check, so that a missing or
 * wrong parent is named instead of a bare system error. Nothing is cached between calls.
 */
#include "io/paths.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "io/files.hpp"
#include "io/names.hpp"

namespace vortane {

namespace paths {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string quoted(const std::string& path) { return "'" + shown(path) + "'"; }

std::string shown(const std::string& path) {
  std::string e;
  for (const char c : path) {
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass the test for
    // control characters; as unsigned it is 195 and is kept as it is.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') e += "\\n";
    else if (c == '\t') e += "\\t";
    else if (u < 0x20 || u == 0x7f) e += fmt::format("\\x{:02x}", u);
    else e += c;
  }
  return names::shown(e);
}

namespace {

std::string directory_of(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  // A bare "run.nc" has an empty parent, and stat of an empty name fails, so the current directory
  // stands in.
  return dir.empty() ? std::string(".") : dir.string();
}

// The fault of a directory that should hold path, or empty: the system's
// words and the directory named.
std::string directory_fault(const std::string& path) {
  const std::string dir = directory_of(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // Kept at once, since the formatting below may change errno.
    const int err = errno;
    if (err == ENOENT) return fmt::format("{}: there is no directory {}", std::strerror(err), quoted(dir));
    return fmt::format("the directory {}: {}", quoted(dir), std::strerror(err));
  }
  if (!S_ISDIR(st.st_mode))
    return fmt::format("{} is {}, not a directory", quoted(dir), kind(st.st_mode));
  return {};
}

}  // namespace

std::string_view kind(unsigned mode) {
  // The mask drops the permission bits: mode 0100644 leaves 0100000, a regular file.
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
  }
}

std::string output_fault(const std::string& path, Writer writer) {
  // The temporary beside the final name repeats its file name: the
  // temporary's name is the one the layers below must take.
  const std::string temp = files::temp_name(path);
  const std::string temp_base = fs::path(temp).filename().string();
  // The limit reported is for the user's name, less what the temporary adds: a path of 225
  // characters with a temporary of 240 gives 225 - (240 - 230) = 215.
  if (writer == Writer::parallel && temp.size() > max_parallel_temp)
    return fmt::format("the name is too long for a file written over MPI-IO: {} characters, at "
                       "most {} for a file of this name",
                       path.size(), path.size() - (temp.size() - max_parallel_temp));
  const std::size_t base = fs::path(path).filename().string().size();
  if (temp_base.size() > NAME_MAX)
    return fmt::format("its file name is {} characters long, more than the {} a file name may "
                       "have here",
                       base, NAME_MAX - (temp_base.size() - base));
  // PATH_MAX counts the terminating null, hence >= and the - 1; NAME_MAX above does not.
  if (temp.size() >= PATH_MAX)
    return fmt::format("the name is {} characters long, more than the {} a name may have here",
                       path.size(), PATH_MAX - 1 - (temp.size() - path.size()));
  struct stat st {};
  // lstat sees a link itself, where stat would report only its target.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // A dangling link is replaced as a link; one to a file that is not
      // regular is refused like that file.
      if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
        return fmt::format("a link to {}, not a regular file: it is not replaced",
                           kind(target.st_mode));
    } else if (!S_ISREG(st.st_mode)) {
      return fmt::format("{}, not a regular file: it is not replaced", kind(st.st_mode));
    }
  } else if (errno != ENOENT) {
    const int err = errno;
    if (err == ENOTDIR || err == ENOENT) return directory_fault(path);
    return std::strerror(err);
  }
  // ENOENT above may mean a new file or a missing directory; only this check tells them apart.
  if (std::string d = directory_fault(path); !d.empty()) return d;
  return {};
}

std::string open_input(const std::string& path, files::Input* in) {
  if (path.size() >= PATH_MAX)
    return fmt::format("the name is {} characters long, more than the {} a name may have",
                       path.size(), PATH_MAX - 1);
  *in = files::Input::open(path);
  if (const int err = in->error(); err != 0) {
    // When the directory is fine, the file itself is missing and the system's words suffice.
    if (err == ENOENT || err == ENOTDIR)
      if (std::string d = directory_fault(path); !d.empty()) return d;
    return std::strerror(err);
  }
  if (!in->regular()) return fmt::format("{}, not a regular file", kind(in->status().st_mode));
  return {};
}

std::string format_of(const std::string& path) {
  unsigned char head[8] = {};
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "not netCDF";
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // Four bytes are needed because the fourth, the version, picks the format; a failed read gives
  // -1 and matches neither test.
  if (got >= 4 && std::memcmp(head, "CDF", 3) == 0) {
    switch (head[3]) {
      case 1: return "netCDF-3 classic";
      case 2: return "netCDF-3 64-bit offset";
      case 5: return "netCDF-3 CDF-5";
      default: break;
    }
  }
  if (got == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0) return "netCDF-4 (HDF5)";
  return "not netCDF";
}

}  // namespace paths

}  // namespace vortane
