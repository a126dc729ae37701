// One time step of each run type against its operators applied one after the
// other, the fused ab2-split scheme against the plain reference scheme over
// the equation's terms, the scheme registry, and a run made from the default
// settings against the same done by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <random>

#include "physics/advec.hpp"
#include "core/def.hpp"
#include "fields.hpp"
#include "physics/init.hpp"
#include "mpi_test.hpp"
#include "physics/press.hpp"
#include "driver/run.hpp"
#include "core/settings.hpp"
#include "physics/sgs.hpp"
#include "physics/equation.hpp"
#include "timestep/scheme.hpp"
#include "timestep/state.hpp"
#include "physics/operators.hpp"
#include "physics/update.hpp"

using namespace vortane;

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

// Every block of two states, bit for bit, under the same names, and the step
// counter.
bool same_states(const state::State& a, const state::State& b) {
  bool same = a.clock.tt == b.clock.tt && a.fields().size() == b.fields().size() &&
              a.history().size() == b.history().size();
  for (std::size_t k = 0; same && k < a.fields().size(); ++k)
    same = a.fields()[k].name == b.fields()[k].name &&
           same_blocks(a.fields()[k].block, b.fields()[k].block);
  for (std::size_t k = 0; same && k < a.history().size(); ++k)
    same = a.history()[k].name == b.history()[k].name &&
           same_blocks(a.history()[k].block, b.history()[k].block);
  return same;
}

// The settings of a run on the test grid, of run type t, the rest default.
settings::Settings test_settings(RunType t = RunType::dns) {
  settings::Settings s;
  s.n = fields::g().nx;
  s.nproc = fields::g().nproc;
  s.run_type = t;
  return s;
}

// A random divergence-free velocity: uniform physical values in [−½, ½),
// different on every process, in the spectral layout, projected. Collective.
void random_divergence_free(Block& uh, Block& vh, unsigned seed) {
  const coeffs::Coefficients& c = fields::coef();
  std::mt19937 gen(seed + unsigned(fields::g().rank));
  std::uniform_real_distribution<def::real> r(-0.5f, 0.5f);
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
  // The history blocks are those ab2-split declares, in its order.
  void step(RunType t, state::State& st, const step::Forcing& f, int tt) {
    const coeffs::Coefficients& c = fields::coef();
    const update::Scheme s = update::scheme(def::dt);
    Block& axp = st.history("axp");
    Block& ayp = st.history("ayp");
    adv.advection(st.field(0), st.field(1), axp, ayp, f.fx, f.fy, c.ik, c.il, tt, s);
    if (t == RunType::dns) sgs::diffusion(st.field(0), st.field(1), c.d);
    if (t == RunType::les) {
      Block& bxp = st.history("bxp");
      Block& byp = st.history("byp");
      smag.eddy_viscosity(st.field(0), st.field(1), bxp, byp, c.ik, c.il, tt, s);
    }
    press::pressure_proj(st.field(0), st.field(1), c.p1, c.p2, c.p3);
    st.clock.tt = tt;
  }
};

// The ab2-split step of each run type is the composition of its operators, bit for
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
    std::uniform_real_distribution<def::real> r(-1.0f, 1.0f);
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
    state::State st(g, equation::Equation::prognostic), ref(g, equation::Equation::prognostic);
    st.clock.dt = s.dt;
    equation::Equation eq(s, ops, fields::coef(), f);
    const auto scheme = scheme::make("ab2-split", eq, st);
    random_divergence_free(st.field(0), st.field(1), 2024u);
    block::copy(st.field(0), ref.field(0));
    block::copy(st.field(1), ref.field(1));
    for (int tt = 1; tt <= steps; ++tt) {
      SCOPED_TRACE(testing::Message() << "step " << tt);
      scheme->step();
      hand.step(c.type, ref, f, tt);
      const bool same = same_states(st, ref), counted = st.clock.tt == tt;
      const bool fin = finite(st.field(0)) && finite(st.field(1));
      EXPECT_TRUE(same);
      EXPECT_TRUE(counted) << "st.clock.tt " << st.clock.tt;
      EXPECT_TRUE(fin);
      ok = ok && same && counted && fin;
    }
    block::copy(st.field(0), last[k]);
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  // The run types differ somewhere on the grid.
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(last[0], last[1])));
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(last[0], last[2])));
  EXPECT_FALSE(mpi_test::all_ranks(same_blocks(last[1], last[2])));
}

// The fused ab2-split scheme against ab2-plain, the same scheme written over
// the equation's seam with each term's tendency alone and one whole-block
// pass per operation: every block of the state bit for bit, over the Euler
// step and Adams–Bashforth steps, for each run type, a dealiased run with
// drag and hyperviscosity (its own factor d and truncated derivative
// factors) and a dealiased LES run, with a random forcing.
TEST(Scheme, FusedAb2SplitIsThePlainSchemeOverTheTerms) {
  const grid::Grid& g = fields::g();
  struct Case {
    const char* name;
    RunType type;
    bool dealias;
    def::real drag, hyper_nu;
  };
  const Case cases[] = {{"DNS", RunType::dns, false, 0, 0},
                        {"LES", RunType::les, false, 0, 0},
                        {"NONE", RunType::none, false, 0, 0},
                        {"DNS dealiased, drag, hyperviscosity", RunType::dns, true, 0.1f, 1e-6f},
                        {"LES dealiased", RunType::les, true, 0, 0}};
  step::Forcing f(g);
  {
    std::mt19937 gen(91u + unsigned(g.rank));
    std::uniform_real_distribution<def::real> r(-1.0f, 1.0f);
    for (int m = 0; m < g.bs; ++m) {
      f.fx[m] = {r(gen), r(gen)};
      f.fy[m] = {r(gen), r(gen)};
    }
  }
  bool ok = true;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    settings::Settings s = test_settings(k.type);
    s.dealias = k.dealias;
    s.drag = k.drag;
    s.hyper_nu = k.hyper_nu;
    const coeffs::Coefficients c(g, s);
    step::Operators ops(fields::transforms(), sgs::cs2(g.dx), s.dealias);
    equation::Equation eq(s, ops, c, f);
    state::State fused(g, equation::Equation::prognostic), plain(g, equation::Equation::prognostic);
    fused.clock.dt = plain.clock.dt = s.dt;
    const auto a = scheme::make("ab2-split", eq, fused);
    const auto b = scheme::make("ab2-plain", eq, plain);
    random_divergence_free(fused.field(0), fused.field(1), 31u);
    block::copy(fused.field(0), plain.field(0));
    block::copy(fused.field(1), plain.field(1));
    Block u0 = fields::block();
    block::copy(fused.field(0), u0);
    const std::size_t histories = k.type == RunType::les ? 4 : 2;
    EXPECT_EQ(fused.history().size(), histories);
    for (int tt = 1; tt <= 3; ++tt) {
      SCOPED_TRACE(testing::Message() << "step " << tt);
      a->step();
      b->step();
      const bool same = same_states(fused, plain), fin = finite(fused.field(0)) && finite(fused.field(1));
      EXPECT_TRUE(same);
      EXPECT_TRUE(fin);
      ok = ok && same && fin;
    }
    EXPECT_FALSE(mpi_test::all_ranks(same_blocks(fused.field(0), u0)));
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
}

// Every registered scheme is made by its name and advances the clock; a
// name outside the registry is refused.
TEST(Scheme, RegistryMakesEachSchemeByName) {
  const grid::Grid& g = fields::g();
  const std::vector<std::string_view> names = scheme::names();
  for (const std::string_view want : {"ab2-split", "ab2-plain", "cnab2"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_EQ(names.front(), scheme::default_name);
  const settings::Settings s = test_settings();
  step::Forcing f(g);
  step::Operators ops(fields::transforms(), sgs::cs2(g.dx));
  equation::Equation eq(s, ops, fields::coef(), f);
  bool ok = true;
  for (const std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    state::State st(g, equation::Equation::prognostic);
    st.clock.dt = s.dt;
    const auto sch = scheme::make(name, eq, st);
    random_divergence_free(st.field(0), st.field(1), 5u);
    sch->step();
    sch->step();
    const bool fin = finite(st.field(0)) && finite(st.field(1)) && st.clock.tt == 2;
    EXPECT_TRUE(fin);
    // The history its facts declare is the one it keeps: a tendency per
    // velocity component and term of each earlier step.
    const scheme::Facts& facts = scheme::facts(name);
    EXPECT_EQ(facts.name, name);
    const int kept = int(st.history().size());
    EXPECT_EQ(kept, facts.history * 2 * int(eq.terms().size()));
    ok = ok && fin && kept == facts.history * 2 * int(eq.terms().size());
  }
  state::State st(g, equation::Equation::prognostic);
  EXPECT_THROW(scheme::make("rk5", eq, st), std::invalid_argument);
  EXPECT_EQ(scheme::find("rk5"), nullptr);
  EXPECT_THROW(scheme::facts("rk5"), std::invalid_argument);
  EXPECT_TRUE(mpi_test::all_ranks(ok));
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
  run::Run r(test_settings(), grid::make(g.nx, g.nproc, g.rank));
  r.transforms.init_fftw_plans();
  r.initial_field();

  state::State hand(g, equation::Equation::prognostic);
  hand.history("axp");
  hand.history("ayp");
  step::Forcing zero(g);
  init::random_field(g, hand.field(0), hand.field(1));
  fields::to_spectral(hand.field(0));
  fields::to_spectral(hand.field(1));
  init::shape_spectrum(hand.field(0), hand.field(1), c.k2);
  press::pressure_proj(hand.field(0), hand.field(1), c.p1, c.p2, c.p3);
  const bool initial = same_states(r.st, hand) && r.st.clock.tt == 0;
  EXPECT_TRUE(initial);
  bool ok = initial;

  // The first step without its projection, on copies.
  Block u = fields::block(), v = fields::block(), axp = fields::block(), ayp = fields::block();
  block::copy(hand.field(0), u);
  block::copy(hand.field(1), v);
  ByHand ops;
  ops.adv.advection(u, v, axp, ayp, zero.fx, zero.fy, c.ik, c.il, 1, update::scheme(def::dt));
  sgs::diffusion(u, v, c.d);

  const int steps = 3;
  for (int tt = 1; tt <= steps; ++tt) {
    SCOPED_TRACE(testing::Message() << "step " << tt);
    r.step();
    ops.step(RunType::dns, hand, zero, tt);
    const bool same = same_states(r.st, hand) && r.st.clock.tt == tt;
    const bool fin = finite(r.velocity().u) && finite(r.velocity().v);
    const bool unforced = all_zero(r.force.fx) && all_zero(r.force.fy);
    EXPECT_TRUE(same);
    EXPECT_TRUE(fin);
    EXPECT_TRUE(unforced);
    ok = ok && same && fin && unforced;
    if (tt == 1) {
      const bool unprojected = same_blocks(r.velocity().u, u) && same_blocks(r.velocity().v, v);
      EXPECT_FALSE(mpi_test::all_ranks(unprojected));
    }
  }
  EXPECT_TRUE(mpi_test::all_ranks(ok));
  r.transforms.dest_fftw_plans();
}

}  // namespace

// On cells of dx != dy the Smagorinsky length is Cs·sqrt(dx·dy), the side of
// a square cell of the same area; on square cells Cs·dx as ever.
TEST(Run, SmagorinskyLengthOfRectangularCells) {
  const grid::Grid& g = fields::g();
  settings::Settings s = test_settings();
  s.run_type = settings::RunType::les;
  s.lx = 4 * def::pi;
  s.nx = 16 * g.nproc;
  s.ny = 32 * g.nproc;  // dx = 4·dy
  const run::Run r(s, grid::make(s.points_x(), s.points_y(), s.lx, s.ly, g.nproc, g.rank));
  EXPECT_EQ(r.g.dx, 4 * r.g.dy);
  EXPECT_EQ(r.ops.smagorinsky.cs2(), sgs::cs2(2 * r.g.dy));
  const run::Run square(test_settings(), grid::make(g.nx, g.nproc, g.rank));
  EXPECT_EQ(square.ops.smagorinsky.cs2(), sgs::cs2(g.dx));
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}

// The ring's white-in-time force at a step other than the one it was made
// for: renewed at dt, each value is the made force times √(made_dt/dt),
// rounded once, so that its injection rate ½·dt·⟨|f|²⟩ stays that of the
// made step; at made_dt its bits are the source's own; a steady force
// (Kolmogorov) is never scaled.
TEST(Forcing, TheWhiteForceIsScaledBySqrtOfMadeOverStep) {
  const grid::Grid& g = fields::g();
  settings::Settings s = test_settings();
  s.forcing = settings::ForcingType::ring;
  s.forcing_kf = 4;
  s.forcing_band = 2;
  run::Run r(s, grid::make(g.nx, g.nproc, g.rank));
  ASSERT_TRUE(r.force.white);
  const int tt = 7;
  r.force.renew(tt);
  Block fx = fields::block(), fy = fields::block();
  block::copy(r.force.fx, fx);
  block::copy(r.force.fy, fy);
  auto mean_square = [&](const Block& a, const Block& b) {
    double local = 0;
    for (int i = 0; i < a.size(); ++i) local += std::norm(cplx(a[i])) + std::norm(cplx(b[i]));
    double all = 0;
    MPI_Allreduce(&local, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return all;
  };
  const double made = mean_square(fx, fy);
  EXPECT_GT(made, 0);
  for (const double ratio : {0.25, 0.37, 1.0, 1.6}) {
    SCOPED_TRACE(testing::Message() << "dt/made_dt = " << ratio);
    r.force.dt = def::real(double(r.force.made_dt) * ratio);
    r.force.renew(tt);
    const def::real a = def::real(std::sqrt(double(r.force.made_dt) / double(r.force.dt)));
    bool each = true;
    for (int i = 0; i < fx.size(); ++i)
      each = each && fields::same_bits(r.force.fx[i], ratio == 1.0 ? fx[i] : def::rscale(a, fx[i])) &&
             fields::same_bits(r.force.fy[i], ratio == 1.0 ? fy[i] : def::rscale(a, fy[i]));
    EXPECT_TRUE(mpi_test::all_ranks(each));
    // The injection rate ½·dt·⟨|f|²⟩ of the made step, to the float rounding.
    const double rate = double(r.force.dt) * mean_square(r.force.fx, r.force.fy);
    EXPECT_NEAR(rate / (double(r.force.made_dt) * made), 1.0, 1e-6);
  }
  // A steady force keeps its bits at any step.
  settings::Settings k = test_settings();
  k.forcing = settings::ForcingType::kolmogorov;
  k.forcing_kf = 2;
  run::Run q(k, grid::make(g.nx, g.nproc, g.rank));
  q.force.steady();
  block::copy(q.force.fx, fx);
  q.force.dt = def::real(0.25 * double(q.force.made_dt));
  q.force.renew(tt);
  EXPECT_TRUE(mpi_test::all_ranks(same_blocks(q.force.fx, fx)));
  EXPECT_TRUE(mpi_test::all_ranks(!HasFailure()));
}
