// The ring force: random phases renewed every step on a band of wavenumbers
// (force::Ring).
#include "physics/force.hpp"
#include "physics/forcing/forcing.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace forcing {
namespace {

class Ring final : public Source {
 public:
  explicit Ring(force::Ring r) : r_(std::move(r)) {}
  void renew(int tt, Block& fxh, Block& fyh) const override { r_.write(tt, fxh, fyh); }

 private:
  force::Ring r_;
};

std::unique_ptr<Source> make_source(const grid::Grid& g, const settings::Settings& s) {
  return std::make_unique<Ring>(
      force::Ring(g, s.forcing_kf, s.forcing_band, s.forcing_eps, s.dt, s.forcing_seed));
}

// White in time: the forces of different steps are independent, so the work
// of one step's force on the flow averages to zero, and what it puts in is
// its own kinetic energy, ½·dt²·⟨|f|²⟩ per step (spread over two steps by
// the Adams–Bashforth history, dt·f_n in all): the rate ½·dt·⟨|f|²⟩.
double injection(double, double ff, double dt) { return 0.5 * dt * ff; }

}  // namespace

const Entry& ring_entry() {
  static const Entry e{settings::ForcingType::ring, "ring", make_source, injection};
  return e;
}

}  // namespace forcing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
