#include "a2_kernels.h"

// Built with AVX-512F (see nam/CMakeLists.txt); only called after the processor has been asked.
// Thirty-two vector registers hold two tiles of sixteen frames for all 8 channels.
namespace nam::wavenet::a2_fast
{
#if defined(__AVX512F__) && defined(__FMA__)
namespace avx512_loops
{
#define A2_VECTOR_WIDTH 16
#define A2_TILES_3 2
#define A2_TILES_8 2
#define A2_HEAD_TILES 4
#include "a2_kernels_impl.h"
#undef A2_VECTOR_WIDTH
#undef A2_TILES_3
#undef A2_TILES_8
#undef A2_HEAD_TILES
} // namespace avx512_loops

const Kernels* avx512_kernels() { return &avx512_loops::kernels; }
#else
const Kernels* avx512_kernels()
{
    return nullptr;
}
#endif
} // namespace nam::wavenet::a2_fast
