/*
 * Bins Fourier modes by rounded |k| and measures how much energy and enstrophy each bin holds and
 * passes on. The constructor fixes the bin and the two-thirds mask of each local mode, so
 * measure() depends on c's wavenumbers staying as they were then. A measurement sums spectra from
 * the full field but transfers from a truncated copy, reduces both over the processes at once, and
 * accumulates the transfers into fluxes. The returned reference is to a member that the next call
 * overwrites.
 */
#include "physics/shells.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace shells {
namespace {

double sq(def::real x) { return double(x) * double(x); }

}  // namespace

Budget::Budget(fft::Transforms& t, const coeffs::Coefficients& c)
    : t_(t),
      c_(c),
      ut_(grid::make_block(t.grid())),
      vt_(grid::make_block(t.grid())),
      wt_(grid::make_block(t.grid())),
      ur_(grid::make_block(t.grid())),
      vr_(grid::make_block(t.grid())),
      ax_(grid::make_block(t.grid())),
      ay_(grid::make_block(t.grid())) {
  const int bs = c.ik.size();
  // The two-thirds band in the indices of each direction, i = kx·lx/2π.
  const grid::Grid& g = t.grid();
  const long kdx = coeffs::dealias_kmax(g.nx), kdy = coeffs::dealias_kmax(g.ny);
  const double ix = double(g.lx) / (2 * std::numbers::pi), iy = double(g.ly) / (2 * std::numbers::pi);
  shell_.resize(std::size_t(bs));
  keep_.resize(std::size_t(bs));
  int local = 0;
  for (int i = 0; i < bs; ++i) {
    // Rounds |k| to the nearest integer: k2 = 2 gives floor(1.414 + 0.5) = 1, k2 = 3 gives
    // floor(1.732 + 0.5) = 2.
    shell_[std::size_t(i)] = int(std::floor(std::sqrt(double(c.k2[i])) + 0.5));
    // Rounding recovers the integer index from a floating-point wavenumber, so an error in the
    // last digit cannot push a mode across the band edge. With lx = π, kx = 10 is index 5.
    keep_[std::size_t(i)] = std::lround(std::fabs(double(c.ik[i].imag())) * ix) <= kdx &&
                            std::lround(std::fabs(double(c.il[i].imag())) * iy) <= kdy;
    local = std::max(local, shell_[std::size_t(i)]);
  }
  // The processes hold different modes, so their largest shells can differ; the reduction in
  // measure() needs arrays of one length everywhere.
  MPI_Allreduce(&local, &kmax_, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  // Four consecutive runs of kmax_ + 1 sums, shell 0 included, so that one reduction carries them
  // all.
  part_.resize(4 * std::size_t(kmax_ + 1));
  whole_.resize(part_.size());
  for (auto* v : {&out_.e, &out_.z, &out_.pi, &out_.zf}) v->resize(std::size_t(kmax_));
}

const Shells& Budget::measure(const block::Block& uh, const block::Block& vh) {
  const int bs = uh.size();
  const std::size_t ns = std::size_t(kmax_ + 1);
  const block::Block &ik = c_.ik, &il = c_.il;
  std::fill(part_.begin(), part_.end(), 0.0);
  double* e = part_.data();
  double* z = e + ns;
  double* te = z + ns;
  double* tz = te + ns;
  // The shells of the whole field; the vorticity ω_k = i·kx·v_k − i·ky·u_k.
  for (int i = 0; i < bs; ++i) {
    const def::cplx w = def::cmul(ik[i], vh[i]) - def::cmul(il[i], uh[i]);
    const std::size_t s = std::size_t(shell_[std::size_t(i)]);
    e[s] += 0.5 * (sq(uh[i].real()) + sq(uh[i].imag()) + sq(vh[i].real()) + sq(vh[i].imag()));
    z[s] += 0.5 * (sq(w.real()) + sq(w.imag()));
  }
  // The truncated field, and its velocity on the grid.
  const def::cplx zero(0.f, 0.f);
  for (int i = 0; i < bs; ++i) ut_[i] = keep_[std::size_t(i)] ? uh[i] : zero;
  for (int i = 0; i < bs; ++i) vt_[i] = keep_[std::size_t(i)] ? vh[i] : zero;
  for (int i = 0; i < bs; ++i) wt_[i] = def::cmul(ik[i], vt_[i]) - def::cmul(il[i], ut_[i]);
  // The velocity goes to separate blocks because ut_ and vt_ are read again below as advected
  // fields.
  t_.ifft2(ut_, ur_);
  t_.ifft2(vt_, vr_);
  // For each advected field f: u·∇f on the grid, its transform, and the
  // transfer Re(conj(f_k)·(u·∇f)_k) of every mode f keeps.
  for (const block::Block* f : {&ut_, &vt_, &wt_}) {
    // The transfers of u and v add up in the energy sums; that of the vorticity goes to the
    // enstrophy sums.
    double* tr = f == &wt_ ? tz : te;
    for (int i = 0; i < bs; ++i) ax_[i] = def::cmul(ik[i], (*f)[i]);
    t_.ifft2(ax_, ax_);
    for (int i = 0; i < bs; ++i) ay_[i] = def::cmul(il[i], (*f)[i]);
    t_.ifft2(ay_, ay_);
    for (int i = 0; i < bs; ++i)
      ax_[i] = def::cplx(ur_[i].real() * ax_[i].real() + vr_[i].real() * ay_[i].real(), 0.f);
    t_.fft2(ax_, ax_);
    for (int i = 0; i < bs; ++i) {
      const def::cplx a = (*f)[i], b = ax_[i];
      // The product also fills modes outside the band, but f is zero there, so they add nothing.
      tr[shell_[std::size_t(i)]] += double(a.real()) * b.real() + double(a.imag()) * b.imag();
    }
  }
  MPI_Allreduce(part_.data(), whole_.data(), int(part_.size()), MPI_DOUBLE, MPI_SUM,
                MPI_COMM_WORLD);
  // The blocks hold nx·ny times the coefficients: every product (nx·ny)² times.
  const double n2 = double(t_.grid().nx) * double(t_.grid().ny), n4 = n2 * n2;
  double pe = 0, pz = 0;
  for (std::size_t k = 1; k < ns; ++k) {
    pe += whole_[2 * ns + k];
    pz += whole_[3 * ns + k];
    out_.e[k - 1] = whole_[k] / n4;
    out_.z[k - 1] = whole_[ns + k] / n4;
    // The running sum starts at shell 1, so shell 0's transfer is added separately. Transfers 0,
    // 3, −3 in shells 0, 1, 2 give fluxes 3 and 0.
    out_.pi[k - 1] = (pe + whole_[2 * ns]) / n4;
    out_.zf[k - 1] = (pz + whole_[3 * ns]) / n4;
  }
  return out_;
}

}  // namespace shells

}  // namespace VORTANE_PRECISION
}  // namespace vortane
