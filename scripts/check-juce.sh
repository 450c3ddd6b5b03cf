#!/usr/bin/env bash
# Builds everything (both plug-ins, the tools, the tests and the benches) against a JUCE installed
# at PREFIX, in a build folder of its own, and runs every test there (Release):
#
#   scripts/check-juce.sh PREFIX [BUILD_DIR]
#
# PREFIX is the folder JUCE was installed to with its own CMake (docs/building.md, "Framework
# versions"); BUILD_DIR defaults to build-juce-<version>. A build folder stays tied to the JUCE it
# was first configured with. KESTRUNE_JOBS sets the parallel jobs (default: every core); a compiler
# launcher such as ccache is taken from CMAKE_CXX_COMPILER_LAUNCHER in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 PREFIX [BUILD_DIR]   (PREFIX: where a JUCE release was installed)" >&2
  exit 2
fi
prefix=$(cd "$1" && pwd)

# The JUCE package configuration the install left, named after its version.
configs=("$prefix"/lib/cmake/JUCE-*/JUCEConfig.cmake)
if [ ! -f "${configs[0]}" ]; then
  echo "$0: no JUCE installed at $prefix (no lib/cmake/JUCE-<version>/JUCEConfig.cmake)" >&2
  exit 2
fi
if [ ${#configs[@]} -ne 1 ]; then
  echo "$0: more than one JUCE installed at $prefix: ${configs[*]}" >&2
  exit 2
fi
juce_dir=$(dirname "${configs[0]}")
version=${juce_dir##*/JUCE-}
build=${2:-build-juce-$version}
jobs=${KESTRUNE_JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DJUCE_DIR="$juce_dir"
# The folder must have found this JUCE, not one it was configured with before.
found=$(sed -n 's/^JUCE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$found" != "$juce_dir" ]; then
  echo "$0: $build is configured with the JUCE in $found; give another build folder" >&2
  exit 1
fi
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900
echo "JUCE $version ($prefix): everything built and every test passed"
