/*
 * Writes flow diagnostics as a CSV time series, one row per recorded step. A Recorder takes the
 * measurements on each process that calls it, while the root alone holds an open Series and
 * formats the rows. The column choices made at opening are stored and steer both the header and
 * later rows, so the two stay aligned. A failed row is remembered quietly and reported only when
 * the series is closed.
 */
#include "io/diag_csv.hpp"

#include <fmt/format.h>
#include <mpi.h>

#include <cerrno>
#include <cstring>

#include "core/console.hpp"
#include "io/names.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace diag {

using block::Block;

// The optional groups come in the order write() appends them; change both together. With zonal and
// one tracer, the eight fixed columns are followed by E_zonal, theta0_var, theta0_chi and
// theta0_flux.
std::string Series::header(bool budget, bool with_dt, bool zonal, int tracers) {
  std::string h =
      "step [1],time [T],E [L^2/T^2],Z [1/T^2],eps [L^2/T^3],CFL [1],omega_max [1/T],"
      "imag_ratio [1]";
  if (budget) h += ",inj [L^2/T^3],eps_drag [L^2/T^3],eps_hyper [L^2/T^3]";
  if (zonal) h += ",E_zonal [L^2/T^2]";
  if (with_dt) h += ",dt [T]";
  // C: the tracer's unit.
  for (int j = 0; j < tracers; ++j)
    h += fmt::format(",theta{0}_var [C^2],theta{0}_chi [C^2/T],theta{0}_flux [L C/T]", j);
  return h;
}

bool Series::open(const std::string& path, bool budget, bool with_dt, const std::string& kept,
                  const growing::Owner& owner, bool zonal, int tracers) {
  failed_ = false;
  budget_ = budget;
  with_dt_ = with_dt;
  zonal_ = zonal;
  tracers_ = tracers;
  try {
    f_.open(path, header(budget, with_dt, zonal, tracers) + "\n" + kept, owner);
  } catch (const files::Error& e) {
    // Recorder::start() builds its message from errno, so a status that is not positive becomes
    // EIO.
    errno = e.status() > 0 ? e.status() : EIO;
    return false;
  }
  return true;
}

void Series::write(int step, def::real time, const Sample& s, def::real dt) {
  // After one failed row the later ones are dropped, so the file gets no rows beyond a gap.
  if (!f_.is_open() || failed_) return;
  // Shortest text that reads back to the same double (float for the time),
  // formatted into a fixed buffer: nothing is allocated inside the time loop.
  char line[2048];
  // Two bytes stay in reserve: a full buffer stops at offset 2046, cutting the text but leaving
  // room for the newline.
  auto end = fmt::format_to_n(line, sizeof line - 2, "{},{},{},{},{},{},{},{}", step, time, s.e,
                              s.z, s.eps, s.cfl, s.wmax, s.imag);
  if (budget_)
    end = fmt::format_to_n(end.out, std::size_t(line + sizeof line - 2 - end.out), ",{},{},{}",
                           s.inj, s.eps_drag, s.eps_hyper);
  if (zonal_)
    end = fmt::format_to_n(end.out, std::size_t(line + sizeof line - 2 - end.out), ",{}",
                           s.e_zonal);
  if (with_dt_)
    end = fmt::format_to_n(end.out, std::size_t(line + sizeof line - 2 - end.out), ",{}", dt);
  for (int j = 0; j < tracers_; ++j) {
    const tracer::Measures& m = s.tr[std::size_t(j)];
    end = fmt::format_to_n(end.out, std::size_t(line + sizeof line - 2 - end.out), ",{},{},{}",
                           m.var, m.chi, m.flux);
  }
  *end.out = '\n';
  try {
    f_.line(std::string_view(line, std::size_t(end.out + 1 - line)));
  } catch (const files::Error&) {
    failed_ = true;
  }
}

bool Series::close() {
  // Without an open file, only an earlier failed row makes this false.
  if (!f_.is_open()) return !failed_;
  bool ok = !failed_;
  try {
    f_.close();
  } catch (const files::Error&) {
    ok = false;
  }
  return ok;
}

bool Recorder::start(const std::string& path, const std::string& kept,
                     const growing::Owner& owner) {
  int ok = 1;
  if (rank_ == def::root &&
      !series_.open(path, d_.params().budget, d_.params().varying_dt, kept, owner,
                    d_.params().zonal, d_.params().tracers)) {
    console::error("vortane: cannot write the diagnostics file '{}': {}\n", names::shown(path),
                   std::strerror(errno));
    ok = 0;
  }
  // Every process must call this, as the broadcast gives all of them the root's result.
  MPI_Bcast(&ok, 1, MPI_INT, def::root, MPI_COMM_WORLD);
  path_ = path;
  return ok != 0;
}

void Recorder::record(int step, def::real dt, const Block& uh, const Block& vh, const Block& ik,
                      const Block& il) {
  record_at(step, def::real(step) * dt, uh, vh, ik, il);
}

void Recorder::record_at(int step, def::real time, const Block& uh, const Block& vh, const Block& ik,
                         const Block& il) {
  // Measured ahead of the rank test, so non-root callers take part too.
  const Sample s = d_.measure(uh, vh, ik, il, b_);
  if (rank_ == def::root) series_.write(step, time, s, d_.params().dt);
}

bool Recorder::stop() {
  // The result is not shared: after a failure the root returns false and the others true.
  if (rank_ != def::root || series_.close()) return true;
  console::error("vortane: writing the diagnostics file '{}' failed\n", names::shown(path_));
  return false;
}

}  // namespace diag

}  // namespace VORTANE_PRECISION
}  // namespace vortane
