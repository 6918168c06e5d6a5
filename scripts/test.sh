#!/usr/bin/env bash
# Fresh Debian 12 machine to a full test run: dependencies, build, every test, every test
# program once more with its cases in reverse order, then every test again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz targets over their seed corpus.
# With CI=true a test that cannot run on the machine fails instead of being skipped.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"
bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
# Every test program once more with its cases in reverse order: no case may lean on what an
# earlier one left behind.
/usr/bin/python3 "$root/scripts/run-tests-reversed.py" "$root/build" "$jobs"
# The Debian package: lintian without errors or warnings, and --version without a display.
bash "$root/scripts/check-package.sh" "$root/build"
bash "$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUIRELINE_SANITIZE=ON
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs")
# The fuzz targets replay their seed corpus once (no random inputs).
bash "$root/scripts/build.sh" "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++-14 -DQUIRELINE_FUZZ=ON
(cd "$root/build-fuzz" && ctest --output-on-failure -j "$jobs" -L fuzz)
