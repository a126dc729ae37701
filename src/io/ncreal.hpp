// netCDF's calls for values of def::real: NC_FLOAT and the _float calls in
// the single build, NC_DOUBLE and the _double calls in the double build.
// The readers convert whatever type the file holds (netCDF converts on
// reading), the writers store the build's own type. The overloads on float
// serve the per-process snapshot, which stays float in either build.
#pragma once

#include <netcdf.h>
#include <netcdf_par.h>

#include <cstddef>

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace ncreal {

// The netCDF type of def::real.
inline constexpr nc_type type = def::double_precision ? NC_DOUBLE : NC_FLOAT;

inline int put_att(int nc, int var, const char* name, const float* x) {
  return nc_put_att_float(nc, var, name, NC_FLOAT, 1, x);
}
inline int put_att(int nc, int var, const char* name, const double* x) {
  return nc_put_att_double(nc, var, name, NC_DOUBLE, 1, x);
}
inline int get_att(int nc, int var, const char* name, float* x) {
  return nc_get_att_float(nc, var, name, x);
}
inline int get_att(int nc, int var, const char* name, double* x) {
  return nc_get_att_double(nc, var, name, x);
}
inline int put_var(int nc, int var, const float* x) { return nc_put_var_float(nc, var, x); }
inline int put_var(int nc, int var, const double* x) { return nc_put_var_double(nc, var, x); }
inline int get_var(int nc, int var, float* x) { return nc_get_var_float(nc, var, x); }
inline int get_var(int nc, int var, double* x) { return nc_get_var_double(nc, var, x); }
inline int put_vara(int nc, int var, const std::size_t* start, const std::size_t* count,
                    const float* x) {
  return nc_put_vara_float(nc, var, start, count, x);
}
inline int put_vara(int nc, int var, const std::size_t* start, const std::size_t* count,
                    const double* x) {
  return nc_put_vara_double(nc, var, start, count, x);
}
inline int get_vara(int nc, int var, const std::size_t* start, const std::size_t* count,
                    float* x) {
  return nc_get_vara_float(nc, var, start, count, x);
}
inline int get_vara(int nc, int var, const std::size_t* start, const std::size_t* count,
                    double* x) {
  return nc_get_vara_double(nc, var, start, count, x);
}

}  // namespace ncreal

}  // namespace VORTANE_PRECISION
}  // namespace vortane
