// The cost of one 33 ms frame of an open editor, as a share of one core ("percentOfCore"): the
// timer tick, the painting of what it marked dirty and the picture's transfer to the window
// system. Each editor at 1056 and 1600 pixels wide, idle (no sound) and playing (the effect's
// output near -6 dBFS; six strings of the guitar sounding).
//
// paintOnly:0 puts the editor in a real window: run under an Xvfb without shared-memory pictures,
// so that every frame is painted and sent at once (with them the framework skips frames until the
// server reports the last one shown), which counts the picture's transfer as well:
//   xvfb-run -a -s "-screen 0 1920x1200x24 -extension MIT-SHM" build/bench/ui/ui_bench
// paintOnly:1 holds the editor in a window of this bench's own that paints exactly what the tick
// marked dirty into a picture: the tick and the painting alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "amp/editor/PluginEditor.h"
#include "amp/plugin/PluginProcessor.h"
#include "guitar/editor/GuitarEditor.h"
#include "guitar/plugin/GuitarProcessor.h"
#include "guitar/ProcessorProbe.h"

namespace
{
constexpr double frameSeconds = 0.033;
using Clock = std::chrono::steady_clock;

/** A window that only remembers what was marked dirty and paints exactly that, on demand, into a
    picture of its own: the painting an editor causes, without the window system's transfer. */
class PaintOnlyPeer : public juce::ComponentPeer
{
public:
    explicit PaintOnlyPeer (juce::Component& c) : juce::ComponentPeer (c, 0) {}

    void paintDirty()
    {
        if (dirty.isEmpty())
            return;
        const auto size = component.getLocalBounds();
        if (frame.getWidth() != size.getWidth() || frame.getHeight() != size.getHeight())
            frame = juce::Image (juce::Image::RGB, std::max (size.getWidth(), 1), std::max (size.getHeight(), 1), true);
        juce::LowLevelGraphicsSoftwareRenderer context (frame, {}, dirty);
        handlePaint (context);
        dirty.clear();
    }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& r, bool) override { bounds = r; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    // Overrides JUCE 8's peer, where it is pure; JUCE 7's peer has no such member.
    bool isShowing() const { return true; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    juce::ComponentPeer::OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>& area) override { dirty.add (area.getIntersection (component.getLocalBounds())); }
    void performAnyPendingRepaintsNow() override { paintDirty(); }
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
    juce::RectangleList<int> dirty;
    juce::Image frame;
};

/** Holds an editor in a PaintOnlyPeer. */
class PaintOnlyWindow : public juce::Component
{
public:
    juce::ComponentPeer* createNewPeer (int, void*) override { return new PaintOnlyPeer (*this); }
};

/** Ticks and repaints `editor` on the desktop; `feed` runs before each tick (not timed). */
template <typename Editor, typename Feed>
void runFrames (benchmark::State& state, Editor& editor, Feed&& feed)
{
    const int width = (int) state.range (0);
    const bool paintOnly = state.range (2) != 0;
    editor.setSize (width, width * 400 / 640);
    PaintOnlyWindow holder;
    juce::Component& window = paintOnly ? static_cast<juce::Component&> (holder) : editor;
    if (paintOnly)
    {
        holder.setSize (editor.getWidth(), editor.getHeight());
        holder.addAndMakeVisible (editor);
    }
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // mapped and exposed
    peer->repaint (window.getLocalBounds());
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
    window.removeFromDesktop();
    holder.removeChildComponent (&editor);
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
BENCHMARK (effectEditorFrame)->ArgsProduct ({ { 1056, 1600 }, { 0, 1 }, { 0, 1 } })->ArgNames ({ "width", "playing", "paintOnly" })->Unit (benchmark::kMicrosecond);

void guitarEditorFrame (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    GuitarProcessor processor;
    auto editor = std::make_unique<GuitarEditor> (processor);
    const bool playing = state.range (1) != 0;
    runFrames (state, *editor, [&] (int) {
        for (int s = 0; s < guitar::numStrings; ++s)
            GuitarProcessorProbe::engine (processor).displayFret[(size_t) s].store (playing ? 2 + s : -1);
    });
    editor.reset();
}
BENCHMARK (guitarEditorFrame)->ArgsProduct ({ { 1056, 1600 }, { 0, 1 }, { 0, 1 } })->ArgNames ({ "width", "playing", "paintOnly" })->Unit (benchmark::kMicrosecond);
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
