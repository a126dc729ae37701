// The one file layer of a run: every file is written under a unique hidden
// temporary name in the directory of its final name and appears under the
// final name, by rename(), only when it is complete and on disk. A run that
// fails leaves the older file as it was, and no temporary behind.
//
// Temporaries are created exclusively (O_CREAT|O_EXCL, or netCDF's
// NC_NOCLOBBER, which uses O_EXCL), so nothing already in the directory, a
// symbolic link included, is ever opened or followed. A symbolic link at the
// final name is replaced as a link; its target is untouched.
//
// Depends on no other unit of the program: only the standard library, POSIX,
// MPI, netCDF and fmt.
#pragma once

#include <mpi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortane {

namespace files {

// A failed file operation. status() is the netCDF status of a failed netCDF
// call (negative), or the errno of a failed system call (positive); what() is
// "context: text", the text being nc_strerror(status), which for a positive
// status is the system's strerror.
class Error : public std::runtime_error {
 public:
  Error(int status, std::string_view context);
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// Returns when status is NC_NOERR (0); otherwise throws Error(status, context).
void check(int status, std::string_view context = "netCDF");

// Throws Error(errno, context), errno as the failed system call left it.
[[noreturn]] void throw_errno(std::string_view context);

// The entry that path names: its directory resolved (symbolic links, ".",
// "..", relative to the working directory) and its last component. The path
// need not exist.
std::string resolved_path(const std::string& path);

// True when a and b name the same entry: the same resolved_path(). Neither
// needs to exist; "./project000.nc" and "project000.nc" are the same.
bool same_file_path(const std::string& a, const std::string& b);

// Throws Error(EEXIST, ...) when path is the same as one of reserved (the
// other files of this run), so that one output never overwrites another.
void refuse_reserved(const std::string& path, std::span<const std::string> reserved);

// Two sizes, "X MiB needed, Y MiB free", each with as many decimals (up to
// six) as it takes for the two to read differently when they differ.
std::string mib_needed_free(double needed, double free);

// A fresh temporary name for final_path: ".<basename>.<pid>.<random>.tmp" in
// the directory of final_path, the random part 64 bits from std::random_device.
std::string temp_name(const std::string& final_path);

// The hidden temporaries of final_path in its directory that a run killed
// while writing it leaves: temp_name()'s names, and the same with ".link"
// or ".old" (the second link of a row of kept files, NcFile::commit) or
// ".locktest.<rank>" (MPI-IO's) after them; regular files only, no link
// followed, sorted. None is written by a live run while the caller holds
// final_path's lock. Not collective.
std::vector<std::string> leftovers(const std::string& final_path);

// A new file that appears at its final path only on commit(). Non-copyable,
// movable; destroyed without a successful commit it removes its temporary.
class AtomicFile {
 public:
  // Creates a temporary for final_path under a fresh temp_name(), retrying on
  // a name already taken. Throws Error (errno) when the directory refuses.
  static AtomicFile create(const std::string& final_path);
  // The same under the caller's temporary name exactly; fails with EEXIST
  // when anything, a dangling link included, is already there.
  static AtomicFile create_at(const std::string& final_path, const std::string& temp_path);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const noexcept { return fd_; }
  const std::string& final_path() const noexcept { return final_; }
  const std::string& temp_path() const noexcept { return temp_; }

  // Appends all of bytes (retrying short writes); throws Error on failure.
  void write(std::string_view bytes);

  // fsync, close, rename over the final path, fsync of the directory. On a
  // failure before the rename the temporary is removed and the old final file
  // remains; a failed directory fsync is reported after the rename.
  void commit();

 private:
  AtomicFile(std::string final_path, std::string temp_path, int fd)
      : final_(std::move(final_path)), temp_(std::move(temp_path)), fd_(fd) {}
  void discard() noexcept;

  std::string final_, temp_;
  int fd_ = -1;  // -1 once committed, discarded or moved from
};

// A text series written line by line into an AtomicFile's temporary while the
// run goes on, each line flushed to the kernel; it appears under its final
// name at close_and_commit(). Destroyed without it, the older file stays.
class TextFile {
 public:
  static TextFile create(const std::string& final_path);

  TextFile(TextFile&& o) noexcept;
  TextFile& operator=(TextFile&& o) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  // Writes line and a newline and flushes; throws Error (errno) on failure.
  void write_line(std::string_view line);
  // Reports any earlier write error (ferror), then fclose, fsync, rename and
  // directory fsync as AtomicFile::commit().
  void close_and_commit();

 private:
  TextFile(AtomicFile file, std::FILE* out) : file_(std::move(file)), out_(out) {}

  AtomicFile file_;
  std::FILE* out_ = nullptr;  // over a duplicate of file_'s descriptor
};

// A file the run reads, opened once by this process and judged on the open
// descriptor, so that what was judged is what is read: opened without
// waiting (O_NONBLOCK: a FIFO is not waited on for a writer) and following
// links (a link to an input reads as its target). The libraries read the
// same file through name(), /proc/self/fd/N, which opens the file this
// descriptor holds whatever its path names meanwhile (where /proc is not
// there, the path itself, checked to name the same file). Non-copyable,
// movable; the descriptor is closed with it.
class Input {
 public:
  Input() = default;
  // Opens path for reading. error() is then 0, or the errno of the open or
  // fstat that failed; regular() whether it is a regular file.
  static Input open(const std::string& path);

  Input(Input&& o) noexcept;
  Input& operator=(Input&& o) noexcept;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  int error() const noexcept { return err_; }
  bool regular() const noexcept { return err_ == 0 && S_ISREG(st_.st_mode); }
  // The fstat of the open file: its kind (st_mode), size, time of change.
  const struct stat& status() const noexcept { return st_; }
  // The path as the user named it, for messages.
  const std::string& path() const noexcept { return path_; }
  // The name by which the libraries open this same file.
  const std::string& name() const noexcept { return name_; }
  // Whether the open file has lost its last name meanwhile (removed, or
  // replaced by a rename over it): the HDF5 library, which follows name()
  // as a link, then cannot open it.
  bool removed() const;

 private:
  std::string path_, name_;
  int fd_ = -1, err_ = ENOENT;
  struct stat st_ {};
};

// The name of the k-th older kept file of path (k >= 1): "path.k".
std::string kept_name(const std::string& path, int k);

// Owner of one netCDF id. A new file is written under a temporary name and
// published by commit(); a file opened for reading is closed by commit().
// Destroyed without commit(), a new file is aborted and its temporary
// removed. A parallel handle is collective over its communicator: create,
// sync, commit and destruction are reached by every rank together.
class NcFile {
 public:
  // A new serial file (classic format unless cmode says otherwise), created
  // with NC_NOCLOBBER under a fresh temp_name(). Throws Error.
  static NcFile create(const std::string& final_path, int cmode = 0);
  // The same under the caller's temporary name exactly; NC_EEXIST when
  // anything is there.
  static NcFile create_at(const std::string& final_path, const std::string& temp_path,
                          int cmode = 0);
  // A new netCDF-4 file written by every rank of comm over MPI-IO: the root
  // picks the temporary name and broadcasts it. Collective; every rank
  // throws the same Error on failure.
  static NcFile create_parallel(const std::string& final_path, MPI_Comm comm, int cmode = 0);
  // An existing file opened by every rank of comm for reading (NC_NOWRITE).
  // Collective.
  static NcFile open_parallel_read(const std::string& path, MPI_Comm comm);
  // An existing file of any netCDF format opened by this process alone for
  // reading (NC_NOWRITE). Throws Error.
  static NcFile open_read(const std::string& path);

  NcFile(NcFile&& o) noexcept;
  NcFile& operator=(NcFile&& o) noexcept;
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;
  ~NcFile();

  int id() const noexcept { return ncid_; }
  const std::string& temp_path() const noexcept { return temp_; }

  // nc_sync: what is written so far reaches the temporary (one frame of a
  // series). Collective for a parallel handle: every rank comes back with
  // the same outcome (see agreed()).
  void sync();

  // Ends a call on the file on every rank together: returns when status is
  // NC_NOERR on every rank of the handle, else throws the same Error on
  // every rank, so that no rank goes on to the next collective call while
  // another has left. A library error on a file system that has less than
  // `bytes` (at least 64 KiB) or no inode free is reported as ENOSPC ("No
  // space left on device"), the library's text and the room left in the
  // context. Collective for a parallel handle; after every call that writes.
  void agreed(int status, const std::string& context, double bytes = 0) const;

  // Asks the file system of the file for `bytes` more (and a margin for the
  // library's metadata) before they are written: when the root finds less
  // free, every rank throws Error(ENOSPC) naming both sizes, while the file
  // is still whole, instead of meeting the full disk inside a collective
  // write or close. Collective for a parallel handle.
  void reserve(double bytes, const std::string& context) const;

  // nc_close; for a new file then fsync of the temporary (reopened with
  // O_RDONLY|O_NOFOLLOW), rename over the final path and fsync of the
  // directory, the root doing the file steps of a parallel handle and every
  // rank receiving its outcome. On failure the temporary is removed, the old
  // final file remains, and Error is thrown (on every rank; a full file
  // system named as in agreed()). keep > 1: the file is one of a row of
  // kept ones, the newest at the final path, the older ones at
  // kept_name(final, 1) (the one before), ..., kept_name(final, keep - 1):
  // the row shifts by one from its oldest end, each name replaced by a
  // second link of the one before it, then the temporary is renamed over
  // the final path, so that no name of the row is ever missing. A failed
  // link or rename leaves the final file as it was and the row without a
  // gap (an older file perhaps under two names).
  void commit(int keep = 1);

  // commit() of a new file that never replaces one: published under the
  // first of names (each in the directory of the temporary) where nothing
  // is, by a rename that refuses to replace (or a link where the file
  // system has no such rename); returns that name, the same on every rank.
  // Throws Error(EEXIST) when every name is taken, the temporary removed.
  std::string commit_free(const std::vector<std::string>& names);

 private:
  NcFile(int ncid, std::string final_path, std::string temp_path, MPI_Comm comm)
      : ncid_(ncid), final_(std::move(final_path)), temp_(std::move(temp_path)), comm_(comm) {}
  bool is_root() const;
  void abort() noexcept;
  // nc_close, then on the root publish_step(), its outcome on every rank:
  // the steps of commit() and commit_free().
  template <class Publish>
  void finish(Publish publish_step);

  int ncid_ = -1;                  // -1 once committed, aborted or moved from
  std::string final_, temp_;       // temp_ empty for a file opened for reading
  MPI_Comm comm_ = MPI_COMM_NULL;  // MPI_COMM_NULL for a serial handle
};

}  // namespace files

}  // namespace vortane
