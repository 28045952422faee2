#!/usr/bin/env bash
# The Debian package from end to end: `make deb` (scripts/make-deb.sh), then, in a
# minimal Debian root of each suite made with debootstrap (default bookworm and trixie),
# the package installed with apt, used, and removed:
#   pklpack --version prints the project's version; the bundles pklpack makes carry the
#   installed launcher, and are the same bytes as those the build tree's pklpack makes
#   from the same inputs with the same launcher and module (--build); pkl-open opens a signed bundle under a trusted-keys policy and
#   refuses an unsigned one (77); bash-completion offers `desktop` for `pklpack des`;
#   `man -w pklpack` finds the page and `man -k veltopkl` lists both pages;
#   `apt remove --purge veltopkl` leaves nothing of what `dpkg -L` listed, and after
#   `apt autoremove --purge` (what apt pulled in for it) the root's file list is what it
#   was before the install.
# One line per check, status 1 when one fails; 77 (a skip for CTest) when not root or
# when dpkg-buildpackage or debootstrap is missing.
#
#   scripts/deb-check.sh [--out DIR] [--build DIR] [--mirror URL] [--fresh] [SUITE...]
#
#   --out     where the package and the roots go (default build/deb-check); each
#             suite's root is made once for the package's dependencies (again when
#             they change), and kept there as a tar, so later runs need no download
#   --build   the build tree whose pklpack is compared with the packaged one (default build)
#   --mirror  the Debian mirror (default: apt's first source for this system's release)
#   --fresh   make the roots again
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/debian-roots.sh"
out=$here/build/deb-check build=$here/build mirror= fresh=0 suites=()
while (($#)); do
  case $1 in
  --out) out=$2; shift ;;
  --build) build=$2; shift ;;
  --mirror) mirror=$2; shift ;;
  --fresh) fresh=1 ;;
  -*) echo "usage: $0 [--out DIR] [--build DIR] [--mirror URL] [--fresh] [SUITE...]" >&2; exit 2 ;;
  *) suites+=("$1") ;;
  esac
  shift
done
((${#suites[@]})) || suites=(bookworm trixie)

skip() {
  echo "deb-check: skipped: $*"
  exit 77
}
((EUID == 0)) || skip "debootstrap and chroot need root"
for tool in dpkg-buildpackage debootstrap lintian dh; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (make deps installs it)"
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
[[ -x $build/bin/pklpack ]] || { echo "deb-check: build first: $build/bin/pklpack" >&2; exit 1; }
# The mounts made below (proc, dev in each root) end with this process.
if [[ -z ${PKL_DEB_CHECK_NAMESPACE:-} ]]; then
  exec unshare --mount --propagation private env PKL_DEB_CHECK_NAMESPACE=1 "$0" --out "$out" --build "$build" \
    ${mirror:+--mirror "$mirror"} $( ((fresh)) && echo --fresh) "${suites[@]}"
fi

[[ -n $mirror ]] || mirror=$(pkl_apt_mirror)
[[ -n $mirror ]] || { echo "deb-check: no Debian mirror in apt's configuration; give --mirror URL" >&2; exit 1; }

version=$(sed -n 's/^project(VeltoPKL VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
deb=$("$here/scripts/make-deb.sh" "$out/package" | tail -n 1)
[[ -f $deb ]] || { echo "deb-check: make deb gave no package" >&2; exit 1; }
echo "package: $(basename "$deb")"

clean=(/usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root TMPDIR=/tmp
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
inroot() {
  chroot "$root" "${clean[@]}" "$@"
}
mounted=()
unmount_root() {
  umount "$root/dev" "$root/proc" 2>/dev/null || true
}
trap 'for r in "${mounted[@]}"; do umount "$r/dev" "$r/proc" 2>/dev/null || true; done' EXIT
mount_root() {
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mounted+=("$root")
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}
# The root's files, folders and links, without what changes by itself or belongs to
# the checks (the apt and dpkg records, caches, logs, /tmp and root's home).
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run \
    -o -path ./tmp -o -path ./root -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/dpkg \
    -o -path ./var/lib/apt -o -path ./var/tmp \) -prune -o -printf '%p %y %m\n' | sort)
}

for suite in "${suites[@]}"; do
  echo "== $suite"
  cache=$out/$suite-root.tar
  root=$out/$suite
  if [[ -d $root ]]; then umount "$root/dev" "$root/proc" 2>/dev/null || true; rm -rf --one-file-system "$root"; fi
  depends=$(dpkg-deb -f "$deb" Depends)
  if ((fresh)) || [[ ! -f $cache || $(cat "$cache.depends" 2>/dev/null) != "$depends" ]]; then
    # The root, once for the package's dependencies: the base system, then what the
    # package and the checks need (the package installed and purged, so that only its
    # dependencies stay, marked as installed by hand).
    echo "  making the root from $mirror (kept in $cache)"
    if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$out/$suite-debootstrap.log" 2>&1; then
      tail -n 5 "$out/$suite-debootstrap.log" | sed 's/^/        /'
      check "debootstrap $suite" false
      continue
    fi
    mount_root
    cp "$deb" "$root/tmp/"
    if ! { inroot apt-get update -q && inroot apt-get install -y -q --no-install-recommends \
      man-db bash-completion "/tmp/$(basename "$deb")" && inroot dpkg --purge veltopkl &&
      inroot sh -c 'apt-mark showauto | xargs -r apt-mark manual' && inroot apt-get clean; } >"$out/$suite-prepare.log" 2>&1; then
      tail -n 5 "$out/$suite-prepare.log" | sed 's/^/        /'
      check "the root's packages" false
      unmount_root
      continue
    fi
    rm -f "$root/tmp/$(basename "$deb")"
    unmount_root
    tar -C "$root" -cf "$cache.new" . && mv "$cache.new" "$cache" &&
      printf '%s\n' "$depends" >"$cache.depends"
    rm -rf --one-file-system "$root"
  fi
  mkdir -p "$root"
  tar -C "$root" -xf "$cache"
  mount_root
  before=$(snapshot)
  cp "$deb" "$root/tmp/"
  status=0
  inroot apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$out/$suite-install.log" 2>&1 || status=$?
  check "apt install ./$(basename "$deb") (status $status)" test $status = 0
  listed=$(inroot dpkg -L veltopkl)

  check "pklpack --version prints pklpack $version" test "$(inroot pklpack --version)" = "pklpack $version"
  libdir=$(inroot dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || inroot gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
  mkdir -p "$root/tmp/check/payload"
  printf '#!/bin/sh\necho "ran with [$*] from $PKL_BUNDLE_PATH"\n' >"$root/tmp/check/payload/run.sh"
  chmod 755 "$root/tmp/check/payload/run.sh"
  made=0
  inroot sh -c 'cd /tmp/check && pklpack keygen key >/dev/null &&
    pklpack create Signed.app --data payload --exec "\$Data\$/run.sh" --param first --id org.veltopkl.check.signed --sign key 2>/dev/null &&
    pklpack create Unsigned.app --data payload --exec "\$Data\$/run.sh" --param first --id org.veltopkl.check.unsigned 2>/dev/null &&
    pklpack convert Signed.app Signed &&
    mkdir -p -m 700 /root/.config/veltopkl && cp key.pub /root/.config/veltopkl/trusted-keys &&
    chmod 600 /root/.config/veltopkl/trusted-keys' >"$out/$suite-use.log" 2>&1 || made=$?
  check "pklpack keygen, create --sign and convert (status $made)" test $made = 0
  check "the bundle's launcher is the installed one" \
    cmp -s "$root/tmp/check/Signed.app/Contents/MacOS/Signed" "$root/usr/lib/$libdir/veltopkl/pkl-launcher"
  check "the bundle's window module is the installed one" \
    cmp -s "$root/tmp/check/Signed.app/Contents/PlugIns/pklgtk.so" "$root/usr/lib/$libdir/veltopkl/pklgtk.so"
  # The build tree's pklpack, given the installed launcher and module, makes the same
  # bytes from the same inputs.
  cp "$build/bin/pklpack" "$root/tmp/check/clone-pklpack"
  same=0
  inroot sh -c "cd /tmp/check && export SOURCE_DATE_EPOCH=1700000000 && mkdir packaged cloned &&
    pklpack create packaged/Same --one-file --data payload --exec '\$Data\$/run.sh' --param p --id org.veltopkl.check.same --sign key 2>/dev/null &&
    PKLPACK_LAUNCHER=/usr/lib/$libdir/veltopkl/pkl-launcher PKLPACK_WINDOW_MODULE=/usr/lib/$libdir/veltopkl/pklgtk.so \
    ./clone-pklpack create cloned/Same --one-file --data payload --exec '\$Data\$/run.sh' --param p --id org.veltopkl.check.same --sign key 2>/dev/null &&
    cmp packaged/Same cloned/Same" >>"$out/$suite-use.log" 2>&1 || same=$?
  check "the packaged pklpack and the build tree's make the same bundle (cmp: $same)" test $same = 0
  for form in Signed.app Signed; do
    opened=$(inroot env PKL_UI=console pkl-open "/tmp/check/$form" second 2>&1) && status=0 || status=$?
    check "pkl-open $form under the policy: status $status, $opened" \
      test "$status:$opened" = "0:ran with [first second] from /tmp/check/$form"
  done
  refused=$(inroot env PKL_UI=console pkl-open /tmp/check/Unsigned.app 2>&1) && status=0 || status=$?
  check "pkl-open Unsigned.app under the policy: refused ($status)" test "$status" = 77
  offered=$(inroot bash -c 'source /usr/share/bash-completion/bash_completion
    _completion_loader pklpack; COMP_WORDS=(pklpack des); COMP_CWORD=1; _pklpack; echo "${COMPREPLY[*]}"' 2>&1)
  check "completion offers [$offered] for pklpack des" test "$offered" = desktop
  page=$(inroot man -w pklpack 2>&1 || true)
  check "man -w pklpack finds $page" test "$page" = /usr/share/man/man1/pklpack.1.gz
  apropos=$(inroot man -k veltopkl 2>&1 || true)
  check "man -k veltopkl lists pklpack(1) and pkl-open(1)" \
    bash -c '[[ $1 == *"pklpack (1)"* && $1 == *"pkl-open (1)"* ]]' _ "$apropos"

  status=0
  inroot apt-get remove --purge -y -q veltopkl >"$out/$suite-remove.log" 2>&1 || status=$?
  check "apt remove --purge veltopkl (status $status)" test $status = 0
  # What apt pulled in for the package alone goes with autoremove, as apt suggests.
  status=0
  inroot apt-get autoremove --purge -y -q >>"$out/$suite-remove.log" 2>&1 || status=$?
  check "apt autoremove --purge (status $status)" test $status = 0
  left=()
  while read -r path; do
    [[ -n $path && ! -d $root$path && ( -e $root$path || -L $root$path ) ]] && left+=("$path")
  done <<<"$listed"
  check "nothing dpkg -L listed is left${left[*]:+: ${left[*]}}" test ${#left[@]} = 0
  after=$(snapshot)
  changed=$(diff <(echo "$before") <(echo "$after") || true)
  check "the root's file list is as before the install" test -z "$changed"
  [[ -n $changed ]] && head -n 10 <<<"$changed" | sed 's/^/        /'
  unmount_root
  rm -rf --one-file-system "$root"
done
((failures == 0))
