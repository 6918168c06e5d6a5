#!/usr/bin/env bash
# Fresh Debian 12 machine to a running Quireline: dependencies, build, start. On its first start
# the program makes the working folder ($HOME/quireline) from the bundled files. Without a
# display (over ssh, in a container) it bursts the bundled sample report instead, mailing
# nothing, and says where the files are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/src/ui/quireline" "$@"
fi
echo "No display found (DISPLAY or WAYLAND_DISPLAY is not set): bursting the sample report without windows."
status=0
"$root/build/src/cli/quireline-burst" --no-mail --subject "Sample run" "$root/assets/sample-report.pdf" \
  || status=$?
echo
echo "The recipients' PDF files are in $HOME/quireline (no mail was sent)."
echo "To start the window, run $root/build/src/ui/quireline in a desktop session"
echo "(or log in with ssh -X and run it there)."
exit "$status"
