# Sourced by the checks that run in minimal Debian roots (debootstrap-check.sh,
# deb-check.sh): the mirror apt uses here, and the one-line report of a check.

# The first deb source of apt's configuration for this system's own release; nothing
# when there is none.
pkl_apt_mirror() {
  local release
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt-get indextargets --format '$(TARGET_OF) $(RELEASE) $(REPO_URI)' 2>/dev/null |
    awk -v release="$release" '$1 == "deb" && $2 == release { print $3; exit }'
}

# check NAME CONDITION...: prints NAME and whether CONDITION held; a failure counts in
# `failures` and sets `suiteFailed`.
failures=0
suiteFailed=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "  ok    $name"
  else
    echo "  FAIL  $name"
    failures=$((failures + 1))
    suiteFailed=1
  fi
}
