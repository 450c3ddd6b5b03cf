#include "a2_kernels.h"

// Built for the baseline instruction set: four-float vectors, one tile of frames per step for 8
// channels (sixteen registers hold the eight sums and their operands), two for 3 channels.
namespace nam::wavenet::a2_fast
{
namespace portable_loops
{
#define A2_VECTOR_WIDTH 4
#define A2_TILES_3 2
#define A2_TILES_8 1
#define A2_HEAD_TILES 4
#include "a2_kernels_impl.h"
#undef A2_VECTOR_WIDTH
#undef A2_TILES_3
#undef A2_TILES_8
#undef A2_HEAD_TILES
} // namespace portable_loops

const Kernels& portable_kernels() { return portable_loops::kernels; }
} // namespace nam::wavenet::a2_fast
