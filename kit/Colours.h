#pragma once

// The kit's palette: a warm near-black with an ember-orange accent. Alpha variants are always made
// by replacing the alpha byte of one of these (juce::Colour::withAlpha (juce::uint8)).

#include <juce_graphics/juce_graphics.h>

namespace colours
{
inline const juce::Colour bgTop { 0xff181514 }; // top of the editor background
inline const juce::Colour bgBottom { 0xff0b0a0a }; // bottom of the editor background
inline const juce::Colour panelTop { 0xff272322 }; // top of the panel gradient
inline const juce::Colour panelBottom { 0xff191716 }; // bottom of the panel gradient
inline const juce::Colour inset { 0xff0b0a09 }; // read-out box fill
inline const juce::Colour ember { 0xffff5a1f }; // the accent
inline const juce::Colour flame { 0xffffb347 }; // hot end of the accent
inline const juce::Colour amber { 0xffffc67a }; // read-out text
inline const juce::Colour text { 0xffe8e2dc }; // menu text, lit labels, knob labels
inline const juce::Colour dim { 0xff8d857e }; // secondary labels, unlit states
inline const juce::Colour faint { 0xff575049 }; // unlit outlines, captions, scales
inline const juce::Colour error { 0xffff7b6b }; // problem text
} // namespace colours
