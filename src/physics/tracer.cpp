/*
 * Computes a tracer's advection pseudo-spectrally, along with its global measures and a gaussian
 * starting field. The work of a tendency is split: products_in_spectral_space() forms both
 * products but transforms one, and the template in the header transforms the other and combines
 * them in the same pass. The kept velocity must be filled before a tendency is asked for, since
 * nothing here computes it.
 */
#include "physics/tracer.hpp"

#include <fmt/core.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/collective.hpp"
#include "core/cvec.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace tracer {
namespace {

using def::cplx;

// u·θ into ut, v·θ into vt, from θ in ut: the products of the real parts,
// (u·Re θ, 0) and (v·Re θ, 0). ut(i) is read before it is written.
struct Products {
  const def::real *u, *v;
  cplx *ut, *vt;
  CVEC_INLINE void run(int begin, int end) const {
    const cvec::V8 zero{};
    // There is no scalar tail: the length of the range must be a multiple of the vector width, or
    // the last step would run past end.
    for (int i = begin; i < end; i += cvec::width) {
      const cvec::V8 th = cvec::re2(cvec::load(ut + i));
      const cvec::R4 a = cvec::load_real(u + i), b = cvec::load_real(v + i);
      cvec::store(ut + i, cvec::blend(a.v * th, zero));
      cvec::store(vt + i, cvec::blend(b.v * th, zero));
    }
  }
};

double sq(cplx z) { return double(z.real()) * z.real() + double(z.imag()) * z.imag(); }

}  // namespace

std::string name(int j) { return fmt::format("theta{}", j); }

Advection::Advection(fft::Transforms& t, def::real gradient)
    : t_(t),
      g_(gradient),
      ur_(grid::make_real_block(t.grid())),
      vr_(grid::make_real_block(t.grid())),
      uth_(grid::make_block(t.grid())),
      vth_(grid::make_block(t.grid())) {}

void Advection::products_in_spectral_space(const Block& th) {
  const Products p{ur_.data(), vr_.data(), uth_.data(), vth_.data()};
  const int ny = t_.grid().ny;  // the inverse's rows, along y
  // The products are formed on rows r0 to r1 as the inverse hands them over; with ny = 64, rows 2
  // to 4 are entries 128 to 255.
  t_.ifft2(th, uth_, [&](int r0, int r1) { cvec::run_range(p, r0 * ny, r1 * ny); });
  // vth_ is left holding the physical v·θ. Its transform comes last, in tendency(), whose final
  // pass needs uth_ already complete in spectral space.
  t_.fft2(uth_, uth_);
}

void Advection::tendency(const Block& th, const Block& vh, const Block& ik, const Block& il,
                         Block& n) {
  // Passing a Store selects the template overload, so both forms share the same arithmetic.
  tendency(th, vh, ik, il, Store{n.data()});
}

Measures measure(const Block& th, const Block& vh, const RealBlock& k2, double kappa,
                 const grid::Grid& g) {
  double part[3] = {0, 0, 0};
  for (int i = 0; i < th.size(); ++i) {
    const cplx t = th[i], v = vh[i];
    part[0] += sq(t);
    part[1] += double(k2[i]) * sq(t);
    part[2] += double(v.real()) * t.real() + double(v.imag()) * t.imag();
  }
  double whole[3];
  MPI_Allreduce(part, whole, 3, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  // On a 4 × 4 grid, θ = 1 everywhere has the single value 16 at k = 0; its square 256 over n4 =
  // 256 gives var = 0.5.
  const double points = double(g.nx) * double(g.ny), n4 = points * points;
  return {0.5 * whole[0] / n4, kappa * whole[1] / n4, whole[2] / n4};
}

void gaussian(const grid::Grid& g, Block& th) {
  // The nearest edge is five σ from the centre, where the value is exp(−12.5), about 4·10⁻⁶, so
  // the periodic wrap meets almost no jump.
  const double sigma = 0.1 * double(std::min(g.lx, g.ly));
  const double xc = 0.5 * double(g.lx), yc = 0.5 * double(g.ly);
  for (int i = 0; i < g.nrows; ++i)
    for (int j = 0; j < g.nx; ++j) {
      const double x = grid::coordinate(j, g.nx, g.lx) - xc;
      // The local row is turned into its global one, so that the processes together fill a single
      // gaussian.
      const double y = grid::coordinate(g.global_row(i), g.ny, g.ly) - yc;
      th[i * g.nx + j] = {def::real(std::exp(-(x * x + y * y) / (2 * sigma * sigma))),
                          def::real(0)};
    }
}

}  // namespace tracer

}  // namespace VORTANE_PRECISION
}  // namespace vortane
