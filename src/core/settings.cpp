/*
 * Turns settings into text, compares stored values, and decides which rows of the table go into a
 * file and which identify a run. The Table methods walk the rows in order and read values through
 * each row's own function, calling it on a default Settings{} to learn whether a setting is at its
 * default. identity() filters result() through left_out_of_identity(), while written() and
 * attributes() drop rows through left_out(). The initial fields are handled apart from the table:
 * origin() describes them and origin_fault() compares two such descriptions.
 */
#include "core/settings.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace settings {

std::string real_text(def::real x) {
  std::string t = fmt::format("{}", x);
  // A point, an exponent or the letters of inf and nan mark text that needs no suffix: "1" becomes
  // "1.0", while "1e+20" and "inf" stay as they are.
  if (t.find_first_of(".eni") == std::string::npos) t += ".0";
  return t;
}

std::string text(const Value& v) {
  if (const def::real* x = std::get_if<def::real>(&v)) return real_text(*x);
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  return std::get<std::string>(v);
}

bool same(const Value& a, const Value& b) {
  // Must come first: std::get below throws when b holds another type than a.
  if (a.index() != b.index()) return false;
  if (const def::real* x = std::get_if<def::real>(&a)) {
    using Bits = std::conditional_t<sizeof(def::real) == 8, std::uint64_t, std::uint32_t>;
    // Comparing bits tells 0.0 from -0.0 and lets a NaN equal a NaN of the same bits, neither of
    // which == does.
    return std::bit_cast<Bits>(*x) == std::bit_cast<Bits>(std::get<def::real>(b));
  }
  return a == b;
}

std::string_view forcing_name(ForcingType f) {
  switch (f) {
    case ForcingType::kolmogorov: return "kolmogorov";
    case ForcingType::ring: return "ring";
    case ForcingType::none: break;
  }
  return "none";
}

std::string_view run_type_name(RunType t) {
  switch (t) {
    case RunType::dns: return "DNS";
    case RunType::les: return "LES";
    case RunType::none: break;
  }
  return "NONE";
}

std::string_view run_type_text(RunType t) {
  switch (t) {
    case RunType::dns: return "DNS ";
    case RunType::les: return "LES ";
    case RunType::none: break;
  }
  return "NONE";
}

bool text_is(std::array<char, 4> text, std::string_view name) {
  const std::string_view a(text.data(), text.size());
  const std::size_t len = a.size() > name.size() ? a.size() : name.size();
  for (std::size_t i = 0; i < len; ++i) {
    // Past its end either operand reads as blanks, so a name longer than four characters matches
    // only if its excess is blank.
    const char x = i < a.size() ? a[i] : ' ';
    const char y = i < name.size() ? name[i] : ' ';
    if (x != y) return false;
  }
  return true;
}

// Text that matches neither name gives none without an error, lower-case "les " included.
RunType run_type_of(std::array<char, 4> text) {
  if (text_is(text, "LES")) return RunType::les;
  if (text_is(text, "DNS")) return RunType::dns;
  return RunType::none;
}

std::string init_text(const Settings& s) {
  switch (s.init) {
    case InitType::random: return "random";
    case InitType::taylor_green: return fmt::format("taylor-green:{}", s.init_k);
    case InitType::shear_layer: return "shear-layer";
    case InitType::file: break;
  }
  return s.init_file;
}

Origin origin(const Settings& s) {
  Origin o;
  if (s.seed) {
    o.init = fmt::format("seeded:{}", *s.seed);
    // An energy of zero or less means none was given. Recording the default figure instead makes
    // such a run agree with one given that same number explicitly.
    o.energy = s.energy > 0 ? s.energy : def::seeded_energy;
  } else {
    o.init = init_text(s);
  }
  // Without tracers the origin keeps "zero", whatever s.tracer_init says.
  if (s.tracers > 0) o.tracer_init = s.tracer_init;
  return o;
}

// Only fields whose options were given are compared, so a restart that names none of them gets an
// empty result.
std::string origin_fault(const Origin& stored, const Settings& s) {
  auto given = [&](const char* o) {
    return std::find(s.initial_given.begin(), s.initial_given.end(), o) !=
           s.initial_given.end();
  };
  const Origin ours = origin(s);
  // A field as its options name it.
  auto field = [](const Origin& o) {
    // The prefix "seeded:" is seven characters long, so substr(7) leaves the bare seed:
    // "seeded:42" gives "42".
    return o.init.starts_with("seeded:")
               ? fmt::format("--init-seed {} --energy {}", o.init.substr(7), o.energy)
               : "--init " + o.init;
  };
  std::string differ;
  auto add = [&differ](const std::string& what, const std::string& a, const std::string& b) {
    differ += fmt::format("{}{} is {} in the file, {} in this run", differ.empty() ? "" : "; ",
                          what, a, b);
  };
  if (given("--init") || given("--init-seed") || given("--energy")) {
    const bool seeded = ours.init.starts_with("seeded:");
    // When one field is seeded and the other is not, their seeds and energies have no counterpart,
    // so the two are reported whole. Two seeded fields are compared seed by seed and energy by
    // energy, and both differences can appear.
    if (seeded != stored.init.starts_with("seeded:")) {
      add("the initial field", field(stored), field(ours));
    } else if (seeded) {
      if (ours.init != stored.init) add("--init-seed", stored.init.substr(7), ours.init.substr(7));
      // The comparison is exact, so the stored energy has to come back from the file as the same
      // double.
      if (ours.energy != stored.energy)
        add("--energy", fmt::format("{}", stored.energy), fmt::format("{}", ours.energy));
    } else if (ours.init != stored.init) {
      add("--init", stored.init, ours.init);
    }
  }
  if (given("--tracer-init") && ours.tracer_init != stored.tracer_init)
    add("--tracer-init", stored.tracer_init, ours.tracer_init);
  if (differ.empty()) return {};
  return differ + " (a restart continues the checkpoint's flow: its initial fields may be "
                  "given again, as they were)";
}

const Setting* Table::stored_as(std::string_view name) const {
  // Rows that are not stored may have a null name, which must be ruled out before the comparison.
  for (const Setting& r : rows_)
    if (r.name != nullptr && name == r.name) return &r;
  return nullptr;
}

std::vector<Named> Table::result(const Settings& s) const {
  // A checkpoint written before a setting existed is read as if it held the
  // setting's default (Settings{}), so a new result setting's default must
  // be the former behaviour.
  std::vector<Named> out;
  // The process count is passed as 0 here and wherever defaults are compared, so the value of a
  // result row must not depend on it.
  for (const Setting& r : rows_)
    if (r.stored == Stored::result || r.stored == Stored::domain)
      out.push_back({r.name, r.value(s, 0)});
  return out;
}

bool Table::left_out_of_identity(const std::string& name, const Value& v) const {
  if (unstated({name, v})) return true;
  // Only rows marked id_when_set or quiet_at_default can be left out; a name without such a row
  // always counts towards the identity.
  for (const Setting& r : rows_)
    if ((r.id_when_set || r.quiet_at_default) && r.name != nullptr && name == r.name)
      return same(v, r.value(Settings{}, 0));
  return false;
}

std::vector<Named> Table::identity(const Settings& s) const {
  std::vector<Named> out;
  // The test has to look at x before the move takes its contents.
  for (Named& x : result(s))
    if (!left_out_of_identity(x.name, x.value)) out.push_back(std::move(x));
  return out;
}

// Whether row r of s is left out of the files: a domain setting not in use
// (read back as its default), a row stored only when set that holds its
// default, or the precision of a single-precision run.
bool Table::left_out(const Setting& r, const Settings& s) const {
  // A domain row must supply in_use, which is called here without a null test; its stored_when_set
  // mark is not consulted.
  if (r.stored == Stored::domain) return !r.in_use(s);
  // The precision is stored by the double build alone: the files of a
  // single-precision run are those of before.
  if (std::string_view(r.name) == "precision") return !def::double_precision;
  // The comparison goes by bits, so a real setting of -0.0 whose default is 0.0 counts as set and
  // is stored.
  return r.stored_when_set && same(r.value(s, 0), r.value(Settings{}, 0));
}

std::vector<Named> Table::written(const Settings& s) const {
  std::vector<Named> out;
  for (const Setting& r : rows_)
    if ((r.stored == Stored::result || r.stored == Stored::domain) && !left_out(r, s))
      out.push_back({r.name, r.value(s, 0)});
  return out;
}

std::vector<Named> Table::attributes(const Settings& s, int nproc) const {
  std::vector<Named> out;
  for (const Setting& r : rows_)
    if ((r.stored == Stored::result || r.stored == Stored::domain) && !left_out(r, s))
      out.push_back({r.name, r.value(s, nproc)});
  // A second pass puts the series-only rows after all result settings, wherever they stand in the
  // table. They go through left_out() too, so stored_when_set works for them as well.
  for (const Setting& r : rows_)
    if (r.stored == Stored::attribute && !left_out(r, s)) out.push_back({r.name, r.value(s, nproc)});
  return out;
}

}  // namespace settings

}  // namespace VORTANE_PRECISION
}  // namespace vortane
