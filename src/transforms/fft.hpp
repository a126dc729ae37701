// Distributed 2-D FFT over the slab decomposition: row transforms, one slab
// transpose across the processes, row transforms again.
#pragma once

#include <fftw3.h>

#include "core/grid.hpp"
#include "core/settings.hpp"
#include "transforms/shared_slabs.hpp"

namespace vortane {
inline namespace VORTANE_PRECISION {

// FFTW's name of the precision of def::real: fftwf_NAME in the single build,
// fftw_NAME in the double build. Every call to FFTW goes through it.
#ifdef VORTANE_DOUBLE
#define VORTANE_FFTW(name) fftw_##name
#else
#define VORTANE_FFTW(name) fftwf_##name
#endif

namespace fft {

using Plan = VORTANE_FFTW(plan);

using block::Block;

// How the transforms exchange columns (see settings::Exchange).
using settings::Exchange;

// Work on rows [r0, r1) of a transform's output, done by the thread that has
// just written them, while they are in its cache: the element-wise pass that
// follows a transform, fused into it. A reference to a callable f(r0, r1),
// which must outlive the call it is given to; empty by default.
class RowsDone {
 public:
  RowsDone() = default;
  template <class F>
  RowsDone(const F& f)  // NOLINT: made from any callable, like a function reference
      : ctx_(&f), call_([](const void* c, int r0, int r1) { (*static_cast<const F*>(c))(r0, r1); }) {}
  explicit operator bool() const { return call_ != nullptr; }
  void operator()(int r0, int r1) const { call_(ctx_, r0, r1); }

 private:
  const void* ctx_ = nullptr;
  void (*call_)(const void*, int, int) = nullptr;
};

// The transforms of one grid, with the two FFTW plans and the blocks they
// work in: the rows the plans are made on, the transpose's send and receive
// buffers and a temp block each for fft2 and ifft2, all made once. Not
// re-entrant: every call uses the same blocks. The row passes, the pack and
// the unpack run on threads::count() threads (at most one per `strip` rows
// of a block), with the bits of one thread. Every operation that
// transforms holds a reference to the run's one Transforms.
class Transforms {
 public:
  explicit Transforms(const grid::Grid& g);
  explicit Transforms(grid::Grid&&) = delete;  // the grid must outlive the transforms
  Transforms(const Transforms&) = delete;
  Transforms& operator=(const Transforms&) = delete;

  // Makes plan_forward, then plan_backward: 1-D complex DFTs of length n,
  // estimate-only, executed later on every row through new-array execution,
  // and the window of shared slabs that fft2 and ifft2 exchange through
  // (see Exchange). Their lifetime is the run's: made right after MPI
  // start, destroyed after the time report, by these explicit calls, both
  // collective.
  void init_fftw_plans(Exchange exchange = Exchange::automatic);
  // Destroys plan_forward, then plan_backward, then frees the window.
  void dest_fftw_plans();
  // True when fft2 and ifft2 read the other processes' rows from shared
  // memory (one barrier per transform, no all-to-all).
  bool shared_exchange() const { return slabs_.is_open(); }
  // Why the transforms do not exchange through shared slabs, when they
  // were asked to and do not.
  const std::string& shared_refusal() const { return slabs_.refusal(); }

  // In-place transpose of the nx × ny matrix distributed by rows (the
  // transposed physical layout) into the ny × nx one (the natural physical
  // or the spectral layout): afterwards each process holds its own rows of
  // the transposed matrix.
  // Values are moved, never computed: every bit arrives unchanged.
  // Collective: exactly one all-to-all exchange.
  void mpitranspose(Block& input_array);

  // Forward 2-D transform, unscaled: transposed physical layout (y along the
  // row, xrows rows) in, spectral layout (kx along the row, nrows rows) out. input_array is only
  // read, output_array only written; the two may be the same block.
  // Collective: one transpose, by shared memory or by one all-to-all.
  // With done, done(r0, r1) follows the transform of output rows [r0, r1)
  // in the thread that wrote them, each row once, before the call returns;
  // it may touch those rows of output_array and of blocks the transform
  // does not use, nothing else.
  void fft2(const Block& input_array, Block& output_array, RowsDone done = {});

  // Inverse 2-D transform multiplied by n2i = 1/(nx·ny): spectral layout in,
  // transposed physical layout out (done's rows are rows of ny values). The two blocks may be the same.
  // Collective: one transpose.
  void ifft2(const Block& input_array, Block& output_array, RowsDone done = {});

  // A field in the natural physical layout (x along the row) brought into
  // the spectral layout in place: fft2 leaves ky along the row, one more
  // transpose brings kx there, the layout of the coefficient blocks.
  // Collective: two transposes.
  // On the square grid this is fft2 followed by mpitranspose.
  void to_spectral(Block& a);

  const grid::Grid& grid() const { return g_; }

  // The phases of one transform, each on its own, for the benchmark that
  // times them separately. fft2 and ifft2 compute exactly these steps, with
  // the pack and the unpack interleaved with the row passes.
  //
  // Row transforms of every local row of in into the same row of out, out of
  // place, with plan_forward (forward_rows) or plan_backward (backward_rows).
  void forward_rows(const Block& in, Block& out);
  void backward_rows(const Block& in, Block& out);
  // Row passes along x: the rows of the natural or the spectral layout.
  // The three steps of mpitranspose: pack input_array into the send buffer,
  // the one all-to-all exchange (collective), unpack the receive buffer.
  void pack(const Block& input_array);
  void exchange();
  void unpack(Block& input_array);
  Block& fft2_temp() { return fft2_temp_; }

 private:
  // A transpose of a matrix of `rows` global rows of `len` values, `in` of
  // them on each process, into `len` global rows of `rows`, `out` on each.
  struct Shape {
    int rows, len, in, out;
  };
  // A 2-D transform: `first` along the rows in, `second` along the rows out.
  struct Pass {
    Plan first, second;
    Shape shape;
  };
  Shape x_to_y() const;  // transposed physical into natural or spectral
  Shape y_to_x() const;  // natural or spectral into transposed physical
  template <bool normalise>
  void transform(const Pass& ps, const Block& in, Block& temp, Block& out, RowsDone done);
  template <bool normalise>
  void transform_shared(const Pass& ps, const Block& in, Block& temp, Block& out,
                        RowsDone done);
  void row_pass(Plan plan, const Block& in, Block& out);
  int threads_for(int nb) const;
  int threads_for() const;
  void fetch_strip(const Shape& sh, int k0, int turn) const;
  template <bool normalise>
  void second_pass(const Pass& ps, def::cplx* work, Block& out, int k0, int k1,
                   RowsDone done) const;
  void pack_row(const Shape& sh, const def::cplx* row, int i);

  const grid::Grid& g_;
  Plan plan_forward_ = nullptr;   // rows along x (nx values)
  Plan plan_backward_ = nullptr;
  Plan plan_forward_y_ = nullptr;  // rows along y (ny values); the x plans when square
  Plan plan_backward_y_ = nullptr;
  Block scr_rows_;  // rows 0 and 1 serve as scr_in and scr_out of the plans
  Block scr1_;      // transpose send buffer
  Block scr2_;      // transpose receive buffer
  Block fft2_temp_;
  Block ifft2_temp_;
  shared_slabs::SharedSlabs slabs_;
  int turn_ = 0;  // parity of the shared slabs the next transform writes
};

// Out-of-place transpose of a rows × cols matrix with row strides lds (src)
// and ldd (dst): dst[c·ldd + r] = src[r·lds + c]. Moves bits only; src and
// dst must not overlap. Not collective.
void transpose(const def::cplx* src, int lds, int rows, int cols, def::cplx* dst, int ldd);

}  // namespace fft

}  // namespace VORTANE_PRECISION
}  // namespace vortane
