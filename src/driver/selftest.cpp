#include "driver/selftest.hpp"

#include <fmt/core.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cmath>
#include <complex>

#include "core/collective.hpp"
#include "physics/init.hpp"
#include "physics/press.hpp"
#include "physics/tracer.hpp"
#include "physics/vorticity.hpp"
#include "driver/run.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace selftest {
namespace {

using block::Block;
using settings::Settings;

// The unit round-off of the run's precision, 2^-24 in single, 2^-53 in double.
constexpr bool dbl = def::double_precision;
constexpr double ulp = dbl ? 0x1p-53 : 0x1p-24;

using collective::max;
using collective::sum;

double sq(def::cplx z) { return double(z.real()) * z.real() + double(z.imag()) * z.imag(); }

// Re(conj(a)·b) in double precision.
double dot(def::cplx a, def::cplx b) {
  return double(a.real()) * b.real() + double(a.imag()) * b.imag();
}

// A run of settings s on the self-test's grid, its plans made.
struct Case {
  Case(const Settings& s, int nproc, int rank) : r(s, grid::make(s.points_x(), s.points_y(), s.lx, s.ly, nproc, rank)) {
    r.transforms.init_fftw_plans();
    r.initial_field();
  }
  ~Case() { r.transforms.dest_fftw_plans(); }
  run::Run r;

  // Kinetic energy ½⟨u² + v²⟩ from the spectral velocity (Parseval; the
  // forward transform is n² times the Fourier coefficients).
  double energy() const {
    double e = 0;
    for (int m = 0; m < r.g.bs; ++m) e += sq(r.velocity().u[m]) + sq(r.velocity().v[m]);
    const double n2 = double(r.g.nx) * r.g.ny;
    return 0.5 * sum(e) / (n2 * n2);
  }
  // The largest |k·û| over the largest |k|·|û| of any mode.
  double divergence() const {
    double div = 0, size = 0;
    for (int i = 0; i < r.g.nrows; ++i)
      for (int j = 0; j < r.g.nx; ++j) {
        const int m = i * r.g.nx + j;
        const double kx = r.g.kk[std::size_t(j)], ky = r.g.ll[std::size_t(r.g.global_row(i))];
        const def::cplx u = r.velocity().u[m], v = r.velocity().v[m];
        div =
            std::max(div, std::hypot(kx * u.real() + ky * v.real(), kx * u.imag() + ky * v.imag()));
        size = std::max(size, std::hypot(kx, ky) * std::sqrt(sq(u) + sq(v)));
      }
    return max(div) / max(size);
  }
  // |û| of the mode (kx, ky) over n²/2: the amplitude of its sine or cosine.
  double amplitude(int kx, int ky) const {
    const int row = (ky >= 0 ? ky : ky + r.g.ny) - r.g.rank * r.g.nrows;
    double a = 0;
    if (row >= 0 && row < r.g.nrows)
      a = std::sqrt(sq(r.velocity().u[row * r.g.nx + (kx >= 0 ? kx : kx + r.g.nx)]));
    return sum(a) * 2.0 / (double(r.g.nx) * r.g.ny);
  }
  // A white random velocity in place of the initial one: the random field
  // without its spectral shaping, so that every mode up to the grid's
  // Nyquist wavenumber carries energy; projected, and truncated when the
  // run is dealiased.
  void white_field() {
    init::random_field(r.g, r.velocity().u, r.velocity().v);
    for (Block* a : {&r.velocity().u, &r.velocity().v}) {
      r.transforms.to_spectral(*a);
      if (r.s.dealias) coeffs::truncate(r.g, *a);
    }
    press::pressure_proj(r.velocity().u, r.velocity().v, r.coef.p1, r.coef.p2, r.coef.p3);
  }
  void steps(int count) {
    for (int i = 0; i < count; ++i) r.step();
  }
};

Settings base(int n, settings::RunType type, def::real re, def::real dt) {
  Settings s;
  s.n = n;
  s.run_type = type;
  s.re = re;
  s.dt = dt;
  return s;
}

// The Taylor–Green vortex of k = 2 decaying for 400 steps: the energy against
// exp(−2·(nu·s + mu + nu_p·s^p)·t), s = 2k², the continuous decay (the
// Crank–Nicolson factor differs from it by (2/3)·t³ per step, 1e-11 here).
Result taylor_green(int n, int nproc, int rank, def::real drag, def::real hyper_nu, const char* name) {
  Settings s = base(n, settings::RunType::dns, 50.0f, def::dt);
  s.init = settings::InitType::taylor_green;
  s.init_k = 2;
  s.drag = drag;
  s.hyper_nu = hyper_nu;
  s.hyper_order = 2;
  Case c(s, nproc, rank);
  const int steps = 400;
  const double e0 = c.energy();
  c.steps(steps);
  const double q = 2.0 * s.init_k * s.init_k, t = steps * double(s.dt);
  const double rate = q / double(s.re) + double(drag) + double(hyper_nu) * q * q;
  if (dbl) {
    // The decay rate of the step itself, -ln(d)/dt with d = (1 - h)/(1 + h),
    // h = theta dt rate, which double precision resolves far below the
    // Crank–Nicolson factor's own departure from exp(-2 rate dt).
    const double h = double(def::theta) * double(s.dt) * rate;
    const double step_rate = -std::log((1.0 - h) / (1.0 + h)) / double(s.dt);
    const double measured = -std::log(c.energy() / e0) / (2.0 * t);
    return {name, std::fabs(measured - step_rate) / step_rate, 1e-12,
            "the decay rate -ln(E/E0)/(2t) after N = 400 steps against the Crank-Nicolson "
            "factor's, -ln(d)/dt: d rounded to double (2^-53) enters 2N times, at most 1e-13 of "
            "the rate (3e-15 measured); 1e-12"};
  }
  const double exact = e0 * std::exp(-2.0 * rate * t);
  return {name, std::fabs(c.energy() - exact) / exact, 4.0 * steps * ulp,
          "energy after N = 400 steps: d rounded to single precision (relative 2^-24) enters "
          "the energy 2N times; twice that bound, 4N*2^-24"};
}

// The Kolmogorov flow from rest to its steady laminar state U = F/(nu·kf² + mu).
Result kolmogorov(int n, int nproc, int rank) {
  Settings s = base(n, settings::RunType::dns, 2.0f, VORTANE_CONST(0.0005f, 0.0005));
  s.forcing = settings::ForcingType::kolmogorov;
  s.forcing_kf = 2;
  s.forcing_amplitude = 1;
  s.drag = 0.5f;
  Case c(s, nproc, rank);
  for (int m = 0; m < c.r.g.bs; ++m) c.r.velocity().u[m] = c.r.velocity().v[m] = {};  // from rest
  const double rate = 4.0 / double(s.re) + double(s.drag);
  c.steps(int(std::ceil(20.0 / (rate * double(s.dt)))));  // e^-20 of the transient left
  const double exact = double(s.forcing_amplitude) / rate;
  // The steady state of u ← d·(u + dt·f) is d·dt·f/(1 − d) = (1 − t)·U with
  // t = θ·dt·(nu·kf² + mu): the force enters before the implicit factor. The
  // rounding of d moves it by ulp/(1 − d) relative.
  const double bias = double(def::theta) * double(s.dt) * rate;
  const double amplified = ulp * (1.0 + bias) / (2.0 * bias);
  return {"Kolmogorov flow: steady U = F/(nu kf^2 + mu)",
          std::fabs(c.amplitude(0, 2) - exact) / exact, bias + 2.0 * amplified + 1e-6,
          fmt::format("the force enters before the implicit factor, so the step's steady state "
                      "is (1 - t) U, t = theta dt (nu kf^2 + mu) = {:.3e}; d's rounding moves "
                      "it by {}/(1 - d) = {:.3e}: t + twice that + 1e-6 (the transient "
                      "left is e^-20)",
                      bias, dbl ? "2^-53" : "2^-24", amplified)};
}

// The dealiased nonlinear term of the NONE step puts neither energy nor
// enstrophy into the flow: Σ Re(û*·N̂) and Σ Re(ω̂*·curl N̂) vanish, each
// relative to the sum of the sizes of its terms.
std::vector<Result> transfer(int n, int nproc, int rank) {
  Settings s = base(n, settings::RunType::none, def::re, def::dt);
  s.dealias = true;
  Case c(s, nproc, rank);
  c.white_field();
  const run::Run& r = c.r;
  Block u0 = grid::make_block(r.g), v0 = grid::make_block(r.g);
  block::copy(r.velocity().u, u0);
  block::copy(r.velocity().v, v0);
  // The advection's tendency of u0, v0 alone.
  Block nx = grid::make_block(r.g), ny = grid::make_block(r.g);
  c.r.eq.tendency(0, u0, v0, nx, ny);
  double te = 0, se = 0, tz = 0, sz = 0;
  for (int m = 0; m < r.g.bs; ++m) {
    const def::cplx ax = nx[m], ay = ny[m];
    te += dot(u0[m], ax) + dot(v0[m], ay);
    se += std::sqrt(sq(u0[m]) * sq(ax)) + std::sqrt(sq(v0[m]) * sq(ay));
    const def::cplx w = vorticity::mode(u0[m], v0[m], r.coef.ik[m], r.coef.il[m]);
    const def::cplx wn = vorticity::mode(ax, ay, r.coef.ik[m], r.coef.il[m]);
    tz += dot(w, wn);
    sz += std::sqrt(sq(w) * sq(wn));
  }
  const std::string basis =
      dbl ? "a sum of double-precision products, each rounded through the transforms (about "
            "log2(n) + 4 roundings): 1e-13 of the terms' sizes per step"
          : "a sum of single-precision products, each rounded through the transforms (about "
            "log2(n) + 4 roundings): 64*2^-24 of the terms' sizes";
  const double tol = dbl ? 1e-13 : 64 * ulp;
  return {{"dealiased NONE: energy put in by N(u)", std::fabs(sum(te)) / sum(se), tol, basis},
          {"dealiased NONE: enstrophy put in by N(u)", std::fabs(sum(tz)) / sum(sz), tol,
           basis}};
}

// A forced, dealiased DNS run with drag and hyperviscosity, and the
// divergence after every one of its steps; then the ring's mean square.
std::vector<Result> forced(int n, int nproc, int rank) {
  Settings s = base(n, settings::RunType::dns, def::re, def::dt);
  s.forcing = settings::ForcingType::ring;
  s.forcing_kf = 4;
  s.forcing_band = 1;
  s.forcing_eps = VORTANE_CONST(0.1f, 0.1);
  s.drag = VORTANE_CONST(0.1f, 0.1);
  s.hyper_nu = VORTANE_CONST(1e-6f, 1e-6);
  s.dealias = true;
  Case c(s, nproc, rank);
  double div = c.divergence();
  for (int i = 0; i < 200; ++i) {
    c.steps(1);
    div = std::max(div, c.divergence());
  }
  double f2 = 0;
  for (int m = 0; m < c.r.g.bs; ++m) f2 += sq(c.r.force.fx[m]) + sq(c.r.force.fy[m]);
  const double n2 = double(c.r.g.nx) * c.r.g.ny;
  const double want = 2.0 * double(s.forcing_eps) / double(s.dt);
  if (dbl)
    return {{"divergence after each of 200 forced steps", div, 16 * ulp,
             "|k.u|/(|k||u|) after the projection in double precision: a few roundings of each "
             "mode's values; 16*2^-53"},
            {"ring force: <|f|^2> = 2 eps/dt", std::fabs(sum(f2) / (n2 * n2) - want) / want,
             8 * ulp, "each value of the force rounded once to double precision: 8*2^-53"}};
  return {{"divergence after each of 200 forced steps", div, 16 * ulp,
           "|k.u|/(|k||u|) after the projection in single precision: a few roundings of each "
           "mode's values; 16*2^-24"},
          {"ring force: <|f|^2> = 2 eps/dt", std::fabs(sum(f2) / (n2 * n2) - want) / want,
           8 * ulp, "each value of the force rounded once to single precision: 8*2^-24"}};
}

// The triad ψ = a·cos(k1·x) + b·cos(k2·x), |k1| ≠ |k2|: u = ∂ψ/∂y,
// v = −∂ψ/∂x. Its advective term −(u·∇)u is no gradient (the modes k1 ± k2
// it makes have a curl), and that curl, −u·∇ω, is known at every point.
struct Triad {
  static constexpr int k1x = 1, k1y = 2, k2x = 3, k2y = -1;
  static constexpr double a = 0.7, b = 0.4;
  // u, v and −u·∇ω, ω = ∂u/∂y − ∂v/∂x (the program's sign), at (x, y).
  static std::array<double, 3> at(double x, double y) {
    const double t1 = k1x * x + k1y * y, t2 = k2x * x + k2y * y;
    const double q1 = k1x * k1x + k1y * k1y, q2 = k2x * k2x + k2y * k2y;
    const double s1 = a * std::sin(t1), s2 = b * std::sin(t2);
    const double u = -(k1y * s1 + k2y * s2), v = k1x * s1 + k2x * s2;
    // ω = ∇²ψ = −(q1·a·cos θ1 + q2·b·cos θ2).
    const double wx = q1 * k1x * s1 + q2 * k2x * s2, wy = q1 * k1y * s1 + q2 * k2y * s2;
    return {u, v, -(u * wx + v * wy)};
  }
  // The triad's velocity in the state of c, spectral and projected, and
  // (when w is given) the exact curl of its advective term, spectral.
  static void make(Case& c, Block* w = nullptr) {
    const grid::Grid& g = c.r.g;
    for (int i = 0; i < g.nrows; ++i)
      for (int j = 0; j < g.nx; ++j) {
        const auto f = at(2.0 * M_PI * j / g.nx, 2.0 * M_PI * g.global_row(i) / g.ny);
        const int m = i * g.nx + j;
        c.r.velocity().u[m] = {def::real(f[0]), 0.0f};
        c.r.velocity().v[m] = {def::real(f[1]), 0.0f};
        if (w != nullptr) (*w)[m] = {def::real(f[2]), 0.0f};
      }
    for (Block* x : {&c.r.velocity().u, &c.r.velocity().v}) c.r.transforms.to_spectral(*x);
    if (w != nullptr) c.r.transforms.to_spectral(*w);
    press::pressure_proj(c.r.velocity().u, c.r.velocity().v, c.r.coef.p1, c.r.coef.p2, c.r.coef.p3);
  }
};

// The advective tendency itself, in sign and size: the curl of the
// advection's tendency of the triad against −u·∇ω, mode by mode. The curl
// removes the pressure's part; a term of the wrong sign is off by 2, one of
// the wrong size by its factor.
Result nonlinear_term(int n, int nproc, int rank) {
  Case c(base(n, settings::RunType::none, def::re, def::dt), nproc, rank);
  Block w = grid::make_block(c.r.g), nx = grid::make_block(c.r.g), ny = grid::make_block(c.r.g);
  Triad::make(c, &w);
  c.r.eq.tendency(0, c.r.velocity().u, c.r.velocity().v, nx, ny);
  double err = 0, size = 0;
  for (int m = 0; m < c.r.g.bs; ++m) {
    const def::cplx t = vorticity::mode(nx[m], ny[m], c.r.coef.ik[m], c.r.coef.il[m]);
    err = std::max(err, std::sqrt(sq(t - w[m])));
    size = std::max(size, std::sqrt(sq(w[m])));
  }
  return {"advective term of a triad: curl = -u.grad(omega)", max(err) / max(size), 256 * ulp,
          dbl ? "products of double-precision fields through three transforms each way, against "
                "the exact field rounded once and transformed: 256*2^-53 of its largest mode"
              : "products of single-precision fields through three transforms each way, against "
                "the exact field rounded once and transformed: 256*2^-24 of its largest mode"};
}

// The temporal order of a scheme on the viscous triad (its nonlinear term
// no gradient; drag, so that the linear part matters at every scale): the
// velocity at t = 8·dt0 from steps dt0, dt0/2, dt0/4, and the order
// log2(|u(dt0) − u(dt0/2)| / |u(dt0/2) − u(dt0/4)|) against the scheme's.
// In double precision two more halvings, to dt0/16, and the order of every
// three consecutive step sizes, the one furthest from the scheme's shown.
Result temporal_order(int n, int nproc, int rank, const char* scheme, double order, def::real dt0) {
  constexpr int levels = dbl ? 5 : 3;
  std::deque<Block> u, v;
  for (int l = 0; l < levels; ++l) {
    Settings s = base(n, settings::RunType::dns, 50.0f, dt0 / def::real(1 << l));
    s.drag = 2;
    s.scheme = scheme;
    Case c(s, nproc, rank);
    Triad::make(c);
    c.steps(8 << l);
    u.emplace_back(c.r.velocity().u.rows(), c.r.velocity().u.cols());
    v.emplace_back(c.r.velocity().u.rows(), c.r.velocity().u.cols());
    block::copy(c.r.velocity().u, u[l]);
    block::copy(c.r.velocity().v, v[l]);
  }
  double d[levels - 1] = {};
  for (int l = 0; l + 1 < levels; ++l) {
    double e = 0;
    for (int m = 0; m < u[l].size(); ++m)
      e += sq(u[l][m] - u[l + 1][m]) + sq(v[l][m] - v[l + 1][m]);
    d[l] = std::sqrt(sum(e));
  }
  double p = std::log2(d[0] / d[1]);
  for (int l = 1; l + 2 < levels; ++l) {
    const double q = std::log2(d[l] / d[l + 1]);
    if (!(std::fabs(q - order) <= std::fabs(p - order))) p = q;
  }
  return {fmt::format("temporal order of {}: {:.2f} (expected {})", scheme, p, order),
          std::fabs(p - order), order > 3 ? 0.3 : 0.15,
          dbl ? "the order from each three of five step sizes, dt0 to dt0/16, in double "
                "precision: within 0.15 of the scheme's order (0.3 for the fourth order)"
              : "the order from three step sizes above single precision's rounding floor: "
                "within 0.15 of the scheme's order (0.3 for the fourth order)"};
}

// A Rossby wave ψ = A·cos(kx·x + ky·y − ω·t) on the beta-plane, ω =
// −β·kx/|k|² (ψ of the usual sign: u = −∂ψ/∂y, v = ∂ψ/∂x), with etdrk4
// over ten periods and a quarter. A field of one |k| has u·∇ω = 0, so the wave is exact
// for the whole equation and etdrk4 turns it by its exact linear factor.
// The phase of mode k of v against −ω·t, as a relative frequency error; a
// wave turned the wrong way (eastward) is off by 2, one of the wrong size
// by its factor.
Result rossby_wave(int n, int nproc, int rank) {
  constexpr int kx = 2, ky = 1;
  // |u| = 0.02, U·|k|²/β = 0.01: far below the waves' triad instability.
  constexpr double amp = 0.01;
  const double beta = 10, q = kx * kx + ky * ky, omega = -beta * kx / q;
  // 40 steps a period, 10¼ periods: a wave turned the wrong way ends π
  // away from the exact phase (after whole periods it would meet it).
  const int steps = 410;
  Settings s =
      base(n, settings::RunType::none, def::re, def::real(2 * M_PI / std::fabs(omega) / 40));
  s.beta = def::real(beta);
  s.scheme = "etdrk4";
  Case c(s, nproc, rank);
  const grid::Grid& g = c.r.g;
  for (int i = 0; i < g.nrows; ++i)
    for (int j = 0; j < g.nx; ++j) {
      const double th = kx * 2.0 * M_PI * j / g.nx + ky * 2.0 * M_PI * g.global_row(i) / g.ny;
      const int m = i * g.nx + j;
      c.r.velocity().u[m] = {def::real(amp * ky * std::sin(th)), def::real(0)};
      c.r.velocity().v[m] = {def::real(-amp * kx * std::sin(th)), def::real(0)};
    }
  for (Block* x : {&c.r.velocity().u, &c.r.velocity().v}) c.r.transforms.to_spectral(*x);
  // v̂ of the mode (kx, ky), on the process that holds its row; zero elsewhere.
  auto mode = [&]() -> std::complex<double> {
    const int row = ky - g.rank * g.nrows;
    if (row < 0 || row >= g.nrows) return 0;
    const def::cplx z = c.r.velocity().v[row * g.nx + kx];
    return {double(z.real()), double(z.imag())};
  };
  const std::complex<double> v0 = mode();
  c.steps(steps);
  const std::complex<double> v1 = mode();
  const double t = steps * double(s.dt);
  double err = 0;
  if (std::abs(v0) > 0) err = std::fabs(std::remainder(std::arg(v1 / v0) + omega * t, 2 * M_PI));
  if (def::double_precision)
    return {"Rossby wave: frequency over 10 periods, etdrk4", max(err) / (std::fabs(omega) * t),
            1e-12,
            "the exact factor e^(i w dt) rounded once to double precision turns the phase by up "
            "to 2^-53 a step, 2e-15 of w dt; with the rounding of the nonlinear term: 1e-12"};
  return {"Rossby wave: frequency over 10 periods, etdrk4", max(err) / (std::fabs(omega) * t),
          1e-5,
          "the exact factor e^(i w dt) rounded once to single precision turns the phase by up to "
          "2^-24 a step, 4e-7 of w dt; the rounding of the projected nonlinear term adds about "
          "as much: 1e-5"};
}

// A tracer sine wave θ = sin(kx·x + ky·y) carried by the uniform velocity
// (U, V) and diffused: exactly θ = sin(kx·x + ky·y − ω·t)·e^{−κ|k|²t},
// ω = kx·U + ky·V. The flow's projection removes a mean flow, so the
// velocity the tracer's advection reads is held uniform in its place (the
// flow itself at rest). The error at t = 8·dt0 from steps dt0, dt0/2,
// dt0/4 against the exact field, and the order log2(e(dt0/2)/e(dt0/4))
// against the scheme's.
struct TracerSine {
  static constexpr int kx = 1, ky = 2;
  static constexpr double u = 0.7, v = 0.4, kappa = 0.2;
  // θ at (x, y) and time t.
  static double at(double x, double y, double t) {
    return std::sin(kx * x + ky * y - (kx * u + ky * v) * t) *
           std::exp(-kappa * (kx * kx + ky * ky) * t);
  }
  // The field of time t, spectral, into th.
  static void make(Case& c, double t, Block& th) {
    const grid::Grid& g = c.r.g;
    for (int i = 0; i < g.nrows; ++i)
      for (int j = 0; j < g.nx; ++j)
        th[i * g.nx + j] = {def::real(at(2.0 * M_PI * j / g.nx, 2.0 * M_PI * g.global_row(i) / g.ny, t)),
                            def::real(0)};
    c.r.transforms.to_spectral(th);
  }
};

Result tracer_sine(int n, int nproc, int rank, const char* scheme, double order, def::real dt0) {
  double e[3] = {0, 0, 0};
  for (int l = 0; l < 3; ++l) {
    Settings s = base(n, settings::RunType::dns, 50.0f, dt0 / def::real(1 << l));
    s.scheme = scheme;
    s.tracers = 1;
    s.tracer_kappa = def::real(TracerSine::kappa);
    Case c(s, nproc, rank);
    for (int m = 0; m < c.r.g.bs; ++m) c.r.velocity().u[m] = c.r.velocity().v[m] = {};
    c.r.ops.advection.keep_velocity(nullptr, nullptr);
    for (int m = 0; m < c.r.g.bs; ++m) {
      c.r.ops.tracer->ur()[m] = def::real(TracerSine::u);
      c.r.ops.tracer->vr()[m] = def::real(TracerSine::v);
    }
    TracerSine::make(c, 0, c.r.tracer(0));
    c.steps(8 << l);
    Block exact = grid::make_block(c.r.g);
    TracerSine::make(c, 8.0 * double(dt0), exact);
    double err = 0, size = 0;
    for (int m = 0; m < exact.size(); ++m) {
      err += sq(c.r.tracer(0)[m] - exact[m]);
      size += sq(exact[m]);
    }
    e[l] = std::sqrt(sum(err) / sum(size));
  }
  const double p = std::log2(e[1] / e[2]);
  return {fmt::format("tracer sine wave, {}: order {:.2f} (expected {})", scheme, p, order),
          std::fabs(p - order), order > 3 ? 0.3 : 0.15,
          fmt::format("errors {:.2e}, {:.2e}, {:.2e} against the exact translated and decayed "
                      "wave over halvings of dt, above single precision's floor: the order "
                      "within 0.15 of the scheme's (0.3 for the fourth order)",
                      e[0], e[1], e[2])};
}

// The tracer variance budget in forced, dealiased turbulence with a mean
// gradient: d/dt ½⟨θ²⟩ = −G·⟨vθ⟩ − κ⟨|∇θ|²⟩. The change of the variance
// over the run against the trapezoidal integral of the right side, measured
// every step, relative to the integral of the sizes of its two terms.
Result tracer_budget(int n, int nproc, int rank, const char* scheme) {
  Settings s = base(n, settings::RunType::dns, 500.0f, def::dt);
  s.scheme = scheme;
  s.forcing = settings::ForcingType::ring;
  s.forcing_kf = 4;
  s.forcing_eps = 0.1f;
  s.drag = 0.1f;
  s.dealias = true;
  s.tracers = 1;
  s.tracer_kappa = 0.01f;
  s.tracer_gradient = 1;
  s.tracer_init = "gaussian";
  Case c(s, nproc, rank);
  c.steps(200);  // turbulence first
  const double kappa = s.kappa(), g = s.tracer_gradient, dt = s.dt;
  auto rate = [&](tracer::Measures m) { return -g * m.flux - m.chi; };
  auto size = [&](tracer::Measures m) { return std::fabs(g * m.flux) + m.chi; };
  tracer::Measures m0 = tracer::measure(c.r.tracer(0), c.r.velocity().v, c.r.coef.k2, kappa, c.r.g);
  const double var0 = m0.var;
  double integral = 0, sizes = 0;
  for (int i = 0; i < 400; ++i) {
    c.steps(1);
    const tracer::Measures m1 =
        tracer::measure(c.r.tracer(0), c.r.velocity().v, c.r.coef.k2, kappa, c.r.g);
    integral += 0.5 * dt * (rate(m0) + rate(m1));
    sizes += 0.5 * dt * (size(m0) + size(m1));
    m0 = m1;
  }
  const double change = m0.var - var0;
  return {fmt::format("tracer variance budget, {}", scheme), std::fabs(change - integral) / sizes,
          2e-4,
          fmt::format("change of 1/2<theta^2> {:.5e} against the integral of -G<v theta> - chi "
                      "{:.5e} over 400 steps: the trapezoidal rule's and the scheme's errors, "
                      "second order in dt, measured up to 4e-5; 2e-4 of the integral of the terms' sizes",
                      change, integral)};
}

// A tracer started as the vorticity of an inviscid, unforced, dealiased flow
// (NONE, κ = 0) stays its vorticity: ∂ω/∂t + ∇·(uω) = 0 is the curl of the
// velocity's equation, and with the two-thirds rule the products are exact
// in the band, so the curl of the flow's advection is the tracer's advection
// by the same velocity, stage by stage. The largest |θ̂ − ω̂| over the
// largest |ω̂| after 100 steps of a white random flow, beside the change of
// ω over them: a tracer advected by the velocity of another stage than the
// flow's, or with the wrong sign, is off by a part of that change.
Result tracer_vorticity(int n, int nproc, int rank, const char* scheme) {
  Settings s = base(n, settings::RunType::none, def::re, def::dt);
  s.scheme = scheme;
  s.dealias = true;
  s.tracers = 1;
  s.tracer_kappa = 0;
  Case c(s, nproc, rank);
  c.white_field();
  run::Run& r = c.r;
  Block w0 = grid::make_block(r.g);
  for (int m = 0; m < r.g.bs; ++m)
    w0[m] = vorticity::mode(r.velocity().u[m], r.velocity().v[m], r.coef.ik[m], r.coef.il[m]);
  block::copy(w0, r.tracer(0));
  c.steps(100);
  double err = 0, size = 0, change = 0;
  for (int m = 0; m < r.g.bs; ++m) {
    const def::cplx w = vorticity::mode(r.velocity().u[m], r.velocity().v[m], r.coef.ik[m], r.coef.il[m]);
    err = std::max(err, std::sqrt(sq(r.tracer(0)[m] - w)));
    change = std::max(change, std::sqrt(sq(w0[m] - w)));
    size = std::max(size, std::sqrt(sq(w)));
  }
  return {fmt::format("tracer = vorticity of an inviscid flow, {}", scheme), max(err) / max(size),
          256 * ulp,
          fmt::format("the curl of the flow's dealiased advection is the tracer's, so the two "
                      "differ by rounding only, grown over 100 steps in which the vorticity "
                      "changed by {:.2e} of its largest mode: 256*2^-24 of it",
                      max(change) / max(size))};
}

}  // namespace

int grid_size(int nproc) { return 32 % nproc == 0 ? 32 : 8 * nproc; }

std::vector<Result> run_all(int nproc, int rank) {
  const int n = grid_size(nproc);
  std::vector<Result> out;
  out.push_back(taylor_green(n, nproc, rank, 0, 0, "Taylor-Green decay, DNS"));
  out.push_back(
      taylor_green(n, nproc, rank, VORTANE_CONST(0.1f, 0.1), VORTANE_CONST(1e-3f, 1e-3),
                   "Taylor-Green decay, DNS + drag + hyperviscosity"));
  out.push_back(kolmogorov(n, nproc, rank));
  for (Result& r : transfer(n, nproc, rank)) out.push_back(std::move(r));
  for (Result& r : forced(n, nproc, rank)) out.push_back(std::move(r));
  out.push_back(nonlinear_term(n, nproc, rank));
  out.push_back(temporal_order(n, nproc, rank, "cnab2", 2, VORTANE_CONST(0.04f, 0.04)));
  out.push_back(temporal_order(n, nproc, rank, "rk3", 2, VORTANE_CONST(0.08f, 0.08)));
  out.push_back(temporal_order(n, nproc, rank, "etdrk4", 4, VORTANE_CONST(0.16f, 0.16)));
  out.push_back(rossby_wave(n, nproc, rank));
  out.push_back(tracer_sine(n, nproc, rank, "ab2-split", 2, VORTANE_CONST(0.1f, 0.1)));
  out.push_back(tracer_sine(n, nproc, rank, "cnab2", 2, VORTANE_CONST(0.1f, 0.1)));
  out.push_back(tracer_sine(n, nproc, rank, "rk3", 2, VORTANE_CONST(0.1f, 0.1)));
  out.push_back(tracer_sine(n, nproc, rank, "etdrk4", 4, VORTANE_CONST(0.4f, 0.4)));
  for (const char* scheme : {"ab2-split", "cnab2", "rk3", "etdrk4"})
    out.push_back(tracer_vorticity(n, nproc, rank, scheme));
  out.push_back(tracer_budget(n, nproc, rank, "ab2-split"));
  out.push_back(tracer_budget(n, nproc, rank, "etdrk4"));
  return out;
}

}  // namespace selftest

}  // namespace VORTANE_PRECISION
}  // namespace vortane
