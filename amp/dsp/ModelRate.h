#pragma once

// The one sample rate every capture runs at, whatever the host runs at.

/** Captures are trained, loaded, prewarmed and run at 48 kHz. */
inline constexpr double modelRate = 48000.0;
