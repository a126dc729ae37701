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

// The rows the plans are made on, aligned like every block row, so that every
// row of every block can be executed on the plans.
Block& scr_rows() {
  static Block rows;  // rows 0 and 1 serve as scr_in and scr_out
  return rows;
}

Block scr1;  // transpose send buffer
Block scr2;  // transpose receive buffer
Block fft2_temp;
Block ifft2_temp;

// Side of the square tiles of the unpack transpose, in values, and the
// number of rows unpacked and transformed together by the second pass.
constexpr int tile = 8;  // measured best of 4, 8, 16, 32
constexpr int strip = tile;

fftwf_complex* fc(cplx* p) { return reinterpret_cast<fftwf_complex*>(p); }
fftwf_complex* fc(const cplx* p) { return reinterpret_cast<fftwf_complex*>(const_cast<cplx*>(p)); }

// Row transforms of a whole block, out of place, through new-array execution.
void row_pass(fftwf_plan plan, const Block& in, Block& out) {
  for (int r = 0; r < def::nrows; ++r) fftwf_execute_dft(plan, fc(in.row(r).data()), fc(out.row(r).data()));
}

// Local row i (nproc·nb values) into the send buffer: its run j of nb
// values goes to send block j, at position i·nb of that block.
void pack_row(const cplx* row, int i, int nb) {
  const std::size_t nb2 = std::size_t(nb) * nb;
  for (int j = 0; j < def::nproc; ++j)
    std::memcpy(scr1.data() + j * nb2 + std::size_t(i) * nb, row + std::size_t(j) * nb,
                sizeof(cplx) * nb);
}

// The normalisation of the inverse transform, the product with the complex
// number (n2i, 0), over one row.
void normalise_row(cplx* row) {
  for (int j = 0; j < n; ++j) row[j] = def::rmul(def::n2i, row[j]);
}

// The 2-D transform: row pass into temp, mpitranspose(temp), row pass from
// temp into out, then for the inverse the normalisation.
//
// When each process holds nb = n/nproc rows (every process count a run
// admits), the copies of the transpose are done while the rows they touch
// are in cache, and temp's first rows serve as that cache-sized working
// space: each first-pass row is transformed into temp's row 0 and packed
// from there; after the exchange, strips of `strip` rows are unpacked into
// temp's first rows and transformed from there, each output row normalised
// right after its transform. Every value goes through the same operations
// as in the separate passes, so the bits are the same. The first pass and
// the pack consume all of `in` before anything is written to `out`, so the
// two may be the same block.
template <bool normalise>
void transform(fftwf_plan plan, const Block& in, Block& temp, Block& out) {
  const int nb = n / def::nproc;
  if (nb != def::nrows) {
    row_pass(plan, in, temp);
    mpitranspose(temp);
    row_pass(plan, temp, out);
    if constexpr (normalise)
      for (int r = 0; r < def::nrows; ++r) normalise_row(out.row(r).data());
    return;
  }
  cplx* work = temp.data();
  for (int r = 0; r < nb; ++r) {
    fftwf_execute_dft(plan, fc(in.row(r).data()), fc(work));
    pack_row(work, r, nb);
  }
  detail::exchange();
  for (int k0 = 0; k0 < nb; k0 += strip) {
    const int k1 = std::min(k0 + strip, nb);
    // Rows k0 … k1 − 1 of the unpack, work[(k − k0)·n + j] = scr2[j·nb + k].
    detail::transpose(scr2.data() + k0, nb, n, k1 - k0, work, n);
    for (int r = k0; r < k1; ++r) {
      cplx* row = out.row(r).data();
      fftwf_execute_dft(plan, fc(work + std::size_t(r - k0) * n), fc(row));
      if constexpr (normalise) normalise_row(row);
    }
  }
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
  for (int i = 0; i < nb; ++i) pack_row(input_array.data() + std::size_t(i) * def::nproc * nb, i, nb);
}

void exchange() {
  const int nb = n / def::nproc;
  const int nb2 = nb * nb;
  def::ierr = MPI_Alltoall(scr1.data(), nb2, MPI_C_COMPLEX, scr2.data(), nb2, MPI_C_COMPLEX,
                           MPI_COMM_WORLD);
}

void transpose(const cplx* src, int lds, int rows, int cols, cplx* dst, int ldd) {
  // Square tiles of `tile` values: the rows one tile reads and the rows it
  // writes stay in the first-level cache. Full tiles go as 2 × 2 blocks of
  // 64-bit lanes, partial ones value by value; both only move bits.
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
            const __m128d a = _mm_loadu_pd(s + std::size_t(r) * lds + c);
            const __m128d b = _mm_loadu_pd(s + std::size_t(r + 1) * lds + c);
            _mm_storeu_pd(d + std::size_t(c) * ldd + r, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(d + std::size_t(c + 1) * ldd + r, _mm_unpackhi_pd(a, b));
          }
        continue;
      }
#endif
      for (int c = c0; c < c1; ++c)
        for (int r = r0; r < r1; ++r) dst[std::size_t(c) * ldd + r] = src[std::size_t(r) * lds + c];
    }
  }
}

void unpack(Block& input_array) {
  // input_array[k·n + j] = scr2[j·nb + k]: scr2, read as n rows of nb values,
  // transposed into nb rows of n.
  const int nb = n / def::nproc;
  transpose(scr2.data(), nb, n, nb, input_array.data(), n);
}

Block& fft2_temp() { return fft::fft2_temp; }

}  // namespace detail

void mpitranspose(Block& input_array) {
  detail::pack(input_array);
  detail::exchange();
  detail::unpack(input_array);
}

void fft2(const Block& input_array, Block& output_array) {
  transform<false>(plan_forward, input_array, fft2_temp, output_array);
}

void ifft2(const Block& input_array, Block& output_array) {
  transform<true>(plan_backward, input_array, ifft2_temp, output_array);
}

}  // namespace fft
