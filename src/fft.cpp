#include "fft.hpp"

#include <fftw3.h>
#include <mpi.h>

namespace fft {
namespace {

using def::Block;
using def::bs;
using def::cplx;
using def::n;

fftwf_plan plan_forward = nullptr;
fftwf_plan plan_backward = nullptr;

// The rows the plans are made on; page-aligned like every block row.
Block& scr_rows() {
  static Block rows;  // rows 0 and 1 serve as scr_in and scr_out
  return rows;
}

Block scr1;  // transpose send buffer
Block scr2;  // transpose receive buffer
Block fft2_temp;
Block ifft2_temp;

fftwf_complex* fc(cplx* p) { return reinterpret_cast<fftwf_complex*>(p); }
fftwf_complex* fc(const cplx* p) { return reinterpret_cast<fftwf_complex*>(const_cast<cplx*>(p)); }

// Row transforms of a whole block, out of place, through new-array execution.
void row_pass(fftwf_plan plan, const Block& in, Block& out) {
  for (int r = 0; r < def::nrows; ++r) fftwf_execute_dft(plan, fc(in.row(r).data()), fc(out.row(r).data()));
}

}  // namespace

void init_fftw_plans() {
  Block& rows = scr_rows();
  plan_forward = fftwf_plan_dft_1d(n, fc(rows.row(0).data()), fc(rows.row(1).data()), FFTW_FORWARD,
                                   FFTW_ESTIMATE);
  plan_backward = fftwf_plan_dft_1d(n, fc(rows.row(0).data()), fc(rows.row(1).data()), FFTW_BACKWARD,
                                    FFTW_ESTIMATE);
}

void dest_fftw_plans() {
  fftwf_destroy_plan(plan_forward);
  fftwf_destroy_plan(plan_backward);
  plan_forward = nullptr;
  plan_backward = nullptr;
}

namespace detail {

void forward_rows(const Block& in, Block& out) { row_pass(plan_forward, in, out); }
void backward_rows(const Block& in, Block& out) { row_pass(plan_backward, in, out); }

void pack(const Block& input_array) {
  const int nb = n / def::nproc;
  const int nb2 = nb * nb;
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < def::nproc; ++j)
      for (int k = 0; k < nb; ++k)
        scr1[j * nb2 + i * nb + k] = input_array[i * def::nproc * nb + j * nb + k];
}

void exchange() {
  const int nb = n / def::nproc;
  const int nb2 = nb * nb;
  def::ierr = MPI_Alltoall(scr1.data(), nb2, MPI_C_COMPLEX, scr2.data(), nb2, MPI_C_COMPLEX,
                           MPI_COMM_WORLD);
}

void unpack(Block& input_array) {
  const int nb = n / def::nproc;
  for (int k = 0; k < nb; ++k)
    for (int j = 0; j < n; ++j) input_array[k * n + j] = scr2[j * nb + k];
}

Block& fft2_temp() { return fft::fft2_temp; }

}  // namespace detail

void mpitranspose(Block& input_array) {
  detail::pack(input_array);
  detail::exchange();
  detail::unpack(input_array);
}

void fft2(const Block& input_array, Block& output_array) {
  // The first pass writes into this routine's own temp block, so input and
  // output may be the same block.
  row_pass(plan_forward, input_array, fft2_temp);
  mpitranspose(fft2_temp);
  row_pass(plan_forward, fft2_temp, output_array);
}

void ifft2(const Block& input_array, Block& output_array) {
  row_pass(plan_backward, input_array, ifft2_temp);
  mpitranspose(ifft2_temp);
  row_pass(plan_backward, ifft2_temp, output_array);
  // Normalisation as the product with the complex number (n2i, 0).
  for (int i = 0; i < bs; ++i) output_array[i] = def::rmul(def::n2i, output_array[i]);
}

}  // namespace fft
