// The Kolmogorov force F·sin(kf·y) along x, steady (force::kolmogorov).
#include "physics/force.hpp"
#include "physics/forcing/forcing.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace forcing {
namespace {

class Kolmogorov final : public Source {
 public:
  Kolmogorov(const grid::Grid& g, def::real amp, int kf) : g_(g), amp_(amp), kf_(kf) {}
  void steady(Block& fxh, Block& fyh) const override { force::kolmogorov(g_, amp_, kf_, fxh, fyh); }

 private:
  grid::Grid g_;
  def::real amp_;
  int kf_;
};

std::unique_ptr<Source> make_source(const grid::Grid& g, const settings::Settings& s) {
  return std::make_unique<Kolmogorov>(g, s.forcing_amplitude, int(s.forcing_kf));
}

// A steady force does the work ⟨u·f⟩ on the flow it meets.
double injection(double uf, double, double) { return uf; }

}  // namespace

const Entry& kolmogorov_entry() {
  static const Entry e{settings::ForcingType::kolmogorov, "kolmogorov", make_source, injection};
  return e;
}

}  // namespace forcing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
