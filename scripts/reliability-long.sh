#!/bin/sh
# The long versions of the reliability tests: a thousand launches in the soak, a
# hundred thousand files and a 5 GiB file in the payload, fifty rounds of the
# same-identifier race, 1 GiB archives in the signal tests. Runs the test programs
# of the given build folder (default build, built first) one after the other.
#
#   scripts/reliability-long.sh [BUILD]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-8}"
scratch=$build/reliability-tmp
mkdir -p "$scratch"
status=0
for test in "$build"/tests/reliability_*_test; do
  echo "== $(basename "$test")"
  PKL_LONG_TESTS=1 TMPDIR=$scratch "$test" || status=1
done
exit $status
