#!/usr/bin/env bash
# Takes the documentation's pictures of the windows under a virtual X server (Xvfb) and writes
# docs/main-window.png, docs/viewer.png, docs/mail-setup.png, docs/mail-setup-oauth2.png, docs/about.png, docs/splash.png,
# docs/review.png, docs/run-progress.png and docs/delivery-report.png, on a screen of 1600x1000;
# then the same on a screen of 1024x768, as placed by the program, into docs/*-1024x768.png
# (with docs/desk-1024x768.png, the whole screen).
# Usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target quireline-screenshots -j2
mkdir -p "$root/docs"
# A fresh server of fixed size; the windows draw themselves, so no window manager is needed.
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/src/ui/quireline-screenshots" "$root/docs"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/src/ui/quireline-screenshots" "$root/docs" -1024x768
