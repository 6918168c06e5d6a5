#!/usr/bin/env bash
# Fresh Debian 12 machine to a full test run: dependencies, build, every test, then every test
# again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"
bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
bash "$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUIRELINE_SANITIZE=ON
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs")
