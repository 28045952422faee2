#!/usr/bin/env bash
# Packs four applications from Debian as docs/packaging.md says, with the build's pklpack,
# and prints every warning `pklpack create` gives for each (and whether --strict accepts
# it), then opens each bundle under Xvfb with the system's copies of the application
# hidden in a private mount namespace and checks that it starts. Also shows the two
# warnings the guide's shortcuts would earn: a plain `cp -r` of the Python library (a
# link inside the payload that leads to nothing it holds) and the editor without its own
# library.
#
# The applications are installed into a minimal Debian root (debootstrap), never into
# this system; the copying runs inside that root (chroot), as the guide's commands run on
# a packing machine, and pklpack and the bundles run here.
#
# Usage: scripts/apps-trial.sh [--build DIR] [--scratch DIR] [--mirror URL] [--keep]
#   (by hand, as root; it downloads about 400 MB of packages and needs about 3 GB)
# Ends with 0 when the four give no warning and start, and the shortcuts warn.
# --scratch DIR keeps the root there and uses it again on the next run; --keep keeps the
# scratch folder that was made.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
scratch=
mirror=
keep=0
while (($#)); do
  case $1 in
  --build) build=$2; shift 2 ;;
  --scratch) scratch=$2; shift 2 ;;
  --mirror) mirror=$2; shift 2 ;;
  --keep) keep=1; shift ;;
  *) echo "usage: $0 [--build DIR] [--scratch DIR] [--mirror URL] [--keep]" >&2; exit 2 ;;
  esac
done
[[ $(id -u) == 0 ]] || { echo "apps-trial: debootstrap, chroot and unshare need root" >&2; exit 1; }
for tool in debootstrap xvfb-run xdotool unshare; do
  command -v "$tool" >/dev/null || { echo "apps-trial: install $tool" >&2; exit 1; }
done
build=$(cd "$build" && pwd)
pklpack=$build/bin/pklpack
[[ -x $pklpack ]] || { echo "apps-trial: no $pklpack (make build first)" >&2; exit 1; }
. "$here/debian-roots.sh"
[[ -n $mirror ]] || mirror=$(pkl_apt_mirror)
if [[ -z $scratch ]]; then
  scratch=$(mktemp -d /var/tmp/apps-trial.XXXXXX)
  ((keep)) || trap 'umount "$scratch/root/proc" 2>/dev/null; rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/out"
scratch=$(cd "$scratch" && pwd)
root=$scratch/root
multiarch=/usr/lib/x86_64-linux-gnu
problems=()

# libpython3.11-dev for the link of its config folder into the multiarch folder (the
# dangling case); binutils for jlink's --strip-debug; libxtst6 and libgif7, which the
# headless JDK's java.desktop links but does not install.
packages=(firefox-esr mousepad libglib2.0-bin idle-python3.11 libpython3.11-dev openjdk-17-jdk-headless
  binutils libxtst6 libgif7 pdftk-java)
if [[ ! -x $root/usr/bin/apt-get ]]; then
  echo "debootstrap bookworm into $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -5 "$scratch/debootstrap.log"; exit 1; }
fi
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
echo "installing into the root: ${packages[*]}"
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c \
  "apt-get update -q && apt-get install -y -q --no-install-recommends ${packages[*]}" \
  >"$scratch/install.log" 2>&1 || { tail -5 "$scratch/install.log"; exit 1; }

# in_root SCRIPT: runs SCRIPT with sh in the root, in /trial.
in_root() {
  mkdir -p "$root/trial"
  chroot "$root" sh -euc "cd /trial; $1"
}

# start_script APP BODY: writes the payload's start script (the guide's header, then BODY).
start_script() {
  {
    printf '#!/bin/sh\nhere=$(cd "$(dirname "$0")" && pwd)\nshift\n'
    printf '%s\n' "$2"
  } >"$root/trial/$1/payload/run"
  chmod +x "$root/trial/$1/payload/run"
}

# warnings FILE: the warnings in a pklpack stderr, one a line, without the prefix.
warnings() { sed -n 's/^pklpack: warning: //p' "$1"; }

# carry_named APP: the guide's loop. Creates, copies each library pklpack says the
# payload does not carry from the root's library folders into payload/lib, and again
# until it names none it can find.
carry_named() {
  local payload=$root/trial/$1/payload lib path found round
  mkdir -p "$payload/lib"
  for round in 1 2 3 4 5; do
    found=0
    "$pklpack" create "$scratch/out/probe.app" --force --data "$payload" --exec '$Data$/run' \
      --param start 2>"$scratch/$1.probe" >/dev/null
    ((round > 1)) || warnings "$scratch/$1.probe" >"$scratch/$1.before"
    for lib in $(sed -n 's/.* needs \(lib[^ ,]*\), which the payload does not carry.*/\1/p' \
      "$scratch/$1.probe" | sort -u); do
      path=$(chroot "$root" ldconfig -p | awk -v lib="$lib" '$1 == lib { print $NF; exit }')
      [[ -n $path ]] && cp -L "$root$path" "$payload/lib/" && found=1
    done
    ((found)) || break
  done
  (cd "$payload/lib" && echo lib*) >"$scratch/$1.carried"
}

# pack APP NAME ID [OPTION...]: creates NAME.app from the app's payload, plainly and with
# --strict; prints the warnings and the --strict status.
pack() {
  local app=$1 name=$2 id=$3
  shift 3
  local payload=$root/trial/$app/payload
  "$pklpack" create "$scratch/out/$name.app" --force --data "$payload" --exec '$Data$/run' \
    --param start --id "$id" --progress-pause 0 "$@" 2>"$scratch/$app.err" >/dev/null
  local status=$?
  "$pklpack" create "$scratch/out/$name-strict.app" --force --data "$payload" \
    --exec '$Data$/run' --param start --id "$id" --strict "$@" >/dev/null 2>&1
  local strict=$?
  rm -rf "$scratch/out/$name-strict.app"
  local count
  count=$(warnings "$scratch/$app.err" | wc -l)
  [[ $status == 0 ]] || problems+=("$app: create failed")
  echo "$app: payload $(du -sh "$payload" | cut -f1), create status $status," \
    "$count warning(s), --strict status $strict"
  warnings "$scratch/$app.err" | sed 's/^/    warning: /'
  [[ $status == 0 ]] || sed 's/^/    /' "$scratch/$app.err"
}

# hidden COMMAND: COMMAND run in a private mount namespace where each path of $hide
# (blank-separated) is hidden: a folder under an empty tmpfs, a file under /dev/null.
hidden() {
  echo "unshare -m sh -c 'for path in $hide; do
      if [ -d \"\$path\" ]; then mount -t tmpfs none \"\$path\";
      elif [ -e \"\$path\" ]; then mount --bind /dev/null \"\$path\"; fi
    done; exec $1'"
}

# hide_carried APP PATH...: $hide becomes PATH... and this system's copy of each library
# the app's payload carries in lib/.
hide_carried() {
  local app=$1 lib
  shift
  hide="$*"
  hidden_libraries=0
  for lib in "$root/trial/$app/payload/lib"/lib*; do
    lib=${lib##*/}
    [[ -f $multiarch/$lib ]] && hide+=" $multiarch/$lib" && hidden_libraries=$((hidden_libraries + 1))
  done
}

# shown_hidden: what hide_carried hid, in short.
shown_hidden() {
  echo "hidden: ${hide%% $multiarch/lib*} and this system's copies of $hidden_libraries libraries it carries"
}

# window_check APP BUNDLE OPTION PATTERN: opens the bundle under Xvfb with $hide hidden
# and waits up to 60 s for a visible window that `xdotool search OPTION PATTERN` finds
# (xdotool runs outside the namespace); prints whether one came, then ends the program.
window_check() {
  local app=$1 bundle=$2 option=$3 pattern=$4
  rm -rf "${scratch:?}/home" && mkdir -p "$scratch/home"
  local output
  output=$(HOME=$scratch/home timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    '"$(hidden "setsid $bundle")"' >"'"$scratch/$app.run"'" 2>&1 &
    pid=$!
    for i in $(seq 120); do
      if xdotool search --onlyvisible '"$option \"$pattern\""' >/dev/null 2>&1; then
        echo WINDOW; break
      fi
      if ! kill -0 $pid 2>/dev/null; then wait $pid; echo "ENDED with $?"; break; fi
      sleep 0.5
    done
    kill -TERM -$pid 2>/dev/null; sleep 2; kill -KILL -$pid 2>/dev/null' 2>&1)
  case $output in
  *WINDOW*) echo "  $app: starts from its bundle, a window ($option $pattern) shows; $(shown_hidden)" ;;
  *)
    echo "  $app: NO WINDOW ($output); its output:"
    tail -5 "$scratch/$app.run" | sed 's/^/    /'
    problems+=("$app: did not start")
    ;;
  esac
}

echo
echo "== packing as docs/packaging.md says"

# The browser: its folder links into /usr/share and /etc; copied with the links followed.
in_root 'rm -rf firefox; mkdir -p firefox/payload/lib; cp -rL /usr/lib/firefox-esr firefox/payload/lib/'
start_script firefox 'export LD_LIBRARY_PATH="$here/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$here/lib/firefox-esr/firefox-esr" "$@"'
carry_named firefox
pack firefox Firefox org.example.firefox --wm-class firefox-esr

# The GTK editor: the program, its own library and the libraries pklpack names, its
# GSettings schemas compiled, the source-view data found through XDG_DATA_DIRS. Its
# plugins are looked up in a fixed system folder, so they stay out of the payload.
in_root 'rm -rf mousepad; mkdir -p mousepad/payload/bin mousepad/payload/lib \
    mousepad/payload/share/glib-2.0/schemas mousepad/payload/share/applications
  cd mousepad
  cp /usr/bin/mousepad payload/bin/
  cp -L '"$multiarch"'/libmousepad.so.0 payload/lib/
  cp /usr/share/glib-2.0/schemas/org.xfce.mousepad*.gschema.xml payload/share/glib-2.0/schemas/
  glib-compile-schemas payload/share/glib-2.0/schemas
  cp -rL /usr/share/gtksourceview-4 payload/share/
  cp /usr/share/applications/org.xfce.mousepad.desktop payload/share/applications/'
start_script mousepad 'export LD_LIBRARY_PATH="$here/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export GSETTINGS_SCHEMA_DIR="$here/share/glib-2.0/schemas"
export XDG_DATA_DIRS="$here/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
exec "$here/bin/mousepad" "$@"'
carry_named mousepad
pack mousepad Mousepad org.example.mousepad

# The Python IDE: its own interpreter, standard library and Tk.
in_root 'rm -rf idle; mkdir -p idle/payload/bin idle/payload/lib idle/payload/share/tcltk
  cd idle
  cp /usr/bin/python3.11 payload/bin/
  cp -rL /usr/lib/python3.11 payload/lib/
  rm -rf payload/lib/python3.11/config-3.11-*
  cp -rL /usr/share/tcltk/tcl8.6 /usr/share/tcltk/tk8.6 payload/share/tcltk/
  cp -L '"$multiarch"'/libtcl8.6.so '"$multiarch"'/libtk8.6.so payload/lib/'
start_script idle 'export PYTHONHOME="$here"
export TCL_LIBRARY="$here/share/tcltk/tcl8.6" TK_LIBRARY="$here/share/tcltk/tk8.6"
export LD_LIBRARY_PATH="$here/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$here/bin/python3.11" -m idlelib "$@"'
carry_named idle
pack idle IDLE org.example.idle

# The Java tool on a runtime of just the modules it uses; its jars copied, started with
# the class path taken from the payload (Debian's start script names /usr/share/java).
in_root 'rm -rf pdftk; mkdir -p pdftk/payload/app; cd pdftk
  cp -L /usr/share/pdftk/pdftk.jar /usr/share/java/bcprov.jar /usr/share/java/commons-lang3.jar payload/app/
  modules=$(jdeps --print-module-deps --ignore-missing-deps -cp "payload/app/*" payload/app/pdftk.jar)
  echo "$modules" >modules
  jlink --add-modules "$modules" --output payload/runtime --strip-debug --no-header-files --no-man-pages'
start_script pdftk 'export LD_LIBRARY_PATH="$here/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
exec "$here/runtime/bin/java" -cp "$here/app/*" com.gitlab.pdftk_java.pdftk "$@"'
carry_named pdftk
pack pdftk Pdftk org.example.pdftk --copy-external-links
for app in firefox mousepad idle pdftk; do
  [[ -z $(warnings "$scratch/$app.err") ]] || problems+=("$app: warnings packed as the guide says")
done
echo "  (pdftk's runtime: $(cat "$root/trial/pdftk/modules"))"

for app in firefox mousepad idle pdftk; do
  echo "  $app before the loop: $(wc -l <"$scratch/$app.before") warning(s), needing" \
    "$(sed -n 's/.* needs \(lib[^ ,]*\), which.*/\1/p' "$scratch/$app.before" | sort -u | tr '\n' ' ')"
  echo "  $app carries in lib/: $(cat "$scratch/$app.carried")"
done

echo
echo "== the two warnings of the guide's shortcuts"
# The Python library copied without -L: its config folder's link into the multiarch folder.
in_root 'rm -rf idle-plain; mkdir -p idle-plain/payload/lib; cp -r /usr/lib/python3.11 idle-plain/payload/lib/
  cp -a idle/payload/run idle/payload/bin idle-plain/payload/
  cp -a idle/payload/lib/lib* idle-plain/payload/lib/'
pack idle-plain IDLE-plain org.example.idle-plain
# The editor without its own library.
rm -rf "$root/trial/mousepad-lack" && cp -a "$root/trial/mousepad" "$root/trial/mousepad-lack"
rm -f "$root/trial/mousepad-lack/payload/lib/libmousepad.so.0"
pack mousepad-lack Mousepad-lack org.example.mousepad
grep -q 'libpython3.11.so -> .* leads to nothing the payload holds' "$scratch/idle-plain.err" ||
  problems+=("idle-plain: no warning of the dangling link")
grep -q 'needs libmousepad.so.0, which the payload does not carry' "$scratch/mousepad-lack.err" ||
  problems+=("mousepad-lack: no warning of the missing library")

echo
echo "== starting each bundle here"
hide_carried firefox /usr/lib/firefox-esr
window_check firefox "$scratch/out/Firefox.app/Firefox" --class "^firefox-esr$"
hide_carried mousepad "$multiarch/mousepad" /usr/share/gtksourceview-4 /usr/share/glib-2.0/schemas
window_check mousepad "$scratch/out/Mousepad.app/Mousepad" --class "^mousepad$"
# What the warning of the editor without its own library was about, without a display.
hide=$multiarch/libmousepad.so.0
lack=$(env -u DISPLAY -u WAYLAND_DISPLAY sh -c "$(hidden "$scratch/out/Mousepad-lack.app/Mousepad-lack")" \
  </dev/null 2>&1)
status=$?
echo "  mousepad-lack: ends with status $status: $(grep -m1 libmousepad <<<"$lack")"
[[ $status == 127 ]] || { problems+=("mousepad-lack: did not end with 127"); echo "$lack" | sed "s/^/    /"; }
hide_carried idle /usr/lib/python3.11 /usr/share/tcltk /usr/bin/python3.11 /usr/lib/libBLT.2.5.so.8.6
window_check idle "$scratch/out/IDLE.app/IDLE" --name "IDLE Shell"
# The Java tool has no window: it reads a one-page PDF it is given.
printf '%s\n' '%PDF-1.4' '1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj' \
  '2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj' \
  '3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>> endobj' \
  'trailer <</Root 1 0 R>>' '%%EOF' >"$scratch/one.pdf"
hide_carried pdftk /usr/lib/jvm /usr/share/java /usr/share/pdftk
pages=$(HOME=$scratch/home timeout 120 xvfb-run -a sh -c \
  "$(hidden "$scratch/out/Pdftk.app/Pdftk $scratch/one.pdf dump_data")" 2>&1 |
  sed -n 's/^NumberOfPages: //p')
if [[ $pages == 1 ]]; then
  echo "  pdftk: runs from its bundle and reads a PDF (NumberOfPages: 1); $(shown_hidden)"
else
  echo "  pdftk: FAILED to read a PDF from its bundle; $(shown_hidden)"
  problems+=("pdftk: did not start")
fi
umount "$root/proc" 2>/dev/null
echo
if ((${#problems[@]})); then
  printf 'apps-trial: %s\n' "${problems[@]}"
  exit 1
fi
echo "apps-trial: the four packed as the guide says with no warning, and each started"
