// Every model, one line each: models/<file>.cpp defines <id>_facts.
#include <stdexcept>
#include <string>

#include "models/model.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

// Expanded twice below, once to declare each model's facts and once to fill the table, so the two
// cannot disagree; the order here is the order of names() and of both texts.
#define VORTANE_MODELS(X) X(ns2d)

namespace model {

// The extern matters: a namespace-scope const is otherwise private to its own source file.
#define VORTANE_DECLARE(id) extern const Facts id##_facts;
VORTANE_MODELS(VORTANE_DECLARE)
#undef VORTANE_DECLARE

namespace {
// Addresses only: constant, so the settings table may read it before main.
#define VORTANE_ENTRY(id) &id##_facts,
constinit const Facts* const all[] = {VORTANE_MODELS(VORTANE_ENTRY)};
#undef VORTANE_ENTRY
}  // namespace

const Facts* find(std::string_view name) {
  for (const Facts* f : all)
    if (f->name == name) return f;
  return nullptr;
}

const Facts& facts(std::string_view name) {
  if (const Facts* f = find(name)) return *f;
  throw std::invalid_argument("no model '" + std::string(name) + "'");
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> v;
  for (const Facts* f : all) v.push_back(f->name);
  return v;
}

const char* members() {
  // Built on the first call and kept in a static, so the returned pointer stays valid.
  static const std::string text = [] {
    std::string t;
    for (const Facts* f : all) t += (t.empty() ? "" : "|") + std::string(f->name);
    return t;
  }();
  return text.c_str();
}

const char* help() {
  static const std::string text = [] {
    std::string t = "Model: ";
    for (const Facts* f : all) {
      // Unlike in members(), t is never empty here, so the first entry is recognised by its
      // address.
      if (f != all[0]) t += ", ";
      t += std::string(f->name) + " (" + std::string(f->summary) + ")";
    }
    return t;
  }();
  return text.c_str();
}

}  // namespace model

}  // namespace VORTANE_PRECISION
}  // namespace vortane
