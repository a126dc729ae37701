/*
 * Turns settings into named values, with the text and the equality of such values, and maps run
 * and forcing types to names. A value holds a float, an int or a string, and text() and same()
 * branch on which. The run type also has a blank-padded four-character form, which run_type_of()
 * reads back through text_is().
 */
#include "settings.hpp"

#include <fmt/core.h>

#include <bit>
#include <cstdint>

namespace settings {

std::vector<Named> result_settings(const Settings& s) {
  // One line for each setting that changes results. A checkpoint written
  // before a setting existed is read as if it held the setting's default
  // (Settings{}), so a new option's default must be the former behaviour.
  return {
      {"n", s.n},
      {"dt", s.dt},
      {"re", s.re},
      {"run_type", std::string(run_type_name(s.run_type))},
      {"forcing", std::string(forcing_name(s.forcing))},
      {"forcing_kf", s.forcing_kf},
      {"forcing_amplitude", s.forcing_amplitude},
      {"forcing_eps", s.forcing_eps},
      {"forcing_band", s.forcing_band},
      {"forcing_seed", std::to_string(s.forcing_seed)},
      {"drag", s.drag},
      {"hyper_nu", s.hyper_nu},
      {"hyper_order", s.hyper_order},
      {"dealias", std::string(s.dealias ? "2/3" : "none")},
  };
}

std::string text(const Value& v) {
  if (const float* x = std::get_if<float>(&v)) {
    std::string t = fmt::format("{}", *x);
    // Keeps a whole float distinct from an int: 2 becomes 2.0, while 0.5, 1e+20, inf and nan
    // already hold one of these characters.
    if (t.find_first_of(".eni") == std::string::npos) t += ".0";
    return t;
  }
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  return std::get<std::string>(v);
}

bool same(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  // Floats compare by bits, so 0.0 and -0.0 differ and a NaN equals itself; the index check above
  // makes the get on b valid.
  if (const float* x = std::get_if<float>(&a))
    return std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(std::get<float>(b));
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
  // The shorter text counts as padded with blanks up to the longer length, so "DNS " matches "DNS"
  // but "DNSX" does not.
  const std::size_t len = a.size() > name.size() ? a.size() : name.size();
  for (std::size_t i = 0; i < len; ++i) {
    const char x = i < a.size() ? a[i] : ' ';
    const char y = i < name.size() ? name[i] : ' ';
    if (x != y) return false;
  }
  return true;
}

RunType run_type_of(std::array<char, 4> text) {
  if (text_is(text, "LES")) return RunType::les;
  if (text_is(text, "DNS")) return RunType::dns;
  // Unrecognised text gives none, not an error.
  return RunType::none;
}

}  // namespace settings
