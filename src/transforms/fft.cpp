#include "transforms/fft.hpp"

#include <mpi.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "core/collective.hpp"
#include "core/threads.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

namespace fft {
namespace {

using def::cplx;

// Side of the square tiles of the unpack transpose, in values, and the
// number of rows unpacked and transformed together by the second pass (two
// cache lines of each row a strip reads from another process's slab: with
// four threads per process 16 and 32 measured alike and faster than 8; 16
// leaves more strips to share among threads on a thin slab).
constexpr int tile = 8;  // measured best of 4, 8, 16, 32
constexpr int strip = 2 * tile;

using Complex = VORTANE_FFTW(complex);
Complex* fc(cplx* p) { return reinterpret_cast<Complex*>(p); }
Complex* fc(const cplx* p) { return reinterpret_cast<Complex*>(const_cast<cplx*>(p)); }

// The normalisation of the inverse transform, the product with the complex
// number (n2i, 0), over one row of n values.
void normalise_row(cplx* row, int n, def::real n2i) {
  for (int j = 0; j < n; ++j) row[j] = def::rmul(n2i, row[j]);
}

}  // namespace

Transforms::Transforms(const grid::Grid& g)
    : g_(g),
      scr_rows_(2, std::max(g.nx, g.ny)),
      scr1_(g.nrows, g.nx),
      scr2_(g.nrows, g.nx),
      fft2_temp_(g.nrows, g.nx),
      ifft2_temp_(g.nrows, g.nx) {}

// The shapes of the three transposes. A matrix of `rows` global rows of
// `len` values, `in` of them local, becomes one of `len` global rows of
// `rows` values, `out` of them local.
Transforms::Shape Transforms::x_to_y() const { return {g_.nx, g_.ny, g_.xrows, g_.nrows}; }
Transforms::Shape Transforms::y_to_x() const { return {g_.ny, g_.nx, g_.nrows, g_.xrows}; }

// Row transforms of a whole block, out of place, through new-array execution.
void Transforms::row_pass(Plan plan, const Block& in, Block& out) {
  const int nt = threads_for(g_.nrows);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
  for (int r = 0; r < g_.nrows; ++r)
    VORTANE_FFTW(execute_dft)(plan, fc(in.row(r).data()), fc(out.row(r).data()));
}

// Local row i (nproc·out values) into the send buffer: its run j of out
// values goes to send block j, at position i·out of that block.
void Transforms::pack_row(const Shape& sh, const cplx* row, int i) {
  const int nb = sh.out;
  const std::size_t nb2 = std::size_t(sh.in) * nb;
  for (int j = 0; j < g_.nproc; ++j)
    std::memcpy(scr1_.data() + j * nb2 + std::size_t(i) * nb, row + std::size_t(j) * nb,
                sizeof(cplx) * nb);
}

// The 2-D transform: row pass into temp, mpitranspose(temp), row pass from
// temp into out, then for the inverse the normalisation.
//
// The copies of the transpose are done while the rows they touch are in
// cache, and temp's first rows serve as that cache-sized working space: each
// first-pass row is transformed into a row of temp and packed from there;
// after the exchange, strips of `strip` rows are unpacked into temp's first
// rows and transformed from there, each output row normalised right after
// its transform. Every value goes through the same operations as in the
// separate passes, so the bits are the same. The first pass and the pack
// consume all of `in` before anything is written to `out`, so the two may be
// the same block.
//
// With several threads, thread t works in temp row t and in temp's strip t,
// on rows and strips of its own: the plans are only executed (FFTW's
// new-array execute is thread-safe), each row is transformed, packed,
// unpacked and normalised by the same operations whichever thread takes it,
// and the exchange waits for the whole first pass.
template <bool normalise>
void Transforms::transform(const Pass& ps, const Block& in, Block& temp, Block& out,
                           RowsDone done) {
  if (shared_exchange()) return transform_shared<normalise>(ps, in, temp, out, done);
  const Shape& sh = ps.shape;
  const int nt = threads_for();
#pragma omp parallel num_threads(nt) if (nt > 1)
  {
    cplx* work = temp.data() + std::size_t(threads::id()) * sh.len;
#pragma omp for schedule(static)
    for (int r = 0; r < sh.in; ++r) {
      VORTANE_FFTW(execute_dft)(ps.first, fc(in.data() + std::size_t(r) * sh.len), fc(work));
      pack_row(sh, work, r);
    }
  }
  exchange();
#pragma omp parallel num_threads(nt) if (nt > 1)
  {
    cplx* work = temp.data() + std::size_t(threads::id()) * strip * sh.rows;
#pragma omp for schedule(static)
    for (int k0 = 0; k0 < sh.out; k0 += strip) {
      const int k1 = std::min(k0 + strip, sh.out);
      // Rows k0 … k1 − 1 of the unpack, work[(k − k0)·rows + j] = scr2[j·out + k].
      transpose(scr2_.data() + k0, sh.out, sh.rows, k1 - k0, work, sh.rows);
      second_pass<normalise>(ps, work, out, k0, k1, done);
    }
  }
}

// The same transform with the slabs in shared memory: the first pass writes
// this process's slab, a fence, and the unpack reads each strip of columns
// straight from every process's slab into temp's strip, which the second pass
// transforms. Process p's local row i holds global row p·in + i, so
//   work[(k − k0)·rows + p·in + i] = slab_p[i·len + rank·out + k],
// the value the pack, the all-to-all and the unpack would have put there.
// The first pass consumes `in` before the fence and `out` is written after
// it, so the two may be the same block.
template <bool normalise>
void Transforms::transform_shared(const Pass& ps, const Block& in, Block& temp, Block& out,
                                  RowsDone done) {
  const Shape& sh = ps.shape;
  const int turn = turn_;
  turn_ ^= 1;
  cplx* const slab = slabs_.mine(turn);
  const int nt = threads_for();
#pragma omp parallel num_threads(nt) if (nt > 1)
  {
    cplx* work = temp.data() + std::size_t(threads::id()) * strip * sh.rows;
    // Each row is transformed into the thread's own row and copied into the
    // slab in one sweep: the slab's lines were last read by other processes'
    // cores, and the transform's scattered stores into them took 1.7 times
    // as long as the transform and the copy.
#pragma omp for schedule(static)
    for (int r = 0; r < sh.in; ++r) {
      VORTANE_FFTW(execute_dft)(ps.first, fc(in.data() + std::size_t(r) * sh.len), fc(work));
      std::memcpy(slab + std::size_t(r) * sh.len, work, sizeof(cplx) * sh.len);
    }
    // (the loop's closing barrier: every row of this process is written)
#pragma omp master
    slabs_.fence();
#pragma omp barrier
    // Thread t takes strips [s0, s1), the static split of the strips; while
    // it transforms one strip it asks for the columns of its next, so that
    // they are on their way from the other processes' caches (a strided read
    // across pages, which the processor would not fetch ahead by itself).
    const int strips = (sh.out + strip - 1) / strip;
    const int t = threads::id(), team = threads::team();
    const int s0 = int((long long)strips * t / team), s1 = int((long long)strips * (t + 1) / team);
    if (s0 < s1) fetch_strip(sh, s0 * strip, turn);
    for (int s = s0; s < s1; ++s) {
      const int k0 = s * strip, k1 = std::min(k0 + strip, sh.out);
      if (s + 1 < s1) fetch_strip(sh, k1, turn);
      for (int p = 0; p < g_.nproc; ++p)
        transpose(slabs_.of(p, turn) + std::size_t(g_.rank) * sh.out + k0, sh.len, sh.in,
                  k1 - k0, work + std::size_t(p) * sh.in, sh.rows);
      second_pass<normalise>(ps, work, out, k0, k1, done);
    }
  }
}

// The second pass over one strip: rows k0 … k1 − 1 of out transformed from
// the unpacked strip in work (and normalised for the inverse), then the work
// given for them.
template <bool normalise>
void Transforms::second_pass(const Pass& ps, cplx* work, Block& out, int k0, int k1,
                             RowsDone done) const {
  const int n = ps.shape.rows;
  for (int r = k0; r < k1; ++r) {
    cplx* row = out.data() + std::size_t(r) * n;
    VORTANE_FFTW(execute_dft)(ps.second, fc(work + std::size_t(r - k0) * n), fc(row));
    if constexpr (normalise) normalise_row(row, n, g_.n2i);
  }
  if (done) done(k0, k1);
}

// A prefetch of the strip of columns from k0 of every process's slab of
// parity turn: the first cache line (8 values) of each of its rows (asking
// for the strip's second line as well measured no faster).
void Transforms::fetch_strip(const Shape& sh, int k0, int turn) const {
  for (int p = 0; p < g_.nproc; ++p) {
    const cplx* col = slabs_.of(p, turn) + std::size_t(g_.rank) * sh.out + k0;
    for (int i = 0; i < sh.in; ++i) __builtin_prefetch(col + std::size_t(i) * sh.len, 0, 3);
  }
}

// Threads for a transform of nb rows: as many as the process has, but no
// more than temp's rows give strips of working space to.
int Transforms::threads_for(int nb) const {
  const int nt = std::min(threads::count(), nb / strip);
  return nt < 1 ? 1 : nt;
}

// Threads for a 2-D transform: temp holds strips of the thinner slab's rows.
int Transforms::threads_for() const {
  const int nt = std::min(threads::count(), std::min(g_.nrows, g_.xrows) / strip);
  return nt < 1 ? 1 : nt;
}

void Transforms::init_fftw_plans(Exchange exchange) {
  auto plan = [this](int len, int sign) {
    return VORTANE_FFTW(plan_dft_1d)(len, fc(scr_rows_.row(0).data()), fc(scr_rows_.row(1).data()), sign,
                             FFTW_ESTIMATE);
  };
  plan_forward_ = plan(g_.nx, FFTW_FORWARD);
  plan_backward_ = plan(g_.nx, FFTW_BACKWARD);
  // Rows along y have their own plans only when their length differs.
  plan_forward_y_ = g_.square() ? plan_forward_ : plan(g_.ny, FFTW_FORWARD);
  plan_backward_y_ = g_.square() ? plan_backward_ : plan(g_.ny, FFTW_BACKWARD);
  turn_ = 0;
  if (exchange != Exchange::alltoall) slabs_.open(g_.nrows, g_.nx);
}

void Transforms::dest_fftw_plans() {
  VORTANE_FFTW(destroy_plan)(plan_forward_);
  VORTANE_FFTW(destroy_plan)(plan_backward_);
  if (plan_forward_y_ != plan_forward_) VORTANE_FFTW(destroy_plan)(plan_forward_y_);
  if (plan_backward_y_ != plan_backward_) VORTANE_FFTW(destroy_plan)(plan_backward_y_);
  plan_forward_ = nullptr;
  plan_backward_ = nullptr;
  plan_forward_y_ = nullptr;
  plan_backward_y_ = nullptr;
  slabs_.close();
}

void Transforms::forward_rows(const Block& in, Block& out) { row_pass(plan_forward_, in, out); }
void Transforms::backward_rows(const Block& in, Block& out) { row_pass(plan_backward_, in, out); }

void Transforms::pack(const Block& input_array) {
  const Shape sh = x_to_y();
  const int nt = threads_for(sh.in);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
  for (int i = 0; i < sh.in; ++i) pack_row(sh, input_array.data() + std::size_t(i) * sh.len, i);
}

void Transforms::exchange() {
  const int nb2 = g_.nrows * g_.xrows;
  MPI_Alltoall(scr1_.data(), nb2, collective::type<def::cplx>(), scr2_.data(), nb2, collective::type<def::cplx>(),
               MPI_COMM_WORLD);
}

void Transforms::unpack(Block& input_array) {
  // input_array[k·n + j] = scr2[j·nb + k]: scr2, read as n = nx rows of
  // nb = ny/nproc values, transposed into nb rows of n.
  // With several threads, each takes whole tiles of the output rows.
  const int nb = g_.nrows, n = g_.nx, tiles = (nb + tile - 1) / tile;
  const int nt = std::min(threads_for(nb), tiles);
#pragma omp parallel num_threads(nt) if (nt > 1)
  {
    const int t = threads::id(), team = threads::team();
    const int k0 = std::min(nb, tiles * t / team * tile), k1 = std::min(nb, tiles * (t + 1) / team * tile);
    if (k0 < k1)
      transpose(scr2_.data() + k0, nb, n, k1 - k0, input_array.data() + std::size_t(k0) * n, n);
  }
}

void Transforms::mpitranspose(Block& input_array) {
  pack(input_array);
  exchange();
  unpack(input_array);
}

void Transforms::fft2(const Block& input_array, Block& output_array, RowsDone done) {
  transform<false>({plan_forward_y_, plan_forward_, x_to_y()}, input_array, fft2_temp_,
                   output_array, done);
}

void Transforms::ifft2(const Block& input_array, Block& output_array, RowsDone done) {
  transform<true>({plan_backward_, plan_backward_y_, y_to_x()}, input_array, ifft2_temp_,
                  output_array, done);
}

void Transforms::to_spectral(Block& a) {
  // Along x first, from the natural layout, into rows of kx; then along y.
  transform<false>({plan_forward_, plan_forward_y_, y_to_x()}, a, fft2_temp_, a, {});
  mpitranspose(a);
}

void transpose(const cplx* src, int lds, int rows, int cols, cplx* dst, int ldd) {
  // Square tiles of `tile` values: the rows one tile reads and the rows it
  // writes stay in the first-level cache. In single precision full tiles go
  // as 2 × 2 blocks of 64-bit lanes (a value each), partial ones and every
  // double-precision value (a 128-bit lane of its own) value by value; all
  // only move bits.
  for (int c0 = 0; c0 < cols; c0 += tile) {
    const int c1 = std::min(c0 + tile, cols);
    for (int r0 = 0; r0 < rows; r0 += tile) {
      const int r1 = std::min(r0 + tile, rows);
#if defined(__SSE2__)
      if (sizeof(cplx) == sizeof(double) && r1 - r0 == tile && c1 - c0 == tile) {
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

}  // namespace fft

}  // namespace VORTANE_PRECISION
}  // namespace vortane
