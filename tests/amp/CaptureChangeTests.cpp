// A capture loaded while the host plays reaches the audio thread reset and prewarmed: the loudness
// probe's noise never comes out of it, whatever the block size and whichever path loaded it.

#include <cmath>

#include "AmpTestSupport.h"
#include "RigSandbox.h"

using namespace amptest;

namespace
{
/** A long filter: whatever it last heard rings on for 600 samples unless it is reset. */
juce::File writeRingingCapture (const juce::File& file)
{
    std::vector<float> taps (600);
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = 0.9f * std::pow (0.995f, (float) i) * (i % 2 == 0 ? 1.0f : -0.6f);
    file.getParentDirectory().createDirectory();
    testing_support::writeText (file.getFullPathName().toStdString(), linearDocument (taps).dump());
    return file;
}

float peakDb (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max (peak, std::abs (s));
    return peak > 0.0f ? 20.0f * std::log10 (peak) : -400.0f;
}
} // namespace

TEST (CaptureChange, SilenceStaysSilentAcrossACaptureChangeWhilePlaying)
{
    enum class Path
    {
        slot,
        preset,
        state
    };

    for (const int block : { 512, 256 })
        for (const auto path : { Path::slot, Path::preset, Path::state })
        {
            SCOPED_TRACE ("block " + std::to_string (block) + ", path " + std::to_string ((int) path));
            rigtest::World world (false);
            const auto first = writeRingingCapture (world.file ("caps/first.nam"));
            const auto second = writeRingingCapture (world.file ("caps/second.nam"));

            Rig rig;
            rig.set ("levelMatch", 0.0f);
            rig.prepare (48000.0, block);
            ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, first));

            // The same change through the editor's slot load, a user preset or a host state.
            const auto preset = world.file ("presets/change.ktpreset");
            {
                KestruneProcessor other;
                ASSERT_TRUE (other.loadSlot (KestruneProcessor::amp, second));
                other.saveUserPreset (preset);
                ASSERT_EQ (other.lastError, "");
            }

            auto out = rig.run (constant (4 * (size_t) block, 0.0f), block);
            switch (path)
            {
                case Path::slot: ASSERT_TRUE (rig.processor.loadSlot (KestruneProcessor::amp, second)); break;
                case Path::preset: ASSERT_TRUE (rig.processor.loadUserPreset (preset)) << rig.processor.lastError; break;
                case Path::state:
                {
                    auto xml = juce::parseXML (preset);
                    ASSERT_NE (xml, nullptr);
                    rig.processor.restoreState (*xml);
                    break;
                }
            }
            ASSERT_EQ (rig.processor.slotFile[KestruneProcessor::amp], second.getFullPathName());

            const auto after = rig.run (constant (8 * (size_t) block, 0.0f), block);
            out.insert (out.end(), after.begin(), after.end());
            EXPECT_LT (peakDb (out), -120.0f);
            EXPECT_EQ (rig.processor.getActiveModel (KestruneProcessor::amp)->path, second.getFullPathName().toStdString());
        }
}
