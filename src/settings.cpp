#include "settings.hpp"

namespace settings {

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
    const char x = i < a.size() ? a[i] : ' ';
    const char y = i < name.size() ? name[i] : ' ';
    if (x != y) return false;
  }
  return true;
}

RunType run_type_of(std::array<char, 4> text) {
  if (text_is(text, "LES")) return RunType::les;
  if (text_is(text, "DNS")) return RunType::dns;
  return RunType::none;
}

}  // namespace settings
