#!/usr/bin/env bash
# Takes the screenshots of the launcher's windows in docs/, in English and Japanese, on
# a private X server: the progress window of the example bundle (its icon and its name
# in each language) during the pause after unpacking, the critical alert shown
# when no temporary place is usable, the alert for a program that fails at once, and the
# first launch's offer of a menu entry.
#   scripts/window-screenshots.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$scratch/display")"
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY PKL_UI PKL_WINDOW_MODULE LC_ALL LC_MESSAGES

mkdir -p "$scratch/payload" "$scratch/tmp" "$scratch/linktmp" "$scratch/elsewhere"
printf '#!/bin/sh\nexit 0\n' >"$scratch/payload/run.sh"
chmod 755 "$scratch/payload/run.sh"
# The example's icon, and its name in Japanese beside the built-in tables.
for language in en ja; do
  mkdir -p "$scratch/strings/$language.lproj"
  cp "$root/PKLPlatform/Bundle/resources/$language.lproj/Localizable.strings" "$scratch/strings/$language.lproj/"
done
printf '"CFBundleName" = "ハロー";\n' >"$scratch/strings/ja.lproj/InfoPlist.strings"
"$build/bin/pklpack" create "$scratch/Hello.app" --data "$scratch/payload" \
  --exec '$Data$/run.sh' --id org.veltopkl.demo.hello --icon "$root/examples/hello/icon.png" \
  --strings "$scratch/strings" >/dev/null 2>&1
# The same program without one of its libraries, as the loader tells it.
mkdir -p "$scratch/failing" "$scratch/Failing"
printf '#!/bin/sh\necho "hello: error while loading shared libraries: libhello.so.0: cannot open shared object file: No such file or directory" >&2\nexit 127\n' >"$scratch/failing/run.sh"
chmod 755 "$scratch/failing/run.sh"
"$build/bin/pklpack" create "$scratch/Failing/Hello.app" --data "$scratch/failing" \
  --exec '$Data$/run.sh' --id org.veltopkl.demo.hello --icon "$root/examples/hello/icon.png" \
  --strings "$scratch/strings" >/dev/null 2>&1
# The same bundle offering its menu entry on its first launch.
mkdir -p "$scratch/Offering"
"$build/bin/pklpack" create "$scratch/Offering/Hello.app" --data "$scratch/payload" \
  --exec '$Data$/run.sh' --id org.veltopkl.demo.hello --icon "$root/examples/hello/icon.png" \
  --strings "$scratch/strings" --offer-menu-entry >/dev/null 2>&1
ln -s "$scratch/elsewhere" "$scratch/linktmp/pkl-$(id -u)"

# The window's id once it is on the screen, by its exact name.
window() {
  for _ in $(seq 400); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
    [[ -n $id ]] && { echo "$id"; return; }
    sleep 0.02
  done
  echo "no window named $1" >&2
  return 1
}

shoot() {  # language, progress title, file suffix, alert title
  local id launcher
  LANG=$1 TMPDIR="$scratch/tmp" "$scratch/Hello.app/Hello" &
  launcher=$!
  id=$(window "$2")
  sleep 0.3  # into the pause, the bar at 100
  import -window "$id" "$root/docs/progress-$3.png"
  wait "$launcher"

  LANG=$1 TMPDIR="$scratch/linktmp" HOME="$scratch/no-home" XDG_RUNTIME_DIR= \
    "$scratch/Hello.app/Hello" 2>/dev/null &
  launcher=$!
  id=$(window "$4")
  sleep 0.3
  import -window "$id" "$root/docs/alert-$3.png"
  xdotool key Return
  wait "$launcher" || true  # 73: no working folder

  LANG=$1 TMPDIR="$scratch/tmp" "$scratch/Failing/Hello.app/Hello" 2>/dev/null &
  launcher=$!
  id=$(window "$4")
  sleep 0.3
  import -window "$id" "$root/docs/failure-alert-$3.png"
  xdotool key Return
  wait "$launcher" || true  # 127: the program's own

  LANG=$1 TMPDIR="$scratch/tmp" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
    XDG_STATE_HOME="$scratch/state" "$scratch/Offering/Hello.app/Hello" &
  launcher=$!
  id=$(window "$4")
  sleep 0.3
  import -window "$id" "$root/docs/menu-offer-$3.png"
  xdotool key Escape  # not now
  wait "$launcher"
}

mkdir -p "$root/docs"
shoot en_US.UTF-8 "Extracting files… — Hello" en Hello
shoot ja_JP.UTF-8 "ファイルを展開しています… — ハロー" ja ハロー
echo "written: docs/progress-{en,ja}.png docs/alert-{en,ja}.png docs/failure-alert-{en,ja}.png" \
  "docs/menu-offer-{en,ja}.png"
