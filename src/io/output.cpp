#include "io/output.hpp"

#include "core/console.hpp"
#include "io/files.hpp"

#include <fmt/core.h>
#include <mpi.h>
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace output {

std::string file_name(int rank) { return fmt::format("project{:03d}.nc", rank); }

std::string message(int status) {
  std::string text = nc_strerror(status);
  text.resize(80, ' ');
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

namespace {

[[noreturn]] void end(int code) {
  // A process that ends without finalising MPI makes the launcher kill the
  // others, which may still be writing their own snapshots. Past the last
  // collective call, finalising waits for the other processes to finalise
  // too, so they complete their files before this process ends.
  int up = 0, down = 0;
  MPI_Initialized(&up);
  MPI_Finalized(&down);
  if (up && !down) MPI_Finalize();
  std::exit(code);
}

}  // namespace

int Snapshot::write_snapshot(const block::RealBlock& input, const std::string& name) {
  const int n = g_.nx, nrows = g_.nrows;
  // Transposition, reading input contiguously.
  for (int i = 0; i < nrows; ++i) {
    // In a double-precision run each value is rounded to float here: the
    // snapshot keeps its single-precision format in either precision.
    const def::real* row = input.data() + i * n;
    for (int j = 0; j < n; ++j) data_out_[i + nrows * j] = float(row[j]);
  }

  // The file is made under a unique temporary name of its own, never
  // opening what is already there, and appears as `name` only once complete.
  try {
    files::NcFile f = files::NcFile::create(name);
    const int ncid = f.id();
    int varid = 0, x_dimid = 0, y_dimid = 0, t_dimid = 0;
    files::check(nc_def_dim(ncid, "x", std::size_t(n), &x_dimid));
    files::check(nc_def_dim(ncid, "y", std::size_t(nrows), &y_dimid));
    files::check(nc_def_dim(ncid, "t", 1, &t_dimid));
    // Listed fastest-varying first the dimensions are (y, x, t); in C order
    // they are (t, x, y).
    const int dimids[3] = {t_dimid, x_dimid, y_dimid};
    files::check(nc_def_var(ncid, "data", NC_FLOAT, 3, dimids, &varid));
    // A domain other than the 2π square of n × n points is named, so that
    // the slabs can be put together and measured: the file of the default
    // domain holds no attribute.
    if (!g_.default_domain()) {
      const int points[2] = {g_.nx, g_.ny};
      const float sides[2] = {float(g_.lx), float(g_.ly)};
      files::check(nc_put_att_int(ncid, NC_GLOBAL, "nx", NC_INT, 1, &points[0]));
      files::check(nc_put_att_int(ncid, NC_GLOBAL, "ny", NC_INT, 1, &points[1]));
      files::check(nc_put_att_float(ncid, NC_GLOBAL, "lx", NC_FLOAT, 1, &sides[0]));
      files::check(nc_put_att_float(ncid, NC_GLOBAL, "ly", NC_FLOAT, 1, &sides[1]));
    }
    files::check(nc_enddef(ncid));
    files::check(nc_put_var_float(ncid, varid, data_out_.data()));
    f.commit();
  } catch (const files::Error& e) {
    return e.status();
  }
  return NC_NOERR;
}

int Snapshot::write_own(const block::RealBlock& input) {
  const int status = write_snapshot(input, file_name(g_.rank));
  if (status == NC_NOERR)
    console::print("*** SUCCESS writing netcdf file! ***\n");
  else
    console::print("{}\n", message(status));
  return status;
}

void Snapshot::create_netcdf_file(const block::RealBlock& input) {
  const int status = write_own(input);
  if (status == NC_NOERR) return;
  console::flush();
  end(2);
}

void check(int status) {
  if (status == NC_NOERR) return;
  console::print("{}\n", message(status));
  console::flush();
  end(2);
}

}  // namespace output

}  // namespace VORTANE_PRECISION
}  // namespace vortane
