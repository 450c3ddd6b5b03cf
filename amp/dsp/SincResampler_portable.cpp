// The converter's run over its output phases for baseline x86-64 (or whatever the build targets):
// one loop for every ratio, on vectors of the set's width.
#define NAM_SIMD_NAMESPACE resampler_portable
#include "SincResamplerLoops.h"
#include "nam/simd_vector.h"

namespace nam::simd_detail::NAM_SIMD_NAMESPACE
{
namespace
{
int polyphase (const float* __restrict filters, int phaseCount, int phaseStep, const float* __restrict x,
               int64_t available, int64_t& index, int& phase, float* __restrict out) noexcept
{
    constexpr int vectors = 64 / kLanes;
    int emitted = 0;
    while (index + 32 < available)
    {
        const float* __restrict c = filters + (int64_t) phase * 64;
        const float* __restrict s = x + index - 31;
        // Four independent chains of vector products, then one fixed order of sums.
        VecF acc[4] = {};
        for (int v = 0; v < vectors; ++v)
        {
            VecF cv, sv;
            __builtin_memcpy (&cv, c + v * kLanes, sizeof (cv));
            __builtin_memcpy (&sv, s + v * kLanes, sizeof (sv));
            acc[v % 4] = cv * sv + acc[v % 4];
        }
        const VecF sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        float total = 0.0f;
        for (int k = 0; k < kLanes; ++k)
            total += sum[k];
        out[emitted++] = total;
        phase += phaseStep;
        while (phase >= phaseCount)
        {
            phase -= phaseCount;
            ++index;
        }
    }
    return emitted;
}
} // namespace
} // namespace nam::simd_detail::NAM_SIMD_NAMESPACE

namespace resampler_loops
{
PhaseRun portableRun (int, int) noexcept
{
    return nam::simd_detail::resampler_portable::polyphase;
}
} // namespace resampler_loops
