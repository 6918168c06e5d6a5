#!/usr/bin/env bash
# Fresh Debian 12 machine to a running Quireline: dependencies, build, start. On its first start
# the program makes the working folder ($HOME/quireline) from the bundled files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/src/ui/quireline" ]; then
  exec "$root/build/src/ui/quireline" "$@"
fi
# Without the windows, burst the bundled sample report (no mail is sent).
exec "$root/build/src/cli/quireline-burst" --no-mail --subject "Sample run" "$root/assets/sample-report.pdf"
