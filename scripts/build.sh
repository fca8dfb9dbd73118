#!/usr/bin/env bash
# Configures and builds PELIRON into build/ (or $PELIRON_BUILD_DIR).
#   scripts/build.sh program [TARGET...]
#                              the programs peliron and peliron-ini with their manual only
#                              (or the targets named), without the tests
#   scripts/build.sh test      everything: the programs, the tests and the benchmarks
# A build tree made for the program alone gets the tests when `test` first builds in it; one
# that has them keeps them, so that switching between the two builds nothing twice.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PELIRON_BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
case "${1:-test}" in
  program)
    if [ ! -f "$build/CMakeCache.txt" ]; then
      options+=(-DPELIRON_BUILD_TESTS=OFF -DPELIRON_BUILD_BENCH=OFF)
    fi
    shift
    targets=(--target "${@:-peliron}")
    [ $# -gt 0 ] || targets+=(peliron-ini)
    ;;
  test) options+=(-DPELIRON_BUILD_TESTS=ON -DPELIRON_BUILD_BENCH=ON) ;;
  *)
    echo "usage: scripts/build.sh [program|test]" >&2
    exit 64
    ;;
esac
cmake -S "$top" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs" "${targets[@]}"
