// The blow-up guard: whether the spectral velocity of a run is still finite.
// A run whose field has turned into NaN or infinity only spreads it (one
// step carries a non-finite mode to every mode through the transforms of the
// nonlinear term), so the driver stops it at the first check that finds one
// instead of writing such a field over an older snapshot.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/block.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace guard {

// True when every part of every value is finite (neither NaN nor ±inf). One
// straight pass over the bits of the parts, which reads z and nothing else.
bool finite(std::span<const def::cplx> z);

// Which of the velocity components hold a non-finite value on some process.
struct Nonfinite {
  bool u = false, v = false;
  bool blown() const { return u || v; }
  // "u", "v" or "u and v".
  std::string fields() const;
};

// Checks u and v (spectral layout) on every process; the verdict is the same
// on every process. Collective: one reduction over the world communicator.
Nonfinite check(const block::Block& u, const block::Block& v);

// One block of a run's state and its name in a message ("u", "theta0",
// "axp").
struct Part {
  std::string name;
  const block::Block* block;
};

// The names of the parts that hold a non-finite value on some process, in
// their order, joined as "u", "u and axp", "u, v and axp"; empty when every
// part is finite. The same on every process. Collective: one reduction.
std::string non_finite(std::span<const Part> parts);

}  // namespace guard

}  // namespace VORTANE_PRECISION
}  // namespace vortane
