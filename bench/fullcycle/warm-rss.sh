#!/usr/bin/env bash
# The peak resident set of a warm launch (a kept entry in place, nothing unpacked) with a
# display, where the window module could be loaded, against the console form; and, with
# --against, the same for the launcher of another build, side by side in one run.
#
#   bench/fullcycle/warm-rss.sh [--build DIR] [--against DIR] [--runs N]
#
# Starts a private X server (Xvfb) on a free display, packs a tiny keeping bundle (the
# program /bin/true) with the build's window module, makes its entry, then launches it
# N times round-robin per row and prints the median, smallest and largest peak resident
# set (GNU time's maximum resident set size, in MB) and the median wall time.
set -euo pipefail

build=build against= runs=9
while (($#)); do
  case $1 in
  --build) build=$2; shift ;;
  --against) against=$(cd "$2/bin" && pwd); shift ;;
  --runs) runs=$2; shift ;;
  *) echo "usage: $0 [--build DIR] [--against DIR] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing" >&2; exit 1; }
bin=$(cd "$build/bin" && pwd)
lib=$(cd "$build/lib" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/warm-rss.XXXXXX")
display=
cleanup() {
  [[ -n ${xpid:-} ]] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for n in $(seq 90 140); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  sleep 1
  if kill -0 "$xpid" 2>/dev/null; then display=:$n; break; fi
  xpid=
done
[[ -n $display ]] || { echo "no free display for Xvfb" >&2; exit 1; }

mkdir -p "$work/Data/bin" "$work/cache" && chmod 700 "$work/cache"
cp /bin/true "$work/Data/bin/app"
module=$lib/pklgtk.so
[[ -e $module.stripped ]] && module=$module.stripped
PKLPACK_WINDOW_MODULE=$module "$bin/pklpack" create "$work/Keep.app" --data "$work/Data" \
  --exec '$Data$/bin/app' --param '' --id bench.warm.rss --keep-unpacked >/dev/null
launcher=$bin/pkl-launcher
[[ -x $launcher.stripped ]] && launcher=$launcher.stripped
cp "$launcher" "$work/Keep.app/Contents/MacOS/Keep"
rows=("launcher, display|$work/Keep.app/Keep|auto" "launcher, console|$work/Keep.app/Keep|console")
if [[ -n $against ]]; then
  cp -a "$work/Keep.app" "$work/Before.app"
  before=$against/pkl-launcher
  [[ -x $before.stripped ]] && before=$before.stripped
  cp "$before" "$work/Before.app/Contents/MacOS/Keep"
  rows+=("launcher before, display|$work/Before.app/Keep|auto"
    "launcher before, console|$work/Before.app/Keep|console")
fi
export XDG_CACHE_HOME=$work/cache TMPDIR=$work
# The entry, made and then used once by each launcher (warm from then on).
DISPLAY=$display PKL_UI=console "$work/Keep.app/Keep"
for row in "${rows[@]}"; do IFS='|' read -r _ path _ <<<"$row"; DISPLAY=$display "$path"; done

declare -A rss seconds
for ((i = 0; i < runs; i++)); do
  for row in "${rows[@]}"; do
    IFS='|' read -r label path ui <<<"$row"
    read -r kb wall < <(DISPLAY=$display PKL_UI=$ui /usr/bin/time -f '%M %e' "$path" 2>&1 >/dev/null | tail -n 1)
    rss[$label]+="$kb "
    seconds[$label]+="$wall "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "## warm launch with a display ($display), peak resident set ($runs runs each)"
echo
echo "| launch | median MB | smallest MB | largest MB | median s |"
echo "|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r label _ _ <<<"$row"
  values=$(tr ' ' '\n' <<<"${rss[$label]}" | grep . | sort -n)
  awk -v l="$label" -v m="$(median <<<"${rss[$label]}")" -v s="$(median <<<"${seconds[$label]}")" \
    'NR == 1 { lo = $1 } { hi = $1 } END { printf "| %s | %.1f | %.1f | %.1f | %s |\n", l, m / 1024, lo / 1024, hi / 1024, s }' <<<"$values"
done
