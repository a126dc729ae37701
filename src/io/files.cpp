#include "io/files.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <netcdf.h>
#include <netcdf_meta.h>
#include <netcdf_par.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <tuple>

#include "core/collective.hpp"

namespace vortane {

// The serial build of the library installs the same netcdf.h; only the MPI
// build has parallel netCDF-4, which create_parallel needs.
#if !NC_HAS_PARALLEL4
#error "files needs the MPI build of netCDF (NC_HAS_PARALLEL4)"
#endif

namespace files {

namespace fs = std::filesystem;

namespace {

// Tries of fresh temporary names before giving up on a directory where every
// name is taken; with 64 random bits a second try is already a rarity.
constexpr int name_tries = 16;

std::string directory_of(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

// A directory as a user would name it: absolute, without a trailing "/.".
std::string absolute_dir(const std::string& dir) {
  fs::path p = fs::absolute(dir).lexically_normal();
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.string();
}

// 0, or the errno of the first step that failed, with that step's name.
struct Outcome {
  int err = 0;
  std::string step;
};

Outcome failed(std::string step) { return {errno, std::move(step)}; }

// fsync of the directory, so that the rename in it is on disk too.
Outcome sync_directory(const std::string& final_path) {
  const std::string dir = directory_of(final_path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("open directory " + dir);
  Outcome o;
  if (::fsync(fd) != 0) o = failed("fsync directory " + dir);
  ::close(fd);
  return o;
}

// rename of the complete temporary over the final path, then the directory
// fsync. On a failed rename the temporary is removed.
Outcome rename_into_place(const std::string& temp, const std::string& final_path) {
  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    Outcome o = failed("rename " + temp + " to " + final_path);
    ::unlink(temp.c_str());
    return o;
  }
  return sync_directory(final_path);
}

// The complete temporary renamed over final_path when it is the newest of
// `keep` kept files. The row shifts by one from its oldest end first, each
// name replaced by a rename of a second link to the file before it
// (NAME.(keep-2) onto NAME.(keep-1), ..., NAME onto NAME.1), so that every
// name of the row holds a whole checkpoint at every instant, two
// neighbours for a moment the same one; the temporary goes over NAME
// last. A kill leaves at most the second link, under the temporary's name
// and ".link", which the next run removes (remove_leftovers). A failed link
// or rename removes the temporary and leaves NAME as it was and the row
// without a gap, an older file perhaps under two names.
Outcome rename_keeping(const std::string& temp, const std::string& final_path, int keep) {
  const std::string second = temp + ".link";
  for (int k = keep - 1; k >= 1; --k) {
    const std::string from = k == 1 ? final_path : kept_name(final_path, k - 1),
                      to = kept_name(final_path, k);
    if (::access(from.c_str(), F_OK) != 0) continue;
    Outcome o;
    if (::link(from.c_str(), second.c_str()) != 0) {
      o = failed("link " + from + " to " + second);
    } else if (::rename(second.c_str(), to.c_str()) != 0) {
      o = failed("rename " + second + " to " + to);
    }
    // A rename onto another link of the same file does nothing and leaves
    // the second link: it goes in every case.
    ::unlink(second.c_str());
    if (o.err != 0) {
      ::unlink(temp.c_str());
      return o;
    }
  }
  return rename_into_place(temp, final_path);
}

// fsync of a temporary the library has closed, reopened without following
// a link. On a failure the temporary is removed.
Outcome sync_temp(const std::string& temp) {
  const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Outcome o = failed("open " + temp);
    ::unlink(temp.c_str());
    return o;
  }
  const bool synced = ::fsync(fd) == 0;
  Outcome o = synced ? Outcome{} : failed("fsync " + temp);
  ::close(fd);
  if (!synced) ::unlink(temp.c_str());
  return o;
}

// The steps after the library has closed a new file: sync_temp, then
// rename_into_place (rename_keeping for one of a row of kept files). On a
// failure before the rename the temporary is removed.
Outcome publish(const std::string& temp, const std::string& final_path, int keep) {
  if (Outcome o = sync_temp(temp); o.err != 0) return o;
  return keep > 1 ? rename_keeping(temp, final_path, keep) : rename_into_place(temp, final_path);
}

// The complete temporary published under the first of names where nothing
// is, *chosen that name: renameat2 with RENAME_NOREPLACE, or where the file
// system has none, a link (which fails on a name taken too) and the
// temporary's removal. Nothing there is ever replaced; on a failure, or
// every name taken, the temporary is removed.
Outcome publish_free(const std::string& temp, const std::vector<std::string>& names,
                     std::string* chosen) {
  if (Outcome o = sync_temp(temp); o.err != 0) return o;
  for (const std::string& name : names) {
    int done = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
      done = ::link(temp.c_str(), name.c_str());
      if (done == 0) ::unlink(temp.c_str());
    }
    if (done == 0) {
      *chosen = name;
      return sync_directory(name);
    }
    if (errno != EEXIST) {
      Outcome o = failed("rename " + temp + " to " + name);
      ::unlink(temp.c_str());
      return o;
    }
  }
  ::unlink(temp.c_str());
  return {EEXIST, fmt::format("publish {}: every one of {} names is taken", temp, names.size())};
}

void throw_outcome(const Outcome& o) {
  if (o.err != 0) throw Error(o.err, o.step);
}

using collective::agree;
using collective::broadcast;

int comm_rank(MPI_Comm comm) {
  int r = 0;
  MPI_Comm_rank(comm, &r);
  return r;
}

}  // namespace

std::string mib_needed_free(double needed, double free) {
  const double a = needed / 1048576.0, b = free / 1048576.0;
  int digits = 1;
  while (digits < 6 && fmt::format("{:.{}f}", a, digits) == fmt::format("{:.{}f}", b, digits))
    ++digits;
  return fmt::format("{:.{}f} MiB needed, {:.{}f} MiB free", a, digits, b, digits);
}

namespace {

// The status of a failed call on a file in directory dir, or ENOSPC when the
// failure is the library's own (its errno lost on the way up) and dir's file
// system has less than `bytes` (at least 64 KiB) or no inode free; context
// gains the library's text and the room left. The root of comm asks, every
// rank gets its answer. Collective for a parallel handle.
std::pair<int, std::string> with_room(int status, std::string context, const std::string& dir,
                                      double bytes, MPI_Comm comm) {
  const bool library = status == NC_EHDFERR || status == NC_EIO || status == NC_EFILEMETA ||
                       status == NC_EMPI;
  const bool parallel = comm != MPI_COMM_NULL;
  const bool root = !parallel || comm_rank(comm) == 0;
  std::string full;
  if (library && root) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0) {
      const double free = double(fs.f_bavail) * double(fs.f_frsize);
      if (free < std::max(bytes, 65536.0) || fs.f_favail == 0)
        full = fmt::format("{}: {:.2f} MiB free in {}", nc_strerror(status), free / 1048576.0,
                           absolute_dir(dir));
    }
  }
  if (library && parallel) broadcast(full, comm);
  if (full.empty()) return {status, std::move(context)};
  return {ENOSPC, fmt::format("{} ({})", context, full)};
}

// nc_create reports a name already taken as NC_EEXIST or, from the classic
// layer's own open(), as EEXIST.
bool taken(int status) { return status == NC_EEXIST || status == EEXIST; }

}  // namespace

// ---- errors ------------------------------------------------------------------

Error::Error(int status, std::string_view context)
    : std::runtime_error(fmt::format("{}: {}", context, nc_strerror(status))), status_(status) {}

void check(int status, std::string_view context) {
  if (status != NC_NOERR) throw Error(status, context);
}

void throw_errno(std::string_view context) { throw Error(errno, context); }

// ---- names -------------------------------------------------------------------

std::string resolved_path(const std::string& path) {
  const fs::path abs = fs::absolute(path);
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) dir = abs.parent_path().lexically_normal();
  return (dir / abs.filename()).string();
}

bool same_file_path(const std::string& a, const std::string& b) {
  return resolved_path(a) == resolved_path(b);
}

void refuse_reserved(const std::string& path, std::span<const std::string> reserved) {
  for (const std::string& r : reserved)
    if (same_file_path(path, r)) throw Error(EEXIST, path + " is another file of this run");
}

std::string temp_name(const std::string& final_path) {
  std::random_device rd;
  const std::uint64_t bits = (std::uint64_t{rd()} << 32) ^ rd();
  const fs::path p(final_path);
  const std::string name =
      fmt::format(".{}.{}.{:016x}.tmp", p.filename().string(), ::getpid(), bits);
  return (p.parent_path() / name).string();
}

namespace {

// Whether `rest` is "<digits>.<16 hex digits>.tmp", what temp_name() puts
// after ".<name>.", followed by nothing, by ".link" or ".old" (the second
// link of a kept row, of this build and of older ones) or by
// ".locktest.<digits>" (MPI-IO's beside a parallel create).
bool temporary_tail(std::string_view rest) {
  auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !digits(rest.substr(0, dot))) return false;
  rest.remove_prefix(dot + 1);
  if (rest.size() < 20 || rest.substr(16, 4) != ".tmp") return false;
  if (!std::all_of(rest.begin(), rest.begin() + 16,
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  rest.remove_prefix(20);
  if (rest.empty() || rest == ".link" || rest == ".old") return true;
  return rest.starts_with(".locktest.") && digits(rest.substr(10));
}

}  // namespace

std::vector<std::string> leftovers(const std::string& final_path) {
  const fs::path p(final_path);
  std::string head = ".";
  head += p.filename().string();
  head += '.';
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(directory_of(final_path), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(head) || !temporary_tail(std::string_view(name).substr(head.size())))
      continue;
    std::error_code lc;
    if (it->symlink_status(lc).type() != fs::file_type::regular) continue;
    out.push_back((p.parent_path() / name).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- AtomicFile --------------------------------------------------------------

AtomicFile AtomicFile::create(const std::string& final_path) {
  for (int i = 1;; ++i) {
    try {
      return create_at(final_path, temp_name(final_path));
    } catch (const Error& e) {
      if (e.status() != EEXIST || i == name_tries) throw;
    }
  }
}

AtomicFile AtomicFile::create_at(const std::string& final_path, const std::string& temp_path) {
  // O_EXCL: nothing already at temp_path, a link included, is opened.
  const int fd =
      ::open(temp_path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw_errno("create " + temp_path);
  return AtomicFile(final_path, temp_path, fd);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : final_(std::move(o.final_)), temp_(std::move(o.temp_)), fd_(std::exchange(o.fd_, -1)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    final_ = std::move(o.final_);
    temp_ = std::move(o.temp_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
  fd_ = -1;
}

void AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t k = ::write(fd_, bytes.data(), bytes.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      throw_errno("write " + temp_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(k));
  }
}

void AtomicFile::commit() {
  Outcome o;
  if (::fsync(fd_) != 0) o = failed("fsync " + temp_);
  if (::close(std::exchange(fd_, -1)) != 0 && o.err == 0) o = failed("close " + temp_);
  if (o.err != 0) {
    ::unlink(temp_.c_str());
    throw_outcome(o);
  }
  throw_outcome(rename_into_place(temp_, final_));
}

// ---- TextFile ----------------------------------------------------------------

TextFile TextFile::create(const std::string& final_path) {
  AtomicFile file = AtomicFile::create(final_path);
  // The stream closes its own duplicate; file keeps the descriptor it syncs.
  const int fd = ::dup(file.fd());
  if (fd < 0) throw_errno("dup " + file.temp_path());
  std::FILE* out = ::fdopen(fd, "w");
  if (out == nullptr) {
    const int err = errno;
    ::close(fd);
    throw Error(err, "fdopen " + file.temp_path());
  }
  return TextFile(std::move(file), out);
}

TextFile::TextFile(TextFile&& o) noexcept
    : file_(std::move(o.file_)), out_(std::exchange(o.out_, nullptr)) {}

TextFile& TextFile::operator=(TextFile&& o) noexcept {
  if (this != &o) {
    if (out_ != nullptr) std::fclose(out_);
    file_ = std::move(o.file_);
    out_ = std::exchange(o.out_, nullptr);
  }
  return *this;
}

TextFile::~TextFile() {
  if (out_ != nullptr) std::fclose(out_);
}

void TextFile::write_line(std::string_view line) {
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
      std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
    throw_errno("write " + file_.temp_path());
}

void TextFile::close_and_commit() {
  const bool bad = std::fflush(out_) != 0 || std::ferror(out_);
  const int err = errno;
  const bool closed = std::fclose(std::exchange(out_, nullptr)) == 0;
  if (bad) throw Error(err != 0 ? err : EIO, "write " + file_.temp_path());
  if (!closed) throw_errno("close " + file_.temp_path());
  file_.commit();
}

// ---- Input -------------------------------------------------------------------

Input Input::open(const std::string& path) {
  Input in;
  in.path_ = in.name_ = path;
  // O_NOCTTY: a terminal named here does not become ours.
  in.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in.fd_ < 0) {
    in.err_ = errno;
    return in;
  }
  in.err_ = ::fstat(in.fd_, &in.st_) == 0 ? 0 : errno;
  if (in.err_ != 0) return in;
  // The descriptor's own name, when it opens this very file; else the
  // path, as long as it still names it.
  const std::string own = "/proc/self/fd/" + std::to_string(in.fd_);
  struct stat named {};
  if (::stat(own.c_str(), &named) == 0 && named.st_dev == in.st_.st_dev &&
      named.st_ino == in.st_.st_ino)
    in.name_ = own;
  return in;
}

Input::Input(Input&& o) noexcept
    : path_(std::move(o.path_)),
      name_(std::move(o.name_)),
      fd_(std::exchange(o.fd_, -1)),
      err_(o.err_),
      st_(o.st_) {}

Input& Input::operator=(Input&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    name_ = std::move(o.name_);
    fd_ = std::exchange(o.fd_, -1);
    err_ = o.err_;
    st_ = o.st_;
  }
  return *this;
}

bool Input::removed() const {
  struct stat now {};
  return fd_ >= 0 && ::fstat(fd_, &now) == 0 && now.st_nlink == 0;
}

Input::~Input() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- NcFile ------------------------------------------------------------------

NcFile NcFile::create(const std::string& final_path, int cmode) {
  for (int i = 1;; ++i) {
    try {
      return create_at(final_path, temp_name(final_path), cmode);
    } catch (const Error& e) {
      if (!taken(e.status()) || i == name_tries) throw;
    }
  }
}

NcFile NcFile::create_at(const std::string& final_path, const std::string& temp_path, int cmode) {
  int ncid = -1;
  // NC_NOCLOBBER opens with O_EXCL: nothing at temp_path is followed.
  check(nc_create(temp_path.c_str(), cmode | NC_NOCLOBBER, &ncid), "create " + temp_path);
  return NcFile(ncid, final_path, temp_path, MPI_COMM_NULL);
}

NcFile NcFile::create_parallel(const std::string& final_path, MPI_Comm comm, int cmode) {
  const bool root = comm_rank(comm) == 0;
  // The library's parallel create writes its first metadata collectively and
  // leaves the other ranks waiting when the root's write fails: a file
  // system without room for that is refused first.
  std::string full;
  if (root) {
    const std::string dir = directory_of(final_path);
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0) {
      const double free = double(fs.f_bavail) * double(fs.f_frsize), need = 65536.0;
      if (free < need || fs.f_favail == 0)
        full = fmt::format("create {} ({} in {})", final_path, mib_needed_free(need, free),
                           absolute_dir(dir));
    }
  }
  broadcast(full, comm);
  if (!full.empty()) throw Error(ENOSPC, full);
  for (int i = 1;; ++i) {
    std::string temp = root ? temp_name(final_path) : std::string();
    broadcast(temp, comm);
    // Over MPI-IO the root creates the file with O_EXCL and the other ranks
    // then open it; OpenMPI's I/O layer also makes and removes
    // <temp>.locktest.<rank> beside it without O_EXCL, names kept out of
    // reach by the random part of temp.
    int ncid = -1;
    const int mine =
        nc_create_par(temp.c_str(), cmode | NC_NETCDF4 | NC_NOCLOBBER, comm, MPI_INFO_NULL, &ncid);
    const int status = agree(mine, comm);
    if (status == NC_NOERR) return NcFile(ncid, final_path, temp, comm);
    if (mine == NC_NOERR) nc_abort(ncid);
    // The name was free unless the root found it taken: whatever the failed
    // create left there is ours to remove.
    if (root && !taken(mine)) ::unlink(temp.c_str());
    if (!taken(status) || i == name_tries) throw Error(status, "create " + temp);
  }
}

NcFile NcFile::open_parallel_read(const std::string& path, MPI_Comm comm) {
  int ncid = -1;
  const int mine = nc_open_par(path.c_str(), NC_NOWRITE, comm, MPI_INFO_NULL, &ncid);
  const int status = agree(mine, comm);
  if (status != NC_NOERR) {
    if (mine == NC_NOERR) nc_close(ncid);
    throw Error(status, "open " + path);
  }
  return NcFile(ncid, path, std::string(), comm);
}

NcFile NcFile::open_read(const std::string& path) {
  int ncid = -1;
  check(nc_open(path.c_str(), NC_NOWRITE, &ncid), "open " + path);
  return NcFile(ncid, path, std::string(), MPI_COMM_NULL);
}

NcFile::NcFile(NcFile&& o) noexcept
    : ncid_(std::exchange(o.ncid_, -1)),
      final_(std::move(o.final_)),
      temp_(std::move(o.temp_)),
      comm_(o.comm_) {}

NcFile& NcFile::operator=(NcFile&& o) noexcept {
  if (this != &o) {
    abort();
    ncid_ = std::exchange(o.ncid_, -1);
    final_ = std::move(o.final_);
    temp_ = std::move(o.temp_);
    comm_ = o.comm_;
  }
  return *this;
}

NcFile::~NcFile() { abort(); }

bool NcFile::is_root() const { return comm_ == MPI_COMM_NULL || comm_rank(comm_) == 0; }

void NcFile::abort() noexcept {
  if (ncid_ < 0) return;
  // A file given up on a full disk: the library's close still flushes its
  // metadata, collectively, and a rank whose flush fails leaves the others
  // waiting inside it. The root first gives the temporary's blocks back to
  // the file system, so that the flush finds room; the file is removed
  // after.
  if (!temp_.empty() && comm_ != MPI_COMM_NULL) {
    if (is_root()) (void)::truncate(temp_.c_str(), 0);
    MPI_Barrier(comm_);
  }
  nc_abort(std::exchange(ncid_, -1));
  if (temp_.empty()) return;
  // Every rank has let go of the file before the root removes it.
  if (comm_ != MPI_COMM_NULL) MPI_Barrier(comm_);
  if (is_root()) ::unlink(temp_.c_str());
}

void NcFile::sync() { agreed(nc_sync(ncid_), "sync " + (temp_.empty() ? final_ : temp_)); }

void NcFile::reserve(double bytes, const std::string& context) const {
  // HDF5's metadata of a file of ours takes a few KiB; a frame's chunk index
  // grows by less.
  constexpr double margin = 256.0 * 1024;
  const std::string& path = temp_.empty() ? final_ : temp_;
  const std::string dir = directory_of(path);
  std::string full;
  if (is_root()) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0) {
      const double free = double(fs.f_bavail) * double(fs.f_frsize);
      if (free < bytes + margin || fs.f_favail == 0)
        full = fmt::format("{} in {}", mib_needed_free(bytes + margin, free), absolute_dir(dir));
    }
  }
  if (comm_ != MPI_COMM_NULL) broadcast(full, comm_);
  if (!full.empty()) throw Error(ENOSPC, fmt::format("{} ({})", context, full));
}

void NcFile::agreed(int status, const std::string& context, double bytes) const {
  const bool parallel = comm_ != MPI_COMM_NULL;
  const int all = parallel ? agree(status, comm_) : status;
  if (all == NC_NOERR) return;
  const std::string& path = temp_.empty() ? final_ : temp_;
  auto [st, text] = with_room(all, context, directory_of(path), bytes, comm_);
  throw Error(st, text);
}

std::string kept_name(const std::string& path, int k) { return path + "." + std::to_string(k); }

template <class Publish>
void NcFile::finish(Publish publish_step) {
  const bool parallel = comm_ != MPI_COMM_NULL;
  const int id = std::exchange(ncid_, -1);
  const int closed = nc_close(id);
  // A serial file the library failed to close is let go of all the same.
  if (closed != NC_NOERR && !parallel) nc_abort(id);
  int status = parallel ? agree(closed, comm_) : closed;
  if (temp_.empty()) {
    check(status, "close " + final_);
    return;
  }
  std::string step = "close " + temp_;
  if (status != NC_NOERR) std::tie(status, step) = with_room(status, step, directory_of(temp_), 0, comm_);
  if (is_root()) {
    if (status != NC_NOERR) {
      ::unlink(temp_.c_str());
    } else {
      const Outcome o = publish_step();
      status = o.err;
      step = o.step;
    }
  }
  if (parallel) {
    MPI_Bcast(&status, 1, MPI_INT, 0, comm_);
    broadcast(step, comm_);
  }
  check(status, step);
}

void NcFile::commit(int keep) {
  finish([&] { return publish(temp_, final_, keep); });
}

std::string NcFile::commit_free(const std::vector<std::string>& names) {
  std::string chosen;
  const bool parallel = comm_ != MPI_COMM_NULL;
  finish([&] { return publish_free(temp_, names, &chosen); });
  if (parallel) broadcast(chosen, comm_);
  final_ = chosen;
  return chosen;
}

}  // namespace files

}  // namespace vortane
