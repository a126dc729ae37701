// The Euler and Adams–Bashforth kernels of the ab2-split scheme, the
// per-mode closing operations of a step (implicit factor, projection), and
// the finishing functors that a term's last pass hands its tendency to, as
// kernels on four complex values that every fused pass shares.
#pragma once

#include <type_traits>

#include "core/cvec.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace update {

// Forward Euler on the first step of a run, two-step Adams–Bashforth on
// every other: u + dt·x, or u + (dtl·x − dts·xp) with dtl = 1.5·dt and
// dts = 0.5·dt, each weight the product rounded to single precision.
struct Scheme {
  def::real dt = 0, dts = 0, dtl = 0;
};
inline Scheme scheme(def::real dt) { return {dt, 0.5f * dt, 1.5f * dt}; }

// The new value of u from its tendency xc (and the previous one xp), added
// (the advective acceleration) or subtracted (the divergence of the sub-grid
// stress). The increment is formed first and then applied to the old value.
template <bool euler, bool add>
CVEC_INLINE cvec::C4 advance(const Scheme& s, cvec::C4 u, cvec::C4 xc, cvec::C4 xp) {
  using cvec::scale;
  if constexpr (euler) {
    const cvec::C4 inc = scale(s.dt, xc);
    return add ? u + inc : u - inc;
  } else {
    const cvec::C4 inc = scale(s.dtl, xc) - scale(s.dts, xp);
    return add ? u + inc : u - inc;
  }
}

// (u, v) ← [[p1, p2], [p2, p3]]·(u, v) = (I − k kᵀ/|k|²)·(u, v) at four
// modes: both new values from the old pair, each sum first product + second.
CVEC_INLINE void project(const def::real* p1, const def::real* p2, const def::real* p3, cvec::C4& u,
                         cvec::C4& v) {
  using cvec::scale;
  const cvec::R4 a = cvec::load_real(p1), b = cvec::load_real(p2), c = cvec::load_real(p3);
  const cvec::C4 uh_t = scale(a, u) + scale(b, v);
  const cvec::C4 vh_t = scale(b, u) + scale(c, v);
  u = uh_t;
  v = vh_t;
}

// What a pass does to the advanced velocity before storing it, value by
// value: an implicit per-mode factor d (null for none), then the projection
// (p1 null for none).
struct Closing {
  const def::real *d = nullptr, *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
};

template <bool damp, bool projecting>
CVEC_INLINE void close(const Closing& c, int i, cvec::C4& u, cvec::C4& v) {
  if constexpr (damp) {
    const cvec::R4 d = cvec::load_real(c.d + i);
    u = cvec::scale(d, u);
    v = cvec::scale(d, v);
  }
  if constexpr (projecting) project(c.p1 + i, c.p2 + i, c.p3 + i, u, v);
}

// The blocks an explicit update advances and keeps: the velocity and the
// history of its tendencies.
struct Advanced {
  def::cplx *uh, *vh, *xp, *yp;
  Scheme s;
};

// The end of a fused pass at the four modes from i, given their tendencies
// tx, ty: uh, vh advanced (added or subtracted) with the history xp, yp read
// before it is overwritten, the tendencies stored as the next step's history,
// the closing applied to the advanced pair, the pair stored. Each value goes through these in the order of separate passes.
template <bool euler, bool add, bool damp, bool projecting>
CVEC_INLINE void finish(const Advanced& a, const Closing& c, int i, cvec::C4 tx, cvec::C4 ty) {
  using cvec::load;
  using cvec::store;
  cvec::C4 u = advance<euler, add>(a.s, load(a.uh + i), tx, load(a.xp + i));
  cvec::C4 v = advance<euler, add>(a.s, load(a.vh + i), ty, load(a.yp + i));
  store(a.xp + i, tx);
  store(a.yp + i, ty);
  close<damp, projecting>(c, i, u, v);
  store(a.uh + i, u);
  store(a.vh + i, v);
}

// The end of a term's pass that stores its tendency and nothing else:
// nx(i), ny(i) ← the tendency at the four modes from i.
struct Store {
  def::cplx *nx, *ny;
  CVEC_INLINE void operator()(int i, cvec::C4 tx, cvec::C4 ty) const {
    cvec::store(nx + i, tx);
    cvec::store(ny + i, ty);
  }
};

// The end of a term's pass in the ab2-split scheme: finish() above at the
// four modes from i.
template <bool euler, bool add, bool damp, bool projecting>
struct Finish {
  Advanced a;
  Closing c;
  CVEC_INLINE void operator()(int i, cvec::C4 tx, cvec::C4 ty) const {
    finish<euler, add, damp, projecting>(a, c, i, tx, ty);
  }
};

// Makes Finish<euler, add, damp, projecting>{a, c}, the flags taken from the
// values, and gives it to run: the one place where a fused pass chooses its
// build.
template <bool add, class Run>
void dispatch(const Advanced& a, bool euler, const Closing& c, const Run& run) {
  const bool damp = c.d != nullptr, proj = c.p1 != nullptr;
  auto go = [&](auto e, auto dm, auto pr) {
    run(Finish<decltype(e)::value, add, decltype(dm)::value, decltype(pr)::value>{a, c});
  };
  using T = std::true_type;
  using F = std::false_type;
  if (euler) {
    if (damp) proj ? go(T{}, T{}, T{}) : go(T{}, T{}, F{});
    else proj ? go(T{}, F{}, T{}) : go(T{}, F{}, F{});
  } else {
    if (damp) proj ? go(F{}, T{}, T{}) : go(F{}, T{}, F{});
    else proj ? go(F{}, F{}, T{}) : go(F{}, F{}, F{});
  }
}

}  // namespace update

}  // namespace VORTANE_PRECISION
}  // namespace vortane
