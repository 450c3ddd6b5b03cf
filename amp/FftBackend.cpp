// The framework's FFT engine outside macOS is FFTW (JUCE_DSP_USE_STATIC_FFTW, linked through the
// model runtime's FFT backend), the same library the runtime's own convolution uses. The framework
// serialises its planner calls behind its own lock and the runtime behind another, and FFTW's
// planner is not thread-safe: the cabinet's loader thread and a capture loading on the message
// thread could plan at the same time. FFTW's own planner lock, switched on here as the plug-in
// loads (before any FFT object exists), serialises them all.

#include "nam/fft.h"

namespace
{
[[maybe_unused]] const bool plannerReady = [] {
    nam::prepare_fft_planner();
    return true;
}();
} // namespace
