// The body force of a run as a seam: each forcing in its own file, with the
// force it writes and its own formula for the energy it injects; a registry
// finds it from the run's settings.
#pragma once

#include <memory>
#include <string_view>

#include "core/grid.hpp"
#include "core/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace forcing {

using block::Block;

// A forcing writes the spectral force fxh, fyh (the forward transform's
// scaling: n² times the Fourier coefficients), zero before its first write.
class Source {
 public:
  virtual ~Source() = default;
  // The steady force, written once after the blocks are brought into the
  // spectral layout (a new run and a restored one alike). Not collective.
  virtual void steady(Block& fxh, Block& fyh) const {
    (void)fxh;
    (void)fyh;
  }
  // The force of step tt, written before that step. Not collective.
  virtual void renew(int tt, Block& fxh, Block& fyh) const {
    (void)tt;
    (void)fxh;
    (void)fyh;
  }
};

// The mean energy input rate of a forcing, from what the diagnostics
// measure: uf ∝ ⟨u·f⟩ and ff ∝ ⟨|f|²⟩ in one scale (the diagnostics pass the
// sums over the spectral values and divide the result by their count), dt
// the step. Linear in uf and ff.
using Injection = double (*)(double uf, double ff, double dt);

// A forcing of the registry: its settings value, its name as --forcing takes
// it, its maker and its injection formula.
struct Entry {
  settings::ForcingType type;
  std::string_view name;
  std::unique_ptr<Source> (*make)(const grid::Grid& g, const settings::Settings& s);
  Injection injection;
};

// The entry of forcing t.
const Entry& find(settings::ForcingType t);

// The forcing of a run with settings s on grid g.
inline std::unique_ptr<Source> make(const grid::Grid& g, const settings::Settings& s) {
  return find(s.forcing).make(g, s);
}

}  // namespace forcing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
