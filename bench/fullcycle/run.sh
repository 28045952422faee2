#!/usr/bin/env bash
# The launcher's full cycle against the tools people use to ship and unpack a tree.
#
# Builds three deterministic payloads (tiny: one program; small: 7,722 files, about
# 204 MB, gzip to about 55 MB; large: 5 files of 1 GiB in all, gzip to about 381 MB),
# packs each with pklpack, GNU tar -czf and makeself, and then times round-robin, in
# one run, each unpacking into a fresh folder and removing it:
#   launcher          the bundle started headless (PKL_UI=console, no display): it
#                     unpacks both archives, starts a program that exits at once,
#                     removes its working folder and exits
#   GNU tar, bsdtar, pigz -dc | tar -x, the makeself .run (extract, run, remove)
#   and the bounds: gzip -dc alone to /dev/null, cp -a of the tree + rm -rf
# and prints a table of medians with ratios to cp -a + rm -rf and to GNU tar. For
# the tiny payload it compares the launcher with starting the program directly.
# It compares the launcher's full cycle on the same signed bundle without a trusted-keys
# policy and under one that trusts its key (which hashes both containers as it inflates
# them), beside the bundle without digests and the hashing of the payload container alone;
# and
# the one-file form of the bundle (pklpack convert) with the folder form, side by side,
# the warm launch of a bundle that keeps its unpacked payload with the program's direct
# start and its cold launch with a bundle that does not keep it, times `pklpack create` against `tar -czf` of the same folder and compares the
# payload archive's size with gzip -6. The compression tables put the same payloads in
# gzip members and in zstd frames (the default level) side by side: bundle size, the
# cold and the warm launch, pklpack create, and the peak resident set with --rss.
#
#   bench/fullcycle/run.sh [--quick | --full] [--rss] [--no-pack] [--build DIR] [--work DIR]
#                          [--against DIR] [--app DIR] [--digests-only]
#
#   --quick   3 rounds (tiny: 20), the default;  --full  7 rounds (tiny: 50)
#   --rss     also a 4 GiB payload, to read the launcher's peak resident set
#   --against another build folder whose launcher runs beside this one in every launcher
#             table ("launcher, before"), in copies of the same bundles
#   --no-pack leave out the packing comparison
#   --work    keep payloads and archives in DIR and reuse them on the next run
#             (for example a second run under taskset -c 0,1)
#   --app     also DIR's tree as a payload (a real application) in the compression tables
#   --digests-only  only the digests tables, of the three payloads
# Needs: GNU tar, bsdtar, pigz, gzip, makeself, openssl; about 8 GB of disk (14 with --rss).
set -euo pipefail

mode=quick rss=0 pack=1 build=build work= against= app= digestsOnly=0
while (($#)); do
  case $1 in
  --digests-only) digestsOnly=1 ;;
  --quick) mode=quick ;;
  --full) mode=full ;;
  --rss) rss=1 ;;
  --no-pack) pack=0 ;;
  --build) build=$2; shift ;;
  --work) work=$2; shift ;;
  --against) against=$(cd "$2/bin" && pwd); shift ;;
  --app) app=$(cd "$2" && pwd); shift ;;
  *)
    echo "usage: $0 [--quick | --full] [--rss] [--no-pack] [--build DIR] [--work DIR]" \
      "[--against DIR] [--app DIR] [--digests-only]" >&2
    exit 2
    ;;
  esac
  shift
done
for tool in tar bsdtar pigz gzip makeself openssl; do
  command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
bin=$(cd "$build/bin" && pwd)
for tool in pklpack pkl-launcher fullcycle_payload fullcycle_roundrobin fullcycle_hash; do
  [[ -x $bin/$tool ]] || { echo "build first: $bin/$tool is missing" >&2; exit 1; }
done
if [[ $mode == full ]]; then rounds=7 tinyRounds=50; else rounds=3 tinyRounds=20; fi

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/fullcycle.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
# Headless, and the launcher's working folders on the same file system as the peers'.
unset DISPLAY WAYLAND_DISPLAY
export PKL_UI=console TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
out=$work/out
# The bundles are signed; the policy that trusts the key is used where XDG_CONFIG_HOME
# names $work/config, and no policy where it names $work/nopolicy.
[[ -e $work/key ]] || "$bin/pklpack" keygen "$work/key" >/dev/null
mkdir -p "$work/config/veltopkl" "$work/nopolicy" && chmod 700 "$work/config" "$work/config/veltopkl"
install -m 600 "$work/key.pub" "$work/config/veltopkl/trusted-keys"

# build_payload NAME FILES BYTES RANDOM_PER_MILLE REPEAT_PER_MILLE: the tree NAME/Data with
# the program bin/app, and its bundle (and a copy without digests, one in zstd frames),
# tar.gz and .run (the huge one: its bundles only). Kept when already there. With FILES
# "copy", BYTES is a folder whose tree is copied instead.
build_payload() {
  local name=$1 dir=$work/$1
  if [[ ! -e $dir/ready ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    echo "building the $name payload" >&2
    if [[ $2 == copy ]]; then
      cp -a "$3" "$dir/Data"
    else
      "$bin/fullcycle_payload" "$dir/Data" "$2" "$3" "$4" "$5" 1
    fi
    mkdir -p "$dir/Data/bin" && cp /bin/true "$dir/Data/bin/app"
    if [[ $name != huge ]]; then
      tar -czf "$dir/data.tar.gz" -C "$dir" Data
      makeself --quiet --gzip --nox11 "$dir/Data" "$dir/app.run" "$name" ./bin/app >/dev/null
    fi
    touch "$dir/ready"
  fi
  # The same payload in zstd frames at the default level.
  [[ -e $dir/Zstd.app ]] ||
    "$bin/pklpack" create "$dir/Zstd.app" --data "$dir/Data" --exec '$Data$/bin/app' \
      --id "bench.fullcycle.zstd.$name" --compression zstd >/dev/null
  # The launcher under test is the one just built (in the stripped form bundles get): the
  # signed bundle is made again when it holds another.
  local launcher=$bin/pkl-launcher
  [[ -x $launcher.stripped ]] && launcher=$launcher.stripped
  if ! cmp -s "$launcher" "$dir/App.app/Contents/MacOS/App"; then
    "$bin/pklpack" create "$dir/App.app" --data "$dir/Data" --exec '$Data$/bin/app' \
      --id "bench.fullcycle.$name" --sign "$work/key" --force >/dev/null
  fi
  cp "$launcher" "$dir/Zstd.app/Contents/MacOS/Zstd"
  # The same bundle as one file.
  rm -f "$dir/App" && "$bin/pklpack" convert "$dir/App.app" "$dir/App"
  # The same bundle without its digest list, as bundles made before digests: the
  # launcher then hashes nothing while it unpacks.
  rm -rf "$dir/Plain.app" && cp -a "$dir/App.app" "$dir/Plain.app"
  perl -0pi -e 's{\s*<key>PKLFileDigests</key>\s*<string>[^<]*</string>}{}' \
    "$dir/Plain.app/Contents/Info.plist"
  # The same bundle keeping its unpacked payload, as --keep-unpacked makes it.
  rm -rf "$dir/Keep.app" && cp -a "$dir/App.app" "$dir/Keep.app"
  perl -0pi -e 's{</dict>}{  <key>PKLKeepUnpacked</key>\n  <true/>\n</dict>}' \
    "$dir/Keep.app/Contents/Info.plist"
  rm -rf "$dir/ZstdKeep.app" && cp -a "$dir/Zstd.app" "$dir/ZstdKeep.app"
  perl -0pi -e 's{</dict>}{  <key>PKLKeepUnpacked</key>\n  <true/>\n</dict>}' \
    "$dir/ZstdKeep.app/Contents/Info.plist"
  # The same bundles with the launcher of the build compared against.
  # Made by that build's pklpack when it has one, so that its bundle is signed with its
  # own launcher and opens under the policy too.
  if [[ -n $against ]]; then
    local before=$against/pkl-launcher
    [[ -x $before.stripped ]] && before=$before.stripped
    for form in App Keep; do
      rm -rf "$dir/${form}Before.app" && cp -a "$dir/$form.app" "$dir/${form}Before.app"
      cp "$before" "$dir/${form}Before.app/Contents/MacOS/App"
    done
    if [[ -x $against/pklpack ]]; then
      rm -rf "$dir/AppBefore.app" "$dir/before" && mkdir "$dir/before"
      "$against/pklpack" create "$dir/before/App.app" --data "$dir/Data" --exec '$Data$/bin/app' \
        --id "bench.fullcycle.$name" --sign "$work/key" >/dev/null 2>&1
      mv "$dir/before/App.app" "$dir/AppBefore.app" && rmdir "$dir/before"
    fi
  fi
}

# before LABEL COMMAND...: the row of the launcher compared against, when there is one.
before() {
  [[ -n $against ]] && printf '%s\t%s\n' "$1" "${*:2}"
  return 0
}

# cycle NAME: the command file for the unpack-run-remove cycle of the payload NAME.
cycle() {
  local dir=$work/$1 file=$work/$1.commands
  {
    printf 'launcher\t%s\n' "$dir/App.app/App"
    before 'launcher, before' "$dir/AppBefore.app/App"
    printf 'launcher, one file\t%s\n' "$dir/App"
    printf 'GNU tar -xzf\tmkdir %s && tar -xzf %s -C %s && rm -rf %s\n' "$out" "$dir/data.tar.gz" "$out" "$out"
    printf 'bsdtar -xf\tmkdir %s && bsdtar -xf %s -C %s && rm -rf %s\n' "$out" "$dir/data.tar.gz" "$out" "$out"
    printf 'pigz -dc | tar -x\tmkdir %s && pigz -dc %s | tar -x -C %s && rm -rf %s\n' "$out" "$dir/data.tar.gz" "$out" "$out"
    printf 'makeself .run\t%s --quiet --nox11\n' "$dir/app.run"
    printf 'gzip -dc > /dev/null\tgzip -dc %s > /dev/null\n' "$dir/data.tar.gz"
    printf 'cp -a + rm -rf\tcp -a %s %s && rm -rf %s\n' "$dir/Data" "$out" "$out"
  } >"$file"
  echo "$file"
}

describe() {
  local dir=$work/$1
  local files bytes gz
  files=$(find "$dir/Data" -type f | wc -l)
  bytes=$(du -sb "$dir/Data" | cut -f1)
  gz=$(stat -c %s "$dir/data.tar.gz")
  printf '%s payload: %d files, %d MB, tar.gz %d MB (%s)\n\n' "$1" "$files" $((bytes / 1000000)) \
    $((gz / 1000000)) "$(taskset -pc $$ 2>/dev/null | sed 's/.*: /cpus /')"
}

build_payload tiny 1 20000 0 0
build_payload small 7721 204000000 0 330
build_payload large 5 1073741824 0 40
((rss)) && build_payload huge 4 4294967296 0 40
[[ -n $app ]] && build_payload app copy "$app"

# digests NAME: the same signed bundle without a policy and under one, the bundle without
# digests, the payload container's hashing alone and the launcher compared against.
digests() {
  local name=$1 dir=$work/$1 runs=$rounds
  [[ $name == tiny ]] && runs=$tinyRounds
  echo
  echo "## digests: the launcher's full cycle without a policy and under one, $name payload ($runs rounds)"
  describe $name
  {
    printf 'launcher\tenv XDG_CONFIG_HOME=%s %s\n' "$work/nopolicy" "$dir/App.app/App"
    printf 'launcher, policy\tenv XDG_CONFIG_HOME=%s %s\n' "$work/config" "$dir/App.app/App"
    printf 'launcher, no digests\tenv XDG_CONFIG_HOME=%s %s\n' "$work/nopolicy" "$dir/Plain.app/App"
    before 'launcher, before' env XDG_CONFIG_HOME="$work/nopolicy" "$dir/AppBefore.app/App"
    before 'launcher, before, policy' env XDG_CONFIG_HOME="$work/config" "$dir/AppBefore.app/App"
    printf 'SHA-256 of Data.datx\topenssl dgst -sha256 -r %s > /dev/null\n' "$dir/App.app/Contents/Resources/Data.datx"
  } >"$work/digests-$name.commands"
  "$bin/fullcycle_roundrobin" --runs "$runs" --warmup 1 --delta --ref 'launcher' \
    "$work/digests-$name.commands"
  # The hashing's own CPU time: the launcher's SHA-256 over both containers in memory.
  local ms=0 container
  for container in Info.datx Data.datx; do
    ms=$(awk -v a="$ms" -v b="$("$bin/fullcycle_hash" "$dir/App.app/Contents/Resources/$container" 5)" \
      'BEGIN { print a + b }')
  done
  printf '\n%s: the hashing'"'"'s own CPU time (both containers, in memory, median of 5): %.2f ms\n' \
    "$name" "$ms"
}

if ((digestsOnly)); then
  for name in tiny small large; do digests $name; done
  exit 0
fi

# The warm launches' entries are made now, so that by the kept-payload tables the system
# has written them back and their first launch there completes them, as for a user who
# opens the bundle again later; the cold keeping launches use a cache of their own.
warmCache=$work/cache-warm coldCache=$work/cache-cold
rm -rf "$warmCache" "$coldCache"
mkdir -p "$warmCache" "$coldCache" && chmod 700 "$warmCache" "$coldCache"
for name in tiny small large; do
  XDG_CACHE_HOME=$warmCache PKL_CACHE=use "$work/$name/Keep.app/App"
  XDG_CACHE_HOME=$warmCache PKL_CACHE=use "$work/$name/ZstdKeep.app/Zstd"
  [[ -z $against ]] || XDG_CACHE_HOME=$warmCache PKL_CACHE=use "$work/$name/KeepBefore.app/App"
done
warmMade=$(date +%s)

echo "## launcher overhead, tiny payload ($tinyRounds rounds)"
describe tiny
{
  printf 'launcher\t%s\nlauncher, one file\t%s\nprogram directly\t%s\n' "$work/tiny/App.app/App" \
    "$work/tiny/App" "$work/tiny/Data/bin/app"
  before 'launcher, before' "$work/tiny/AppBefore.app/App"
} >"$work/tiny.commands"
"$bin/fullcycle_roundrobin" --runs "$tinyRounds" --warmup 3 --delta --ref 'program directly' \
  "$work/tiny.commands"

for name in small large; do
  echo
  echo "## full cycle, $name payload ($rounds rounds)"
  describe $name
  "$bin/fullcycle_roundrobin" --runs "$rounds" --ref 'cp -a + rm -rf' --ref 'GNU tar -xzf' \
    "$(cycle $name)"
done


for name in small large; do digests $name; done

for name in tiny small large; do
  echo
  echo "## forms: the launcher's full cycle, one file against the folder, $name payload ($rounds rounds)"
  describe $name
  printf 'launcher\t%s\nlauncher, one file\t%s\n' "$work/$name/App.app/App" "$work/$name/App" \
    >"$work/forms-$name.commands"
  "$bin/fullcycle_roundrobin" --runs "$rounds" --ref 'launcher' "$work/forms-$name.commands"
  folder=$(find "$work/$name/App.app" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
  file=$(stat -c %s "$work/$name/App")
  printf '\n%s: one file %d bytes, the folder'"'"'s files %d bytes: %+d bytes\n' "$name" "$file" \
    "$folder" $((file - folder))
done

# The same payloads in gzip members and in zstd frames: the cold full cycle side by
# side, and the bundles' sizes.
names="tiny small large"
[[ -n $app ]] && names="$names app"
for name in $names; do
  runs=$rounds
  [[ $name == tiny ]] && runs=$tinyRounds
  echo
  echo "## compression: the launcher's full cycle, gzip and zstd, $name payload ($runs rounds)"
  describe $name
  printf 'launcher, gzip\t%s\nlauncher, zstd\t%s\n' "$work/$name/App.app/App" \
    "$work/$name/Zstd.app/Zstd" >"$work/compression-$name.commands"
  "$bin/fullcycle_roundrobin" --runs "$runs" --warmup 3 --ref 'launcher, gzip' \
    "$work/compression-$name.commands"
  gzipBytes=$(stat -c %s "$work/$name/App.app/Contents/Resources/Data.datx")
  zstdBytes=$(stat -c %s "$work/$name/Zstd.app/Contents/Resources/Data.datx")
  gzipBundle=$(du -sb "$work/$name/App.app" | cut -f1)
  zstdBundle=$(du -sb "$work/$name/Zstd.app" | cut -f1)
  awk -v n="$name" -v a="$gzipBytes" -v b="$zstdBytes" -v c="$gzipBundle" -v d="$zstdBundle" 'BEGIN {
    printf "\n%s: payload gzip %.2f MB, zstd %.2f MB (%.3f); bundle gzip %.2f MB, zstd %.2f MB (%.3f)\n",
      n, a / 1e6, b / 1e6, b / a, c / 1e6, d / 1e6, d / c }'
done

# Kept payloads live in the work folder, on the file system of the working folders. An
# entry is completed by a launch once it is a minute old.
sleep $((warmMade + 61 - $(date +%s) > 0 ? warmMade + 61 - $(date +%s) : 0))
export XDG_CACHE_HOME=$warmCache
for name in tiny small large; do
  runs=$rounds
  [[ $name == tiny ]] && runs=$tinyRounds
  echo
  echo "## kept payloads: warm and cold launches, $name payload ($runs rounds)"
  describe $name
  # warm: the entry is in place (made at the start, completed by the first warm-up run);
  # cold, keeping: no entry (its cache is emptied before, untimed), the payload is
  # unpacked into a new entry, nothing waits for the disk; cold: the bundle without the
  # key, unpacked into a working folder and removed (both through env, so that both pay
  # for it).
  {
    printf 'launcher, warm\t%s\n' "$work/$name/Keep.app/App"
    printf 'launcher, warm, zstd\t%s\n' "$work/$name/ZstdKeep.app/Zstd"
    before 'launcher, warm, before' "$work/$name/KeepBefore.app/App"
    printf 'program directly\t%s\n' "$work/$name/Data/bin/app"
    printf 'launcher, cold, keeping\tenv XDG_CACHE_HOME=%s PKL_CACHE=use %s\trm -rf %s\n' \
      "$coldCache" "$work/$name/Keep.app/App" "$coldCache/veltopkl"
    printf 'launcher, cold\tenv PKL_CACHE=off %s\n' "$work/$name/App.app/App"
    before 'launcher, cold, before' env PKL_CACHE=off "$work/$name/AppBefore.app/App"
  } >"$work/keep-$name.commands"
  "$bin/fullcycle_roundrobin" --runs "$runs" --warmup 3 --delta --ref 'program directly' \
    --ref 'launcher, cold' "$work/keep-$name.commands"
done
rm -rf "$warmCache" "$coldCache"
unset XDG_CACHE_HOME

if ((pack)); then
  echo
  echo "## packing: pklpack create (gzip, zstd at its default level and at 3) against tar -czf ($rounds rounds)"
  packNames="small large"
  [[ -n $app ]] && packNames="$packNames app"
  for name in $packNames; do
    dir=$work/$name
    {
      for compression in gzip zstd zstd:3; do
        label="pklpack create, $compression ($name)"
        [[ $compression == gzip ]] && label="pklpack create ($name)"
        printf '%s\t%s create %s --data %s --exec %s --force --compression %s > /dev/null\n' \
          "$label" "$bin/pklpack" "$work/pack.app" "$dir/Data" "'\$Data\$/bin/app'" "$compression"
      done
      printf 'tar -czf (%s)\ttar -czf %s -C %s Data\n' "$name" "$work/pack.tar.gz" "$dir"
    } >"$work/pack-$name.commands"
    "$bin/fullcycle_roundrobin" --runs "$rounds" --warmup 0 --ref "tar -czf ($name)" \
      "$work/pack-$name.commands"
    ours=$(stat -c %s "$dir/App.app/Contents/Resources/Data.datx")
    theirs=$(tar -cf - -C "$dir" Data | gzip -6 | wc -c)
    awk -v n="$name" -v a="$ours" -v b="$theirs" 'BEGIN {
      printf "\n%s: payload archive %.1f MB, tar | gzip -6 %.1f MB: %+.2f %%\n\n", n, a / 1e6, b / 1e6, (a / b - 1) * 100 }'
  done
  rm -rf "$work/pack.app" "$work/pack.tar.gz"

fi

if ((rss)); then
  echo "## peak resident set of the launcher, 4 GiB payload"
  printf '%d MB in %d files\n\n' $(($(du -sb "$work/huge/Data" | cut -f1) / 1000000)) \
    "$(find "$work/huge/Data" -type f | wc -l)"
  printf 'launcher\t%s\nlauncher, zstd\t%s\n' "$work/huge/App.app/App" "$work/huge/Zstd.app/Zstd" \
    >"$work/huge.commands"
  "$bin/fullcycle_roundrobin" --runs 1 --warmup 0 "$work/huge.commands"
fi
