// The flame animation's cost at the editor's default width (1056 pixels, scale 1.65), as a share
// of the 33 ms frame of the editors' timers ("percentOfFrame", of one core, in this same run).
//
// Sizes: the logo is 222 x 60 design units, 366 x 99 pixels (its field 183 x 49 cells); the amp
// editor's ember background field is 360 x 120 cells.

#include "kit/FlameLogo.h"
#include "kit/TruneField.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr double frameSeconds = 0.033;

using Clock = std::chrono::steady_clock;

void reportFrameShare (benchmark::State& state, Clock::time_point start)
{
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.counters["percentOfFrame"] = 100.0 * elapsed.count() / (double) std::max<std::int64_t> (state.iterations(), 1)
                                       / frameSeconds;
}

void fieldStep (benchmark::State& state)
{
    TruneField field;
    field.resize ((int) state.range (0), (int) state.range (1));
    juce::Random heat (1);
    const auto start = Clock::now();
    for (auto _ : state)
    {
        for (int x = 0; x < field.width; ++x)
            field.cell (field.height - 1, x) = heat.nextFloat();
        field.step (0.05f);
        benchmark::DoNotOptimize (field.getImage());
    }
    reportFrameShare (state, start);
}
BENCHMARK (fieldStep)->Args ({ 183, 49 })->Args ({ 360, 120 })->Unit (benchmark::kMicrosecond);

void logoTick (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    FlameLogo logo;
    logo.setSize (366, 99);
    juce::Image frame (juce::Image::ARGB, 366, 99, true);
    const bool paint = state.range (0) != 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        logo.advance();
        if (paint)
        {
            juce::Graphics g (frame);
            logo.paintEntireComponent (g, true);
        }
    }
    reportFrameShare (state, start);
}
// 0: inject and step only (advance); 1: advance and paint, one whole frame of the logo.
BENCHMARK (logoTick)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
