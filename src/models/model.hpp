// The models a run may advance, each one unit (src/models/<name>.cpp) that
// declares what it is beside the equation that it makes for a run, and a
// registry of one line per model. The time schemes see a model only through
// its equation (physics/equation.hpp) and the state made from its fields.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace model {

// What a model is, constant (so that the settings table may read it before
// main).
struct Facts {
  std::string_view name;     // its value of --model
  std::string_view summary;  // its words in the help of --model
  // Its prognostic fields by their names in files, in the order of the
  // state: the fields a state made for it holds before any tracer.
  std::span<const std::string_view> fields;
};

// The facts of the model called name, or null for a name no model has.
const Facts* find(std::string_view name);
// The same; std::invalid_argument for a name no model has.
const Facts& facts(std::string_view name);
std::vector<std::string_view> names();

// From the registry, for the settings table: the values of --model
// ("ns2d|…") and its help, texts that live as long as the program.
const char* members();
const char* help();

// The model of every run.
inline constexpr std::string_view default_name = "ns2d";

}  // namespace model

}  // namespace VORTANE_PRECISION
}  // namespace vortane
