#!/usr/bin/env bash
# The main job: builds both plug-ins and the small plug-in host, makes the demo sample library and
# the stand-in guitar bank (once), plays the guitar's demo riff through the built Kestrune Guitar,
# and renders that dry guitar through every factory rig of the built Kestrune, one WAV file per rig.
#
#   scripts/demo.sh [--input WAV | --midi MID] [--out DIR] [RIG ...]
#
#   --input WAV   play this recording through the rigs instead of the guitar (any rate, mono or stereo)
#   --midi MID    play this Standard MIDI File on the guitar instead of the demo riff
#   --out DIR     where the renders go (default: renders/)
#   RIG ...       rig numbers (0-22) to render; default: all of them
#   --help, --version
set -euo pipefail

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0"; }
# The factory rigs (amp/plugin/FactoryRigs.cpp); checked again against the built generator below.
rig_count=23

input=""
midi=""
out="renders"
rigs=()
# An option's value is the next argument; an option in its place means the value is missing.
needs_value() {
  if [ $# -lt 2 ] || [[ "$2" == --* ]]; then
    echo "demo.sh: $1 needs a value" >&2
    usage >&2
    exit 2
  fi
}
while [ $# -gt 0 ]; do
  case "$1" in
    --input) needs_value "$@"; input=$2; shift 2 ;;
    --midi) needs_value "$@"; midi=$2; shift 2 ;;
    --out) needs_value "$@"; out=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --version)
      echo "demo.sh (Kestrune) $(sed -n 's/^project(Kestrune VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")"
      exit 0 ;;
    -*) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) rigs+=("$1"); shift ;;
  esac
done

# Every argument is checked before anything is installed or built.
for n in "${rigs[@]}"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$((10#$n))" -ge "$rig_count" ]; then
    echo "demo.sh: no factory rig $n (there are $rig_count, numbered 0 to $((rig_count - 1)))" >&2
    exit 2
  fi
done

# Paths given by the caller are taken against the caller's folder.
if [ -n "$input" ]; then
  input=$(realpath -m -- "$input")
  [ ! -d "$input" ] || { echo "demo.sh: the input $input is a folder; give a recording (a WAV file)" >&2; exit 2; }
  [ -f "$input" ] || { echo "demo.sh: no such input file: $input" >&2; exit 2; }
  [ -r "$input" ] || { echo "demo.sh: cannot read the input file: $input" >&2; exit 2; }
fi
if [ -n "$input" ] && [ -n "$midi" ]; then
  echo "demo.sh: give --input or --midi, not both" >&2
  exit 2
fi
if [ -n "$midi" ]; then
  midi=$(realpath -m -- "$midi")
  [ ! -d "$midi" ] || { echo "demo.sh: the MIDI input $midi is a folder; give a Standard MIDI File" >&2; exit 2; }
  [ -f "$midi" ] || { echo "demo.sh: no such MIDI file: $midi" >&2; exit 2; }
  [ -r "$midi" ] || { echo "demo.sh: cannot read the MIDI file: $midi" >&2; exit 2; }
fi
out=$(realpath -m -- "$out")
if [ -e "$out" ] && [ ! -d "$out" ]; then
  echo "demo.sh: --out must be a folder, and $out is a file" >&2
  exit 2
fi

cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build"
library="$root/demo-library"

echo "== Checking the build dependencies"
scripts/install-deps.sh

echo "== Building the effect and the guitar (VST3), kestrune-render and kestrune-demo in build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --parallel "$(nproc)" --target Kestrune_VST3 KestruneGuitar_VST3 kestrune-render kestrune-demo

plugin="$build/amp/Kestrune_artefacts/Release/VST3/Kestrune.vst3"
guitar="$build/guitar/KestruneGuitar_artefacts/Release/VST3/Kestrune Guitar.vst3"
riff="$root/resources/riff/Kestrune riff.mid"
render="$build/tools/kestrune-render/kestrune-render"
demo="$build/tools/kestrune-demo/kestrune-demo"

if [ ! -d "$library" ]; then
  echo "== Making the demo library in demo-library/"
  # Written aside first, so an interrupted run never leaves half a library behind.
  rm -rf "$library.partial"
  "$demo" library "$library.partial" | grep -v -e '^  wrote ' -e '^Demo library ready' || { rm -rf "$library.partial"; exit 1; }
  mv "$library.partial" "$library"
  echo "== Demo library ready in demo-library/"
else
  echo "== Using the demo library in demo-library/ (delete it to make it again)"
fi

if [ -z "$input" ] && [ ! -d "$library/guitar/egfxset" ]; then
  echo "== Making the stand-in guitar sample bank in demo-library/guitar/"
  rm -rf "$library.guitar-partial"
  "$demo" guitar "$library.guitar-partial" | grep -v -e '^  wrote ' -e '^Guitar sample bank ready' \
    || { rm -rf "$library.guitar-partial"; exit 1; }
  mkdir -p "$library/guitar"
  mv "$library.guitar-partial/guitar/egfxset" "$library/guitar/egfxset"
  rm -rf "$library.guitar-partial"
fi

mapfile -t titles < <("$demo" rigs | cut -f2-)
count=${#titles[@]}
if [ ${#rigs[@]} -eq 0 ]; then
  rigs=($(seq 0 $((count - 1))))
fi
for n in "${rigs[@]}"; do
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$((10#$n))" -ge "$count" ]; then
    echo "demo.sh: no factory rig $n (there are $count, numbered 0 to $((count - 1)))" >&2
    exit 2
  fi
done

mkdir -p "$out"
# This script's earlier renders go first (the dry guitar and every rig's file, under the names it
# gives them), so that the folder never mixes runs; an input recording kept there stays.
for ((n = 0; n < count; n++)); do
  for f in "$out/Dry guitar (input).wav" "$out/$(printf '%02d %s' "$n" "${titles[$n]}").wav"; do
    if [ -f "$f" ] && [ "$f" != "$input" ]; then rm -f -- "$f"; fi
  done
done
if [ -z "$input" ]; then
  input="$out/Dry guitar (input).wav"
  played=${midi:-$riff}
  echo "== Playing $(basename "$played") on Kestrune Guitar"
  log=$(env KESTRUNE_LIBRARY="$library" "$render" "$guitar" "$input" --midi "$played" --channels 1 --offline 2>&1) || {
    echo "$log" >&2
    echo "demo.sh: rendering the guitar failed" >&2
    exit 1
  }
  grep 'kestrune-render: warning' <<< "$log" >&2 || true
  echo "== Input: the dry guitar, $input"
else
  echo "== Input: $input"
fi

echo "== Rendering ${#rigs[@]} rig(s) into $out"
problems=0
i=0
for n in "${rigs[@]}"; do
  n=$((10#$n))
  i=$((i + 1))
  name=$(printf '%02d %s' "$n" "${titles[$n]}")
  printf '[%2d/%d] %s\n' "$i" "${#rigs[@]}" "$name"
  # The library and the rig reach the plug-in through its environment, for this process only.
  log=$(env -u KESTRUNE_PEDAL -u KESTRUNE_MODEL -u KESTRUNE_CAB -u KESTRUNE_SAVE_PRESET -u KESTRUNE_USER_PRESET \
        KESTRUNE_LIBRARY="$library" KESTRUNE_PRESET="$n" \
        "$render" "$plugin" "$input" "$out/$name.wav" --channels 2 --offline --tail 2>&1) || {
    echo "$log" >&2
    echo "demo.sh: rendering rig $n failed" >&2
    exit 1
  }
  if grep -q -e 'Kestrune preset problem' -e 'kestrune-render: warning' <<< "$log"; then
    grep -e 'Kestrune preset problem' -e 'kestrune-render: warning' <<< "$log" | sed 's/^/        /' >&2
    problems=$((problems + 1))
  fi
done

echo
echo "Done: ${#rigs[@]} render(s) in $out"
[ "$problems" -eq 0 ] || echo "($problems rig(s) reported a problem; see above)" >&2
