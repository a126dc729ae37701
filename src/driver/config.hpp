// The configuration file of --config: opened once, checked on its own
// descriptor (a directory, FIFO, device or socket refused at once, the size
// bounded), read from it and parsed as TOML into the arguments of the
// settings it gives. A key is an option's name without its dashes; a table
// only groups keys ([physics] re = 1000 is re = 1000).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace config {

// The most a configuration file may hold.
inline constexpr std::size_t max_bytes = std::size_t(1) << 20;

// One setting of the file: its row's option ("--n"), its argument as the
// command line gives it ("128"; a flag's "true" or "false"), its line.
struct Item {
  std::string option;
  std::string text;
  int line = 0;
};

// What reading a file found: its settings in the file's order, or the fault,
// one line without "vortane: " that names the file and, within it, the line
// and the key ("run.toml:3: stepz: no such setting; did you mean steps?").
struct File {
  std::vector<Item> items;
  std::string fault;
};

// Reads path. A value is taken as the command line's text of its setting:
// a string as it is, an integer in decimal, a float as written (so that it
// is rounded once, to the run's precision), a boolean only for a flag.
// Not collective.
File read(const std::string& path);

// The name of `known` nearest to `name` by edit distance when it is near (a
// slip of a letter or two, or of a third of a long name), else null.
const std::string* nearest(std::string_view name, const std::vector<std::string>& known);

// The text t as a TOML string that reads back as t: in double quotes, or in
// single quotes (a literal string) when t holds a double quote or a
// backslash, escaped in double quotes when it also holds a single quote or
// a control character. Empty when t is not UTF-8, which no TOML file holds.
std::string toml_string(std::string_view t);

}  // namespace config

}  // namespace VORTANE_PRECISION
}  // namespace vortane
