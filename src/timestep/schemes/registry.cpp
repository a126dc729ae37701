// Every time scheme, one line each: schemes/<file>.cpp defines make_<id>()
// and its facts, <id>_facts.
#include <stdexcept>
#include <string>

#include "timestep/scheme.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

#define VORTANE_SCHEMES(X) \
  X(ab2_split)             \
  X(ab2_plain)             \
  X(cnab2)                 \
  X(rk3)                   \
  X(etdrk4)

namespace scheme {

#define VORTANE_DECLARE(id)                                                      \
  std::unique_ptr<Scheme> make_##id(equation::Equation& eq, state::State& st); \
  extern const Facts id##_facts;
VORTANE_SCHEMES(VORTANE_DECLARE)
#undef VORTANE_DECLARE

namespace {
struct Entry {
  const Facts* facts;
  Make make;
};
// Addresses only: constant, so the settings table may read it before main.
#define VORTANE_ENTRY(id) {&id##_facts, make_##id},
constinit const Entry all[] = {VORTANE_SCHEMES(VORTANE_ENTRY)};
#undef VORTANE_ENTRY

// The names of the offered schemes (of those that take one of the linear
// parts p; 0: all), joined: "a|b|c", or "a, b or c".
std::string joined(std::string_view sep, std::string_view last, unsigned p) {
  std::string out;
  int count = 0, n = 0;
  auto named = [p](const Facts& f) { return f.offered && (p == 0 || (f.parts & p) != 0); };
  for (const Entry& e : all) count += named(*e.facts);
  for (const Entry& e : all) {
    if (!named(*e.facts)) continue;
    if (n > 0) out += n == count - 1 ? last : sep;
    out += e.facts->name;
    ++n;
  }
  return out;
}
}  // namespace

const Facts* find(std::string_view name) {
  for (const Entry& e : all)
    if (e.facts->name == name) return e.facts;
  return nullptr;
}

const Facts& facts(std::string_view name) {
  if (const Facts* f = find(name)) return *f;
  throw std::invalid_argument("no time scheme '" + std::string(name) + "'");
}

std::unique_ptr<Scheme> make(std::string_view name, equation::Equation& eq, state::State& st) {
  for (const Entry& e : all)
    if (e.facts->name == name) return e.make(eq, st);
  throw std::invalid_argument("no time scheme '" + std::string(name) + "'");
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> v;
  for (const Entry& e : all) v.push_back(e.facts->name);
  return v;
}

const char* members() {
  static const std::string text = joined("|", "|", 0);
  return text.c_str();
}

const char* help() {
  static const std::string text = [] {
    std::string t = "Time scheme: ";
    bool first = true;
    for (const Entry& e : all) {
      if (!e.facts->offered) continue;
      if (!first) t += ", ";
      t += std::string(e.facts->name) + " (" + std::string(e.facts->summary) + ")";
      first = false;
    }
    return t;
  }();
  return text.c_str();
}

const char* takers(Parts p) {
  // One text per flag, made on first use.
  static const std::string real = joined(", ", " or ", real_rate),
                           complex = joined(", ", " or ", complex_rate),
                           matrix = joined(", ", " or ", mode_matrix);
  return (p == real_rate ? real : p == complex_rate ? complex : matrix).c_str();
}

}  // namespace scheme

}  // namespace VORTANE_PRECISION
}  // namespace vortane
