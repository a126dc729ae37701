// Distributed 2-D FFT over the slab decomposition: row transforms, one slab
// transpose across the processes, row transforms again.
#pragma once

#include "def.hpp"

namespace fft {

// Makes plan_forward, then plan_backward: 1-D complex DFTs of length n,
// estimate-only, executed later on every row through new-array execution.
void init_fftw_plans();
// Destroys plan_forward, then plan_backward.
void dest_fftw_plans();

// In-place transpose of the n × n matrix distributed by rows: afterwards each
// process holds its same nb global rows of the transposed matrix, nb =
// n/nproc. Values are moved, never computed: every bit arrives unchanged.
// Collective: exactly one all-to-all exchange.
void mpitranspose(def::Block& input_array);

// Forward 2-D transform, unscaled: transposed physical layout (y along the
// row) in, spectral layout (kx along the row) out. input_array is only read,
// output_array only written; the two may be the same block.
// Collective: one transpose.
void fft2(const def::Block& input_array, def::Block& output_array);

// Inverse 2-D transform multiplied by n2i = 1/n²: spectral layout in,
// transposed physical layout out. The two blocks may be the same.
// Collective: one transpose.
void ifft2(const def::Block& input_array, def::Block& output_array);

// The phases of one transform, each on its own, for the benchmark that times
// them separately. fft2 and ifft2 compute exactly these steps, with the pack
// and the unpack interleaved with the row passes; nothing here is needed to
// use the transforms.
namespace detail {

// Row transforms of every local row of in into the same row of out, out of
// place, with plan_forward (forward_rows) or plan_backward (backward_rows).
void forward_rows(const def::Block& in, def::Block& out);
void backward_rows(const def::Block& in, def::Block& out);
// The three steps of mpitranspose: pack input_array into the send buffer, the
// one all-to-all exchange (collective), unpack the receive buffer into
// input_array.
void pack(const def::Block& input_array);
void exchange();
void unpack(def::Block& input_array);
// Out-of-place transpose of a rows × cols matrix with row strides lds (src)
// and ldd (dst): dst[c·ldd + r] = src[r·lds + c]. Moves bits only; src and
// dst must not overlap. Not collective.
void transpose(const def::cplx* src, int lds, int rows, int cols, def::cplx* dst, int ldd);
// fft2's own temp block.
def::Block& fft2_temp();

}  // namespace detail

}  // namespace fft
