// Per-process netCDF snapshot of a real field.
#pragma once

#include <string>

#include "core/grid.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace output {

// projectNNN.nc for rank NNN (three digits at least, widened beyond 999).
std::string file_name(int rank);

// The library's text for a netCDF status (nc_strerror; for a positive status,
// the system's text for that errno) in a field of 80 characters: a longer text
// is cut to 80, and the trailing blanks of the field are removed.
std::string message(int status);

// The per-process snapshot of a real field, with the slab in file order
// (allocated once for the run).
class Snapshot {
 public:
  explicit Snapshot(const grid::Grid& g) : g_(g), data_out_(g.nx, g.nrows) {}
  explicit Snapshot(grid::Grid&&) = delete;  // the grid must outlive the writer

  // Writes input (natural physical layout: x along the row, local y across
  // rows) to the netCDF classic file `name` as float data(t, x, y), y varying
  // fastest, with dimensions x = nx, y = nrows and a fixed t = 1, and no
  // attributes (on a domain other than the 2π square of n × n points, the
  // global attributes nx, ny, lx, ly). The file is written under a unique temporary name in the
  // same directory (created exclusively: nothing there, a link included, is
  // opened) and renamed over `name` once closed and on disk. Returns 0, or
  // the status of the first call that failed (a positive errno for a failed
  // system call); on failure the temporary file is removed and whatever
  // `name` was before is left untouched. Prints nothing and never ends the
  // process. Not collective.
  int write_snapshot(const block::RealBlock& input, const std::string& name);

  // Writes input to this process's file file_name(rank) in the current
  // directory and prints the success line, or on a failure message(status)
  // as one line. Returns 0 or that status. Not collective.
  int write_own(const block::RealBlock& input);

  // write_own, and on a failure check() ends the process. Not collective:
  // the processes do not meet.
  void create_netcdf_file(const block::RealBlock& input);

 private:
  const grid::Grid& g_;
  // Element (i, j) of local row i and x point j at i + nrows·j: y varies fastest.
  block::BasicBlock<float> data_out_;  // float in either precision
};

// Returns when status is 0. Otherwise prints message(status) as one line,
// finalises MPI and ends the process with exit status 2. Only for use after
// the last collective call before MPI_Finalize.
void check(int status);

}  // namespace output

}  // namespace VORTANE_PRECISION
}  // namespace vortane
