#!/bin/bash
# Decodes a 1 GiB container with the library (lib: a read/write loop with a 1 MiB
# buffer), decodes it with copy_file_range (cfr), and copies the same file with cp,
# in turn, several rounds.
# Prints the median seconds of each, each one's ratio to cp (median of the
# per-round ratios), and the decoders' peak resident set.
#   bench/container/run.sh [BUILD_DIR] [ROUNDS] [SIZE_MIB]
set -euo pipefail

BUILD=${1:-build}
ROUNDS=${2:-7}
SIZE_MIB=${3:-1024}
BENCH="$BUILD/bin/bench_unfake"
[ -x "$BENCH" ] || { echo "build first: $BENCH is missing" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench_unfake.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

head -c "$((SIZE_MIB << 20))" /dev/urandom >"$WORK/plain"
"$BENCH" fake "$WORK/plain" "$WORK/container" >/dev/null
"$BENCH" lib "$WORK/container" "$WORK/check" >/dev/null
cmp -s "$WORK/plain" "$WORK/check" || { echo "decoding does not restore the file" >&2; exit 1; }
"$BENCH" cfr "$WORK/container" "$WORK/check" >/dev/null
cmp -s "$WORK/plain" "$WORK/check" || { echo "the copy_file_range decode is wrong" >&2; exit 1; }
rm -f "$WORK/check" "$WORK/plain"

now() { date +%s%N; }
# One timed run: prints "seconds peak_kib".
run() {
  local start end rss
  rm -f "$WORK/out"
  start=$(now)
  case "$1" in
    cp) /usr/bin/time -f '%M' -o "$WORK/rss" cp "$WORK/container" "$WORK/out" ;;
    *) /usr/bin/time -f '%M' -o "$WORK/rss" "$BENCH" "$1" "$WORK/container" "$WORK/out" >/dev/null ;;
  esac
  end=$(now)
  rss=$(tail -n 1 "$WORK/rss")
  rm -f "$WORK/out"
  echo "$(( (end - start) / 1000 ))e-6 $rss"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A TIMES RSS RATIOS
run lib >/dev/null  # warm-up: the container in the page cache
for ((round = 1; round <= ROUNDS; round++)); do
  declare -A this
  for mode in lib cfr cp; do
    read -r seconds kib < <(run "$mode")
    this[$mode]=$seconds
    TIMES[$mode]+="$seconds "
    RSS[$mode]+="$kib "
  done
  for mode in lib cfr; do
    RATIOS[$mode]+="$(awk -v a="${this[$mode]}" -v b="${this[cp]}" 'BEGIN { print a / b }') "
  done
done

printf '%s MiB container, %s rounds (lib, cfr, cp in turn); medians\n' "$SIZE_MIB" "$ROUNDS"
printf '%-4s %10s %10s %12s %14s\n' mode seconds MiB/s "time vs cp" "peak RSS KiB"
for mode in lib cfr cp; do
  t=$(tr ' ' '\n' <<<"${TIMES[$mode]}" | grep . | median)
  peak=$(tr ' ' '\n' <<<"${RSS[$mode]}" | grep . | sort -n | tail -n 1)
  ratio=1
  [ "$mode" = cp ] || ratio=$(tr ' ' '\n' <<<"${RATIOS[$mode]}" | grep . | median)
  printf '%-4s %10.3f %10.0f %12.2f %14s\n' "$mode" "$t" "$(awk -v t="$t" -v s="$SIZE_MIB" 'BEGIN { print s / t }')" "$ratio" "$peak"
done
for mode in lib cfr; do
  peak=$(tr ' ' '\n' <<<"${RSS[$mode]}" | grep . | sort -n | tail -n 1)
  if [ "$peak" -ge 16384 ]; then echo "$mode: peak RSS $peak KiB is over 16 MiB"; fi
done
