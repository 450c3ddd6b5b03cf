#!/usr/bin/env bash
# The README's screenshots, made from the built VST3s by kestrune-render: the Kestrune editor with
# factory rig 0 while the dry guitar of the main job plays (renders/, made by scripts/demo.sh; else
# silence), and the Kestrune Guitar editor while an open E major chord sounds (markers lit on the
# fretboard), each then checked by the editor tests (size and the pixels the layout fixes).
#
#   scripts/screenshots.sh [LIBRARY]
#
#   LIBRARY   a sample library with guitar samples (default: demo-library/, made by scripts/demo.sh)
#
# Needs kestrune-render's --screenshot PNG option (open the editor after the render, let its timer
# run, save the window as a PNG) and xvfb-run.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
library=$(realpath -m -- "${1:-$root/demo-library}")
build="$root/build"
plugin="$build/guitar/KestruneGuitar_artefacts/Release/VST3/Kestrune Guitar.vst3"
render="$build/tools/kestrune-render/kestrune-render"
tests="$build/tests/guitar/guitar_editor_tests"
shot="$root/docs/guitar-editor.png"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --parallel 3 --target Kestrune_VST3 KestruneGuitar_VST3 kestrune-render guitar_editor_tests amp_editor_tests
effect="$build/amp/Kestrune_artefacts/Release/VST3/Kestrune.vst3"

if ! "$render" --help 2>&1 | grep -q -- '--screenshot'; then
  echo "screenshots.sh: this kestrune-render has no --screenshot option yet" >&2
  exit 1
fi
[ -d "$library/guitar" ] || { echo "screenshots.sh: no guitar samples in $library" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One second of silence, 48 kHz mono 16 bit, as the instrument's input.
{ printf 'RIFF\x24\x77\x01\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\xbb\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00'
  printf 'data\x00\x77\x01\x00'
  head -c 96000 /dev/zero; } > "$work/silence.wav"
# E major in open position (E2 B2 E3 G#3 B3 E4), held to the end.
{ printf 'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60'
  printf 'MTrk\x00\x00\x00\x1c'
  printf '\x00\x90\x28\x6e\x00\x90\x2f\x6e\x00\x90\x34\x6e\x00\x90\x38\x6e\x00\x90\x3b\x6e\x00\x90\x40\x6e'
  printf '\x00\xff\x2f\x00'; } > "$work/chord.mid"

mkdir -p docs
KESTRUNE_LIBRARY="$library" xvfb-run -a -s "-screen 0 1920x1200x24" \
  "$render" "$plugin" "$work/silence.wav" "$work/out.wav" --offline --midi "$work/chord.mid" --set mode=Chords \
  --screenshot "$shot"
KESTRUNE_GUITAR_SCREENSHOT="$shot" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$tests" --gtest_filter=Fretboard.ScreenshotMadeByTheRenderTool
echo "== $shot"

dry="$root/renders/Dry guitar (input).wav"
[ -f "$dry" ] || dry="$work/silence.wav"
env -u KESTRUNE_PEDAL -u KESTRUNE_MODEL -u KESTRUNE_CAB KESTRUNE_LIBRARY="$library" KESTRUNE_PRESET=0 \
  xvfb-run -a -s "-screen 0 1920x1200x24" \
  "$render" "$effect" "$dry" "$work/effect.wav" --screenshot "$root/docs/kestrune-editor.png" --screenshot-after 2000
KESTRUNE_EFFECT_SCREENSHOT="$root/docs/kestrune-editor.png" xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/amp/editor/amp_editor_tests" --gtest_filter=EditorScreenshot.MadeByTheRenderTool
echo "== $root/docs/kestrune-editor.png"
