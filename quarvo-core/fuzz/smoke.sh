#!/usr/bin/env bash
# CI-sized fuzz round of every input a run reads, under AddressSanitizer and
# UBSan: about a thousand mutated decks per model-deck reader, a few dozen of
# each also run through a DIURN run, and a few hundred mutated CTM decks, box
# files and path-record sets, each run through a CTM run or path mode, several
# kinds at a time. Fails on a crash, a sanitizer report, a hang, an internal
# failure of any kind, a clean read that leaves a non-finite or non-physical
# value, a successful run whose every box failed, or a successful run that
# leaves non-finite or negative densities or J-values.
# Usage: fuzz/smoke.sh [inputs] [seed] [inputs per run kind] [model runs per deck kind]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVO_SANITIZE=ON -DQUARVO_FUZZ=ON \
  -DQUARVO_TESTS=OFF -DQUARVO_BENCHMARKS=OFF -DQUARVO_PYTHON=OFF -DQUARVO_WERROR=ON >/dev/null
cmake --build "$build" --target quarvo_fuzz -j"${JOBS:-6}" >/dev/null
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The control deck's list warnings are expected on mutated decks; drop them.
"$build/quarvo-core/fuzz/quarvo_fuzz" -j "${JOBS:-$(nproc)}" -r "${3:-300}" -m "${4:-20}" "${1:-1000}" "${2:-1}" \
  2> >(grep -v '^Warning: ' >&2)
