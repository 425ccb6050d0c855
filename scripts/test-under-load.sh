#!/usr/bin/env bash
# Runs the whole suite once while a CPU hog keeps every core busy several times over, to show
# tests that depend on timing and races that only a slow machine reveals. Not part of CI.
# QUORVEL_LOAD_FACTOR sets the hog's workers per core (3 unless set).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/build.sh"
if ! command -v stress-ng >/dev/null; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends stress-ng
fi
workers=$(( ${QUORVEL_LOAD_FACTOR:-3} * $(nproc) ))
stress-ng --cpu "$workers" --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null || true; wait "$hog" 2>/dev/null || true' EXIT
export QT_QPA_PLATFORM=offscreen
cd "$root/build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
