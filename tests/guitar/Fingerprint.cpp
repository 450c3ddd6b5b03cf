// Prints a fingerprint of the engine's output for a busy passage: chords strummed over the whole
// range, glides, vibrato, a moving pitch wheel, palm mute and tone, in blocks of changing size at
// 44.1 kHz. With the voice loops of the instruction set named as the argument (portable, avx2 or
// avx512; exit code 2 when this processor does not run them), or else those the engine chooses, so
// that a test can show every set gives the same bits.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "SyntheticBank.h"
#include "guitar/dsp/Engine.h"

int main (int argc, char** argv)
{
    guitar::Engine engine;
    if (argc > 1)
    {
        const cpu::Isa sets[] = { cpu::Isa::portable, cpu::Isa::avx2, cpu::Isa::avx512 };
        const auto* named = std::find_if (std::begin (sets), std::end (sets), [&] (cpu::Isa isa) { return std::strcmp (cpu::name (isa), argv[1]) == 0; });
        if (named == std::end (sets))
            return 1;
        if (! engine.useInstructionSet (*named))
            return 2;
    }

    auto bank = guitar_testing::fullBank (30000);
    if (! engine.prepare (44100.0))
        return 1;
    engine.setBank (bank.get());
    guitar::Engine::Settings settings;
    settings.mode = guitar::Engine::Mode::chords;
    settings.vibDepth = 40.0f;
    settings.vibDelay = 30.0f;
    settings.tone = 0.6f;
    settings.mute = 0.35f;
    engine.setSettings (settings);
    guitar::Engine::Touch hands { 0.0f, 0.2f, -1 };

    uint64_t hash = 1469598103934665603ull;
    std::vector<float> out (1000);
    for (int b = 0; b < 300; ++b)
    {
        if (b % 20 == 0)
            for (int i = 0; i < 7; ++i)
                engine.start (40 + (b / 20 + i * 5) % 46, 0.7f, guitar::Engine::Attack::picked, -1, i * 33);
        if (b % 7 == 0)
            for (int v = 0; v < guitar::Engine::numVoices; ++v)
                engine.glide (v, (float) (b % 3), 700, engine.getVoice (v).note);
        if (b % 45 == 44)
            for (int v = 0; v < guitar::Engine::numVoices; ++v)
                engine.release (v, 40.0);
        hands.pitchWheel = (float) (b % 11) / 11.0f - 0.4f;

        const int n = 1 + (b * 37) % 999;
        engine.render (out.data(), n, hands);
        for (int i = 0; i < n; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, &out[(size_t) i], sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }

    std::printf ("%016llx\n", (unsigned long long) hash);
    return 0;
}
