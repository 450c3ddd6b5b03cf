#include "a2_kernels.h"

// Built with AVX2 and FMA (see nam/CMakeLists.txt); only called after the processor has been asked.
namespace nam::wavenet::a2_fast
{
#if defined(__AVX2__) && defined(__FMA__)
namespace avx2_loops
{
#define A2_VECTOR_WIDTH 8
#define A2_TILES_3 2
#define A2_TILES_8 1
#define A2_HEAD_TILES 4
#define A2_HALVES_8
#include "a2_kernels_impl.h"
#undef A2_VECTOR_WIDTH
#undef A2_TILES_3
#undef A2_TILES_8
#undef A2_HEAD_TILES
#undef A2_HALVES_8
} // namespace avx2_loops

const Kernels* avx2_kernels() { return &avx2_loops::kernels; }
#else
const Kernels* avx2_kernels()
{
    return nullptr;
}
#endif
} // namespace nam::wavenet::a2_fast
