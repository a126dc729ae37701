#include "io/checkpoint.hpp"

#include <fmt/core.h>
#include <mpi.h>
#include <netcdf.h>
#include <netcdf_par.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/collective.hpp"
#include "io/files.hpp"
#include "io/ncreal.hpp"
#include "io/paths.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace checkpoint {
namespace {

using files::check;

constexpr const char* checksum_method =
    def::double_precision
        ? "sum over j of fmix64(w_j + (j+1)*0x9E3779B97F4A7C15) mod 2^64, j = ky*n + kx, "
          "w_j = real bits + fmix64(imaginary bits) mod 2^64"
        : "sum over j of fmix64(w_j + (j+1)*0x9E3779B97F4A7C15) mod 2^64, j = ky*n + kx, "
          "w_j = real bits | imaginary bits << 32";

std::uint64_t fmix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

std::string hex(std::uint64_t h) { return fmt::format("{:016x}", h); }

// This process's slab of a (ky, kx, ri) variable.
struct Slab {
  std::array<std::size_t, 3> start, count;
};
Slab slab(const grid::Grid& g) {
  return {{std::size_t(g.global_row(0)), 0, 0}, {std::size_t(g.nrows), std::size_t(g.nx), 2}};
}

void put_text(int ncid, int varid, const char* name, const std::string& text) {
  check(nc_put_att_text(ncid, varid, name, text.size(), text.c_str()), name);
}

// The text attribute `name` of varid, or NC_ENOTATT / NC_ECHAR through Error.
std::string get_text(int ncid, int varid, const char* name) {
  nc_type type = 0;
  std::size_t len = 0;
  check(nc_inq_att(ncid, varid, name, &type, &len), name);
  if (type != NC_CHAR) throw files::Error(NC_ECHAR, name);
  std::string t(len, '\0');
  check(nc_get_att_text(ncid, varid, name, t.data()), name);
  return t;
}

int get_int(int ncid, int varid, const char* name) {
  nc_type type = 0;
  std::size_t len = 0;
  check(nc_inq_att(ncid, varid, name, &type, &len), name);
  if (type != NC_INT || len != 1) throw files::Error(NC_EBADTYPE, name);
  int v = 0;
  check(nc_get_att_int(ncid, varid, name, &v), name);
  return v;
}

// A real attribute of the run's precision.
def::real get_real(int ncid, int varid, const char* name) {
  nc_type type = 0;
  std::size_t len = 0;
  check(nc_inq_att(ncid, varid, name, &type, &len), name);
  if (type != ncreal::type || len != 1) throw files::Error(NC_EBADTYPE, name);
  def::real v = 0;
  check(ncreal::get_att(ncid, varid, name, &v), name);
  return v;
}

// A global model time: a double, or the float of an older single build.
double get_time(int ncid, const char* name) {
  nc_type type = 0;
  std::size_t len = 0;
  check(nc_inq_att(ncid, NC_GLOBAL, name, &type, &len), name);
  if ((type != NC_DOUBLE && type != NC_FLOAT) || len != 1) throw files::Error(NC_EBADTYPE, name);
  double v = 0;
  check(nc_get_att_double(ncid, NC_GLOBAL, name, &v), name);
  return v;
}

void put_setting(int ncid, int varid, const settings::Named& x) {
  const char* name = x.name.c_str();
  if (const int* i = std::get_if<int>(&x.value))
    check(nc_put_att_int(ncid, varid, name, NC_INT, 1, i), name);
  else if (const def::real* f = std::get_if<def::real>(&x.value))
    check(ncreal::put_att(ncid, varid, name, f), name);
  else
    put_text(ncid, varid, name, std::get<std::string>(x.value));
}

// Every attribute of the settings variable, as a setting.
std::vector<settings::Named> get_settings(int ncid, int varid) {
  int natts = 0;
  check(nc_inq_varnatts(ncid, varid, &natts), "settings");
  std::vector<settings::Named> out;
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    check(nc_inq_attname(ncid, varid, a, name), "settings");
    nc_type type = 0;
    std::size_t len = 0;
    check(nc_inq_att(ncid, varid, name, &type, &len), name);
    if (type == NC_CHAR) {
      out.push_back({name, get_text(ncid, varid, name)});
    } else if (type == NC_INT && len == 1) {
      out.push_back({name, get_int(ncid, varid, name)});
    } else if ((type == NC_FLOAT || type == NC_DOUBLE) && len == 1) {
      // Either precision's, so that a file of the other precision is
      // refused for its precision, not its types.
      def::real f = 0;
      check(ncreal::get_att(ncid, varid, name, &f), name);
      out.push_back({name, f});
    } else {
      throw files::Error(NC_EBADTYPE, fmt::format("setting {}", name));
    }
  }
  return out;
}

using collective::agree;

// The initial fields a checkpoint records; the default for each it does not
// (the default field, or a file of a build that recorded none).
settings::Origin read_origin(int ncid) {
  settings::Origin o;
  int id = 0;
  if (nc_inq_attid(ncid, NC_GLOBAL, "init", &id) == NC_NOERR)
    o.init = get_text(ncid, NC_GLOBAL, "init");
  if (nc_inq_attid(ncid, NC_GLOBAL, "tracer_init", &id) == NC_NOERR)
    o.tracer_init = get_text(ncid, NC_GLOBAL, "tracer_init");
  if (nc_inq_attid(ncid, NC_GLOBAL, "energy", &id) == NC_NOERR) {
    nc_type type = 0;
    std::size_t len = 0;
    check(nc_inq_att(ncid, NC_GLOBAL, "energy", &type, &len), "energy");
    if (type != NC_DOUBLE || len != 1) throw files::Error(NC_EBADTYPE, "energy");
    check(nc_get_att_double(ncid, NC_GLOBAL, "energy", &o.energy), "energy");
  }
  return o;
}

Reading found(Fault f, std::string message) {
  Reading v;
  v.fault = f;
  v.message = std::move(message);
  return v;
}
Reading unusable(std::string message) { return found(Fault::unusable, std::move(message)); }

// The library's word for a file it cannot open, said for a checkpoint.
std::string open_failure(const files::Error& e, const std::string& path) {
  const int st = e.status();
  if (st > 0) return std::string(nc_strerror(st));  // the system's text: ENOENT, EACCES, ...
  if (st == NC_ENOTNC || st == NC_EHDFERR || st == NC_EPARINIT) {
    // The format named by the file's first bytes.
    const std::string format = paths::format_of(path);
    if (format == "not netCDF") return "not a complete netCDF-4 file: not netCDF at all";
    if (format.starts_with("netCDF-3"))
      return fmt::format("not a complete netCDF-4 file: a {} file (a checkpoint is netCDF-4)",
                         format);
    return "not a complete netCDF-4 file: truncated or damaged";
  }
  return std::string(nc_strerror(st));
}

}  // namespace

std::vector<Field> fields(state::State& st) {
  std::vector<Field> f;
  for (state::Named& p : st.fields()) f.push_back({p.name + "h", &p.block});
  for (const state::Named& h : st.history())
    f.push_back({h.name, &st.history(h.name)});
  return f;
}

std::uint64_t checksum(const block::Block& a, const grid::Grid& g) {
  constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
  const std::uint64_t j0 = std::uint64_t(g.global_row(0)) * std::uint64_t(g.nx);
  std::uint64_t h = 0;
  for (int i = 0; i < a.size(); ++i) {
#ifdef VORTANE_DOUBLE
    const std::uint64_t w =
        std::bit_cast<std::uint64_t>(a[i].real()) + fmix64(std::bit_cast<std::uint64_t>(a[i].imag()));
#else
    const std::uint64_t w = std::bit_cast<std::uint64_t>(a[i]);  // real part first: low bits
#endif
    h += fmix64(w + (j0 + std::uint64_t(i) + 1) * golden);
  }
  std::uint64_t all = 0;
  MPI_Allreduce(&h, &all, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
  return all;
}

namespace {

// The checkpoint of st at path, complete in its temporary, to be committed.
// Collective; on failure every process throws the same files::Error.
files::NcFile written(const std::string& path, const settings::Settings& s, settings::Table t,
                      const grid::Grid& g,
                      const state::State& st, const std::string& run_id) {
  // Only read: fields() hands out the blocks of a state it may change.
  const std::vector<Field> fs = fields(const_cast<state::State&>(st));
  // Checksums first: every process then puts the same attributes.
  std::vector<std::uint64_t> sums;
  for (const Field& f : fs) sums.push_back(checksum(*f.block, g));

  files::NcFile file = files::NcFile::create_parallel(path, MPI_COMM_WORLD);
  const int ncid = file.id();
  // Every step ends in a status agreed by every process (NcFile::agreed), so
  // that a failure on one, a full disk on its part of the file, sends every
  // process to the abort together; the definitions are the same everywhere.
  std::vector<int> ids;
  int defined = NC_NOERR;
  std::string what = "define " + path;
  try {
    int ky = 0, kx = 0, ri = 0;
    check(nc_def_dim(ncid, "ky", std::size_t(g.ny), &ky), "ky");
    check(nc_def_dim(ncid, "kx", std::size_t(g.nx), &kx), "kx");
    check(nc_def_dim(ncid, "ri", 2, &ri), "ri");
    const int dims[3] = {ky, kx, ri};
    for (std::size_t k = 0; k < fs.size(); ++k) {
      int id = 0;
      check(nc_def_var(ncid, fs[k].name.c_str(), ncreal::type, 3, dims, &id), fs[k].name);
      // One contiguous array, written once: no fill values first.
      check(nc_def_var_chunking(ncid, id, NC_CONTIGUOUS, nullptr), fs[k].name);
      check(nc_def_var_fill(ncid, id, NC_NOFILL, nullptr), fs[k].name);
      put_text(ncid, id, "checksum", hex(sums[k]));
      ids.push_back(id);
    }
    int sid = 0;
    check(nc_def_var(ncid, "settings", NC_INT, 0, nullptr, &sid), "settings");
    for (const settings::Named& x : t.written(s)) put_setting(ncid, sid, x);
    check(nc_put_att_int(ncid, NC_GLOBAL, "format_version", NC_INT, 1, &format_version),
          "format_version");
    put_text(ncid, NC_GLOBAL, "vortane_version", VORTANE_VERSION);
    check(nc_put_att_int(ncid, NC_GLOBAL, "step", NC_INT, 1, &st.clock.tt), "step");
    const def::real time = def::real(st.clock.time());
    check(ncreal::put_att(ncid, NC_GLOBAL, "time", &time), "time");
    put_text(ncid, NC_GLOBAL, "checksum_method", checksum_method);
    // The run's id, which its series and diagnostics carry too: a restart
    // continues only the files of the run it continues.
    if (!run_id.empty()) put_text(ncid, NC_GLOBAL, "run_id", run_id);
    // The initial fields the flow grew from, each only when it is not the
    // default: a restart given them again compares them (read_origin).
    const settings::Origin& o = st.origin;
    if (o.init != settings::Origin{}.init) put_text(ncid, NC_GLOBAL, "init", o.init);
    if (o.energy > 0)
      check(nc_put_att_double(ncid, NC_GLOBAL, "energy", NC_DOUBLE, 1, &o.energy), "energy");
    if (o.tracer_init != settings::Origin{}.tracer_init)
      put_text(ncid, NC_GLOBAL, "tracer_init", o.tracer_init);
    if (s.cfl > 0) {
      // The clock of a step chosen from the flow: the model time is its sum.
      const timeline::Clock& c = st.clock;
      check(ncreal::put_att(ncid, NC_GLOBAL, "clock_dt", &c.dt), "clock_dt");
      check(nc_put_att_int(ncid, NC_GLOBAL, "clock_step0", NC_INT, 1, &c.tt0), "clock_step0");
      // The clock's time in double in either precision (an older single
      // build wrote it as a float, which reads exactly).
      check(nc_put_att_double(ncid, NC_GLOBAL, "clock_time0", NC_DOUBLE, 1, &c.t0),
            "clock_time0");
      check(ncreal::put_att(ncid, NC_GLOBAL, "clock_dt_before", &c.dt_before), "clock_dt_before");
    }
  } catch (const files::Error& e) {
    defined = e.status();
    what = e.what();
  }
  // Thrown, the file is aborted and its temporary removed, on every process.
  file.agreed(defined, what);
  const Slab sl = slab(g);
  const double field_bytes = double(g.nx) * double(g.ny) * 2 * sizeof(def::real);
  file.reserve(field_bytes * double(fs.size()), "write " + path);
  file.agreed(nc_enddef(ncid), "write " + path + ": enddef", field_bytes * double(fs.size()));
  // Each process writes its own contiguous rows of each field independently:
  // a process whose write fails (its part of a full disk) returns at once
  // instead of leaving the others inside a collective write, and the
  // agreement after the field sends all to the abort. The storage of a
  // contiguous variable is allocated at enddef, so no write changes the
  // file's metadata.
  for (std::size_t k = 0; k < fs.size(); ++k) {
    const std::string field = "write " + path + ": " + fs[k].name;
    file.agreed(nc_var_par_access(ncid, ids[k], NC_INDEPENDENT), field);
    const def::real* data = reinterpret_cast<const def::real*>((*fs[k].block).data());
    file.agreed(ncreal::put_vara(ncid, ids[k], sl.start.data(), sl.count.data(), data), field,
                field_bytes * double(fs.size() - k));
  }
  return file;
}

}  // namespace

void write(const std::string& path, const settings::Settings& s, settings::Table t,
           const grid::Grid& g,
           const state::State& st, int keep, const std::string& run_id) {
  written(path, s, t, g, st, run_id).commit(keep);
}

std::string write_new(const std::vector<std::string>& names, const settings::Settings& s,
                      settings::Table t, const grid::Grid& g, const state::State& st, const std::string& run_id) {
  return written(names.at(0), s, t, g, st, run_id).commit_free(names);
}

bool same_settings(const std::string& path, const settings::Settings& s, settings::Table t) {
  try {
    files::NcFile file = files::NcFile::open_read(path);
    int sid = 0;
    check(nc_inq_varid(file.id(), "settings", &sid), "settings");
    const bool same = compare(get_settings(file.id(), sid), s, t).fault == Fault::none;
    file.commit();
    return same;
  } catch (const files::Error&) {
    return false;
  }
}

Reading compare(const std::vector<settings::Named>& stored, const settings::Settings& s,
                settings::Table t) {
  const std::vector<settings::Named> ours = t.result(s);
  const std::vector<settings::Named> defaults = t.result(settings::Settings{});
  for (const settings::Named& x : stored) {
    bool known = false;
    for (const settings::Named& y : ours) known = known || y.name == x.name;
    if (!known)
      return unusable(fmt::format("setting {} of the file is unknown to this program (version {})",
                                  x.name, VORTANE_VERSION));
  }
  // Every difference at once, under the option that sets it.
  std::string differ, changes;
  bool shape = false;
  std::vector<const settings::Setting*> differing;  // the rows named only when they differ
  for (std::size_t k = 0; k < ours.size(); ++k) {
    const settings::Named* found = nullptr;
    for (const settings::Named& x : stored)
      if (x.name == ours[k].name) found = &x;
    const settings::Value& theirs = found != nullptr ? found->value : defaults[k].value;
    if (settings::same(theirs, ours[k].value)) continue;
    const settings::Setting* row = t.stored_as(ours[k].name);
    const std::string option =
        row != nullptr && row->option != nullptr ? row->option : ours[k].name;
    shape = shape || (row != nullptr && row->shape);
    if (row != nullptr && row->quiet_at_default) differing.push_back(row);
    auto shown = [row](const settings::Value& v) {
      if (row != nullptr && row->zero_text != nullptr &&
          settings::same(v, settings::Value(def::real(0))))
        return std::string(row->zero_text);
      return settings::text(v);
    };
    const std::string a = shown(theirs), b = shown(ours[k].value);
    differ += fmt::format("{}setting {} is {} in the file, {} in this run",
                          differ.empty() ? "" : "; ", option, a, b);
    changes += fmt::format("{}{} {} -> {}", changes.empty() ? "" : ", ", option, a, b);
  }
  if (differ.empty()) return {};
  // The settings that fix the state's shape, by option: "--n, --run-type and --scheme".
  std::string kept;
  std::vector<const char*> shapes;
  for (const settings::Setting& r : t)
    if (r.shape && r.option != nullptr &&
        (!r.quiet_at_default ||
         std::find(differing.begin(), differing.end(), &r) != differing.end()))
      shapes.push_back(r.option);
  for (std::size_t k = 0; k < shapes.size(); ++k)
    kept += (k == 0 ? "" : k + 1 == shapes.size() ? " and " : ", ") + std::string(shapes[k]);
  if (s.change && !shape) {
    Reading v;
    v.changes = changes;
    return v;
  }
  return found(Fault::setting,
                 differ + (shape ? " (a restart keeps " + kept + ")"
                                 : std::string(" (--change continues with this run's)")));
}

std::string run_id(const std::string& path) {
  try {
    files::NcFile f = files::NcFile::open_read(path);
    std::string id = get_text(f.id(), NC_GLOBAL, "run_id");
    f.commit();
    return id;
  } catch (const files::Error&) {
    return {};
  }
}

Reading read(const std::string& path, const settings::Settings& s, settings::Table t,
             const grid::Grid& g,
             state::State& st) {
  const files::Input in = files::Input::open(path);
  return read(in, s, t, g, st);
}

Reading read(const files::Input& in, const settings::Settings& s, settings::Table t,
             const grid::Grid& g,
             state::State& st) {
  // MPI-IO reports a missing or unreadable file in its own words; the
  // system's are clearer.
  const int opened = in.error() != 0 ? in.error() : in.regular() ? 0 : EINVAL;
  if (const int err = agree(opened); err != 0)
    return unusable(err == EINVAL ? "not a regular file" : std::string(std::strerror(err)));
  std::optional<files::NcFile> file;
  try {
    file.emplace(files::NcFile::open_parallel_read(in.name(), MPI_COMM_WORLD));
  } catch (const files::Error& e) {
    return unusable(open_failure(e, in.name()));
  }
  const int ncid = file->id();
  // Everything below the data reads is metadata, the same on every process,
  // so every process comes to the same verdict without a collective call.
  int version = 0, step = 0, sid = 0;
  try {
    version = get_int(ncid, NC_GLOBAL, "format_version");
    check(nc_inq_varid(ncid, "settings", &sid), "settings");
    step = get_int(ncid, NC_GLOBAL, "step");
  } catch (const files::Error&) {
    if (version > format_version)
      return unusable(fmt::format("written in checkpoint format {}, newer than this program's {}",
                                  version, format_version));
    return unusable("not a checkpoint of this program (no format version, settings or step)");
  }
  if (version > format_version)
    return unusable(fmt::format("written in checkpoint format {}, newer than this program's {}",
                                version, format_version));
  if (version < 1) return unusable(fmt::format("unknown checkpoint format {}", version));
  std::vector<settings::Named> stored;
  try {
    stored = get_settings(ncid, sid);
  } catch (const files::Error& e) {
    return unusable(fmt::format("damaged settings: {}", e.what()));
  }
  // The state is read in the precision it was written in, or not at all.
  std::string precision = "single";
  for (const settings::Named& x : stored)
    if (x.name == "precision" && std::holds_alternative<std::string>(x.value))
      precision = std::get<std::string>(x.value);
  if (precision != def::precision)
    return found(Fault::setting,
                   fmt::format("written in {} precision, this run is in {} (a checkpoint "
                               "restarts only with its own --precision)",
                               precision, def::precision));
  Reading v = compare(stored, s, t);
  if (v.fault != Fault::none) return v;
  settings::Origin origin;
  try {
    origin = read_origin(ncid);
  } catch (const files::Error& e) {
    return unusable(fmt::format("damaged: {}", e.what()));
  }
  // The options of the initial fields, given again, are the file's: decided
  // by the root, since only the options' canonical text is agreed.
  std::string differ = settings::origin_fault(origin, s);
  collective::broadcast(differ);
  if (!differ.empty()) return found(Fault::setting, differ);
  if (step < 1) return unusable(fmt::format("damaged: step {}", step));
  // The clock of a run whose step was chosen from the flow; a file without
  // it (a fixed step, or an older program) ran at --dt from step 0.
  timeline::Clock clock;
  clock.dt = s.dt;
  bool stored_clock = false;
  try {
    int has = 0;
    if (nc_inq_attid(ncid, NC_GLOBAL, "clock_dt", &has) == NC_NOERR) {
      stored_clock = true;
      clock.dt = get_real(ncid, NC_GLOBAL, "clock_dt");
      clock.tt0 = get_int(ncid, NC_GLOBAL, "clock_step0");
      clock.t0 = get_time(ncid, "clock_time0");
      clock.dt_before = get_real(ncid, NC_GLOBAL, "clock_dt_before");
      if (!(clock.dt > 0) || clock.tt0 < 0 || clock.tt0 > step)
        return unusable(fmt::format("damaged: clock of step {}", step));
    }
  } catch (const files::Error& e) {
    return unusable(fmt::format("damaged: {}", e.what()));
  }
  if (step > s.last_step())
    return found(Fault::setting, fmt::format("the file holds step {}, beyond the run's --steps {}",
                                               step, s.steps));

  // The fields, each checked against the grid, then read collectively.
  const std::vector<Field> fs = fields(st);
  std::vector<int> ids;
  std::vector<std::string> sums;
  try {
    for (const Field& f : fs) {
      int id = 0, ndims = 0;
      check(nc_inq_varid(ncid, f.name.c_str(), &id), f.name);
      nc_type type = 0;
      int dimids[NC_MAX_VAR_DIMS] = {};
      check(nc_inq_var(ncid, id, nullptr, &type, &ndims, dimids, nullptr), f.name);
      if (type != ncreal::type || ndims != 3) throw files::Error(NC_EBADTYPE, f.name);
      const std::size_t want[3] = {std::size_t(g.ny), std::size_t(g.nx), 2};
      for (int d = 0; d < 3; ++d) {
        std::size_t len = 0;
        check(nc_inq_dimlen(ncid, dimids[d], &len), f.name);
        if (len != want[d]) throw files::Error(NC_EEDGE, f.name);
      }
      sums.push_back(get_text(ncid, id, "checksum"));
      ids.push_back(id);
    }
  } catch (const files::Error& e) {
    return unusable(fmt::format("damaged: {}", e.what()));
  }

  const Slab sl = slab(g);
  int failed = NC_NOERR;
  std::string what;
  for (std::size_t k = 0; k < fs.size(); ++k) {
    try {
      check(nc_var_par_access(ncid, ids[k], NC_COLLECTIVE), fs[k].name);
      def::real* data = reinterpret_cast<def::real*>((*fs[k].block).data());
      check(ncreal::get_vara(ncid, ids[k], sl.start.data(), sl.count.data(), data), fs[k].name);
    } catch (const files::Error& e) {
      if (failed == NC_NOERR) {
        failed = e.status();
        what = e.what();
      }
    }
  }
  if (agree(failed) != NC_NOERR) return unusable(fmt::format("damaged: {}", what.empty() ? "read" : what));
  for (std::size_t k = 0; k < fs.size(); ++k) {
    const std::string h = hex(checksum(*fs[k].block, g));
    if (h != sums[k])
      return unusable(fmt::format("field {} fails its checksum (stored {}, computed {})",
                                  fs[k].name, sums[k], h));
  }
  clock.tt = step;
  // A run continued with another fixed step (--change) keeps the model time
  // it reached and counts on from there with its own dt; with the same dt
  // the clock stays float(step)·dt, bit for bit.
  if (!stored_clock)
    for (const settings::Named& x : stored)
      if (x.name == "dt" && !settings::same(x.value, settings::Value(s.dt))) {
        def::real time = 0;
        const def::real* dt = std::get_if<def::real>(&x.value);
        if (ncreal::get_att(ncid, NC_GLOBAL, "time", &time) != NC_NOERR)
          time = dt != nullptr ? def::real(step) * *dt : 0.f;
        clock.tt0 = step;
        clock.t0 = time;
      }
  st.clock = clock;
  st.origin = origin;
  try {
    v.run_id = get_text(ncid, NC_GLOBAL, "run_id");
  } catch (const files::Error&) {
    // A checkpoint of an older build holds no run id.
  }
  try {
    file->commit();
  } catch (const files::Error&) {
    // Closing a file that was only read loses nothing.
  }
  return v;
}

}  // namespace checkpoint

}  // namespace VORTANE_PRECISION
}  // namespace vortane
