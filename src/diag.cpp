#include "diag.hpp"

#include <fmt/format.h>
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "fft.hpp"

namespace diag {
namespace {

using def::Block;

// Scratch of one call, each block completely written before it is read. The
// physical fields are in the transposed physical layout, which is all that
// means and maxima need.
Block wh;          // one spectral field at a time: ω, then the strain rates
Block ur, vr, wr;  // u, v, ω; in an LES run then S_xx, S_xy, S_yy

double sq(float x) { return double(x) * double(x); }

Series series;  // the run's file, open on the root only
std::string series_path;

}  // namespace

Sample measure(const Block& uh, const Block& vh, const Block& ik, const Block& il) {
  const bool les = def::run_type_is("LES");
  fft::ifft2(uh, ur);
  fft::ifft2(vh, vr);
  for (int i = 0; i < def::bs; ++i) wh[i] = def::cmul(il[i], uh[i]) - def::cmul(ik[i], vh[i]);
  fft::ifft2(wh, wr);

  // sums: Σ u² + v², Σ ω², Σ |S|³; maxima: |Re u, v|, |Im u, v|, |ω|.
  double sum[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};
  for (int i = 0; i < def::bs; ++i) {
    sum[0] += sq(ur[i].real()) + sq(vr[i].real());
    max[0] = std::max({max[0], double(std::fabs(ur[i].real())), double(std::fabs(vr[i].real()))});
    max[1] = std::max({max[1], double(std::fabs(ur[i].imag())), double(std::fabs(vr[i].imag()))});
  }
  for (int i = 0; i < def::bs; ++i) {
    sum[1] += sq(wr[i].real());
    max[2] = std::max(max[2], double(std::fabs(wr[i].real())));
  }
  if (les) {
    // S_xx = ∂u/∂x, S_xy = ½(∂v/∂x + ∂u/∂y), S_yy = ∂v/∂y, as the sub-grid model forms them.
    for (int i = 0; i < def::bs; ++i) wh[i] = def::cmul(ik[i], uh[i]);
    fft::ifft2(wh, ur);
    for (int i = 0; i < def::bs; ++i)
      wh[i] = def::rscale(0.5f, def::cmul(ik[i], vh[i]) + def::cmul(il[i], uh[i]));
    fft::ifft2(wh, vr);
    for (int i = 0; i < def::bs; ++i) wh[i] = def::cmul(il[i], vh[i]);
    fft::ifft2(wh, wr);
    for (int i = 0; i < def::bs; ++i) {
      const double s = std::sqrt(2.0 * (sq(ur[i].real()) + 2.0 * sq(vr[i].real()) + sq(wr[i].real())));
      sum[2] += s * s * s;
    }
  }

  double gsum[3], gmax[3];
  def::ierr = MPI_Allreduce(sum, gsum, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  def::ierr = MPI_Allreduce(max, gmax, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);

  const double points = double(def::n) * double(def::n);
  Sample s;
  s.e = 0.5 * gsum[0] / points;
  s.z = 0.5 * gsum[1] / points;
  if (les)
    s.eps = double(def::cs2) * gsum[2] / points;
  else if (def::run_type_is("DNS"))
    s.eps = 2.0 * s.z / double(def::re);
  s.cfl = gmax[0] * double(def::dt) / double(def::dx);
  s.wmax = gmax[2];
  s.imag = gmax[0] > 0 ? gmax[1] / gmax[0] : 0.0;
  return s;
}

const char* Series::header() {
  return "step [1],time [T],E [L^2/T^2],Z [1/T^2],eps [L^2/T^3],CFL [1],omega_max [1/T],"
         "imag_ratio [1]";
}

bool Series::open(const std::string& path) {
  close();
  f_ = std::fopen(path.c_str(), "w");
  if (f_ == nullptr) return false;
  if (std::fprintf(f_, "%s\n", header()) < 0 || std::fflush(f_) != 0) {
    const int e = errno;
    close();
    errno = e;
    return false;
  }
  return true;
}

void Series::write(int step, float time, const Sample& s) {
  if (f_ == nullptr) return;
  // Shortest text that reads back to the same double (float for the time),
  // formatted into a fixed buffer: nothing is allocated inside the time loop.
  // A failed write is remembered by the stream and reported by close().
  char line[512];
  const auto end = fmt::format_to_n(line, sizeof line - 1, "{},{},{},{},{},{},{},{}\n", step, time,
                                    s.e, s.z, s.eps, s.cfl, s.wmax, s.imag);
  *end.out = '\0';
  std::fputs(line, f_);
  std::fflush(f_);
}

bool Series::close() {
  if (f_ == nullptr) return true;
  const bool ok = std::ferror(f_) == 0;
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  return ok && closed;
}

bool start(const std::string& path) {
  int ok = 1;
  if (def::rank == def::root && !series.open(path)) {
    fmt::print(stderr, "vortane: cannot write the diagnostics file '{}': {}\n", path,
               std::strerror(errno));
    ok = 0;
  }
  def::ierr = MPI_Bcast(&ok, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  series_path = path;
  return ok != 0;
}

void record(int step, const Block& uh, const Block& vh, const Block& ik, const Block& il) {
  const Sample s = measure(uh, vh, ik, il);
  if (def::rank == def::root) series.write(step, float(step) * def::dt, s);
}

bool stop() {
  if (def::rank != def::root || series.close()) return true;
  fmt::print(stderr, "vortane: writing the diagnostics file '{}' failed\n", series_path);
  return false;
}

}  // namespace diag
