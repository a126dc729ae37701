// No body force: the blocks stay zero, and nothing is injected.
#include "physics/forcing/forcing.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace forcing {
namespace {

class None final : public Source {};

std::unique_ptr<Source> make_none(const grid::Grid&, const settings::Settings&) {
  return std::make_unique<None>();
}

double injection(double, double, double) { return 0.0; }

}  // namespace

const Entry& none_entry() {
  static const Entry e{settings::ForcingType::none, "none", make_none, injection};
  return e;
}

}  // namespace forcing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
