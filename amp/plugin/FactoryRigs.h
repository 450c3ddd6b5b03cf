#pragma once

// Applying one of the factory rigs: its parameters, its three slot files and its name.

#include "amp/plugin/EffectHost.h"
#include "amp/plugin/FactoryPresets.h"

/** Sets the rig's parameters, loads or clears each slot in the order pedal, amp, cabinet, names the
    rig in the "preset" property and leaves the problems (missing or failing files, joined with
    "; ") as the host's last error. Calling thread (message thread or the constructing thread); the
    caller serialises it with other loads. */
void applyFactoryRig (EffectHost& host, const Preset& rig);
