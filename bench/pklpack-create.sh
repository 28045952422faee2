#!/usr/bin/env bash
# Times `pklpack create` on a generated payload against `tar -czf` of the same folder,
# side by side, and once more with the payload on another file system (/dev/shm),
# where pklpack cannot hard-link its stage and copies instead.
# Usage: bench/pklpack-create.sh [BUILD] [MEGABYTES]   (run by hand; needs hyperfine)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
megabytes=${2:-200}
work=$(mktemp -d "${TMPDIR:-/tmp}/pklpack-bench.XXXXXX")
trap 'rm -rf "$work" /dev/shm/pklpack-bench.$$' EXIT
mkdir -p "$work/data" "$work/out"
# Half compressible text, half random bytes, in files of 1 MiB.
for ((i = 0; i < megabytes; ++i)); do
  if ((i % 2)); then
    head -c 1048576 /dev/urandom >"$work/data/file$i"
  else
    yes "line $i of some compressible text" | head -c 1048576 >"$work/data/file$i" || true
  fi
done
hyperfine --warmup 1 --runs 5 \
  "$build/bin/pklpack create $work/out/Bench.app --force --data $work/data" \
  "tar -czf $work/out/plain.tar.gz -C $work data"
if [[ -d /dev/shm && -w /dev/shm ]]; then
  cp -a "$work/data" /dev/shm/pklpack-bench.$$
  hyperfine --warmup 1 --runs 5 \
    "$build/bin/pklpack create $work/out/Bench.app --force --data $work/data" \
    "$build/bin/pklpack create $work/out/Bench.app --force --data /dev/shm/pklpack-bench.$$"
fi
