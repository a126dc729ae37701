// Passive tracers: scalars θ carried by the flow and diffused,
//   ∂θ/∂t + u·∇θ = κ∇²θ − G·v,
// θ the departure from a mean gradient G·y that the flow stirs (the source
// −G·v), so that a forced flow keeps a statistically steady θ. The
// advection is a term of its own, evaluated at the velocity whose tendency
// the flow has just taken; the diffusion is the tracer's linear part
// (rate −κ|k|², equation::Equation::tracer_linear); no projection.
#pragma once

#include <string>

#include "core/cvec.hpp"
#include "core/settings.hpp"
#include "transforms/fft.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace tracer {

using block::Block;
using block::RealBlock;

// The name of tracer j (0-based) in the state, the series and the
// checkpoint ("theta0", stored as "theta0h").
std::string name(int j);

// The advection of a tracer, with its scratch: the physical velocity that
// the flow's advection keeps for it (advec::Advection::keep_velocity) and
// two blocks of products. Not re-entrant.
class Advection {
 public:
  Advection(fft::Transforms& t, def::real gradient);

  // Where the flow's advection leaves the real physical velocity u, v
  // (transposed physical layout) at each of its tendencies.
  RealBlock& ur() { return ur_; }
  RealBlock& vr() { return vr_; }
  // G, the mean gradient of the source −G·v.
  def::real gradient() const { return g_; }

  // The tendency of the tracer th advected by the kept velocity, whose
  // spectral v is vh:
  //   n = −ik·FFT(u·θ) − il·FFT(v·θ) − G·vh  (the source only when G ≠ 0),
  // the flux form of −u·∇θ (the velocity is divergence-free), the products
  // of the real parts of θ and of the kept velocity; the first product
  // negated, the second subtracted, the source last. A dealiased run passes
  // the truncated factors, so n lies inside the two-thirds band. All blocks
  // spectral but the kept ones; n distinct from the others. Collective:
  // three 2-D transforms.
  void tendency(const Block& th, const Block& vh, const Block& ik, const Block& il, Block& n);

  // The same tendency handed to finish(i, n) four modes from i at a time,
  // every mode once, strip by strip of rows as the last forward transform
  // writes them: the fused update of a scheme, which may write th at the
  // modes it is given (th is read only by the first transform). Without a
  // gradient (G = 0) the source is left out, and vh is not read.
  // Collective: three 2-D transforms.
  template <class Finish>
  void tendency(const Block& th, const Block& vh, const Block& ik, const Block& il,
                const Finish& finish);

 private:
  template <class Finish, bool source>
  struct LastPass {
    const def::cplx *ik, *il, *uth, *vth, *vh;
    def::real g;
    Finish f;
    CVEC_INLINE void run(int begin, int end) const {
      using cvec::load;
      const Finish h = f;
      for (int i = begin; i < end; i += cvec::width) {
        cvec::C4 x = -cvec::mul(load(ik + i), load(uth + i)) - cvec::mul(load(il + i), load(vth + i));
        if constexpr (source) x = x - cvec::scale(g, load(vh + i));
        h(i, x);
      }
    }
  };
  // θ into uth_, then the products in uth_ and vth_, each transformed.
  void products_in_spectral_space(const Block& th);

  fft::Transforms& t_;
  def::real g_;
  RealBlock ur_, vr_;
  Block uth_, vth_;  // θ, then u·θ and its transform; v·θ and its transform
};

// n(i) ← the tendency at the four modes from i.
struct Store {
  def::cplx* n;
  CVEC_INLINE void operator()(int i, cvec::C4 x) const { cvec::store(n + i, x); }
};

template <class Finish>
void Advection::tendency(const Block& th, const Block& vh, const Block& ik, const Block& il,
                         const Finish& finish) {
  products_in_spectral_space(th);
  const int nx = t_.grid().nx;  // the spectral rows, along kx
  auto last = [&](auto pass) {
    t_.fft2(vth_, vth_, [&](int r0, int r1) { cvec::run_range(pass, r0 * nx, r1 * nx); });
  };
  const def::cplx *k = ik.data(), *l = il.data(), *u = uth_.data(), *v = vth_.data();
  if (g_ != 0)
    last(LastPass<Finish, true>{k, l, u, v, vh.data(), g_, finish});
  else
    last(LastPass<Finish, false>{k, l, u, v, vh.data(), g_, finish});
}

// The measures of a tracer θ (spectral) with the velocity v̂ (spectral),
// from the Fourier coefficients (Parseval; the blocks hold n² times them):
//   var = ½⟨θ²⟩, chi = κ⟨|∇θ|²⟩ = κ·Σ|k|²|θ_k|², flux = ⟨v·θ⟩,
// so that d(var)/dt = −G·flux − chi. The same on every process.
// Collective: one reduction.
struct Measures {
  double var = 0, chi = 0, flux = 0;
};
Measures measure(const Block& th, const Block& vh, const RealBlock& k2, double kappa,
                 const grid::Grid& g);

// The gaussian exp(−r²/(2σ²)) about the middle of the domain, σ a tenth of
// its shorter side, into th, natural physical layout. Not collective.
void gaussian(const grid::Grid& g, Block& th);

}  // namespace tracer

}  // namespace VORTANE_PRECISION
}  // namespace vortane
