// Per-process netCDF snapshot of a real field.
#pragma once

#include <string>

#include "def.hpp"

namespace output {

// projectNNN.nc for rank NNN (three digits at least, widened beyond 999).
std::string file_name(int rank);

// Writes input (natural physical layout) as float data(t, x, y) to this
// process's file in the current directory and prints the success line. The
// file is written under a temporary name and renamed into place after it is
// closed, so a failed write leaves any older snapshot intact.
void create_netcdf_file(const def::RealBlock& input);

// Returns when status is 0; otherwise prints the library's text for it and
// ends the process with exit status 2.
void check(int status);

}  // namespace output
