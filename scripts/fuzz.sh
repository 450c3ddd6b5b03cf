#!/usr/bin/env bash
# Optional: fuzzes one of the project's readers of outside bytes with libFuzzer (clang), under
# AddressSanitizer and UndefinedBehaviorSanitizer. Not part of the test command, which only
# replays the corpora (ctest -L fuzz).
#
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#
# TARGET: one of the folders in tests/fuzz/corpus/ (nam_document, wav_reader, state_chunk, ...).
# Runs for SECONDS (default 60) starting from
# tests/fuzz/corpus/TARGET and tests/fuzz/failed/TARGET; new corpus entries go to
# build-fuzz/corpus/TARGET. A crashing input is written to build-fuzz/crash-*:
# add it to tests/fuzz/failed/TARGET once the fault is mended, so that every later test run
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

if [ -z "$target" ] || [[ "$target" == */* ]] || [ ! -d "tests/fuzz/corpus/$target" ]; then
  echo "fuzz.sh: unknown target: $target (the targets: $(ls tests/fuzz/corpus | tr '\n' ' '))" >&2
  exit 2
fi

scripts/install-deps.sh
# libFuzzer comes with clang's runtime libraries.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "clang with its libFuzzer runtime is missing and installing it needs root" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang
fi

build=${KESTRUNE_FUZZ_BUILD_DIR:-build-fuzz}
nam_only=OFF
case "$target" in nam_document|wav_reader) nam_only=ON ;; esac

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DKESTRUNE_SANITIZE=address -DKESTRUNE_FUZZ=ON -DKESTRUNE_BUILD_BENCHMARKS=OFF -DKESTRUNE_NAM_ONLY=$nam_only
cmake --build "$build" --parallel "${KESTRUNE_JOBS:-$(nproc)}" --target "fuzz_$target"

mkdir -p "$build/corpus/$target"
cd "$build"
# A target with no failure yet has no failed/ folder.
inputs=("corpus/$target" "../tests/fuzz/corpus/$target")
[ -d "../tests/fuzz/failed/$target" ] && inputs+=("../tests/fuzz/failed/$target")
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/../tests/support/lsan-suppressions.txt":print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "./tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "$@" "${inputs[@]}"
