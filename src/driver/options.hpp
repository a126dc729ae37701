// The command line and the configuration file: the table of settings
// (settings.hpp) made into options of the parser, read, checked against each
// other, and written back as a configuration file.
#pragma once

#include <string>

#include "driver/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace options {

inline constexpr const char* version_date = "23 December 2026";

// What a process made of its options: go on with the run, answer (--help,
// --version, --print-config: `text` the answer, `request` what the processes
// must agree on), or a usage error (`text` the message line).
struct Parsed {
  enum Outcome { run, answer, error } outcome = run;
  std::string text;
  std::string request;
  bool self_test = false;  // --self-test: the built-in checks instead of a run
};

// Reads the options of argv, and of the TOML file of --config under them
// (the command line wins; config.hpp), into s. A flag is true bare or as
// --flag=true, false as --flag=false. Prints nothing. Not collective.
Parsed parse(int argc, char** argv, settings::Settings& s);

// The settings of s as a TOML file that --config reads back to the same
// settings: one `key = value` line per option in use, the key the option's
// name without its dashes.
std::string config_file(const settings::Settings& s);

}  // namespace options

}  // namespace VORTANE_PRECISION
}  // namespace vortane
