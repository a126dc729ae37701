// Run diagnostics: integral measures of the flow on diagnostic steps, and the
// root's time series file of them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "transforms/fft.hpp"
#include "io/files.hpp"
#include "io/growing.hpp"
#include "driver/settings.hpp"
#include "physics/tracer.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace diag {

// One sample of the flow. The physical fields are the real parts of the
// inverse transforms (the flow that the snapshot shows); ⟨·⟩ is the mean over
// all n² grid points. Sums are accumulated in double precision.
struct Sample {
  double e = 0;     // kinetic energy ½⟨u² + v²⟩
  double z = 0;     // enstrophy ½⟨ω²⟩, ω = ∂u/∂y − ∂v/∂x
  double eps = 0;   // energy dissipation rate of the run type: "DNS" 2·Z/re,
                    // "LES" the sub-grid rate cs2·⟨|S|³⟩, |S| = sqrt(2·S_ij·S_ij); else 0
  double cfl = 0;   // max(|u|, |v|)·dt/dx, dx the finer spacing
  double wmax = 0;  // max |ω|
  double imag = 0;  // max |Im u|, |Im v| over max |Re u|, |Re v|: how far rounding
                    // has moved the complex physical velocity from a real flow
  // The rest of the energy budget, dE/dt = inj − eps − eps_drag − eps_hyper,
  // measured only when a force, drag or hyperviscosity is on (Params::budget):
  double inj = 0;        // injection, by the forcing's own formula: ⟨u·f⟩ for
                         // a steady force; for the ring its prescribed rate
                         // ½·dt·⟨|f|²⟩ (physics/forcing/)
  double eps_drag = 0;   // 2·mu·E
  double eps_hyper = 0;  // nu_p·Σ|k|^2p·|u_k|², the Fourier coefficients u_k
  // On the beta-plane (Params::zonal): the energy of the zonal-mean zonal
  // flow ½⟨ū²⟩, ū(y) the mean of u along x, from the modes kx = 0 of u.
  double e_zonal = 0;
  // Each passive tracer's variance, dissipation rate and flux ⟨v·θ⟩
  // (tracer::measure), in a run with tracers.
  std::array<tracer::Measures, settings::max_tracers> tr{};
};

// What a measurement needs to know of the run.
struct Params {
  settings::RunType run_type = settings::RunType::dns;
  def::real re = 0, dt = 0, dx = 0, cs2 = 0;
  // The step is chosen from the flow (--cfl): the CFL number is taken at
  // the step of each sample, whose size the series gets as a last column.
  bool varying_dt = false;
  // The budget terms, and the settings they need.
  bool budget = false;
  // The forcing's injection formula (forcing::Entry::injection), from the
  // sums of u·f and |f|²; null: the work ⟨u·f⟩ of a steady force.
  double (*injection)(double uf, double ff, double dt) = nullptr;
  def::real drag = 0, hyper_nu = 0;
  int hyper_order = 0;
  bool zonal = false;  // the zonal flow's energy, a run with --beta
  int tracers = 0;    // the tracers measured
  double kappa = 0;   // their diffusivity
};

// Params of a run with settings s: the budget terms when a force, drag or
// hyperviscosity is on, the zonal flow's energy with --beta.
Params params_of(const settings::Settings& s, def::real dx, def::real cs2);

// The blocks that the budget terms read: the force (spectral) and k².
struct BudgetFields {
  const block::Block* fxh = nullptr;
  const block::Block* fyh = nullptr;
  const block::RealBlock* k2 = nullptr;
  std::vector<const block::Block*> theta;  // the tracers (spectral), Params::tracers of them
};

// Measurements of the flow, with the unit's own scratch blocks; transforms
// through the run's Transforms. fft2 and ifft2 keep no state between calls,
// so a run that measures computes the same bits as one that does not.
class Diagnostics {
 public:
  Diagnostics(fft::Transforms& t, const Params& p);

  // Measures the spectral velocity uh, vh (spectral layout); ik, il are the
  // derivative factors. All four are only read. The result is the same on
  // every process. Collective: three inverse transforms (six in an "LES"
  // run) and two reductions over all processes.
  // With p.budget the budget terms from b, and one more reduction.
  Sample measure(const block::Block& uh, const block::Block& vh, const block::Block& ik,
                 const block::Block& il, const BudgetFields& b = {});
  const Params& params() const { return p_; }
  // The step of the samples from now on (a step chosen from the flow).
  void set_dt(def::real dt) { p_.dt = dt; }

 private:
  fft::Transforms& t_;
  Params p_;
  // Each completely written before it is read. The physical fields are in
  // the transposed physical layout, which is all that means and maxima need.
  block::Block wh_;            // one spectral field at a time: ω, then the strain rates
  block::Block ur_, vr_, wr_;  // u, v, ω; in an LES run then S_xx, S_xy, S_yy
};

// The root's diagnostics file: CSV, one header line of names with their units
// in brackets, then one line per sample. L and T are the model's units of
// length and time (the square has side 2π L, a step lasts dt T). The file
// grows under its name as the run goes on (growing::File): published at its
// first new line, each line flushed as it is written, so that `tail -f`
// follows it; a run that ends before that line leaves the older file as it
// was.
class Series {
 public:
  Series() = default;
  Series(const Series&) = delete;
  Series& operator=(const Series&) = delete;

  // The header of the series; with the budget columns inj, eps_drag and
  // eps_hyper appended when budget is set, then E_zonal when zonal is, then
  // dt when with_dt is, then theta<j>_var, theta<j>_chi, theta<j>_flux of
  // each of the tracers.
  static std::string header(bool budget = false, bool with_dt = false, bool zonal = false,
                            int tracers = 0);
  // Starts the series for path: the header, then kept (whole lines of a
  // file this one continues), owned by owner. False, with errno set, when
  // the file cannot be written.
  bool open(const std::string& path, bool budget = false, bool with_dt = false,
            const std::string& kept = {}, const growing::Owner& owner = {}, bool zonal = false,
            int tracers = 0);
  // A failed write is remembered and reported by close(). dt is written
  // only in a series opened with_dt.
  void write(int step, def::real time, const Sample& s, def::real dt = 0);
  // Puts the file on disk under its name; false when any write to it failed.
  bool close();

 private:
  growing::File f_;
  bool failed_ = false;
  bool budget_ = false;
  bool with_dt_ = false;
  bool zonal_ = false;
  int tracers_ = 0;
};

// The run's diagnostics series: the root's file, and the measurements that
// feed it.
class Recorder {
 public:
  Recorder(Diagnostics& d, int rank) : d_(d), rank_(rank) {}

  // Collective. The root creates path and writes the header and the kept
  // lines of a file it continues; one broadcast tells every process whether
  // that worked. On failure the root writes one line naming the file and the
  // reason to standard error, and every process returns false.
  bool start(const std::string& path, const std::string& kept = {},
             const growing::Owner& owner = {});

  // Collective: measures the spectral velocity after step `step` (0 for the
  // initial field) and the root appends the line of that step, with the
  // model time float(step)·dt of the progress line.
  void record(int step, def::real dt, const block::Block& uh, const block::Block& vh,
              const block::Block& ik, const block::Block& il);
  // The same at model time `time`, the clock's.
  void record_at(int step, def::real time, const block::Block& uh, const block::Block& vh,
                 const block::Block& ik, const block::Block& il);

  // The force and k² that the budget terms read (a run with Params::budget).
  void budget_fields(const BudgetFields& b) { b_ = b; }

  // The root closes the file; if a write failed it says so on standard error
  // and returns false (true on every other process). Not collective.
  bool stop();

 private:
  Diagnostics& d_;
  int rank_;
  Series series_;  // open on the root only
  std::string path_;
  BudgetFields b_;
};

}  // namespace diag

}  // namespace VORTANE_PRECISION
}  // namespace vortane
