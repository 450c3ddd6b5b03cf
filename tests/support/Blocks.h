#pragma once

// Running a model over a whole signal in blocks, as a host would.

#include <algorithm>
#include <vector>

namespace testing_support
{
/** Runs the input channels through `model.process` in blocks whose lengths `nextLength()` gives
    (the last one cut to what is left) and returns the output channels. */
template <typename Model, typename NextLength>
std::vector<std::vector<float>> processInBlocks (Model& model, const std::vector<std::vector<float>>& input,
                                                 NextLength nextLength)
{
    const int frames = (int) input[0].size();
    std::vector<std::vector<float>> in = input; // process takes non-const pointers
    std::vector<std::vector<float>> out ((size_t) model.GetNumOutputChannels(), std::vector<float> ((size_t) frames));
    std::vector<float*> ip (in.size()), op (out.size());
    for (int done = 0; done < frames;)
    {
        const int n = std::min ((int) nextLength(), frames - done);
        for (size_t c = 0; c < in.size(); ++c)
            ip[c] = in[c].data() + done;
        for (size_t c = 0; c < out.size(); ++c)
            op[c] = out[c].data() + done;
        model.process (ip.data(), op.data(), n);
        done += n;
    }
    return out;
}
} // namespace testing_support
