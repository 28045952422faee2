#!/usr/bin/env bash
# Builds the Debian package veltopkl_<version>_<arch>.deb into OUT (default build-deb)
# from a copy of this tree, with dpkg-buildpackage -b -us -uc (debian/: debhelper's
# CMake support), then checks it with lintian: an error fails the build, the warnings
# are printed (OUT/lintian.txt). Before building it checks that debian/changelog's
# version is the project's (CMakeLists.txt) and that debian/control's Build-Depends
# names every package of the build section of scripts/packages.txt.
#
#   scripts/make-deb.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)

fail() {
  echo "make-deb: $*" >&2
  exit 1
}
for tool in dpkg-buildpackage dpkg-parsechangelog dh lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing (make deps installs it)"
done

version=$(sed -n 's/^project(VeltoPKL VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
packaged=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
[[ ${packaged%-*} == "$version" ]] ||
  fail "debian/changelog is at $packaged, the project at $version: add a changelog entry (dch -v $version)"

# The build section of packages.txt: from "# build" to the next section that is not
# about building ("# tests").
mapfile -t wanted < <(awk '/^# tests/ { exit } /^# build/ { on = 1; next } on && !/^#/ && NF { print $1 }' \
  "$here/scripts/packages.txt")
declared=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$here/debian/control" | tr ',' '\n' |
  sed -e 's/^Build-Depends://' -e 's/(.*//' -e 's/[[:space:]]//g' | sed '/^$/d')
for package in "${wanted[@]}"; do
  grep -qx "$package" <<<"$declared" ||
    fail "scripts/packages.txt builds with $package, which debian/control's Build-Depends lacks"
done

source=$out/veltopkl-$version
rm -rf "$source" "$out"/veltopkl_*
mkdir -p "$source"
tar -C "$here" --exclude=./.git --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$source" -xf -
echo "make-deb: building veltopkl $packaged (log: $out/build.log)"
if ! (cd "$source" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -b -us -uc) \
  >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed"
fi
rm -rf "$source"
deb=$(ls "$out"/veltopkl_"$packaged"_*.deb)
lintian_status=0
# lintian leaves a database file of its own in its temporary folder: give it one here.
rm -rf "$out/lintian-tmp" && mkdir -p "$out/lintian-tmp"
TMPDIR=$out/lintian-tmp lintian --fail-on error --info "$deb" >"$out/lintian.txt" 2>&1 ||
  lintian_status=$?
rm -rf "$out/lintian-tmp"
sed 's/^/lintian: /' "$out/lintian.txt"
((lintian_status == 0)) || fail "lintian found errors"
echo "$deb"
