// The names a run will write, checked against each other before any work,
// and arguments shown in messages.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace names {

// One file a run writes, with what it is for a message ("the snapshot of
// process 1", "--diagnostics").
struct Output {
  std::string what;
  std::string path;
};

// Empty when no two outputs name the same file (files::same_file_path: the
// same resolved directory and name, whether or not either exists); else one
// line naming the first such pair, the later one first:
//   --diagnostics 'project000.nc' is another file of this run: the
//   snapshot of process 0 'project000.nc'
// Each path is resolved once: a check of P outputs costs P resolutions.
std::string clash(std::span<const Output> outputs);

// Text of a user's argument for a message: as it is up to max characters,
// else its first max bytes (a UTF-8 character kept whole) and "...".
std::string shown(std::string_view text, std::size_t max = 60);

}  // namespace names
