#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs the whole suite there. The suppressions for third-party leaks and the UBSan options
# reach each test through its launcher (quorvel_test_sanitizer_environment in
# cmake/QuorvelHelpers.cmake). Not part of CI.
# QUORVEL_JOBS bounds the build's and the tests' parallelism (3 unless set), so a sanitizer run
# on a shared machine leaves the other cores to their users.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export CCACHE_BASEDIR=$root
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DQUORVEL_SANITIZE=ON
jobs=${QUORVEL_JOBS:-3}
cmake --build build-asan -j"$jobs"
cd build-asan
export QT_QPA_PLATFORM=offscreen
# The fuzz run of the ID3 tag edits: many more mutated tags than the normal run edits.
export QUORVEL_ID3_FUZZ_EDITS=${QUORVEL_ID3_FUZZ_EDITS:-2000}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
ctest -j"$jobs" --output-on-failure "$@"
