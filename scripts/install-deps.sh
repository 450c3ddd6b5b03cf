#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when any is missing.
# Needs root (apt-get); does nothing when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # The test command checks the sources' formatting first (.clang-format, clang-format 14).
  clang-format
  juce-modules-source libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The real FFT of the model runtime and of the framework's convolution.
  libfftw3-dev
  # The XML parser every reader of outside XML uses (state chunks, presets, the settings file).
  libpugixml-dev
  # Benches only: the peers the speed targets are measured against.
  libzita-convolver-dev libsoxr-dev
  # Debian's JUCE leaves its bundled codecs and image libraries out: the system ones stand in.
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  # The reader of AIFF, FLAC and Ogg Vorbis files from outside (cabinets, kestrune-render's input).
  libsndfile1-dev
  # What JUCE's Linux back end, the LV2 wrapper and the standalone app compile against.
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
  libxcursor-dev libxext-dev libxcomposite-dev lv2-dev
  xvfb xauth
  # A second reader of the WAV files the tools write, for the tests.
  sox
  # The UI kit embeds Liberation Sans 2 (regular and bold) so text looks the same everywhere.
  fonts-liberation2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
