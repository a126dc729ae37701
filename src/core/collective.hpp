// Small agreements among the processes of a communicator, shared by the units
// whose outcome must be the same on every process.
#pragma once

#include <mpi.h>

#include <complex>
#include <string>
#include <type_traits>

namespace vortane {

namespace collective {

// The MPI datatype of a field value: float, double or a complex of either
// (std::complex is layout-compatible with the C complex types).
template <class T>
MPI_Datatype type() {
  if constexpr (std::is_same_v<T, float>) return MPI_FLOAT;
  else if constexpr (std::is_same_v<T, double>) return MPI_DOUBLE;
  else if constexpr (std::is_same_v<T, std::complex<float>>) return MPI_C_COMPLEX;
  else {
    static_assert(std::is_same_v<T, std::complex<double>>, "a field value's type");
    return MPI_C_DOUBLE_COMPLEX;
  }
}

// A status every rank of comm agrees on: 0 when every rank's is 0, otherwise
// the most negative (a netCDF error) or else the largest (an errno).
// Collective.
inline int agree(int status, MPI_Comm comm = MPI_COMM_WORLD) {
  int in[2] = {status, -status}, out[2] = {0, 0};
  MPI_Allreduce(in, out, 2, MPI_INT, MPI_MIN, comm);
  return out[0] != 0 ? out[0] : -out[1];
}

// The text of rank 0 of comm in s on every rank. Collective.
inline void broadcast(std::string& s, MPI_Comm comm = MPI_COMM_WORLD) {
  int len = static_cast<int>(s.size());
  MPI_Bcast(&len, 1, MPI_INT, 0, comm);
  s.resize(static_cast<std::size_t>(len));
  MPI_Bcast(s.data(), len, MPI_CHAR, 0, comm);
}

// The sum and the largest of x over every rank of comm. Collective.
inline double sum(double x, MPI_Comm comm = MPI_COMM_WORLD) {
  double y = 0;
  MPI_Allreduce(&x, &y, 1, MPI_DOUBLE, MPI_SUM, comm);
  return y;
}
inline double max(double x, MPI_Comm comm = MPI_COMM_WORLD) {
  double y = 0;
  MPI_Allreduce(&x, &y, 1, MPI_DOUBLE, MPI_MAX, comm);
  return y;
}

}  // namespace collective

}  // namespace vortane
