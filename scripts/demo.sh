#!/usr/bin/env bash
# Packs the example program into a bundle and opens it.
set -euo pipefail
build=${1:-build}
if [[ ! -x "$build/bin/pklpack" ]]; then
  echo "demo: the launcher and the packager are not built yet; nothing to run."
  exit 0
fi
