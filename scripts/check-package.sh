#!/usr/bin/env bash
# The Debian package of a build folder as Debian's checks see it: built with CPack, lintian
# (-I --pedantic) reports no error and no warning, its programs hold no path of the build
# folder or the source tree, and quireline answers --version without a display.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb="$(ls "$scratch"/out/*.deb)"
echo "lintian on $(basename "$deb"):"
lintian -I --pedantic --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$scratch/root"
for program in quireline quireline-burst; do
  for path in "$build" "$root"; do
    if strings "$scratch/root/usr/bin/$program" | grep -qF "$path"; then
      fail "$program holds the path $path"
    fi
  done
done

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$build/src/ui/quireline" --version \
  || fail "quireline --version without a display"
echo "package checked"
