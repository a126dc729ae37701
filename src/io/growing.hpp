// A text file that grows line by line under its own name while a run goes
// on (so that `tail -f` follows it), and that still never destroys an older
// file of that name before it has something new to say: its head (a header,
// and the lines kept of a file it continues) goes into an exclusive
// temporary beside the name, which is renamed over the name, and so
// published, at the first new line. Every later line is appended and flushed
// to the kernel at once; close() puts it on disk. A file that is never given
// a line is published at close(); one destroyed before its first line leaves
// the older file as it was, and no temporary.
//
// The run it belongs to rides along as extended attributes of the file
// (user.vortane.run_id, user.vortane.settings, and user.vortane.history,
// the command line of each segment of the run, one a line), so that its
// bytes are those of the plain text; on a file system without them the
// file carries none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/files.hpp"

namespace vortane {

namespace growing {

// Whose file it is: the run's id and its result settings as one text;
// and, when set, its history: a line "time stamp: command line" for each
// segment of the run, the first first.
struct Owner {
  std::string run_id;
  std::string settings;
  std::string history = {};  // empty: none stated
};

// The owner that the file at path states; empty fields when it states none
// (or does not exist).
Owner owner_of(const std::string& path);

// The rows of a CSV text whose first column is the step, after its header
// line, up to step tt, or the fault that keeps it from being continued by a
// file of that header. A row is whole when it ends in a newline and has the
// header's columns; the last row of a file that is not (a run killed, or a
// machine lost, while it was written) is torn and dropped, and named in
// `torn` when it may be of a step up to tt (its step, -1 when that is
// unreadable, and its columns). A torn row before the last is a fault.
struct Kept {
  std::string rows, fault;
  struct Torn {
    int step = -1, columns = 0, of = 0;
  };
  std::optional<Torn> torn;
};
Kept rows_up_to(const std::string& text, const std::string& header, int tt);

// The whole content of the file at path ("" when it cannot be read).
std::string read_all(const std::string& path);

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // The temporary of path with head written into it and owner attached.
  // Throws files::Error.
  void open(const std::string& path, std::string_view head, const Owner& owner);
  // Appends line, which ends in a newline: at the first, publishes the file.
  // Throws files::Error; nothing is allocated but at the first line.
  void line(std::string_view line);
  // Publishes the file if no line did, and puts it on disk. Throws files::Error.
  void close();
  bool is_open() const { return tmp_.has_value() || fd_ >= 0; }

 private:
  std::optional<files::AtomicFile> tmp_;  // until published
  int fd_ = -1;                           // the published file, appended to
};

}  // namespace growing

}  // namespace vortane
