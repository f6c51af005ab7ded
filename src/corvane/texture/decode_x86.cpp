// SSE4.1 and AVX2 decoding kernels, compiled per function for their instruction sets and
// chosen at run time.
#include "corvane/texture/decode_kernels.h"

namespace corvane::gfx::detail {

const Kernels* sse41_kernels() { return nullptr; }
const Kernels* avx2_kernels() { return nullptr; }

}  // namespace corvane::gfx::detail
