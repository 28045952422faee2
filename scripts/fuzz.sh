#!/bin/sh
# Builds the libFuzzer targets (fuzz/*.cpp) with clang in their own build folder and
# runs every target at the same time, each for the given number of seconds, on a
# scratch copy of its seed corpus (fuzz/corpus/<target>/).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default 45 seconds, every target
#
# Environment: PKL_FUZZ_BUILD (build folder, default build-fuzz), PKL_FUZZ_KEEP
# (a folder that receives each target's grown corpus), PKL_FUZZ_SEEDS (a folder
# like PKL_FUZZ_KEEP whose <target>/ inputs are added to the seeds, to go on from
# an earlier run), JOBS (build jobs, default 8).
# Ends with 1 when any target found a crash (the input is kept under
# <build>/fuzz-artifacts/<target>/), 77 when clang or its fuzzer runtime is missing.
set -eu

seconds=${1:-45}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PKL_FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "${TMPDIR:-/tmp}"

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed; skipped" >&2
  exit 77
fi
probe=$(mktemp -d)
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  rm -rf "$probe"
  echo "fuzz: clang's fuzzer runtime (libclang-rt-dev) is missing; skipped" >&2
  exit 77
fi
rm -rf "$probe"

cmake -S "$root" -B "$build" -DPKL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
if [ $# -eq 0 ]; then
  cmake --build "$build" --target pkl_fuzz_targets -j "${JOBS:-8}"
  for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && set -- "$@" "$(basename "$bin" | sed 's/^fuzz_//')"
  done
else
  for target in "$@"; do
    cmake --build "$build" --target "fuzz_$target" -j "${JOBS:-8}"
  done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pklfuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

for target in "$@"; do
  dir=$scratch/$target
  mkdir -p "$dir/corpus" "$dir/tmp" "$dir/artifacts"
  if [ -d "$root/fuzz/corpus/$target" ]; then
    cp -R "$root/fuzz/corpus/$target/." "$dir/corpus/"
  fi
  if [ -n "${PKL_FUZZ_SEEDS:-}" ] && [ -d "$PKL_FUZZ_SEEDS/$target" ]; then
    cp -R "$PKL_FUZZ_SEEDS/$target/." "$dir/corpus/"
  fi
  extra=
  case $target in
    # The payload target caps file sizes itself and ignores SIGXFSZ.
    payload) max_len=65536 extra=-handle_xfsz=0 ;;
    container) max_len=65536 ;;
    *) max_len=16384 ;;
  esac
  (
    cd "$dir"
    status=0
    TMPDIR=$dir/tmp \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" $extra \
      "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    echo "$status" >"$dir/status"
  ) &
done
wait

failed=0
for target in "$@"; do
  dir=$scratch/$target
  status=$(cat "$dir/status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1 || true)
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.*corp: \([0-9]*\).*/\1/p')
  echo "fuzz $target: status ${status}, ${runs:-?} runs in ${seconds} s, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}"
  if [ -n "${PKL_FUZZ_KEEP:-}" ]; then
    mkdir -p "$PKL_FUZZ_KEEP/$target"
    cp -R "$dir/corpus/." "$PKL_FUZZ_KEEP/$target/"
  fi
  if [ "$status" != 0 ]; then
    failed=1
    mkdir -p "$build/fuzz-artifacts/$target"
    cp -R "$dir/artifacts/." "$build/fuzz-artifacts/$target/" 2>/dev/null || true
    echo "---- fuzz $target failed; its log ends:" >&2
    tail -n 60 "$dir/log" >&2
    echo "---- crashing inputs kept in $build/fuzz-artifacts/$target/" >&2
  fi
done
exit $failed
