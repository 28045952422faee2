#!/usr/bin/env bash
# Packs the example program examples/hello into build/demo/Hello.app with its icon,
# gives it a menu entry in a private data folder (build/demo/data; without
# XDG_DATA_HOME the entry would go into the user's own menu) and opens it, as a user
# would: by running the bundle's top-level link. Usage: demo.sh [BUILD]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
icon=$root/examples/hello/icon.png
[[ $PWD == "$root" ]] && icon=examples/hello/icon.png
for program in "$build/bin/pklpack" "$build/bin/pkl-launcher" "$build/examples/hello-data/hello"; do
  if [[ ! -x "$program" ]]; then
    echo "demo: $program is not built; run make first." >&2
    exit 1
  fi
done

# Shows each command before it runs.
run() {
  local shown="$" word
  for word in "$@"; do
    if [[ "$word" =~ ^[A-Za-z0-9_./=-]+$ ]]; then shown+=" $word"; else shown+=" '$word'"; fi
  done
  echo "$shown"
  "$@"
}

mkdir -p "$build/demo"
run "$build/bin/pklpack" create "$build/demo/Hello.app" --force \
  --data "$build/examples/hello-data" \
  --exec '$Data$/hello' --param 'hello world' --id org.veltopkl.demo.hello \
  --icon "$icon" --category Utility --comment 'Says hello' \
  --app-version 1.0
run "$build/bin/pklpack" info "$build/demo/Hello.app"
run "$build/bin/pklpack" list "$build/demo/Hello.app"
export XDG_DATA_HOME=$PWD/$build/demo/data
[[ $build = /* ]] && XDG_DATA_HOME=$build/demo/data
echo "\$ export XDG_DATA_HOME=$XDG_DATA_HOME"
run "$build/bin/pklpack" desktop add "$build/demo/Hello.app"
run "$build/bin/pklpack" desktop list
run "$build/demo/Hello.app/Hello"
