#include "io/names.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <unordered_map>
#include <vector>

#include "io/files.hpp"

namespace vortane {

namespace names {
namespace {

// Whether two uses of one file are a fault: a file read twice is fine, a
// restart file may be overwritten by the checkpoints that continue it,
// anything else written over a file the run reads or writes destroys it.
bool apart(Use a, Use b) {
  if (input(a) && input(b)) return false;
  if ((a == Use::restart && b == Use::checkpoint) || (a == Use::checkpoint && b == Use::restart))
    return false;
  return true;
}

}  // namespace

std::string clash(std::span<const Output> outputs) {
  // Resolved path → the outputs so far that have it.
  std::unordered_map<std::string, std::vector<std::size_t>> seen;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Output& a = outputs[i];
    if (a.use == Use::published) {
      // It would be renamed over a directory only at the end of the run, and fail.
      std::error_code ec;
      if (std::filesystem::is_directory(a.path, ec))
        return fmt::format("{}: '{}' is a directory", a.what, a.path);
    }
    std::vector<std::size_t>& same = seen[files::resolved_path(a.path)];
    for (std::size_t j : same) {
      const Output& b = outputs[j];
      if (!apart(a.use, b.use)) continue;
      if (a.use == Use::published) return fmt::format("{}: '{}' is {}", a.what, a.path, b.role);
      return fmt::format("{} '{}' is another file of this run: {} '{}'", a.what, shown(a.path),
                         b.what, shown(b.path));
    }
    same.push_back(i);
  }
  return {};
}

std::string shown(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // Not inside a UTF-8 character: back to the start of the one at max.
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace names

}  // namespace vortane
