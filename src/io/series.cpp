#include "io/series.hpp"

#include <fmt/core.h>
#include <mpi.h>
#include <netcdf.h>
#include <netcdf_par.h>

#include <algorithm>
#include <ctime>
#include <numbers>
#include <utility>
#include <variant>
#include <vector>

#include "core/collective.hpp"
#include "io/initial_file.hpp"
#include "io/ncreal.hpp"
#include "physics/tracer.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace series {

namespace {

// With the shuffle filter, level 1 gives nearly all of what deflate can do
// on single-precision fields, at the lowest cost.
constexpr int deflate_level = 1;

const char* const conventions = "CF-1.8";
const char* const time_units = "seconds since 2000-01-01 00:00:00";
// The step of each frame, an auxiliary coordinate along time of every field.
const char* const field_coordinates = "step";

void put_text(int ncid, int varid, const char* name, const std::string& text) {
  files::check(nc_put_att_text(ncid, varid, name, text.size(), text.c_str()),
               fmt::format("attribute {}", name));
}

void put_int(int ncid, int varid, const char* name, int value) {
  files::check(nc_put_att_int(ncid, varid, name, NC_INT, 1, &value),
               fmt::format("attribute {}", name));
}

void put_real(int ncid, int varid, const char* name, def::real value) {
  files::check(ncreal::put_att(ncid, varid, name, &value),
               fmt::format("attribute {}", name));
}

int def_var(int ncid, const char* name, nc_type type, std::span<const int> dims) {
  int id = -1;
  files::check(nc_def_var(ncid, name, type, int(dims.size()), dims.data(), &id),
               fmt::format("define {}", name));
  return id;
}

// A field of the frames: def::real (time, y, x), every value written, so no
// fill. One frame per chunk; deflated, one frame's slab of a process per
// chunk: HDF5 compresses each chunk on one process, so that whole-frame
// chunks would leave every process but one waiting (a frame of 2048² on 8
// processes took 1.1 s so, 84 ms by slabs).
int def_field(int ncid, const char* name, std::span<const int> dims, const grid::Grid& g,
              bool compress) {
  const int id = def_var(ncid, name, ncreal::type, dims);
  const std::size_t rows = std::size_t(compress ? g.nrows : g.ny);
  const std::size_t chunk[3] = {1, rows, std::size_t(g.nx)};
  files::check(nc_def_var_chunking(ncid, id, NC_CHUNKED, chunk), "chunking");
  if (compress) files::check(nc_def_var_deflate(ncid, id, 1, 1, deflate_level), "deflate");
  files::check(nc_def_var_fill(ncid, id, NC_NOFILL, nullptr), "fill");
  put_text(ncid, id, "coordinates", field_coordinates);
  return id;
}

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A text attribute of the file, or empty.
std::string get_text(int nc, const char* name) {
  std::size_t len = 0;
  nc_type type = NC_NAT;
  if (nc_inq_att(nc, NC_GLOBAL, name, &type, &len) != NC_NOERR || type != NC_CHAR) return {};
  std::string t(len, '\0');
  if (nc_get_att_text(nc, NC_GLOBAL, name, t.data()) != NC_NOERR) return {};
  return t;
}

// What a series says of its run's beginning and segments.
struct Provenance {
  std::string history, init, tracer_init;
};
Provenance provenance(const std::string& path) {
  try {
    files::NcFile f = files::NcFile::open_read(path);
    Provenance p{get_text(f.id(), "history"), get_text(f.id(), "init"),
                 get_text(f.id(), "tracer_init")};
    f.commit();
    return p;
  } catch (const files::Error&) {
    return {};
  }
}

// How many of the frames, in the order written, a restart at step tt
// keeps: those before tt, while their steps are set and increase (a frame
// of a killed run that was not done has no step, the fill value).
std::size_t leading(const std::vector<int>& steps, int tt) {
  std::size_t keep = 0;
  while (keep < steps.size() && steps[keep] >= 0 && steps[keep] < tt &&
         (keep == 0 || steps[keep] > steps[keep - 1]))
    ++keep;
  return keep;
}

// The steps of the frames of an open series.
std::vector<int> frame_steps(int nc, const std::string& path) {
  int step_id = -1, time_dim = -1;
  files::check(nc_inq_varid(nc, "step", &step_id), "step of " + path);
  files::check(nc_inq_dimid(nc, "time", &time_dim), "time of " + path);
  std::size_t frames = 0;
  files::check(nc_inq_dimlen(nc, time_dim, &frames), "time of " + path);
  std::vector<int> steps(frames);
  if (frames > 0) files::check(nc_get_var_int(nc, step_id, steps.data()), "step of " + path);
  return steps;
}

// The root's text on every rank: the metadata of a parallel file must be
// the same on all of them.
using collective::broadcast;

using collective::agree;

}  // namespace

std::string command_line(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (i > 0) line += ' ';
    if (!a.empty() && a.find_first_of(" \t\n'\"\\") == std::string::npos) {
      line += a;
      continue;
    }
    line += '\'';
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string stamped(const std::string& command) {
  return fmt::format("{}: {}", utc_now(), command);
}

Writer::Writer(const outputs::View& r, const std::string& history, const std::string& run_id,
               const std::string& from)
    : name_(r.s.output),
      rank_(r.g.rank),
      vorticity_(r.s.output_vorticity),
      velocity_(r.s.output_velocity),
      zonal_(r.s.output_zonal),
      buf_(grid::make_real_block(r.g)) {
  const settings::Settings& s = r.s;
  const grid::Grid& g = r.g;
  if (velocity_ || zonal_ || s.output_tracer) vel_ = std::make_unique<block::Block>(g.nrows, g.nx);
  if (zonal_) {
    zsum_.resize(std::size_t(g.ny));
    zonal_buf_.resize(std::size_t(g.ny));
  }
  // A continued series keeps what the file it continues says of the run's
  // beginning: its initial fields, and the history of every segment so far,
  // to which this one's command line is added.
  std::string stamped = rank_ == def::root ? series::stamped(history) : "";
  std::string init, tracer_init;
  if (rank_ == def::root && !from.empty()) {
    const Provenance p = provenance(from);
    if (!p.history.empty()) stamped = p.history + "\n" + stamped;
    init = p.init;
    tracer_init = p.tracer_init;
  }
  broadcast(stamped);
  broadcast(init);
  broadcast(tracer_init);

  file_ = std::make_unique<files::NcFile>(files::NcFile::create_parallel(name_, MPI_COMM_WORLD));
  const int nc = file_->id();
  int time_dim = -1, y_dim = -1, x_dim = -1;
  files::check(nc_def_dim(nc, "time", NC_UNLIMITED, &time_dim), "define time");
  files::check(nc_def_dim(nc, "y", std::size_t(g.ny), &y_dim), "define y");
  files::check(nc_def_dim(nc, "x", std::size_t(g.nx), &x_dim), "define x");

  put_text(nc, NC_GLOBAL, "Conventions", conventions);
  put_text(nc, NC_GLOBAL, "title", "Vortane: 2-D incompressible Navier-Stokes flow over time");
  put_text(nc, NC_GLOBAL, "source", fmt::format("Vortane {}", VORTANE_VERSION));
  put_text(nc, NC_GLOBAL, "history", stamped);
  put_text(nc, NC_GLOBAL, "comment",
           fmt::format("Doubly periodic square of side 2 pi, Fourier pseudo-spectral, {} precision. "
                       "Lengths in the model unit L, times in the model unit T (a step lasts dt "
                       "T). Physical fields are the real parts of the inverse transforms.",
                       def::precision));
  // The settings of the run, from the table of settings: every one that
  // changes its results, as a checkpoint records them, then the others.
  put_text(nc, NC_GLOBAL, "vortane_version", VORTANE_VERSION);
  // The id of the run, which its checkpoints keep: a restart continues only
  // the series of its own run.
  if (!run_id.empty()) put_text(nc, NC_GLOBAL, "run_id", run_id);
  for (const settings::Named& v : r.table.attributes(s, g.nproc)) {
    const char* name = v.name.c_str();
    if (const int* i = std::get_if<int>(&v.value))
      put_int(nc, NC_GLOBAL, name, *i);
    else if (const def::real* x = std::get_if<def::real>(&v.value))
      put_real(nc, NC_GLOBAL, name, *x);
    else if (v.name == "init" && !init.empty())
      put_text(nc, NC_GLOBAL, name, init);
    else if (v.name == "tracer_init" && !tracer_init.empty())
      put_text(nc, NC_GLOBAL, name, tracer_init);
    else
      put_text(nc, NC_GLOBAL, name, std::get<std::string>(v.value));
  }

  const int x_id = def_var(nc, "x", NC_DOUBLE, std::span<const int>(&x_dim, 1));
  const int y_id = def_var(nc, "y", NC_DOUBLE, std::span<const int>(&y_dim, 1));
  for (auto [id, axis] : {std::pair{x_id, "X"}, std::pair{y_id, "Y"}}) {
    const std::string name = id == x_id ? "x" : "y";
    put_text(nc, id, "long_name", name + " of the grid point, 2 pi i/n");
    put_text(nc, id, "units", "1");
    put_text(nc, id, "axis", axis);
  }
  // The model time as a time coordinate that calendar tools read: one T
  // counted as one second after a reference date that means nothing.
  time_id_ = def_var(nc, "time", ncreal::type, std::span<const int>(&time_dim, 1));
  put_text(nc, time_id_, "standard_name", "time");
  put_text(nc, time_id_, "long_name", "model time step*dt, in units of T");
  put_text(nc, time_id_, "units", time_units);
  put_text(nc, time_id_, "calendar", "proleptic_gregorian");
  put_text(nc, time_id_, "axis", "T");
  put_text(nc, time_id_, "comment",
           "The model time t = step*dt in the model unit T, stored as seconds since the "
           "reference date: 1 s stands for 1 T and the date itself means nothing.");
  step_id_ = def_var(nc, "step", NC_INT, std::span<const int>(&time_dim, 1));
  put_text(nc, step_id_, "long_name",
           "the step after which the frame was taken, 0 the initial field");
  put_text(nc, step_id_, "units", "1");
  if (s.cfl > 0) {
    // The step chosen from the flow (--cfl): the size of the frame's step.
    dt_id_ = def_var(nc, "dt", ncreal::type, std::span<const int>(&time_dim, 1));
    put_text(nc, dt_id_, "long_name", "the size of the step after which the frame was taken");
    put_text(nc, dt_id_, "units", "1");
  }

  const int dims[3] = {time_dim, y_dim, x_dim};
  if (vorticity_) {
    vorticity_id_ = def_field(nc, "vorticity", dims, g, s.output_compress);
    put_text(nc, vorticity_id_, "long_name", "vorticity dv/dx - du/dy, real part, in units of 1/T");
    put_text(nc, vorticity_id_, "units", "1");
    put_text(nc, vorticity_id_, "comment",
             "The usual sign, dv/dx - du/dy, positive for counter-clockwise rotation. The "
             "per-process snapshots projectNNN.nc of the run hold its negative, du/dy - dv/dx: "
             "this is their value with the sign bit flipped.");
    put_text(nc, vorticity_id_, init::sign_attribute, init::usual_sign);
  }
  if (velocity_) {
    u_id_ = def_field(nc, "u", dims, g, s.output_compress);
    put_text(nc, u_id_, "long_name", "x component of the velocity, real part, in units of L/T");
    put_text(nc, u_id_, "units", "1");
    v_id_ = def_field(nc, "v", dims, g, s.output_compress);
    put_text(nc, v_id_, "long_name", "y component of the velocity, real part, in units of L/T");
    put_text(nc, v_id_, "units", "1");
  }
  if (zonal_) {
    const int zdims[2] = {time_dim, y_dim};
    zonal_id_ = def_var(nc, "u_zonal", ncreal::type, zdims);
    const std::size_t chunk[2] = {1, std::size_t(g.ny)};
    files::check(nc_def_var_chunking(nc, zonal_id_, NC_CHUNKED, chunk), "chunking");
    files::check(nc_def_var_fill(nc, zonal_id_, NC_NOFILL, nullptr), "fill");
    put_text(nc, zonal_id_, "coordinates", field_coordinates);
    put_text(nc, zonal_id_, "long_name",
             "zonal mean of u: the mean of the x component of the velocity along x, real part, "
             "in units of L/T");
    put_text(nc, zonal_id_, "units", "1");
  }
  if (s.output_tracer)
    for (int j = 0; j < s.tracers; ++j) {
      const int id = def_field(nc, tracer::name(j).c_str(), dims, g, s.output_compress);
      put_text(nc, id, "long_name",
               fmt::format("passive tracer {}: the departure from the mean gradient G y, real "
                           "part, in units of C",
                           j));
      put_text(nc, id, "units", "1");
      tracer_ids_.push_back(id);
    }
  // From here every call that touches the file ends in a status agreed by
  // every process (NcFile::agreed): a process whose part fails (a full disk)
  // never leaves another alone inside the next collective call.
  file_->reserve((double(g.nx) + double(g.ny)) * sizeof(double), "enddef");
  file_->agreed(nc_enddef(nc), "enddef");

  // Every variable collective: the unlimited dimension grows, and deflate
  // works, only in collective writes. Ranks with nothing to write take part
  // with a count of zero.
  for (int id : {x_id, y_id, time_id_, step_id_, dt_id_, vorticity_id_, u_id_, v_id_, zonal_id_})
    if (id >= 0) file_->agreed(nc_var_par_access(nc, id, NC_COLLECTIVE), "collective access");
  for (int id : tracer_ids_)
    file_->agreed(nc_var_par_access(nc, id, NC_COLLECTIVE), "collective access");
  std::vector<double> cx(std::size_t(g.nx)), cy(std::size_t(g.ny));
  for (int i = 0; i < g.nx; ++i) cx[std::size_t(i)] = grid::coordinate(i, g.nx, g.lx);
  for (int i = 0; i < g.ny; ++i) cy[std::size_t(i)] = grid::coordinate(i, g.ny, g.ly);
  const std::size_t start = 0, count_x = rank_ == def::root ? std::size_t(g.nx) : 0,
                    count_y = rank_ == def::root ? std::size_t(g.ny) : 0;
  file_->agreed(nc_put_vara_double(nc, x_id, &start, &count_x, cx.data()), "write x");
  file_->agreed(nc_put_vara_double(nc, y_id, &start, &count_y, cy.data()), "write y");
  if (!from.empty()) copy_frames(from, r);
  file_->sync();
}

void Writer::copy_frames(const std::string& from, const outputs::View& r) {
  const grid::Grid& g = r.g;
  files::NcFile old = files::NcFile::open_parallel_read(from, MPI_COMM_WORLD);
  const int oc = old.id(), nc = file_->id();
  int time_id = -1;
  const std::vector<int> steps = frame_steps(oc, from);
  const std::size_t frames = steps.size();
  files::check(nc_inq_varid(oc, "time", &time_id), "time of " + from);
  std::vector<def::real> times(frames);
  if (frames > 0) files::check(ncreal::get_var(oc, time_id, times.data()), "time of " + from);
  // The step size of each frame, when both files hold it (--cfl).
  int old_dt_id = -1;
  std::vector<def::real> dts;
  if (dt_id_ >= 0 && nc_inq_varid(oc, "dt", &old_dt_id) == NC_NOERR && frames > 0) {
    dts.resize(frames);
    files::check(ncreal::get_var(oc, old_dt_id, dts.data()), "dt of " + from);
  }
  // The frames before the restored step, in the order written.
  const std::size_t keep = leading(steps, r.st.clock.tt);
  std::vector<std::pair<int, int>> fields;  // (old id, new id)
  for (auto [name, id] : {std::pair{"vorticity", vorticity_id_}, std::pair{"u", u_id_},
                          std::pair{"v", v_id_}}) {
    if (id < 0) continue;
    int old_id = -1;
    files::check(nc_inq_varid(oc, name, &old_id), fmt::format("{} of {}", name, from));
    fields.push_back({old_id, id});
  }
  int old_zonal = -1;
  if (zonal_id_ >= 0)
    files::check(nc_inq_varid(oc, "u_zonal", &old_zonal), fmt::format("u_zonal of {}", from));
  for (std::size_t j = 0; j < tracer_ids_.size(); ++j) {
    const std::string name = tracer::name(int(j));
    int old_id = -1;
    files::check(nc_inq_varid(oc, name.c_str(), &old_id), fmt::format("{} of {}", name, from));
    fields.push_back({old_id, tracer_ids_[j]});
  }
  for (std::size_t f = 0; f < keep; ++f) {
    const std::size_t start[3] = {f, std::size_t(g.global_row(0)), 0};
    const std::size_t count[3] = {1, std::size_t(g.nrows), std::size_t(g.nx)};
    // Every rank makes every call and the outcome is agreed after each, so
    // that a failure on one leaves none inside a collective write.
    for (auto [old_id, id] : fields) {
      file_->agreed(ncreal::get_vara(oc, old_id, start, count, buf_.data()), "read " + from);
      file_->agreed(ncreal::put_vara(nc, id, start, count, buf_.data()), "copy " + from);
    }
    const std::size_t t_count = rank_ == def::root ? 1 : 0;
    if (zonal_id_ >= 0) {
      // The root's whole row of the frame; the others take part with none.
      const std::size_t zs[2] = {f, 0}, zc[2] = {t_count, std::size_t(g.ny)};
      file_->agreed(ncreal::get_vara(oc, old_zonal, zs, zc, zonal_buf_.data()), "read " + from);
      file_->agreed(ncreal::put_vara(nc, zonal_id_, zs, zc, zonal_buf_.data()), "copy " + from);
    }
    file_->agreed(ncreal::put_vara(nc, time_id_, &f, &t_count, &times[f]), "copy time");
    file_->agreed(nc_put_vara_int(nc, step_id_, &f, &t_count, &steps[f]), "copy step");
    if (!dts.empty())
      file_->agreed(ncreal::put_vara(nc, dt_id_, &f, &t_count, &dts[f]), "copy dt");
  }
  frames_ = int(keep);
  last_step_ = keep > 0 ? steps[keep - 1] : -1;
  old.commit();
}

Owner owner_of(const settings::Table& t, const std::string& path) {
  Owner o;
  try {
    files::NcFile f = files::NcFile::open_read(path);
    const int nc = f.id();
    std::size_t len = 0;
    if (nc_inq_attlen(nc, NC_GLOBAL, "run_id", &len) == NC_NOERR) {
      o.run_id.assign(len, '\0');
      files::check(nc_get_att_text(nc, NC_GLOBAL, "run_id", o.run_id.data()), "run_id");
    }
    // The result settings, read back by the types of this run's.
    for (const settings::Named& x : t.result(settings::Settings{})) {
      settings::Value v = x.value;
      if (std::holds_alternative<int>(v)) {
        int i = 0;
        if (nc_get_att_int(nc, NC_GLOBAL, x.name.c_str(), &i) == NC_NOERR) v = i;
      } else if (std::holds_alternative<def::real>(v)) {
        def::real y = 0;
        if (ncreal::get_att(nc, NC_GLOBAL, x.name.c_str(), &y) == NC_NOERR) v = y;
      } else {
        // A setting stored only when set is at its default when missing.
        if (nc_inq_attlen(nc, NC_GLOBAL, x.name.c_str(), &len) == NC_NOERR) {
          std::string text(len, '\0');
          if (nc_get_att_text(nc, NC_GLOBAL, x.name.c_str(), text.data()) == NC_NOERR) v = text;
        }
      }
      if (t.left_out_of_identity(x.name, v)) continue;
      o.settings += (o.settings.empty() ? "" : " ") + x.name + "=" + settings::text(v);
    }
    for (const char* name : {"tracer_init", "init"})  // in the order of the table
      if (nc_inq_attlen(nc, NC_GLOBAL, name, &len) == NC_NOERR) {
        std::string init(len, '\0');
        files::check(nc_get_att_text(nc, NC_GLOBAL, name, init.data()), name);
        o.settings += std::string(" ") + name + "=" + init;
      }
    f.commit();
  } catch (const files::Error&) {
    return {};
  }
  return o;
}

Source source(const std::string& path, int tt) {
  Source src;
  src.path = path;
  try {
    files::NcFile f = files::NcFile::open_read(path);
    const std::vector<int> steps = frame_steps(f.id(), path);
    src.frames = leading(steps, tt);
    src.last = src.frames > 0 ? steps[src.frames - 1] : -1;
    src.run_id = get_text(f.id(), "run_id");
    f.commit();
  } catch (const files::Error& e) {
    return {path, {}, e.what(), 0, -1};
  }
  return src;
}

std::string continuable(const std::string& path, const outputs::View& r) {
  try {
    files::NcFile f = files::NcFile::open_read(path);
    const int nc = f.id();
    for (auto [d, points] : {std::pair{"x", r.g.nx}, std::pair{"y", r.g.ny}}) {
      int id = -1;
      std::size_t len = 0;
      files::check(nc_inq_dimid(nc, d, &id), d);
      files::check(nc_inq_dimlen(nc, id, &len), d);
      if (len != std::size_t(points))
        return fmt::format("its grid is not of {} x {} points", r.g.nx, r.g.ny);
    }
    for (auto [name, wanted] : {std::pair{"vorticity", r.s.output_vorticity},
                                std::pair{"u", r.s.output_velocity},
                                std::pair{"v", r.s.output_velocity},
                                std::pair{"u_zonal", r.s.output_zonal}}) {
      int id = -1;
      if (wanted && nc_inq_varid(nc, name, &id) != NC_NOERR)
        return fmt::format("it holds no {} (see --output-fields)", name);
    }
    for (int j = 0; r.s.output_tracer && j < r.s.tracers; ++j) {
      int id = -1;
      if (nc_inq_varid(nc, tracer::name(j).c_str(), &id) != NC_NOERR)
        return fmt::format("it holds no {} (see --output-fields)", tracer::name(j));
    }
    f.commit();
  } catch (const files::Error& e) {
    return e.what();
  }
  return {};
}

void Writer::frame(const outputs::View& r) {
  if (!file_) return;
  const grid::Grid& g = r.g;
  const int nc = file_->id();
  // This process's slab of rows of frame number frames_.
  const std::size_t start[3] = {std::size_t(frames_), std::size_t(g.global_row(0)), 0};
  const std::size_t count[3] = {1, std::size_t(g.nrows), std::size_t(g.nx)};
  // Each write ends in a status agreed by every process before the next
  // collective call; the first failure abandons the series on every
  // process at once.
  const std::string what = fmt::format("frame of step {}", r.st.clock.tt);
  const double bytes = double(g.nx) * double(g.ny) * sizeof(def::real);
  try {
    file_->reserve(bytes * ((vorticity_ ? 1 : 0) + (velocity_ ? 2 : 0) +
                            double(tracer_ids_.size())),
                   what);
    if (vorticity_) {
      r.compute_vorticity();
      // The usual sign: the negation flips the sign bit and nothing else.
      for (int i = 0; i < g.bs; ++i) buf_[i] = -r.omega[i].real();
      file_->agreed(ncreal::put_vara(nc, vorticity_id_, start, count, buf_.data()), what, bytes);
    }
    if (velocity_) {
      for (auto [uh, id] : {std::pair{&r.velocity().u, u_id_}, std::pair{&r.velocity().v, v_id_}}) {
        block::Block& w = *vel_;
        r.transforms.ifft2(*uh, w);    // transposed physical layout
        r.transforms.mpitranspose(w);  // natural physical layout
        for (int i = 0; i < g.bs; ++i) buf_[i] = w[i].real();
        file_->agreed(ncreal::put_vara(nc, id, start, count, buf_.data()), what, bytes);
      }
    }
    for (std::size_t j = 0; j < tracer_ids_.size(); ++j) {
      block::Block& w = *vel_;
      r.transforms.ifft2(r.tracer(int(j)), w);
      r.transforms.mpitranspose(w);
      for (int i = 0; i < g.bs; ++i) buf_[i] = w[i].real();
      file_->agreed(ncreal::put_vara(nc, tracer_ids_[j], start, count, buf_.data()), what, bytes);
    }
    if (zonal_) {
      // ū(y) = Σ_x u(x, y)/nx: the inverse transform's transposed layout
      // holds this process's columns x, each a row of ny values of y.
      block::Block& w = *vel_;
      r.transforms.ifft2(r.velocity().u, w);
      std::fill(zsum_.begin(), zsum_.end(), 0.0);
      for (int i = 0; i < g.xrows; ++i)
        for (int y = 0; y < g.ny; ++y) zsum_[std::size_t(y)] += double(w[i * g.ny + y].real());
      MPI_Allreduce(MPI_IN_PLACE, zsum_.data(), g.ny, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      for (int y = 0; y < g.ny; ++y)
        zonal_buf_[std::size_t(y)] = def::real(zsum_[std::size_t(y)] / double(g.nx));
      const std::size_t zs[2] = {std::size_t(frames_), 0},
                        zc[2] = {rank_ == def::root ? 1u : 0u, std::size_t(g.ny)};
      file_->agreed(ncreal::put_vara(nc, zonal_id_, zs, zc, zonal_buf_.data()), what);
    }
    // The time and the step last, by the root.
    const def::real time = def::real(r.st.clock.time());
    const std::size_t t_start = std::size_t(frames_), t_count = rank_ == def::root ? 1 : 0;
    file_->agreed(ncreal::put_vara(nc, time_id_, &t_start, &t_count, &time), what);
    file_->agreed(nc_put_vara_int(nc, step_id_, &t_start, &t_count, &r.st.clock.tt), what);
    if (dt_id_ >= 0)
      file_->agreed(ncreal::put_vara(nc, dt_id_, &t_start, &t_count, &r.st.clock.dt), what);
    file_->agreed(nc_sync(nc), what, bytes);
  } catch (const files::Error& e) {
    fail(e.what());
    return;
  }
  ++frames_;
  last_step_ = r.st.clock.tt;
}

bool Writer::close(const outputs::View& r) {
  if (file_ && last_step_ != r.st.clock.tt) frame(r);
  if (!file_) return false;
  try {
    file_->commit();
  } catch (const files::Error& e) {
    fail(e.what());
    return false;
  }
  file_.reset();
  return true;
}

void Writer::fail(const std::string& why) {
  if (rank_ == def::root)
    fmt::print(stderr, "vortane: writing the series '{}' failed: {}; the series is abandoned\n",
               name_, why);
  file_.reset();  // collective: the temporary is removed
}

std::unique_ptr<Writer> start(const outputs::View& r, const std::string& history,
                              const std::string& run_id, const std::string& from, bool* ok) {
  *ok = true;
  if (r.s.output.empty()) return nullptr;
  try {
    return std::make_unique<Writer>(r, history, run_id, from);
  } catch (const files::Error& e) {
    if (r.g.rank == def::root)
      fmt::print(stderr, "vortane: cannot write the series '{}': {}\n", r.s.output, e.what());
    *ok = false;
    return nullptr;
  }
}

}  // namespace series

}  // namespace VORTANE_PRECISION
}  // namespace vortane
