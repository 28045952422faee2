#!/usr/bin/env bash
# Packs the example program examples/hello into build/demo/Hello.app and opens it,
# as a user would: by running the bundle's top-level link. Usage: demo.sh [BUILD]
set -euo pipefail
build=${1:-build}
for program in "$build/bin/pklpack" "$build/bin/pkl-launcher" "$build/examples/hello-data/hello"; do
  if [[ ! -x "$program" ]]; then
    echo "demo: $program is not built; run make first." >&2
    exit 1
  fi
done
mkdir -p "$build/demo"
set -x
"$build/bin/pklpack" create "$build/demo/Hello.app" --force \
  --data "$build/examples/hello-data" \
  --exec '$Data$/hello' --param 'hello world' --id org.veltopkl.demo.hello
"$build/bin/pklpack" info "$build/demo/Hello.app"
"$build/demo/Hello.app/Hello"
