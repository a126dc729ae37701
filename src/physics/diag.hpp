// Run diagnostics: integral measures of the flow on diagnostic steps (the
// root's file of them is io/diag_csv.hpp).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "physics/tracer.hpp"
#include "transforms/fft.hpp"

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

}  // namespace diag

}  // namespace VORTANE_PRECISION
}  // namespace vortane
