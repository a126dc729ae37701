/*
 * Gathers what a netCDF variable's attributes say about points without data, then tests values
 * against it. Marks::of does all the file access, once per variable, and keeps each mark both as
 * stated and rounded to the run's precision. Marks::why works from that copy alone, so it needs no
 * open file and can be called for each point.
 */
#include "io/missing.hpp"

#include <fmt/core.h>
#include <netcdf.h>

#include <cmath>
#include <string_view>

#include "io/files.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace missing {
namespace {

// The values of attribute `name` of varid as doubles (the library converts
// any numeric type), none when the attribute is absent.
std::vector<double> numbers(int ncid, int varid, const char* name) {
  // A failed inquiry counts as an absent attribute, so callers need only test for an empty result.
  nc_type type = NC_NAT;
  std::size_t len = 0;
  if (nc_inq_att(ncid, varid, name, &type, &len) != NC_NOERR || len == 0) return {};
  if (type == NC_CHAR || type == NC_STRING)
    throw files::Error(NC_EBADTYPE, fmt::format("attribute {} is not a number", name));
  std::vector<double> v(len);
  files::check(nc_get_att_double(ncid, varid, name, v.data()), name);
  return v;
}

// The library's fill of a point never written, for a variable of type t.
bool default_fill(nc_type t, double* x) {
  // A type not listed returns false and leaves x alone, so its variable gets no default mark.
  switch (t) {
    case NC_FLOAT: *x = NC_FILL_FLOAT; return true;
    case NC_DOUBLE: *x = NC_FILL_DOUBLE; return true;
    case NC_INT: *x = NC_FILL_INT; return true;
    case NC_SHORT: *x = NC_FILL_SHORT; return true;
    case NC_BYTE: *x = NC_FILL_BYTE; return true;
    default: return false;
  }
}

// NaN compares unequal even to itself, so a NaN mark needs the second test.
bool same(def::real a, def::real b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

Marks Marks::of(int ncid, int varid) {
  Marks m;
  const std::vector<double> fill = numbers(ncid, varid, "_FillValue");
  if (!fill.empty()) {
    // Rounded like the data: in the single build 1e20 read as float equals float(1e20), not the
    // double 1e20.
    m.equal_.push_back({def::real(fill[0]), fill[0], "_FillValue"});
  } else {
    int no_fill = 1;
    nc_type type = NC_NAT;
    files::check(nc_inq_vartype(ncid, varid, &type), "type");
    double x = 0;
    if (nc_inq_var_fill(ncid, varid, &no_fill, nullptr) == NC_NOERR && no_fill == 0 &&
        default_fill(type, &x))
      m.equal_.push_back({def::real(x), x, "default fill"});
  }
  for (const double x : numbers(ncid, varid, "missing_value"))
    m.equal_.push_back({def::real(x), x, "missing_value"});
  // A valid_range of two values wins over valid_min and valid_max; a shorter one is passed over
  // for them.
  if (const std::vector<double> r = numbers(ncid, varid, "valid_range"); r.size() >= 2) {
    m.has_min_ = m.has_max_ = true;
    m.stated_min_ = r[0];
    m.stated_max_ = r[1];
    m.min_att_ = m.max_att_ = "valid_range";
  } else {
    if (const std::vector<double> lo = numbers(ncid, varid, "valid_min"); !lo.empty()) {
      m.has_min_ = true;
      m.stated_min_ = lo[0];
      m.min_att_ = "valid_min";
    }
    if (const std::vector<double> hi = numbers(ncid, varid, "valid_max"); !hi.empty()) {
      m.has_max_ = true;
      m.stated_max_ = hi[0];
      m.max_att_ = "valid_max";
    }
  }
  // Without a bound this is just 0, which the has_ flags keep out of use.
  m.min_ = def::real(m.stated_min_);
  m.max_ = def::real(m.stated_max_);
  for (const char* att : {"scale_factor", "add_offset"}) {
    int id = 0;
    if (nc_inq_attid(ncid, varid, att, &id) == NC_NOERR)
      m.packed_ += (m.packed_.empty() ? "" : " and ") + std::string(att);
  }
  return m;
}

// Equal marks come first, so a fill of 1e20 outside the range is still reported as the fill. The
// bounds themselves are valid, and a NaN passes the range test because its comparisons are false.
std::string Marks::why(def::real x) const {
  for (const Value& v : equal_)
    if (same(x, v.x))
      return std::string_view(v.att) == "default fill"
                 ? fmt::format("the default fill {:g} of a point never written", v.stated)
                 : fmt::format("its {} {:g}", v.att, v.stated);
  const bool range = std::string_view(min_att_) == "valid_range";
  if ((has_min_ && x < min_) || (has_max_ && x > max_)) {
    if (range) return fmt::format("outside its valid_range [{:g}, {:g}]", stated_min_, stated_max_);
    if (has_min_ && x < min_) return fmt::format("below its {} {:g}", min_att_, stated_min_);
    return fmt::format("above its {} {:g}", max_att_, stated_max_);
  }
  return {};
}

}  // namespace missing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
