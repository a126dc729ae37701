// The runs of precision_pair.hpp in the build's real type.
#include "precision_pair.hpp"

#include "core/grid.hpp"
#include "core/settings.hpp"
#include "driver/run.hpp"
#include "physics/seeded.hpp"

namespace vortane {
// Makes a grid, takes a spectral velocity either straight from the seeded generator or from a run
// stepped forward, and flattens both components into one vector of doubles. The inline namespace
// puts the precision into the symbol names, which lets both builds link into one program.
inline namespace VORTANE_PRECISION {

namespace {

pair::Field widened(const block::Block& u, const block::Block& v) {
  pair::Field f;
  f.reserve(std::size_t(u.size()) + std::size_t(v.size()));
  // Value m of v lands at u.size() + m: with blocks of 8, v's value 3 is entry 11.
  for (const block::Block* a : {&u, &v})
    for (int m = 0; m < a->size(); ++m) f.emplace_back((*a)[m].real(), (*a)[m].imag());
  return f;
}

settings::RunType run_type(pair::Type t) {
  switch (t) {
    case pair::Type::les: return settings::RunType::les;
    case pair::Type::none: return settings::RunType::none;
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumeration.
    case pair::Type::dns: break;
  }
  return settings::RunType::dns;
}

}  // namespace

pair::Field pair_seeded_modes(int n, int nproc, int rank, std::uint64_t seed) {
  const grid::Grid g = grid::make(n, nproc, rank);
  block::Block uh = grid::make_block(g), vh = grid::make_block(g);
  seeded::field(g, seed, seeded::default_energy, uh, vh);
  return widened(uh, vh);
}

pair::Field pair_flow(const pair::Case& c, int n, int nproc, int rank) {
  settings::Settings s;
  s.n = n;
  s.run_type = run_type(c.type);
  s.scheme = c.scheme;
  s.dealias = c.dealias;
  s.seed = c.seed;
  run::Run r(s, grid::make(n, nproc, rank));
  r.transforms.init_fftw_plans();
  r.initial_field();
  for (int i = 0; i < c.steps; ++i) r.step();
  const auto [u, v] = r.velocity();
  // f owns its copies, so the result outlives both the plans and r.
  pair::Field f = widened(u, v);
  r.transforms.dest_fftw_plans();
  return f;
}

}  // namespace VORTANE_PRECISION
}  // namespace vortane
