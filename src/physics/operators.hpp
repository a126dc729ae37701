// What a time step works with besides the state: the body force of the step
// and the operators of the explicit terms, each with its own scratch.
#pragma once

#include <cmath>

#include <memory>

#include "core/settings.hpp"
#include "physics/advec.hpp"
#include "physics/coeffs.hpp"
#include "physics/force.hpp"
#include "physics/forcing/forcing.hpp"
#include "physics/sgs.hpp"
#include "physics/tracer.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace step {

using block::Block;

// The body force of the momentum equations in the spectral layout, added to
// the advection tendency at every step: zero unless a forcing writes it. A
// steady force is written once; a renewed one (the ring's) before every step.
struct Forcing {
  explicit Forcing(const grid::Grid& g) : fx(grid::make_block(g)), fy(grid::make_block(g)) {}
  Forcing(const Forcing&) = delete;
  Forcing& operator=(const Forcing&) = delete;
  // The force of step tt, before the step. Not collective. A force white
  // in time (the ring) is made for the step made_dt, its mean square
  // 2·eps/made_dt; at another step (the step from the flow) it is scaled by
  // sqrt(made_dt/dt), so that its injection rate stays eps. One pass over
  // both blocks then; none at made_dt.
  void renew(int tt) {
    if (!source) return;
    source->renew(tt, fx, fy);
    if (white && dt != made_dt) {
      const def::real a = def::real(std::sqrt(double(made_dt) / double(dt)));
      for (int i = 0; i < fx.size(); ++i) {
        fx[i] = def::rscale(a, fx[i]);
        fy[i] = def::rscale(a, fy[i]);
      }
    }
  }
  // The steady force, into blocks in the spectral layout. Not collective.
  void steady() {
    if (source) source->steady(fx, fy);
  }
  Block fx, fy;
  std::unique_ptr<forcing::Source> source;  // none: the force stays zero
  bool white = false;          // renewed at random every step: scaled with the step
  def::real made_dt = 0, dt = 0;  // the step the source was made for; the step now
};

// The operators of the explicit terms, each with its own scratch,
// transforming through the run's Transforms.
struct Operators {
  // real_products: the advection's products of a dealiased run.
  Operators(fft::Transforms& t, def::real cs2, bool real_products = false)
      : advection(t, real_products), smagorinsky(t, cs2) {}
  advec::Advection advection;
  sgs::Smagorinsky smagorinsky;
  // The tracers' advection, made by a run with tracers (none otherwise).
  std::unique_ptr<tracer::Advection> tracer;
};

}  // namespace step

}  // namespace VORTANE_PRECISION
}  // namespace vortane
