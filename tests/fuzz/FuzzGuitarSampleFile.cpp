// Kestrune Guitar's sample loader on any bytes as one recording of a pickup folder, beside a valid
// one: the load ends, the valid recording is in the bank, and every kept sample is a finite number.
// Seeds: short 16-bit mono, 24-bit stereo with a "LIST" chunk, and extensible 32-bit float files.

#include "FuzzInput.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "guitar/plugin/SampleBankLoader.h"

namespace
{
/** A pickup folder with a valid 16-bit recording as string 1, fret 1 (a tenth of a second). */
juce::File pickupFolder()
{
    static const juce::File folder = [] {
        const juce::File made (juce::String ((fuzzing::scratchFolder() / "pickup").string()));
        made.createDirectory();
        std::vector<uint8_t> wav;
        const auto put = [&] (uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                wav.push_back ((uint8_t) (value >> (8 * i)));
        };
        constexpr uint32_t frames = 4800;
        wav.insert (wav.end(), { 'R', 'I', 'F', 'F' });
        put (36 + frames * 2, 4);
        wav.insert (wav.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
        put (16, 4);
        put (1, 2);
        put (1, 2);
        put (48000, 4);
        put (96000, 4);
        put (2, 2);
        put (16, 2);
        wav.insert (wav.end(), { 'd', 'a', 't', 'a' });
        put (frames * 2, 4);
        for (uint32_t i = 0; i < frames; ++i)
            put ((uint32_t) (uint16_t) (int16_t) (8000.0 * std::sin (0.05 * i)), 2);
        fuzzing::writeInput (guitar::SampleBankLoader::fileFor (made, 1, 1).getFullPathName().toStdString(), wav.data(), wav.size());
        return made;
    }();
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto folder = pickupFolder();
    fuzzing::writeInput (guitar::SampleBankLoader::fileFor (folder, 1, 0).getFullPathName().toStdString(), data, size);

    const auto result = guitar::SampleBankLoader::load (folder, {});
    if (result.outcome != guitar::SampleBankLoader::Outcome::loaded || result.bank->samples[0][1].empty())
        std::abort();

    for (const auto& string : result.bank->samples)
        for (const auto& recording : string)
            for (const float x : recording)
                if (! std::isfinite (x))
                    std::abort();
    return 0;
}
