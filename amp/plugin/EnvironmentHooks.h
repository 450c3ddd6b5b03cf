#pragma once

// The environment variables the effect reads once, at the end of its construction: a factory rig,
// single files for the slots, and a user preset to save or to load. They serve batch renders and
// tests.

#include "amp/plugin/EffectHost.h"

/** Runs every hook that is set, in the order rig, pedal, amp, cabinet, save, load. Each hook that
    fails writes one line, "Kestrune preset problem: " and the reason, to the standard error stream
    of the host process (once per process for the same variables, however many instances the host
    makes); the last problem also stays as the host's last error. A rig number must be a whole
    number. Constructing thread. */
void runEnvironmentHooks (EffectHost& host);
