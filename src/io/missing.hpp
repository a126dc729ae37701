// The points a variable of a netCDF file marks as missing, by the
// conventions of the format: its _FillValue (or, when it declares none and
// its fill is on, the library's default fill of its type, the value of a
// point never written), each value of missing_value, and anything outside
// valid_range, or below valid_min or above valid_max. A field read as data
// would otherwise start a run from 1e20 where a point is masked.
#pragma once

#include <string>
#include <vector>

#include "core/def.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace missing {

class Marks {
 public:
  // The marks of variable varid of the open file ncid; throws files::Error
  // on a failed call. Not collective.
  static Marks of(int ncid, int varid);

  // Why the value x, as read in the run's precision, is missing ("its
  // _FillValue 1e+20", "below its valid_min 0"), or empty when it is data.
  // A NaN is missing only where the fill or a missing_value is NaN.
  std::string why(def::real x) const;

  // The variable's packing attributes ("scale_factor", "add_offset",
  // joined by " and "), empty when it is not packed: a packed variable
  // holds coded integers, not the field.
  const std::string& packed() const { return packed_; }

 private:
  struct Value {
    def::real x;
    double stated;    // as the file states it, for the message
    const char* att;  // "_FillValue", "missing_value", "the default fill"
  };
  std::vector<Value> equal_;  // values that mark a point
  bool has_min_ = false, has_max_ = false;
  def::real min_ = 0, max_ = 0;
  double stated_min_ = 0, stated_max_ = 0;
  const char *min_att_ = "", *max_att_ = "";
  std::string packed_;
};

}  // namespace missing

}  // namespace VORTANE_PRECISION
}  // namespace vortane
