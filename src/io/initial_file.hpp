// The initial fields read from netCDF files: the velocity or vorticity of
// --init, the tracer of --tracer-init; each checked whole before the run,
// then read by every process, its own rows.
#pragma once

#include <string>

#include "core/grid.hpp"
#include "core/settings.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace init {

// What an initial-field file holds: the vorticity as a variable
// "vorticity", or the velocity as "u" and "v", each of dimensions (y, x) on
// the grid's ny × nx points (the stitched vorticity.nc of vortane-post, a frame of a
// series), or (x, y), the transpose: the names of the dimensions tell which;
// others are refused.
enum class FileField { vorticity, velocity };

// The two signs of a vorticity in a file, as its attribute sign_convention
// states them: the usual ω = ∂v/∂x − ∂u/∂y of the series and the stitched
// field, and its negative ∂u/∂y − ∂v/∂x, the sign of the per-process
// snapshots and of the solver's own vorticity.
inline constexpr const char* sign_attribute = "sign_convention";
inline constexpr const char* usual_sign = "dv/dx - du/dy";
inline constexpr const char* snapshot_sign = "du/dy - dv/dx";

// The fault of path as the initial field of an nx × ny grid, or an empty
// text: the file cannot be read, holds neither form, has dimensions named
// other than (y, x) or (x, y), has another grid size, or a value that is not
// finite; a vorticity whose sign the file does not state (or states
// otherwise than told) unless told is "usual" or "snapshot" (--init-sign;
// empty: the file must state it), or a point the file marks as missing
// (missing::Marks); a file that holds both forms. Reads the whole file,
// opened by `name` (files::Input::name(); empty: path), path the name in
// the messages; not collective.
std::string check_file(const std::string& path, int nx, int ny, const std::string& told = {},
                       const std::string& name = {});

// Reads this process's rows of the field in path (checked by check_file
// with the same told) into the natural physical layout: the vorticity into
// u, as ∂u/∂y − ∂v/∂x (a file of the usual sign is negated, which flips the
// sign bit and nothing else), v zero; or the velocity into u, v. Not
// collective.
FileField read_file(const std::string& path, const grid::Grid& g, block::Block& u,
                    block::Block& v, const std::string& told = {});

}  // namespace init

namespace tracer {

using block::Block;

// The fault of s's --tracer-init as the initial tracer of an nx × ny grid,
// or an empty text: "zero", "gaussian", or a netCDF file whose variable
// 'theta' has dimensions (y, x) of ny × nx finite values, none of them a
// point the file marks as missing (missing::Marks). Reads the whole file,
// opened by `name` (files::Input::name(); empty: init); not collective.
std::string check_init(const std::string& init, int nx, int ny, const std::string& name = {});

// The initial tracer of s into th, natural physical layout: zero; the
// gaussian (tracer::gaussian); or this process's rows of the file's 'theta', opened by
// `name` (empty: the path of --tracer-init). Not collective.
void initial(const settings::Settings& s, const grid::Grid& g, Block& th,
             const std::string& name = {});

}  // namespace tracer

}  // namespace VORTANE_PRECISION
}  // namespace vortane
