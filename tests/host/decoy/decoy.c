/* A tiny LV2 plug-in for the host tests: stereo in, stereo out, and the outputs hold a constant
   0.25 whatever comes in, so a render through it is told apart from any real effect at once. */

#include <stdint.h>
#include <stdlib.h>

#include <lv2/core/lv2.h>

typedef struct
{
    float* ports[4];
} Decoy;

static LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundle,
                               const LV2_Feature* const* features)
{
    (void) descriptor;
    (void) rate;
    (void) bundle;
    (void) features;
    return calloc (1, sizeof (Decoy));
}

static void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    if (port < 4)
        ((Decoy*) instance)->ports[port] = (float*) data;
}

static void run (LV2_Handle instance, uint32_t frames)
{
    Decoy* decoy = (Decoy*) instance;
    for (uint32_t i = 0; i < frames; ++i)
    {
        decoy->ports[2][i] = 0.25f;
        decoy->ports[3][i] = 0.25f;
    }
}

static void cleanup (LV2_Handle instance) { free (instance); }

static const LV2_Descriptor descriptor = { "http://example.org/kestrune-tests/decoy", instantiate, connectPort, NULL, run,
                                           NULL, cleanup, NULL };

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index) { return index == 0 ? &descriptor : NULL; }
