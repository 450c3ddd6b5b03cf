// The same offline render, run again in a new host process, writes the same bytes: nothing in the
// effect (the cabinet's transforms above all, which are planned in each process) may depend on
// timing or on what else the process did first.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../amp/RigSandbox.h"
#include "support/Command.h"

using namespace rigtest;

TEST (RenderDeterminism, OfflineRendersOfARigWithACabinetAreIdenticalInEveryProcess)
{
    World world; // the render processes inherit its environment: library, home, no hooks

    // Rig 0 with a one-second cabinet response, long enough for every tier of the partitioned
    // convolution; rendered at the response's rate and at 44.1 kHz (the response resampled, the
    // captures behind the rate path).
    const auto& rig = getFactoryRigs()[0];
    ASSERT_FALSE (rig.cab.empty());
    auto response = testing_support::randomWeights (48000, 5u, 0.5f);
    for (size_t i = 0; i < response.size(); ++i)
        response[i] *= std::exp (-6.0f * (float) i / 48000.0f);
    const auto cab = world.library().getChildFile (juce::String::fromUTF8 (rig.cab.c_str()));
    testing_support::writeBytes (cab.getFullPathName().toStdString(), testing_support::wavBytes ({ response }, 48000, 32, true));

    for (const uint32_t rate : { 48000u, 44100u })
    {
        SCOPED_TRACE (testing::Message() << "input at " << rate << " Hz");
        const auto input = world.file ("in" + juce::String (rate) + ".wav");
        testing_support::writeBytes (input.getFullPathName().toStdString(),
                                     testing_support::wavBytes ({ testing_support::randomWeights (2 * rate, 9u, 0.4f) },
                                                                rate, 32, true));

        std::vector<std::vector<uint8_t>> renders;
        for (int run = 0; run < 3; ++run)
        {
            const auto output = world.file ("out" + juce::String (rate) + "-" + juce::String (run) + ".wav");
            const auto result = testing_support::renderWithHost (KESTRUNE_RENDER, KESTRUNE_VST3,
                                                                 input.getFullPathName().toStdString(),
                                                                 output.getFullPathName().toStdString(),
                                                                 "--offline --block 256 --program 0");
            ASSERT_EQ (result.exitCode, 0) << result.output;
            renders.push_back (testing_support::readBytes (output.getFullPathName().toStdString()));
        }

        ASSERT_GT (renders[0].size(), 2u * rate);
        for (size_t run = 1; run < renders.size(); ++run)
            EXPECT_TRUE (renders[run] == renders[0]) << "render " << run << " differs from the first";
    }
}
