#pragma once

// White-box access to the guitar engine's private state, for tests and benches that set up a
// situation directly (a voice's bend, its start clock, the hand position) rather than play it.

#include <array>
#include <cstdint>

#include "guitar/dsp/Engine.h"

namespace guitar
{
struct EngineProbe
{
    static std::array<Voice, Engine::numVoices>& voices (Engine& e) noexcept { return e.voices; }
    static Voice& voice (Engine& e, int index) noexcept { return e.voices[(size_t) index]; }
    static int64_t& clock (Engine& e) noexcept { return e.clock; }
    static float& hand (Engine& e) noexcept { return e.handPosition; }
    static float& wheelNow (Engine& e) noexcept { return e.wheelNow; }
    static Engine::Settings& settings (Engine& e) noexcept { return e.settings; }
};
} // namespace guitar
