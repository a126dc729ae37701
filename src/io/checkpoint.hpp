// The checkpoint: the state of a run in one netCDF-4 file written by all
// processes together, in global spectral index order whatever the process
// count, with the settings that change results, the versions, and a checksum
// of each field; and the restart from it, on any process count.
//
// Layout (n = 512):
//   dimensions ky = n (global spectral rows), kx = n, ri = 2 (real, imaginary)
//   float uh(ky, kx, ri), vh, then the time scheme's history (axp, ayp, and
//     for "LES" bxp, byp); each with
//     :checksum = 16 hex digits (checksum() below)
//   int settings (no data): one attribute per result setting (n, dt, re, run_type, ...)
//   global :format_version, :vortane_version, :step (the last step taken),
//     :time (float(step)·dt), :checksum_method; the initial fields the flow
//     grew from, each only when not the default (state::State::origin):
//     :init ("seeded:S", "taylor-green:K", a file name), :energy (double,
//     of a seeded field), :tracer_init
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "io/files.hpp"
#include "timestep/state.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace checkpoint {

// The layout of the file; a reader refuses a file of a newer one.
inline constexpr int format_version = 1;

// A stored field: its name in the file and its block in the state.
struct Field {
  std::string name;
  block::Block* block;
};
// The fields a run carries from step to step, in the file's order: each
// prognostic field f as "fh" (uh, vh), then the history its time scheme
// declared in st, under the history's names (ab2-split: axp, ayp, and for
// "LES" bxp, byp).
std::vector<Field> fields(state::State& st);

// Checksum of a field over the whole grid, independent of the process count:
//   h = Σ_j fmix64(w_j + (j + 1)·0x9E3779B97F4A7C15)  mod 2^64,
// j = ky_row·n + kx_position the global spectral index, w_j the 64 bits of the
// complex value (real part in the low 32 bits, imaginary part in the high),
// fmix64 the bijective 64-bit finaliser x ^= x >> 33; x *= 0xFF51AFD7ED558CCD;
// x ^= x >> 33; x *= 0xC4CEB9FE1A85EC53; x ^= x >> 33. Each process sums its
// rows, one MPI_Allreduce adds the sums: any change of one value changes h.
// a is a block of g in the spectral layout. Collective.
std::uint64_t checksum(const block::Block& a, const grid::Grid& g);

// Writes the state st of a run with settings s (stored as the table t says)
// on grid g to path, atomically
// through the file layer: an exclusive temporary beside path, flushed, renamed
// over path, the directory flushed. Collective; on failure every process
// throws the same files::Error and path is as it was.
// keep > 1: path is the newest of keep kept checkpoints, the older ones
// shifted by one before it is replaced (files::NcFile::commit). run_id, when
// not empty, is stored as the global attribute run_id: the id of the run
// whose files (the series, the diagnostics) a restart continues.
void write(const std::string& path, const settings::Settings& s, settings::Table t,
           const grid::Grid& g,
           const state::State& st, int keep = 1, const std::string& run_id = {});
// The same as a new file that replaces none: published under the first of
// names (one directory) where nothing is (files::NcFile::commit_free), and
// that name returned. Collective; files::Error(EEXIST) on every process when
// every name is taken.
std::string write_new(const std::vector<std::string>& names, const settings::Settings& s,
                      settings::Table t, const grid::Grid& g, const state::State& st, const std::string& run_id = {});

// Whether path holds a checkpoint of this program whose result settings are
// s's (a file of the same run, or of its restart): read by this process
// alone, its attributes only. False for anything else there, or nothing.
bool same_settings(const std::string& path, const settings::Settings& s, settings::Table t);

// What reading a checkpoint found.
enum class Fault {
  none,     // st holds the stored state
  setting,  // a result setting of the file differs from the run's
  unusable  // missing, unreadable, not a checkpoint, damaged, failed checksum, newer format
};
struct Reading {
  Fault fault = Fault::none;
  std::string message;  // one line, without "vortane: "
  // With --change, the settings this run takes where the file's differ, by
  // option: "--re 2933.544 -> 1000.0, --drag 0.0 -> 0.01"; empty for none.
  std::string changes;
  std::string run_id;  // the file's run id, empty when it holds none
};

// Reads path into st (the stored fields, tt, the initial fields it records;
// every other block untouched; the history read is the one the time scheme
// declared in st) after checking the format version and the settings
// against s (the initial fields s.initial_given names too,
// settings::origin_fault) and the grid against g, and verifies each field's
// checksum. The same reading on every
// process. Collective.
Reading read(const std::string& path, const settings::Settings& s, settings::Table t,
             const grid::Grid& g,
             state::State& st);
// The same from the file each process has open as `in` (files::Input,
// checked to be a regular file): read through in.name(), so that the file
// read is the one opened.
Reading read(const files::Input& in, const settings::Settings& s, settings::Table t,
             const grid::Grid& g,
             state::State& st);

// The file's settings against the run's s: Fault::setting with the line
// naming every setting that differs, by its option, and both values;
// Fault::unusable for a setting this program does not know; else none. With
// s.change a difference is taken (Reading::changes), except in a setting that
// fixes the state's shape (Setting::shape: --n, --run-type). A setting the
// file lacks is taken at its default (Settings{}), the value of the older
// program that wrote the file.
Reading compare(const std::vector<settings::Named>& stored, const settings::Settings& s,
                settings::Table t);

// The run id that the checkpoint at path stores, read by this process alone;
// empty when it holds none or cannot be read (read() says why). Not collective.
std::string run_id(const std::string& path);

}  // namespace checkpoint

}  // namespace VORTANE_PRECISION
}  // namespace vortane
