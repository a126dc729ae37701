// The energy and enstrophy of the flow by shells of wavenumber, and the nonlinear transfer
// between them: what a long run shows of its cascades without saving frames.
#pragma once

#include <vector>

#include "physics/coeffs.hpp"
#include "transforms/fft.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace shells {

// Shell k holds the modes with k − ½ ≤ |k| < k + ½ (k = 1 ... kmax), entry
// k − 1 of each vector; u_k are the Fourier coefficients (the blocks' values
// over n²), ω = ∂v/∂x − ∂u/∂y.
//   e[k]  = ½ Σ |u_k|² + |v_k|²            (so Σ e = E, the mean energy)
//   z[k]  = ½ Σ |ω_k|²                     (Σ z = Z)
//   pi[k] = Σ_{shells ≤ k} Re(conj(u_k)·(u·∇u)_k + conj(v_k)·(u·∇v)_k)
//   zf[k] = Σ_{shells ≤ k} Re(conj(ω_k)·(u·∇ω)_k)
// pi and zf, the energy and enstrophy fluxes through k, are what the modes
// of the shells up to k lose to the nonlinear term (> 0: towards small
// scales), of the velocity truncated by the two-thirds rule, so that the
// products on the grid are exact and both fluxes vanish at the last shell.
struct Shells {
  std::vector<double> e, z, pi, zf;
};

class Budget {
 public:
  // The shells of g's modes, from c's k²; the scratch blocks of the
  // measurement. Collective: one reduction (the last shell).
  Budget(fft::Transforms& t, const coeffs::Coefficients& c);
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  int kmax() const { return kmax_; }

  // The shells of the spectral velocity uh, vh (spectral layout, only
  // read), the same on every process. Collective: eight inverse and three
  // forward transforms, one reduction. Nothing is allocated.
  const Shells& measure(const block::Block& uh, const block::Block& vh);

 private:
  fft::Transforms& t_;
  const coeffs::Coefficients& c_;
  int kmax_ = 0;
  std::vector<int> shell_;   // of each local mode
  std::vector<char> keep_;   // the two-thirds rule keeps the mode
  block::Block ut_, vt_, wt_;  // the truncated velocity and its vorticity
  // Physical: u, v, ∂f/∂x, ∂f/∂y; then the transform of u·∇f in ax_.
  block::Block ur_, vr_, ax_, ay_;
  std::vector<double> part_, whole_;  // e, z, T_E, T_Z by shell
  Shells out_;
};

}  // namespace shells

}  // namespace VORTANE_PRECISION
}  // namespace vortane
