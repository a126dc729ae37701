#include "io/initial_file.hpp"

#include <fmt/core.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "io/files.hpp"
#include "io/missing.hpp"
#include "io/ncreal.hpp"
#include "physics/tracer.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace init {
namespace {

struct Variable {
  std::string name;
  int id = -1;
  std::size_t ny = 0, nx = 0;
  // The field's orientation, told by the names of its dimensions: (y, x),
  // x varying fastest as in the natural physical layout, or (x, y), the
  // transpose. Any other names are a fault, said in `names`.
  bool xy = false;
  std::string names;  // empty, or "(a, b)" of dimensions that are not y and x
  std::size_t lead = 0;  // 1 for a frame of a series, (1, y, x): its leading index is 0
};

// The 2-D variable `name` of the open file, or id −1 when there is none.
Variable find(int ncid, const char* name) {
  Variable var;
  var.name = name;
  if (nc_inq_varid(ncid, name, &var.id) != NC_NOERR) return {};
  int ndims = 0;
  files::check(nc_inq_varndims(ncid, var.id, &ndims));
  if (ndims != 2 && ndims != 3) {
    var.ny = var.nx = 0;
    return var;
  }
  int all[3];
  files::check(nc_inq_vardimid(ncid, var.id, all));
  // One frame cut from a series keeps its leading dimension of length one
  // (time, y, x): the same values in the same order as (y, x).
  if (ndims == 3) {
    std::size_t frames = 0;
    char lead[NC_MAX_NAME + 1] = {};
    files::check(nc_inq_dimlen(ncid, all[0], &frames));
    files::check(nc_inq_dimname(ncid, all[0], lead));
    if (frames != 1) {
      var.names = fmt::format("({}, ...) of {} values", lead, frames);
      return var;
    }
  }
  var.lead = std::size_t(ndims - 2);
  const int* dims = all + var.lead;
  char first[NC_MAX_NAME + 1] = {}, second[NC_MAX_NAME + 1] = {};
  files::check(nc_inq_dimname(ncid, dims[0], first));
  files::check(nc_inq_dimname(ncid, dims[1], second));
  const std::string a = first, b = second;
  var.xy = a == "x" && b == "y";
  if (!var.xy && !(a == "y" && b == "x")) var.names = fmt::format("({}, {})", a, b);
  files::check(nc_inq_dimlen(ncid, dims[var.xy ? 1 : 0], &var.ny));
  files::check(nc_inq_dimlen(ncid, dims[var.xy ? 0 : 1], &var.nx));
  return var;
}

// The sign of the vorticity variable var: true for the usual one. Empty
// fault when the file states a sign and told agrees or is empty, or when the
// file states none and told names one.
struct Sign {
  bool usual = false;
  std::string fault;
};

Sign vorticity_sign(int ncid, int var, const std::string& path, const std::string& told) {
  std::string stated;
  std::size_t len = 0;
  if (nc_inq_attlen(ncid, var, sign_attribute, &len) == NC_NOERR) {
    nc_type type = NC_NAT;
    files::check(nc_inq_atttype(ncid, var, sign_attribute, &type));
    if (type != NC_CHAR)
      return {false, fmt::format("{}: 'vorticity:{}' is not a text", path, sign_attribute)};
    stated.resize(len);
    files::check(nc_get_att_text(ncid, var, sign_attribute, stated.data()));
    while (!stated.empty() && stated.back() == '\0') stated.pop_back();
    if (stated != usual_sign && stated != snapshot_sign)
      return {false, fmt::format("{}: 'vorticity:{}' is '{}', neither '{}' nor '{}'", path,
                                 sign_attribute, stated, usual_sign, snapshot_sign)};
  }
  const std::string meant = told == "usual" ? usual_sign : told == "snapshot" ? snapshot_sign : "";
  if (stated.empty() && meant.empty())
    return {false, fmt::format("{}: the file does not state the sign of its vorticity (attribute "
                               "'vorticity:{}'): give --init-sign usual (dv/dx - du/dy) or "
                               "--init-sign snapshot (du/dy - dv/dx)",
                               path, sign_attribute)};
  if (!stated.empty() && !meant.empty() && stated != meant)
    return {false, fmt::format("{}: the file's vorticity is {}, not the {} sign of --init-sign {}",
                               path, stated, told, told)};
  return {(stated.empty() ? meant : stated) == usual_sign, {}};
}

// The file path opened by `name` (files::Input::name(); empty: path), its
// failure said of path.
files::NcFile open_field(const std::string& path, const std::string& name) {
  try {
    return files::NcFile::open_read(name.empty() ? path : name);
  } catch (const files::Error& e) {
    throw files::Error(e.status(), "open " + path);
  }
}

}  // namespace

std::string check_file(const std::string& path, int nx, int ny, const std::string& told,
                       const std::string& name) {
  try {
    files::NcFile f = open_field(path, name);
    const Variable w = find(f.id(), "vorticity");
    const Variable u = find(f.id(), "u"), v = find(f.id(), "v");
    std::vector<Variable> vars;
    if (w.id >= 0 && u.id >= 0 && v.id >= 0)
      return fmt::format("{}: the file holds both 'vorticity' and 'u', 'v': give a file of one "
                         "of the two, the initial field is read from only one",
                         path);
    if (w.id >= 0) {
      vars = {w};
    } else {
      if (u.id < 0 || v.id < 0)
        return fmt::format("{}: no variable 'vorticity', nor 'u' and 'v'", path);
      vars = {u, v};
    }
    std::vector<def::real> values(std::size_t(nx) * std::size_t(ny));
    for (const Variable& var : vars) {
      if (!var.names.empty())
        return fmt::format("{}: the dimensions of the field are {}: expected (y, x) or (x, y)",
                           path, var.names);
      if (var.ny != std::size_t(ny) || var.nx != std::size_t(nx))
        return nx == ny ? fmt::format("{}: the field is not of {} x {} points (y, x), as the grid (--n)",
                                      path, ny, nx)
                        : fmt::format("{}: the field is not of {} x {} points (y, x), as the grid "
                                      "(--ny, --nx)",
                                      path, ny, nx);
      const missing::Marks marks = missing::Marks::of(f.id(), var.id);
      if (!marks.packed().empty())
        return fmt::format("{}: the field '{}' is packed ({}): give it unpacked", path, var.name,
                           marks.packed());
      files::check(ncreal::get_var(f.id(), var.id, values.data()), "read " + path);
      // The first missing point, by its indices in the file's order.
      const std::size_t row = var.xy ? var.ny : var.nx;
      for (std::size_t k = 0; k < values.size(); ++k)
        if (const std::string why = marks.why(values[k]); !why.empty())
          return fmt::format("{}: the field '{}' is missing at {} = ({}, {}) ({})", path, var.name,
                             var.xy ? "(x, y)" : "(y, x)", k / row, k % row, why);
      for (const def::real x : values)
        if (!std::isfinite(x))
          return fmt::format("{}: the field has a value that is not finite", path);
    }
    if (w.id >= 0) return vorticity_sign(f.id(), w.id, path, told).fault;
  } catch (const files::Error& e) {
    return e.what();
  }
  return {};
}

FileField read_file(const std::string& path, const grid::Grid& g, block::Block& u,
                    block::Block& v, const std::string& told) {
  files::NcFile f = files::NcFile::open_read(path);
  const Variable w = find(f.id(), "vorticity");
  const bool vorticity = w.id >= 0;
  const bool usual = vorticity && vorticity_sign(f.id(), w.id, path, told).usual;
  const Variable vars[2] = {vorticity ? w : find(f.id(), "u"), find(f.id(), "v")};
  std::vector<def::real> rows(std::size_t(g.bs));
  for (int c = 0; c < (vorticity ? 1 : 2); ++c) {
    const std::size_t y0 = std::size_t(g.global_row(0)), ny = std::size_t(g.nrows),
                      nx = std::size_t(g.nx);
    block::Block& a = c == 0 ? u : v;
    if (!vars[c].xy) {
      // (y, x): this process's rows y0 .. y0 + ny - 1 are one contiguous run.
      const std::size_t start[3] = {0, y0, 0}, count[3] = {1, ny, nx};
      const std::size_t skip = 1 - vars[c].lead;  // no leading index for a (y, x) field
      files::check(ncreal::get_vara(f.id(), vars[c].id, start + skip, count + skip, rows.data()),
                   "read " + path);
      for (int m = 0; m < g.bs; ++m) a[m] = {rows[std::size_t(m)], 0.0f};
    } else {
      // (x, y): the same rows are a column band, read as [x][y - y0] and
      // turned into rows of x.
      const std::size_t start[3] = {0, 0, y0}, count[3] = {1, nx, ny};
      const std::size_t skip = 1 - vars[c].lead;
      files::check(ncreal::get_vara(f.id(), vars[c].id, start + skip, count + skip, rows.data()),
                   "read " + path);
      for (std::size_t i = 0; i < ny; ++i)
        for (std::size_t j = 0; j < nx; ++j) a[int(i * nx + j)] = {rows[j * ny + i], 0.0f};
    }
  }
  // The solver's vorticity is du/dy - dv/dx.
  if (usual)
    for (int m = 0; m < g.bs; ++m) u[m] = {-u[m].real(), 0.0f};
  if (vorticity)
    for (int m = 0; m < g.bs; ++m) v[m] = {};
  f.commit();
  return vorticity ? FileField::vorticity : FileField::velocity;
}

}  // namespace init

namespace tracer {

namespace {

// The file's 'theta' as ny × nx values, or the fault.
std::string read_theta(const std::string& path, const std::string& name, int nx, int ny,
                       std::vector<def::real>* out) {
  int ncid = 0;
  if (int st = nc_open((name.empty() ? path : name).c_str(), NC_NOWRITE, &ncid); st != NC_NOERR)
    return fmt::format("--tracer-init: cannot read '{}': {}", path, nc_strerror(st));
  std::string fault;
  int id = 0, ndims = 0, dims[NC_MAX_VAR_DIMS] = {};
  char dy[NC_MAX_NAME + 1] = {}, dx[NC_MAX_NAME + 1] = {};
  std::size_t ly = 0, lx = 0;
  if (nc_inq_varid(ncid, "theta", &id) != NC_NOERR) {
    fault = fmt::format("--tracer-init: '{}' holds no variable 'theta'", path);
  } else if (nc_inq_varndims(ncid, id, &ndims) != NC_NOERR || ndims != 2 ||
             nc_inq_vardimid(ncid, id, dims) != NC_NOERR ||
             nc_inq_dim(ncid, dims[0], dy, &ly) != NC_NOERR ||
             nc_inq_dim(ncid, dims[1], dx, &lx) != NC_NOERR ||
             std::string(dy) != "y" || std::string(dx) != "x") {
    fault = fmt::format("--tracer-init: 'theta' of '{}' is not of dimensions (y, x)", path);
  } else if (ly != std::size_t(ny) || lx != std::size_t(nx)) {
    fault = fmt::format("--tracer-init: 'theta' of '{}' is {} x {}, the grid {} x {}", path, lx,
                        ly, nx, ny);
  } else {
    std::vector<def::real> v(std::size_t(nx) * std::size_t(ny));
    try {
      const missing::Marks marks = missing::Marks::of(ncid, id);
      if (!marks.packed().empty()) {
        fault = fmt::format("--tracer-init: 'theta' of '{}' is packed ({}): give it unpacked",
                            path, marks.packed());
      } else if (ncreal::get_var(ncid, id, v.data()) != NC_NOERR) {
        fault = fmt::format("--tracer-init: cannot read 'theta' of '{}'", path);
      } else {
        // The first missing point, by its indices in the file's order.
        for (std::size_t k = 0; k < v.size() && fault.empty(); ++k)
          if (const std::string why = marks.why(v[k]); !why.empty())
            fault = fmt::format("--tracer-init: 'theta' of '{}' is missing at (y, x) = ({}, {}) "
                                "({})",
                                path, k / std::size_t(nx), k % std::size_t(nx), why);
        if (fault.empty() &&
            !std::all_of(v.begin(), v.end(), [](def::real x) { return std::isfinite(x); }))
          fault = fmt::format("--tracer-init: 'theta' of '{}' holds a value that is not finite",
                              path);
        if (fault.empty() && out != nullptr) *out = std::move(v);
      }
    } catch (const files::Error& e) {
      fault = fmt::format("--tracer-init: cannot read 'theta' of '{}': {}", path, e.what());
    }
  }
  nc_close(ncid);
  return fault;
}

}  // namespace

std::string check_init(const std::string& init, int nx, int ny, const std::string& name) {
  if (init == "zero" || init == "gaussian") return {};
  return read_theta(init, name, nx, ny, nullptr);
}

void initial(const settings::Settings& s, const grid::Grid& g, Block& th,
             const std::string& name) {
  if (s.tracer_init == "zero") return;
  if (s.tracer_init == "gaussian") {
    gaussian(g, th);
    return;
  }
  std::vector<def::real> v;
  read_theta(s.tracer_init, name, g.nx, g.ny, &v);  // checked before the run
  for (int i = 0; i < g.nrows; ++i)
    for (int j = 0; j < g.nx; ++j)
      th[i * g.nx + j] = {def::real(v[std::size_t(g.global_row(i)) * std::size_t(g.nx) + std::size_t(j)]),
                          def::real(0)};
}

}  // namespace tracer

}  // namespace VORTANE_PRECISION
}  // namespace vortane
