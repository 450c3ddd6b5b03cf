// The impulse-response reader on any bytes as a ".wav" file: it reads or throws.

#include "FuzzInput.h"

#include <exception>

#include "nam/wav_ir.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = fuzzing::scratchFolder() / "input.wav";
    fuzzing::writeInput (file, data, size);

    for (const auto read : { &nam::detail::load_wav_ir, &nam::detail::load_wav_audio })
    {
        try
        {
            double rate = 0.0;
            int channels = 0;
            (void) read (file, rate, channels);
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
