// The names a run will write, checked against each other before any work,
// and arguments shown in messages.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vortane {

namespace names {

// How a file of a run is used, for the clash check.
enum class Use {
  written,     // written by the run: apart from every other file
  read,        // read by the run (an initial field): apart from every written
               // file, which would destroy it
  checkpoint,  // a checkpoint of the run (kept ones too): written, and the
               // one kind of file that may be written over the restart file
  restart,     // the checkpoint a run continues from, read whole before the
               // first step: apart from every written file but the run's own
               // checkpoints (a restart from the checkpoint's own name)
  published,   // written, published only at the end: apart from every file,
               // read ones too, and never a directory
};

// Whether a file of this use is only read (the restart file, an initial field).
inline bool input(Use u) { return u == Use::read || u == Use::restart; }

// One file a run reads or writes, with what it is for a message ("the
// snapshot of process 1", "--diagnostics") and, for a clash with a
// published file, what it is in a sentence ("the snapshot of process 1").
struct Output {
  std::string what;
  std::string path;
  Use use = Use::written;
  std::string role = {};
};

// Empty when no two outputs that must be apart name the same file
// (files::same_file_path: the same resolved directory and name, whether or
// not either exists); else one line naming the first such pair, the later
// one first:
//   --diagnostics 'project000.nc' is another file of this run: the
//   snapshot of process 0 'project000.nc'
// or, when the later one is published,
//   --output: 'project000.nc' is the snapshot of process 0
//   --output: 'sub' is a directory
// Each path is resolved once: a check of P outputs costs P resolutions.
std::string clash(std::span<const Output> outputs);

// Text of a user's argument for a message: as it is up to max characters,
// else its first max bytes (a UTF-8 character kept whole) and "...".
std::string shown(std::string_view text, std::size_t max = 60);

}  // namespace names

}  // namespace vortane
