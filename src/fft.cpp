#include "fft.hpp"

#include <fftw3.h>
#include <mpi.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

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

// Side of the square tiles of the unpack transpose, in values.
constexpr int tile = 8;  // measured best of 4, 8, 16, 32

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
  const cplx* src = input_array.data();
  cplx* dst = scr1.data();
  // Each local row splits into nproc runs of nb values, run j for process j.
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < def::nproc; ++j)
      std::memcpy(dst + std::size_t(j) * nb2 + std::size_t(i) * nb,
                  src + std::size_t(i) * def::nproc * nb + std::size_t(j) * nb, sizeof(cplx) * nb);
}

void exchange() {
  const int nb = n / def::nproc;
  const int nb2 = nb * nb;
  def::ierr = MPI_Alltoall(scr1.data(), nb2, MPI_C_COMPLEX, scr2.data(), nb2, MPI_C_COMPLEX,
                           MPI_COMM_WORLD);
}

void transpose(const cplx* src, int rows, int cols, cplx* dst) {
  // Square tiles of `tile` values: the tile source rows one tile reads and
  // the tile destination rows it writes stay in the first-level cache. Full
  // tiles go as 2 × 2 blocks of 64-bit lanes, partial ones value by value;
  // both only move bits.
  for (int c0 = 0; c0 < cols; c0 += tile) {
    const int c1 = std::min(c0 + tile, cols);
    for (int r0 = 0; r0 < rows; r0 += tile) {
      const int r1 = std::min(r0 + tile, rows);
#if defined(__SSE2__)
      if (r1 - r0 == tile && c1 - c0 == tile) {
        const double* s = reinterpret_cast<const double*>(src);
        double* d = reinterpret_cast<double*>(dst);
        for (int c = c0; c < c1; c += 2)
          for (int r = r0; r < r1; r += 2) {
            const __m128d a = _mm_loadu_pd(s + std::size_t(r) * cols + c);
            const __m128d b = _mm_loadu_pd(s + std::size_t(r + 1) * cols + c);
            _mm_storeu_pd(d + std::size_t(c) * rows + r, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(d + std::size_t(c + 1) * rows + r, _mm_unpackhi_pd(a, b));
          }
        continue;
      }
#endif
      for (int c = c0; c < c1; ++c)
        for (int r = r0; r < r1; ++r) dst[std::size_t(c) * rows + r] = src[std::size_t(r) * cols + c];
    }
  }
}

void unpack(Block& input_array) {
  // input_array[k·n + j] = scr2[j·nb + k]: scr2, read as n rows of nb values,
  // transposed into nb rows of n.
  transpose(scr2.data(), n, n / def::nproc, input_array.data());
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
  // Second pass with the normalisation, the product with the complex number
  // (n2i, 0), applied to each row right after its transform, while it is
  // still in cache: the same operation on the same values as a separate pass.
  for (int r = 0; r < def::nrows; ++r) {
    cplx* row = output_array.row(r).data();
    fftwf_execute_dft(plan_backward, fc(ifft2_temp.row(r).data()), fc(row));
    for (int j = 0; j < n; ++j) row[j] = def::rmul(def::n2i, row[j]);
  }
}

}  // namespace fft
