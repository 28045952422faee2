#!/usr/bin/env bash
# Opens bundles made by this build on minimal Debian systems: for each suite, a root
# made with debootstrap (--variant=minbase: nothing but the base system, so no
# libarchive, libxml2 or GTK) in a scratch folder, and inside it (chroot):
#   console   the bundle started without a display and with PKL_UI=console, and with a
#             display but no GTK (the window module cannot load): its program starts,
#             gets its argument, and its exit status is the launcher's
#   window    after GTK, Xvfb and xdotool are installed into the root with apt, the
#             progress window shows on a private X server
# and prints one line per check and a summary. Run it by hand, as root; it downloads
# the suites' packages from the Debian mirror this machine's apt uses (or --mirror).
#
#   scripts/debootstrap-check.sh [--build DIR] [--mirror URL] [--scratch DIR] [--keep] [SUITE...]
#
#   --build    the build tree whose pklpack and launcher are used (default build)
#   --mirror   the Debian mirror (default: the first deb source of apt's configuration
#              for this system's own release)
#   --scratch  where the roots are made (default: a new folder under $TMPDIR or /tmp);
#              removed at the end unless --keep
#   SUITE      the releases to try (default: bookworm trixie)
# Needs debootstrap and chroot; about 1.5 GB of disk per suite with GTK.
set -euo pipefail
. "$(dirname "$0")/debian-roots.sh"

build=build mirror= scratch= keep=0 suites=()
while (($#)); do
  case $1 in
  --build) build=$2; shift ;;
  --mirror) mirror=$2; shift ;;
  --scratch) scratch=$2; shift ;;
  --keep) keep=1 ;;
  -*)
    echo "usage: $0 [--build DIR] [--mirror URL] [--scratch DIR] [--keep] [SUITE...]" >&2
    exit 2
    ;;
  *) suites+=("$1") ;;
  esac
  shift
done
((${#suites[@]})) || suites=(bookworm trixie)

if ((EUID != 0)); then
  echo "debootstrap-check: debootstrap and chroot need root" >&2
  exit 1
fi
command -v debootstrap >/dev/null || { echo "debootstrap-check: install debootstrap" >&2; exit 1; }
build=$(cd "$build" && pwd)
for program in bin/pklpack bin/pkl-launcher examples/hello-data/hello; do
  [[ -x $build/$program ]] || { echo "debootstrap-check: build first: $build/$program" >&2; exit 1; }
done

# The mounts made below (proc, dev in each root) end with this process.
if [[ -z ${PKL_CHECK_NAMESPACE:-} ]]; then
  exec unshare --mount --propagation private env PKL_CHECK_NAMESPACE=1 "$0" --build "$build" \
    ${mirror:+--mirror "$mirror"} ${scratch:+--scratch "$scratch"} $( ((keep)) && echo --keep) \
    "${suites[@]}"
fi

[[ -n $mirror ]] || mirror=$(pkl_apt_mirror)
if [[ -z $mirror ]]; then
  echo "debootstrap-check: no Debian mirror in apt's configuration; give --mirror URL" >&2
  exit 1
fi

if [[ -z $scratch ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/debootstrap-check.XXXXXX")
else
  mkdir -p "$scratch"
fi
scratch=$(cd "$scratch" && pwd)
xvfb=()
cleanup() {
  local pid
  for pid in "${xvfb[@]}"; do kill "$pid" 2>/dev/null || true; done
  if ((!keep)); then
    # The roots' mounts belong to this namespace; unmounted first all the same, so that
    # removing the roots never reaches through them.
    for suite in "${suites[@]}"; do
      umount "$scratch/$suite/dev/shm" "$scratch/$suite/dev" "$scratch/$suite/proc" 2>/dev/null || true
    done
    rm -rf --one-file-system "$scratch"
  fi
}
trap cleanup EXIT

# The bundles: the example program (its argument and the bundle's path on stdout), and a
# script that ends with status 7 or, with a display, records whether the progress
# window was still there when it started.
bundles=$scratch/bundles
mkdir -p "$bundles/status"
cat >"$bundles/status/run.sh" <<'EOF'
#!/bin/sh
echo "started with [$1]"
exit 7
EOF
chmod 755 "$bundles/status/run.sh"
"$build/bin/pklpack" create "$bundles/Hello.app" --force --data "$build/examples/hello-data" \
  --exec '$Data$/hello' --param 'hello world' --id org.veltopkl.check.hello >/dev/null
"$build/bin/pklpack" create "$bundles/Status.app" --force --data "$bundles/status" \
  --exec '$Data$/run.sh' --param 'one argument' --id org.veltopkl.check.status >/dev/null
# A payload of 64 MiB that does not compress, so that unpacking takes a moment.
mkdir -p "$bundles/big"
cp "$bundles/status/run.sh" "$bundles/big/run.sh"
head -c 67108864 /dev/urandom >"$bundles/big/noise"
"$build/bin/pklpack" create "$bundles/Window.app" --force --data "$bundles/big" \
  --exec '$Data$/run.sh' --param 'window' --id org.veltopkl.check.window >/dev/null
echo "bundles made with $build: $(du -sh "$bundles/Hello.app" | cut -f1) (the example)"

summary=()

# inroot ROOT COMMAND...: runs COMMAND in ROOT with a clean environment (C.UTF-8, so
# that X clients read window names as UTF-8).
clean=(/usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root TMPDIR=/tmp
  LANG=C.UTF-8)
inroot() {
  local root=$1
  shift
  chroot "$root" "${clean[@]}" "$@"
}

# run ROOT BUNDLE ENV...: starts the bundle's link in ROOT; sets out, err, status.
run() {
  local root=$1 bundle=$2
  shift 2
  status=0
  inroot "$root" "$@" "/opt/$bundle.app/$bundle" >"$scratch/out" 2>"$scratch/err" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

display=70
for suite in "${suites[@]}"; do
  root=$scratch/$suite
  suiteFailed=0
  echo "== $suite (from $mirror)"
  # Always a fresh root: one kept from an earlier run has GTK in it.
  rm -rf --one-file-system "$root"
  if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$scratch/$suite.log" 2>&1; then
    echo "  FAIL  debootstrap $suite (see the tail of its log)"
    tail -n 5 "$scratch/$suite.log" | sed 's/^/        /'
    failures=$((failures + 1))
    summary+=("$suite: debootstrap failed")
    continue
  fi
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  glibc=$(inroot "$root" ldd --version | awk 'NR == 1 { print $NF }')
  echo "  glibc $glibc"
  # By the libraries' names, which stay when packages are renamed (libgtk-3-0t64).
  present=$(inroot "$root" ldconfig -p | grep -oE 'lib(archive|xml2|gtk-3)\.so\.[0-9]+' | sort -u || true)
  [[ -n $present ]] && echo "  note  in the base root: $present"
  check "base root has no libarchive, libxml2 or GTK" test -z "$present"

  rm -rf "$root/opt"/*.app
  mkdir -p "$root/opt"
  cp -a "$bundles/Hello.app" "$bundles/Status.app" "$bundles/Window.app" "$root/opt/"

  run "$root" Hello
  check "console, no display: the example runs with its argument (status $status)" \
    grep -q '\[1\] "hello world"' <<<"$out"
  [[ $suiteFailed == 1 ]] && sed 's/^/        /' <<<"$out$err"
  run "$root" Status PKL_UI=console
  check "PKL_UI=console: the program's status 7 is the launcher's ($status)" test "$status" = 7
  check "PKL_UI=console: the program got its argument" grep -q 'started with \[one argument\]' <<<"$out"
  run "$root" Status DISPLAY=:$display
  check "display but no GTK: console instead, status $status" test "$status" = 7
  echo "        (its notice: $(head -n 1 <<<"$err"))"

  echo "  installing GTK, Xvfb and xdotool into the root"
  if ! { inroot "$root" apt-get update -q && inroot "$root" DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends libgtk-3-0 xvfb xauth xdotool; } >"$scratch/$suite-apt.log" 2>&1; then
    check "apt-get install libgtk-3-0 xvfb xdotool" false
    tail -n 5 "$scratch/$suite-apt.log" | sed 's/^/        /'
  else
    rm -f "$root/tmp/.X$display-lock"
    chroot "$root" "${clean[@]}" Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 \
      >"$scratch/$suite-xvfb.log" 2>&1 &
    xvfb+=($!)
    for _ in $(seq 50); do [[ -e $root/tmp/.X11-unix/X$display ]] && break; sleep 0.2; done
    run "$root" Window DISPLAY=:$display NO_AT_BRIDGE=1 &
    launcher=$!
    shown=0
    for _ in $(seq 300); do
      if inroot "$root" DISPLAY=:$display xdotool search --name '^Extracting files' >/dev/null 2>&1; then
        shown=1
        break
      fi
      kill -0 "$launcher" 2>/dev/null || break
      sleep 0.1
    done
    wait "$launcher" || true
    check "GTK: the progress window showed" test $shown = 1
    status=0
    inroot "$root" DISPLAY=:$display NO_AT_BRIDGE=1 /opt/Status.app/Status >"$scratch/out" 2>"$scratch/err" ||
      status=$?
    check "GTK: the program's status 7 is the launcher's ($status)" test "$status" = 7
    [[ -s $scratch/err ]] && sed 's/^/        stderr: /' "$scratch/err"
    kill "${xvfb[-1]}" 2>/dev/null || true
    wait "${xvfb[-1]}" 2>/dev/null || true
  fi
  umount "$root/dev/shm" "$root/dev" "$root/proc"
  if ((suiteFailed)); then summary+=("$suite (glibc $glibc): FAILED"); else summary+=("$suite (glibc $glibc): ok"); fi
  display=$((display + 1))
done

echo "== summary"
printf '  %s\n' "${summary[@]}"
((keep)) && echo "  roots kept in $scratch"
((failures == 0))
