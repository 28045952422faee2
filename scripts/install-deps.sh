#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing, and the
# unprivileged account the permission tests run as. As root it uses apt-get;
# otherwise it prints the one command to run and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Tests that depend on permissions also run as this unprivileged user.
if [[ $(id -u) -eq 0 ]] && ! id pkltest >/dev/null 2>&1; then
  useradd --system --create-home --shell /usr/sbin/nologin pkltest
fi
