#include "physics/diag.hpp"

#include "physics/forcing/forcing.hpp"
#include "physics/vorticity.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace diag {
namespace {

using block::Block;

// Widens before multiplying, so the square is not rounded or overflowed in def::real.
double sq(def::real x) { return double(x) * double(x); }

// The larger of m and |x|, NaN once either is NaN: std::max(m, NaN) is m, and
// a blown-up field would show as a calm one.
double max_abs(double m, def::real x) {
  const double a = std::fabs(double(x));
  // Only NaN differs from itself, so a NaN x is taken. Once m is NaN, a > m is false for every a,
  // and an ordinary a leaves it in place.
  return a > m || a != a ? a : m;
}

}  // namespace

Diagnostics::Diagnostics(fft::Transforms& t, const Params& p)
    : t_(t),
      p_(p),
      wh_(grid::make_block(t.grid())),
      ur_(grid::make_block(t.grid())),
      vr_(grid::make_block(t.grid())),
      wr_(grid::make_block(t.grid())) {}

// Leaves varying_dt, tracers and kappa at their defaults. A run that needs them has to set them on
// the result before Diagnostics takes its copy.
Params params_of(const settings::Settings& s, def::real dx, def::real cs2) {
  Params p{s.run_type, s.re, s.dt, dx, cs2};
  p.budget = s.forcing != settings::ForcingType::none || s.extra_damping();
  p.injection = forcing::find(s.forcing).injection;
  p.drag = s.drag;
  p.hyper_nu = s.hyper_nu;
  p.hyper_order = s.hyper_order;
  p.zonal = s.beta != 0;
  return p;
}

// The reductions depend on the parameters, so every process must hold the same run type, budget,
// zonal and tracer settings or the collective calls no longer match. With tracers, b.k2 must be
// set and b.theta must hold at least p_.tracers blocks, because both are dereferenced unchecked.
Sample Diagnostics::measure(const Block& uh, const Block& vh, const Block& ik, const Block& il,
                            const BudgetFields& b) {
  const bool les = p_.run_type == settings::RunType::les;
  const int bs = uh.size();
  Block &wh = wh_, &ur = ur_, &vr = vr_, &wr = wr_;
  t_.ifft2(uh, ur);
  t_.ifft2(vh, vr);
  vorticity::spectral(uh, vh, ik, il, wh);
  t_.ifft2(wh, wr);

  // sums: Σ u² + v², Σ ω², Σ |S|³; maxima: |Re u, v|, |Im u, v|, |ω|.
  double sum[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};
  for (int i = 0; i < bs; ++i) {
    sum[0] += sq(ur[i].real()) + sq(vr[i].real());
    max[0] = max_abs(max_abs(max[0], ur[i].real()), vr[i].real());
    max[1] = max_abs(max_abs(max[1], ur[i].imag()), vr[i].imag());
  }
  for (int i = 0; i < bs; ++i) {
    sum[1] += sq(wr[i].real());
    max[2] = max_abs(max[2], wr[i].real());
  }
  // The strain rates overwrite ur, vr and wr, so the sums and maxima of u, v and ω have to be
  // complete before this point. wh is free again as soon as each transform is done.
  if (les) {
    // S_xx = ∂u/∂x, S_xy = ½(∂v/∂x + ∂u/∂y), S_yy = ∂v/∂y, as the sub-grid model forms them.
    for (int i = 0; i < bs; ++i) wh[i] = def::cmul(ik[i], uh[i]);
    t_.ifft2(wh, ur);
    for (int i = 0; i < bs; ++i)
      wh[i] = def::rscale(0.5f, def::cmul(ik[i], vh[i]) + def::cmul(il[i], uh[i]));
    t_.ifft2(wh, vr);
    for (int i = 0; i < bs; ++i) wh[i] = def::cmul(il[i], vh[i]);
    t_.ifft2(wh, wr);
    for (int i = 0; i < bs; ++i) {
      // S_xy counts twice because the tensor is symmetric. With S_xx = 1, S_xy = 0 and S_yy = −1,
      // |S| = sqrt(2·2) = 2 and the point adds 8.
      const double s = std::sqrt(2.0 * (sq(ur[i].real()) + 2.0 * sq(vr[i].real()) + sq(wr[i].real())));
      sum[2] += s * s * s;
    }
  }

  // MPI_MAX, like std::max, may drop a NaN; the count of processes with a
  // NaN maximum, summed beside the sums, puts it back.
  double gsum[6], gmax[3];
  // Slots 3 to 5 flag a NaN in maxima 0 to 2, so gsum[3 + k] > 0 means that at least one process
  // saw one in max[k].
  const double local[6] = {sum[0], sum[1], sum[2], std::isnan(max[0]) ? 1.0 : 0.0,
                           std::isnan(max[1]) ? 1.0 : 0.0, std::isnan(max[2]) ? 1.0 : 0.0};
  MPI_Allreduce(local, gsum, 6, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(max, gmax, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  for (int k = 0; k < 3; ++k)
    if (gsum[3 + k] > 0) gmax[k] = std::nan("");

  // Converted before multiplying: the product of two large int extents could overflow.
  const double points = double(t_.grid().nx) * double(t_.grid().ny);
  Sample s;
  s.e = 0.5 * gsum[0] / points;
  s.z = 0.5 * gsum[1] / points;
  if (les)
    s.eps = double(p_.cs2) * gsum[2] / points;
  else if (p_.run_type == settings::RunType::dns)
    s.eps = 2.0 * s.z / double(p_.re);
  s.cfl = gmax[0] * double(p_.dt) / double(p_.dx);
  s.wmax = gmax[2];
  // A field at rest would give 0/0, so it reports 0. A NaN maximum does not compare equal to 0 and
  // still comes through as NaN.
  s.imag = gmax[0] == 0 ? 0.0 : gmax[1] / gmax[0];
  if (p_.budget) {
    // Spectral sums over the Fourier coefficients, n² times smaller than the
    // blocks' values: Σ Re(conj(u)·f), Σ |f|², Σ s^p·|u|².
    double part[3] = {0, 0, 0};
    for (int i = 0; i < bs; ++i) {
      const def::cplx u = uh[i], v = vh[i];
      // fxh alone decides whether there is a force; fyh must be set together with it.
      if (b.fxh != nullptr) {
        const def::cplx fx = (*b.fxh)[i], fy = (*b.fyh)[i];
        part[0] += double(u.real()) * fx.real() + double(u.imag()) * fx.imag() +
                   double(v.real()) * fy.real() + double(v.imag()) * fy.imag();
        part[1] += sq(fx.real()) + sq(fx.imag()) + sq(fy.real()) + sq(fy.imag());
      }
      if (p_.hyper_nu != 0 && b.k2 != nullptr)
        part[2] += std::pow(double((*b.k2)[i]), p_.hyper_order) *
                   (sq(u.real()) + sq(u.imag()) + sq(v.real()) + sq(v.imag()));
    }
    double whole[3];
    MPI_Allreduce(part, whole, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    // Each block value carries one factor of points, so a product of two carries its square: on a
    // 4 × 4 grid, points = 16 and n4 = 256.
    const double n4 = points * points;
    // The formula receives the sums before normalization and its result is divided afterwards,
    // which fits only a formula linear in the two sums.
    s.inj = (p_.injection ? p_.injection(whole[0], whole[1], double(p_.dt)) : whole[0]) / n4;
    s.eps_drag = 2.0 * double(p_.drag) * s.e;
    s.eps_hyper = double(p_.hyper_nu) * whole[2] / n4;
  }
  if (p_.zonal) {
    // ū(y) has the Fourier coefficients of u at kx = 0, the first value of
    // every spectral row: ½⟨ū²⟩ = ½·Σ_ky |û(0, ky)|²/n⁴.
    const int nx = t_.grid().nx;
    double part = 0, whole = 0;
    for (int i = 0; i < t_.grid().nrows; ++i) {
      const def::cplx u = uh[i * nx];
      part += sq(u.real()) + sq(u.imag());
    }
    MPI_Allreduce(&part, &whole, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    s.e_zonal = 0.5 * whole / (points * points);
  }
  for (int j = 0; j < p_.tracers; ++j)
    s.tr[std::size_t(j)] = tracer::measure(*b.theta[std::size_t(j)], vh, *b.k2, p_.kappa, t_.grid());
  return s;
}

}  // namespace diag

}  // namespace VORTANE_PRECISION
}  // namespace vortane
