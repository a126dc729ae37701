// Every time scheme, one line each: schemes/<file>.cpp defines make_<id>().
#include <stdexcept>
#include <string>

#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

#define VORTANE_SCHEMES(X)    \
  X("ab2-split", ab2_split)   \
  X("ab2-plain", ab2_plain)   \
  X("cnab2", cnab2)           \
  X("rk3", rk3)               \
  X("etdrk4", etdrk4)

namespace scheme {

#define VORTANE_DECLARE(name, id) \
  std::unique_ptr<Scheme> make_##id(equation::Equation& eq, state::State& st);
VORTANE_SCHEMES(VORTANE_DECLARE)
#undef VORTANE_DECLARE

namespace {
struct Entry {
  std::string_view name;
  Make make;
};
#define VORTANE_ENTRY(name, id) {name, make_##id},
const Entry all[] = {VORTANE_SCHEMES(VORTANE_ENTRY)};
#undef VORTANE_ENTRY
}  // namespace

std::unique_ptr<Scheme> make(std::string_view name, equation::Equation& eq, state::State& st) {
  for (const Entry& e : all)
    if (e.name == name) return e.make(eq, st);
  throw std::invalid_argument("no time scheme '" + std::string(name) + "'");
}

int stage_blocks(std::string_view name) {
  // Per-mode factors (complex) and stage tendencies of each, with the two
  // scratch blocks of a second term (LES); ab2-split's one real factor is
  // within the run's own count.
  if (name == "etdrk4") return 6 + 8 + 2;
  if (name == "rk3") return 6 + 4 + 2;
  if (name == "cnab2") return 2 + 4;
  return 0;
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> v;
  for (const Entry& e : all) v.push_back(e.name);
  return v;
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
