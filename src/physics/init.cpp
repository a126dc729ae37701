#include "physics/init.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include <fmt/core.h>
#include <netcdf.h>

#include "io/files.hpp"
#include "io/missing.hpp"
#include "io/ncreal.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace init {

void random_field(const grid::Grid& g, block::Block& u, block::Block& v) {
  std::array<int, 12> seed;
  seed.fill(g.rank * 86345 + 23456);
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  auto draw = [&gen] { return def::real(std::uint32_t(gen()) >> 8) * 0x1p-24f; };
  for (int m = 0; m < g.bs; ++m) {
    const def::real r1 = draw();
    const def::real r2 = draw();
    u[m] = {(r1 + r1) - 1.0f, 0.0f};
    v[m] = {(r2 + r2) - 1.0f, 0.0f};
  }
}

void shape_spectrum(block::Block& u, block::Block& v, const block::RealBlock& k2) {
  // pi/16: in single rounded from the decimal pi/16, not from def::pi.
  constexpr def::real pi16 = VORTANE_CONST(0.19634955f, def::pi / 16);
  for (int ind = 0; ind < u.size(); ++ind) {
    const def::real s = k2[ind];
    const def::real e = std::exp(-(s * pi16));  // one exponential serves both components
    const def::real ss = s * s;
    u[ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, u[ind])));
    v[ind] = def::rmul(e, def::rmul(ss, def::rmul(0.5f, v[ind])));
  }
}

namespace {

// Phase of grid index i of n along its side: 2π·i/n, in double precision
// (the position in units of the side's length over 2π).
double coord(int i, int n) { return 2.0 * M_PI * double(i) / double(n); }

// The field f of the phases (X, Y) = (2π·x/lx, 2π·y/ly) of every point.
template <class F>
void fill(const grid::Grid& g, block::Block& u, block::Block& v, F field) {
  for (int i = 0; i < g.nrows; ++i) {
    const double y = coord(g.global_row(i), g.ny);
    for (int j = 0; j < g.nx; ++j) {
      const auto [a, b] = field(coord(j, g.nx), y);
      u[i * g.nx + j] = {def::real(a), 0.0f};
      v[i * g.nx + j] = {def::real(b), 0.0f};
    }
  }
}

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

void taylor_green(const grid::Grid& g, int k, block::Block& u, block::Block& v) {
  // On a rectangle the cell is stretched with the domain: kx = 2πk/lx,
  // ky = 2πk/ly, and v carries kx/ky = ly/lx so that kx·u + ky·v = 0.
  if (g.lx == g.ly) {
    fill(g, u, v, [k](double x, double y) {
      return std::pair{std::sin(k * x) * std::cos(k * y), -std::cos(k * x) * std::sin(k * y)};
    });
    return;
  }
  const double ratio = double(g.ly) / double(g.lx);
  fill(g, u, v, [k, ratio](double x, double y) {
    return std::pair{std::sin(k * x) * std::cos(k * y),
                     -(ratio * (std::cos(k * x) * std::sin(k * y)))};
  });
}

void shear_layer(const grid::Grid& g, block::Block& u, block::Block& v) {
  constexpr double rho = 30, delta = 0.05;
  fill(g, u, v, [](double x, double y) {
    const double s = y / (2.0 * M_PI);
    return std::pair{s <= 0.5 ? std::tanh(rho * (s - 0.25)) : std::tanh(rho * (0.75 - s)),
                     delta * std::sin(x)};
  });
}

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

void velocity_of_vorticity(block::Block& u, block::Block& v, const block::Block& ik,
                           const block::Block& il, const block::RealBlock& k2) {
  for (int m = 0; m < u.size(); ++m) {
    const def::real s = k2[m];
    const def::cplx psi = s > 0 ? def::rscale(-1.0f / s, u[m]) : def::cplx{};
    u[m] = def::cmul(il[m], psi);
    v[m] = -def::cmul(ik[m], psi);
  }
}

}  // namespace init

}  // namespace VORTANE_PRECISION
}  // namespace vortane
