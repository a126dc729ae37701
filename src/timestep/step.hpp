// What a time step works with besides the state: the body force of the step
// and the operators of the explicit terms, each with its own scratch.
#pragma once

#include <memory>

#include "physics/advec.hpp"
#include "physics/coeffs.hpp"
#include "physics/force.hpp"
#include "physics/forcing/forcing.hpp"
#include "driver/settings.hpp"
#include "physics/sgs.hpp"

namespace step {

using block::Block;

// The body force of the momentum equations in the spectral layout, added to
// the advection tendency at every step: zero unless a forcing writes it. A
// steady force is written once; a renewed one (the ring's) before every step.
struct Forcing {
  explicit Forcing(const grid::Grid& g) : fx(grid::make_block(g)), fy(grid::make_block(g)) {}
  Forcing(const Forcing&) = delete;
  Forcing& operator=(const Forcing&) = delete;
  // The force of step tt, before the step. Not collective.
  void renew(int tt) {
    if (source) source->renew(tt, fx, fy);
  }
  // The steady force, into blocks in the spectral layout. Not collective.
  void steady() {
    if (source) source->steady(fx, fy);
  }
  Block fx, fy;
  std::unique_ptr<forcing::Source> source;  // none: the force stays zero
};

// The operators of the explicit terms, each with its own scratch,
// transforming through the run's Transforms.
struct Operators {
  // real_products: the advection's products of a dealiased run.
  Operators(fft::Transforms& t, float cs2, bool real_products = false)
      : advection(t, real_products), smagorinsky(t, cs2) {}
  advec::Advection advection;
  sgs::Smagorinsky smagorinsky;
};

}  // namespace step
