#!/usr/bin/env bash
# make install's tree, used where it lies: `cmake --install BUILD` into a DESTDIR under a
# prefix, then that tree's pklpack makes a bundle (with the launcher and the window
# module installed beside it, found without any variable) and its pkl-open opens it.
#   tests/install-check.sh BUILD LIBDIR SCRATCH
set -euo pipefail
build=$1 libdir=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=/opt/veltopkl-check
DESTDIR=$scratch/dest cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"
tree=$scratch/dest$prefix
fail() {
  echo "install-check: $*" >&2
  exit 1
}
for file in bin/pklpack bin/pkl-open "$libdir/veltopkl/pkl-launcher" "$libdir/veltopkl/pklgtk.so" \
  share/man/man1/pklpack.1 share/man/man1/pkl-open.1 share/bash-completion/completions/pklpack; do
  [[ -f $tree/$file ]] || fail "not installed: $prefix/$file"
done
cmp -s "$tree/$libdir/veltopkl/pkl-launcher" "$build/bin/pkl-launcher.stripped" ||
  fail "the installed launcher is not the stripped one"
mkdir -p "$scratch/payload" "$scratch/tmp"
printf '#!/bin/sh\necho "ran with [$*]"\n' >"$scratch/payload/run.sh"
chmod 755 "$scratch/payload/run.sh"
clean=(env -u PKLPACK_LAUNCHER -u PKLPACK_WINDOW_MODULE -u PKL_WINDOW_MODULE TMPDIR="$scratch/tmp"
  XDG_CONFIG_HOME="$scratch/no-config" PKL_UI=console)
"${clean[@]}" "$tree/bin/pklpack" create "$scratch/Check.app" --data "$scratch/payload" \
  --exec '$Data$/run.sh' --param first >/dev/null
cmp -s "$scratch/Check.app/Contents/MacOS/Check" "$tree/$libdir/veltopkl/pkl-launcher" ||
  fail "the installed pklpack did not take the installed launcher"
cmp -s "$scratch/Check.app/Contents/PlugIns/pklgtk.so" "$tree/$libdir/veltopkl/pklgtk.so" ||
  fail "the installed pklpack did not take the installed window module"
opened=$("${clean[@]}" "$tree/bin/pkl-open" "$scratch/Check.app" second)
[[ $opened == "ran with [first second]" ]] || fail "pkl-open gave: $opened"
rm -rf "$scratch"
echo "install-check: ok"
