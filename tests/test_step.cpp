// One time step of each run type against its operators applied one after the
// other, and a run made from the default settings against the same done by
// hand.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "physics/advec.hpp"
#include "core/def.hpp"
#include "fields.hpp"
#include "physics/init.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "driver/run.hpp"
#include "driver/settings.hpp"
#include "physics/sgs.hpp"
#include "timestep/state.hpp"
#include "timestep/step.hpp"
#include "timestep/update.hpp"

namespace {

using block::Block;
using def::cplx;
using settings::RunType;

bool same_blocks(const Block& a, const Block& b) {
  for (int m = 0; m < a.size(); ++m)
    if (!fields::same_bits(a[m], b[m])) return false;
  return true;
}

bool finite(const Block& a) {
  for (int m = 0; m < a.size(); ++m)
    if (!std::isfinite(a[m].real()) || !std::isfinite(a[m].imag())) return false;
  return true;
}

bool all_zero(const Block& a) {
  for (int m = 0; m < a.size(); ++m)
    if (a[m] != cplx(0.0f, 0.0f)) return false;
  return true;
}

// Every block of two states, bit for bit, and the step counter.
bool same_states(const state::State& a, const state::State& b) {
  return a.clock.tt == b.clock.tt && same_blocks(a.u, b.u) && same_blocks(a.v, b.v) &&
         same_blocks(a.axc, b.axc) && same_blocks(a.ayc, b.ayc) && same_blocks(a.axp, b.axp) &&
         same_blocks(a.ayp, b.ayp) && same_blocks(a.bxc, b.bxc) && same_blocks(a.byc, b.byc) &&
         same_blocks(a.bxp, b.bxp) && same_blocks(a.byp, b.byp) && same_blocks(a.vt, b.vt);
}

// The settings of a run on the test grid, of run type t, the rest default.
settings::Settings test_settings(RunType t = RunType::dns) {
  settings::Settings s;
  s.n = fields::g().n;
  s.nproc = fields::g().nproc;
  s.run_type = t;
  return s;
}

// A random divergence-free velocity: uniform physical values in [−½, ½),
// different on every process, in the spectral layout, projected. Collective.
void random_divergence_free(Block& uh, Block& vh, unsigned seed) {
  const coeffs::Coefficients& c = fields::coef();
  std::mt19937 gen(seed + unsigned(fields::g().rank));
  std::uniform_real_distribution<float> r(-0.5f, 0.5f);
  for (int m = 0; m < uh.size(); ++m) {
    uh[m] = {r(gen), 0.0f};
    vh[m] = {r(gen), 0.0f};
  }
  fields::to_spectral(uh);
  fields::to_spectral(vh);
  press::pressure_proj(uh, vh, c.p1, c.p2, c.p3);
}

// The separate operators of a step, each with its own scratch.
struct ByHand {
  advec::Advection adv{fields::transforms()};
  sgs::Smagorinsky smag{fields::transforms(), sgs::cs2(fields::g().dx)};

  // Step tt of run type t on st, the operators one after the other: the
  // advection update without closing, the dissipation of the run type
  // (the viscous factor, or the sub-grid update without closing), the
  // projection.
  void step(RunType t, state::State& st, const step::Forcing& f, int tt) {
    const coeffs::Coefficients& c = fields::coef();
    const update::Scheme s = update::scheme(def::dt);
    adv.advection(st.u, st.v, st.axc, st.ayc, st.axp, st.ayp, f.fx, f.fy, c.ik, c.il, tt, s);
    if (t == RunType::dns) sgs::diffusion(st.u, st.v, c.d);
    if (t == RunType::les)
      smag.eddy_viscosity(st.u, st.v, st.vt, st.bxc, st.byc, st.bxp, st.byp, c.ik, c.il, tt, s);
    press::pressure_proj(st.u, st.v, c.p1, c.p2, c.p3);
    st.clock.tt = tt;
  }
};

// step::step of each run type is the composition of its operators, bit for
// bit in every block of the state, over an Euler step and Adams–Bashforth
// steps on the history each side keeps, with a random forcing; st.clock.tt counts
// the steps. The three run types end in three different velocities, so the
// composition of one run type does not stand for another's.
TEST(Step, EachRunTypeIsItsOperatorsInTurn) {
  const grid::Grid& g = fields::g();
  struct Case {
    const char* name;
    RunType type;
  };
  const Case cases[] = {{"DNS", RunType::dns}, {"LES", RunType::les}, {"NONE", RunType::none}};
  step::Forcing f(g);
  {
    std::mt19937 gen(77u + unsigned(g.rank));
    std::uniform_real_distribution<float> r(-1.0f, 1.0f);
    for (int m = 0; m < g.bs; ++m) {
      f.fx[m] = {r(gen), r(gen)};
      f.fy[m] = {r(gen), r(gen)};
    }
  }
  step::Operators ops(fields::transforms(), sgs::cs2(g.dx));
  ByHand hand;
  Block last[3] = {fields::block(), fields::block(), fields::block()};
  const int steps = 3;
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const settings::Settings s = test_settings(c.type);
    state::State st(g), ref(g);
    random_divergence_free(st.u, st.v, 2024u);
    block::copy(st.u, ref.u);
    block::copy(st.v, ref.v);
    for (int tt = 1; tt <= steps; ++tt) {
      SCOPED_TRACE(testing::Message() << "step " << tt);
      step::step(s, st, ops, fields::coef(), f);
      hand.step(c.type, ref, f, tt);
      const bool same = same_states(st, ref), counted = st.clock.tt == tt;
      const bool fin = finite(st.u) && finite(st.v);
      EXPECT_TRUE(same);
      EXPECT_TRUE(counted) << "st.clock.tt " << st.clock.tt;
      EXPECT_TRUE(fin);
      ok = ok && same && counted && fin;
    }
    block::copy(st.u, last[k]);
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  // The run types differ somewhere on the grid.
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(last[0], last[1])));
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(last[0], last[2])));
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(last[1], last[2])));
}

// A run of the default settings on the test grid: its initial field is the
// random field brought into the spectral layout, shaped and projected, the
// forcing stays zero, and each of its steps is advection, viscous factor and
// projection; every block of the state bit for bit and the step count, over
// an Euler step and Adams–Bashforth steps. The projection is not idle here:
// the first step without it ends elsewhere.
TEST(Step, DefaultRunEqualsTheStepsByHand) {
  const grid::Grid& g = fields::g();
  const coeffs::Coefficients& c = fields::coef();
  run::Run r(test_settings(), grid::make(g.n, g.nproc, g.rank));
  r.transforms.init_fftw_plans();
  r.initial_field();

  state::State hand(g);
  step::Forcing zero(g);
  init::random_field(g, hand.u, hand.v);
  fields::to_spectral(hand.u);
  fields::to_spectral(hand.v);
  init::shape_spectrum(hand.u, hand.v, c.k2);
  press::pressure_proj(hand.u, hand.v, c.p1, c.p2, c.p3);
  const bool initial = same_states(r.st, hand) && r.st.clock.tt == 0;
  EXPECT_TRUE(initial);
  bool ok = initial;

  // The first step without its projection, on copies.
  Block u = fields::block(), v = fields::block(), ax = fields::block(), ay = fields::block();
  Block axp = fields::block(), ayp = fields::block();
  block::copy(hand.u, u);
  block::copy(hand.v, v);
  ByHand ops;
  ops.adv.advection(u, v, ax, ay, axp, ayp, zero.fx, zero.fy, c.ik, c.il, 1,
                    update::scheme(def::dt));
  sgs::diffusion(u, v, c.d);

  const int steps = 3;
  for (int tt = 1; tt <= steps; ++tt) {
    SCOPED_TRACE(testing::Message() << "step " << tt);
    r.step();
    ops.step(RunType::dns, hand, zero, tt);
    const bool same = same_states(r.st, hand) && r.st.clock.tt == tt;
    const bool fin = finite(r.st.u) && finite(r.st.v);
    const bool unforced = all_zero(r.force.fx) && all_zero(r.force.fy);
    EXPECT_TRUE(same);
    EXPECT_TRUE(fin);
    EXPECT_TRUE(unforced);
    ok = ok && same && fin && unforced;
    if (tt == 1) {
      const bool unprojected = same_blocks(r.st.u, u) && same_blocks(r.st.v, v);
      EXPECT_FALSE(mpi_test::all_ranks(unprojected));
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  r.transforms.dest_fftw_plans();
}

}  // namespace
