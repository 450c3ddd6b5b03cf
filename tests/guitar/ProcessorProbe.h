#pragma once

// White-box access to the guitar processor's engine, for tests and benches that look at the bank
// in use and the voices, or set the fretboard's display values directly.

#include "guitar/plugin/GuitarProcessor.h"

struct GuitarProcessorProbe
{
    static guitar::Engine& engine (GuitarProcessor& processor) noexcept { return processor.engine; }
};
