// The table of settings: one row per setting, which builds the command line
// and --config, the help, the canonical text the processes agree on and the
// banner. The record it fills and the row's type are in core/settings.hpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace settings {

// The settings as one text: an entry per field, "--n 512", "--steps 10000",
// ..., each ended by a NUL (which no file name holds), the diagnostics file
// "no --diagnostics" when there is none. Two settings are equal exactly when
// their texts are; a field added to Settings gets its entry here.
std::string canonical(const Settings& s);

// The first entry in which two canonical texts differ, from a and from b
// (an entry missing from the shorter one is ""); two empty texts when equal.
std::pair<std::string, std::string> first_difference(std::string_view a, std::string_view b);

// Every setting, in the order of the help, the canonical text, the stored
// settings and the series' attributes.
Table table();

// The row of an option ("--n"), or null.
const Setting* find(std::string_view option);

// The banner lines of the settings of s on nproc processes, in their order.
std::string banner(const Settings& s, int nproc);

}  // namespace settings

}  // namespace VORTANE_PRECISION
}  // namespace vortane
