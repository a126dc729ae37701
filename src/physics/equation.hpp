// The equation a run advances: the prognostic fields, the explicitly
// advanced terms, the per-mode linear part and the constraint. A time scheme
// is written against this and nothing else of the physics.
//
//   ∂u/∂t = Σ_k ±T_k(u) + L·u,   then u ← P·u
//
// with T_k the explicit terms (advection with the body force; the
// Smagorinsky stress of an LES run), L the linear part per mode (viscosity,
// drag, hyperviscosity as decay rates; an imaginary frequency has room in
// the complex rate) and P the constraint (the projection onto
// divergence-free fields; a dealiased run keeps every tendency inside the
// two-thirds band by differentiating with the truncated factors).
#pragma once

#include <cmath>
#include <complex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "physics/coeffs.hpp"
#include "physics/forcing/forcing.hpp"
#include "physics/operators.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace equation {

using block::Block;
using block::RealBlock;

// An explicitly advanced term. Its history in a multistep scheme is stored
// under the names <tag>xp, <tag>yp (axp, ayp for the advection).
struct Term {
  enum class Kind { advection, smagorinsky };
  Kind kind;
  std::string_view name;
  std::string_view tag;
  bool adds;  // the velocity's tendency is +T (else −T)
};

// The per-mode linear part: the complex rate λ(k) of du_k/dt = λ·u_k,
//   λ = −(s/re + mu + nu_p·s^p) + i·β·kx/s,  s = kx² + ky²,
// the decay part zero when the run type has no molecular viscosity ("LES",
// "NONE"; `on` false). The imaginary part is the beta-plane term βv of the
// vorticity equation: with f = f0 + βy, each divergence-free mode is one
// streamfunction amplitude ψ_k, and ∂(∇²ψ)/∂t + β·∂ψ/∂x = 0 turns it as
// e^{i·β·kx·t/s}, the Rossby wave of frequency ω_R = −β·kx/s (westward phase
// speed −β/s for β > 0); u_k and v_k are multiples of ψ_k and turn alike.
// The zero mode has no rate. d is the Crank–Nicolson factor (1 + ½·dt·λ)/
// (1 − ½·dt·λ) of the decay part at the run's dt that the coefficients hold,
// null when that part is off.
struct Linear {
  bool on = false;
  double nu = 0, mu = 0, nu_p = 0;  // 1/re, drag, hyperviscosity
  int p = 0;
  double beta = 0;                  // the planetary vorticity gradient
  const RealBlock* d = nullptr;
  const RealBlock* k2 = nullptr;
  const Block* ik = nullptr;        // (0, kx) of each mode
  std::complex<double> rate(double s, double kx = 0) const {
    const double w = beta != 0 && s != 0 ? beta * kx / s : 0.0;
    if (!on) return {0.0, w};
    double r = s * nu + mu;
    if (nu_p != 0) r += nu_p * std::pow(s, p);
    return {-r, w};
  }
  // The rate of mode m of the spectral layout. The Nyquist column kx =
  // −nx/2 is its own conjugate partner: a frequency there would make a real
  // field complex (and the complex part grows under the full complex
  // products of the nonlinear term), so it turns without one.
  std::complex<double> rate_at(int m) const {
    const int nx = k2->cols();
    const double kx = m % nx == nx / 2 ? 0.0 : double((*ik)[m].imag());
    return rate(double((*k2)[m]), kx);
  }
};

class Equation {
 public:
  // The equation of a run with settings s: its terms from the run type, its
  // operators (with their scratch), coefficients and body force. Keeps
  // references to all of them.
  Equation(const settings::Settings& s, step::Operators& ops, const coeffs::Coefficients& c,
           step::Forcing& f);

  // The prognostic fields, by name, in the order of the state; the passive
  // tracers follow them there. A list of fields f below is the state's
  // (state::State::blocks()), or a stage's of the same flow() fields.
  static constexpr std::string_view prognostic[] = {"u", "v"};

  // How many of the fields the explicit terms advance together and the
  // constraint couples: the first ones, the velocity components.
  static constexpr int flow = 2;

  // The velocity that advects, of fields f: what the step from the flow, the
  // blow-up guard and the outputs read. Here the prognostic velocity itself.
  template <class B>
  struct Pair {
    B& u;
    B& v;
  };
  static Pair<const Block> velocity(std::span<const Block* const> f) { return {*f[0], *f[1]}; }
  static Pair<Block> velocity(std::span<Block* const> f) { return {*f[0], *f[1]}; }

  // The name in files of the history of term tag's tendency of flow field
  // j: <tag>xp, <tag>yp (axp, ayp for the advection).
  static std::string history(std::string_view tag, int j) {
    return std::string(tag) + (j == 0 ? "xp" : "yp");
  }

  // Tracer j (0-based) of the state's fields f.
  static Block& tracer(std::span<Block* const> f, int j) { return *f[std::size_t(flow + j)]; }
  static const Block& tracer(std::span<const Block* const> f, int j) {
    return *f[std::size_t(flow + j)];
  }

  // The explicit terms, in the order a splitting scheme applies them.
  const std::vector<Term>& terms() const { return terms_; }

  // Term k's tendency T_k(uh, vh) alone into nx, ny (distinct blocks).
  // Collective: the term's transforms.
  void tendency(int k, const Block& uh, const Block& vh, Block& nx, Block& ny);
  // The same over lists: the tendency of the flow fields f into n (flow
  // blocks each, distinct).
  void tendency(int k, std::span<const Block* const> f, std::span<Block* const> n) {
    tendency(k, *f[0], *f[1], *n[0], *n[1]);
  }

  // Term k's tendency handed to finish(i, nx, ny) four modes at a time,
  // strip by strip of rows while they are in cache (see
  // advec::Advection::tendency): the fused passes of a scheme, whose finish
  // may write uh and vh at the modes it is given. Collective.
  template <class Finish>
  void tendency(int k, const Block& uh, const Block& vh, const Finish& finish);

  const Linear& linear() const { return linear_; }

  // The passive tracers: their count (the state's fields after u, v), the
  // tendency of one of them (tracer::Advection::tendency, at the velocity
  // whose advection tendency was taken last, of spectral v = vh) into n, and
  // their linear part, the diffusion λ = −κ|k|² (no drag, no
  // hyperviscosity). Collective: three 2-D transforms.
  int tracers() const { return tracers_; }
  void tracer_tendency(const Block& th, const Block& vh, Block& n) {
    ops_.tracer->tendency(th, vh, c_.nl_ik(), c_.nl_il(), n);
  }
  // The block of the flow fields f that the tracers' tendency reads (v̂, for
  // the source −G·v of a mean gradient along y), and the tendency at f, the
  // fields whose advection tendency was taken last.
  static const Block& tracer_reads(std::span<const Block* const> f) { return velocity(f).v; }
  void tracer_tendency(const Block& th, std::span<const Block* const> f, Block& n) {
    tracer_tendency(th, tracer_reads(f), n);
  }
  // The same handed to finish(i, n) four modes at a time as it is made
  // (tracer::Advection::tendency); finish may write th at those modes.
  template <class Finish>
  void tracer_tendency(const Block& th, const Block& vh, const Finish& finish) {
    ops_.tracer->tendency(th, vh, c_.nl_ik(), c_.nl_il(), finish);
  }
  // Whether the tracers' tendency reads v̂ (a mean gradient G ≠ 0).
  bool tracer_source() const { return ops_.tracer && ops_.tracer->gradient() != 0; }
  const Linear& tracer_linear() const { return tracer_linear_; }

  // The constraint: the projection's coefficients (P), as the closing of a
  // pass; with_linear adds the factor d of the linear part when it is on.
  update::Closing constraint(bool with_linear = false) const;
  // f ← P·f on the flow fields f, one pass; every new value from the old
  // ones of its mode.
  void constrain(std::span<Block* const> f) const;

  // The body force of step tt, before the step's first tendency. Not
  // collective.
  void renew_forcing(int tt) { f_.renew(tt); }

  const coeffs::Coefficients& coefficients() const { return c_; }

 private:
  step::Operators& ops_;
  const coeffs::Coefficients& c_;
  step::Forcing& f_;
  std::vector<Term> terms_;
  Linear linear_;
  int tracers_ = 0;
  Linear tracer_linear_;
};

template <class Finish>
void Equation::tendency(int k, const Block& uh, const Block& vh, const Finish& finish) {
  switch (terms_[std::size_t(k)].kind) {
    case Term::Kind::advection:
      ops_.advection.tendency(uh, vh, f_.fx, f_.fy, c_.nl_ik(), c_.nl_il(), finish);
      break;
    case Term::Kind::smagorinsky:
      ops_.smagorinsky.tendency(uh, vh, c_.nl_ik(), c_.nl_il(), finish);
      break;
  }
}

}  // namespace equation

}  // namespace VORTANE_PRECISION
}  // namespace vortane
