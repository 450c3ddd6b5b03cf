#!/usr/bin/env bash
# The test command: installs what is missing, builds everything, runs every test, then builds the
# model runtime and its tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them,
# and runs the tests that hand models between threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
build=${KESTRUNE_BUILD_DIR:-build}
asan=${KESTRUNE_ASAN_BUILD_DIR:-build-asan}
tsan=${KESTRUNE_TSAN_BUILD_DIR:-build-tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900

# The tests that switch or hand over models while audio runs on another thread, under
# ThreadSanitizer: only their executables are built.
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCHMARKS=OFF \
  -DKESTRUNE_SANITIZE=thread
cmake --build "$tsan" --parallel "$jobs" --target nam_ContainerTests nam_SlimmableWaveNetTests amp_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir "$tsan" --output-on-failure --timeout 900 \
  -R '^(SlimmableContainer\.SwitchingWhileProcessingIsClean|SlimmableWaveNet\.ResizingWhileProcessingIsClean|HandOver\..*|Slots\..*)$'

cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_NAM_ONLY=ON \
  -DKESTRUNE_BUILD_BENCHMARKS=OFF -DKESTRUNE_SANITIZE=address
cmake --build "$asan" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure --parallel "$jobs" --timeout 900


# The fuzz targets that need the framework, replaying their corpora and every input that ever
# failed under AddressSanitizer and UndefinedBehaviorSanitizer (the model runtime's two ran above).
fuzz_asan=${KESTRUNE_FUZZ_ASAN_BUILD_DIR:-build-asan-fuzz}
fuzz_replays=(fuzz_replay_settings_file fuzz_replay_state_chunk fuzz_replay_preset_file)
cmake -S . -B "$fuzz_asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_BENCHMARKS=OFF \
  -DKESTRUNE_SANITIZE=address
cmake --build "$fuzz_asan" --parallel "$jobs" --target "${fuzz_replays[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$fuzz_asan" --output-on-failure --timeout 900 \
  -R "^($(IFS='|'; echo "${fuzz_replays[*]}"))\$"
