// The cost of one 33 ms frame of an open editor, as a share of one core ("percentOfCore"): the
// timer tick, the painting of what it marked dirty and the picture's transfer to the window
// system. Each editor at 1056 and 1600 pixels wide, idle (no sound) and playing (the effect's
// output near -6 dBFS; six strings of the guitar sounding).
//
// Run under an Xvfb without shared-memory pictures, so that every frame is painted and sent at
// once (with them the framework skips frames until the server reports the last one shown):
//   xvfb-run -a -s "-screen 0 1920x1200x24 -extension MIT-SHM" build/bench/ui/ui_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "amp/PluginEditor.h"
#include "amp/PluginProcessor.h"
#include "guitar/GuitarEditor.h"
#include "guitar/GuitarProcessor.h"

namespace
{
constexpr double frameSeconds = 0.033;
using Clock = std::chrono::steady_clock;

/** Ticks and repaints `editor` on the desktop; `feed` runs before each tick (not timed). */
template <typename Editor, typename Feed>
void runFrames (benchmark::State& state, Editor& editor, Feed&& feed)
{
    const int width = (int) state.range (0);
    editor.setSize (width, width * 400 / 640);
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* peer = editor.getPeer();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // mapped and exposed
    // Settle: the first paint builds the background.
    for (int i = 0; i < 60; ++i)
    {
        feed (i);
        editor.tick();
        peer->performAnyPendingRepaintsNow();
    }

    Clock::duration busy {};
    int frame = 0;
    for (auto _ : state)
    {
        feed (frame++);
        const auto start = Clock::now();
        editor.tick();
        peer->performAnyPendingRepaintsNow();
        busy += Clock::now() - start;
    }
    const std::chrono::duration<double> seconds = busy;
    state.counters["percentOfCore"] = 100.0 * seconds.count() / (double) std::max<std::int64_t> (state.iterations(), 1) / frameSeconds;
    editor.removeFromDesktop();
}

void effectEditorFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    KestruneProcessor processor;
    auto editor = std::make_unique<KestruneEditor> (processor);
    const bool playing = state.range (1) != 0;
    runFrames (state, *editor, [&] (int frame) {
        if (playing)
        {
            const float peak = 0.5f + 0.1f * (float) (frame % 3);
            processor.outPeakL.store (peak);
            processor.outPeakR.store (peak);
        }
    });
    editor.reset();
}
BENCHMARK (effectEditorFrame)->ArgsProduct ({ { 1056, 1600 }, { 0, 1 } })->ArgNames ({ "width", "playing" })->Unit (benchmark::kMicrosecond);

void guitarEditorFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    GuitarProcessor processor;
    auto editor = std::make_unique<GuitarEditor> (processor);
    const bool playing = state.range (1) != 0;
    runFrames (state, *editor, [&] (int) {
        for (int s = 0; s < guitar::numStrings; ++s)
            processor.engine.displayFret[(size_t) s].store (playing ? 2 + s : -1);
    });
    editor.reset();
}
BENCHMARK (guitarEditorFrame)->ArgsProduct ({ { 1056, 1600 }, { 0, 1 } })->ArgNames ({ "width", "playing" })->Unit (benchmark::kMicrosecond);
} // namespace

void internWindowManagerAtoms();

int main (int argc, char** argv)
{
    internWindowManagerAtoms(); // a bare Xvfb lacks the atoms the framework's windows name
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
