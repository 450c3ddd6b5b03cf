// The model loader on any bytes as a ".nam" file: it loads or throws, and a loaded model runs.

#include "FuzzInput.h"

#include <exception>
#include <vector>

#include "nam/get_dsp.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = fuzzing::scratchFolder() / "input.nam";
    fuzzing::writeInput (file, data, size);

    try
    {
        auto model = nam::get_dsp (file);
        if (model == nullptr)
            return 0;

        // A few frames only: enough to reach every layer, never a long prewarm.
        model->SetPrewarmOnReset (false);
        model->Reset (48000.0, 32);
        std::vector<std::vector<float>> in ((size_t) model->GetNumInputChannels(), std::vector<float> (32, 0.25f));
        std::vector<std::vector<float>> out ((size_t) model->GetNumOutputChannels(), std::vector<float> (32));
        std::vector<float*> inputs, outputs;
        for (auto& channel : in)
            inputs.push_back (channel.data());
        for (auto& channel : out)
            outputs.push_back (channel.data());
        model->process (inputs.data(), outputs.data(), 32);
    }
    catch (const std::exception&)
    {
        // Refused with a message: what bad documents must get.
    }
    return 0;
}
