#!/usr/bin/env bash
# The test command: installs what is missing, checks the sources' formatting, builds everything and
# runs every test, runs the cases that hand models or sample banks between threads under
# ThreadSanitizer, then builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test there (the fuzz targets' replays of their corpora and of every input that
# ever failed among them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Formatting first: a fault costs seconds, not a build.
scripts/check-format.sh

jobs=$(nproc)
build=${KESTRUNE_BUILD_DIR:-build}
asan=${KESTRUNE_ASAN_BUILD_DIR:-build-asan}
tsan=${KESTRUNE_TSAN_BUILD_DIR:-build-tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900

# ThreadSanitizer: only the executables holding cases labelled "...-tsan" (cases that switch or hand
# over models and banks while audio runs on another thread) are built, and only those cases run.
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCHMARKS=OFF \
  -DKESTRUNE_SANITIZE=thread
cmake --build "$tsan" --parallel "$jobs" --target tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir "$tsan" --output-on-failure --timeout 900 \
  --parallel "$jobs" -L tsan

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole tree: the model runtime, the effect,
# the guitar, the shared library and kit, the tools, the fuzz replays and the plug-in binaries the
# host tests load.
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCHMARKS=OFF \
  -DKESTRUNE_SANITIZE=address
cmake --build "$asan" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/tests/support/lsan-suppressions.txt":print_suppressions=0 \
  ctest --test-dir "$asan" --output-on-failure --parallel "$jobs" --timeout 900
