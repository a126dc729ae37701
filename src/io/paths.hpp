// Every file a run names, checked once before any work: an output must be a
// regular file or nothing yet (a device, a FIFO, a directory or a link to
// one is never replaced), in a directory that is there, under a name the
// file layers below take; an input must be a regular file that can be read,
// opened without waiting (a FIFO would block for ever).
#pragma once

#include <string>
#include <string_view>

#include "io/files.hpp"

namespace vortane {

namespace paths {

// What kind of output a path is for: a file of one process (the diagnostics
// file, a snapshot) or a file written by every process over MPI-IO (the
// series, the checkpoint), whose temporary's name MPI-IO must take.
enum class Writer { serial, parallel };

// The longest temporary name (as given, relative names relative) that
// MPI-IO takes: names of about 245 characters and more made it fail or
// abort.
inline constexpr std::size_t max_parallel_temp = 230;

// A name for a message, in single quotes: control characters escaped (\n,
// \x1b), so that a name cannot break the line or move the terminal, then
// cut by names::shown.
std::string quoted(const std::string& path);
// The same without the quotes.
std::string shown(const std::string& path);

// Why `path` cannot be an output of the run, for a message after the name
// ("a character device, not a regular file: it is not replaced"; "No such
// file or directory: there is no directory 'no/such'"), or empty when it
// can. Reads only what the file system says (lstat, stat); not collective.
std::string output_fault(const std::string& path, Writer writer);

// Opens `path` as an input of the run into *in (files::Input::open) and
// says why it cannot be read ("a directory, not a regular file"; "a FIFO,
// not a regular file"), or empty when it is a regular file, now open. Not
// collective.
std::string open_input(const std::string& path, files::Input* in);

// The format of a file by its first bytes, for a message: "netCDF-3
// classic", "netCDF-3 64-bit offset", "netCDF-3 CDF-5", "netCDF-4 (HDF5)",
// or "not netCDF" (also for a file too short or unreadable).
std::string format_of(const std::string& path);

// What a file system object of mode st_mode is, for a message: "a
// directory", "a FIFO", "a character device", ...
std::string_view kind(unsigned mode);

}  // namespace paths

}  // namespace vortane
