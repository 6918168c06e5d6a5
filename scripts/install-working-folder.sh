#!/usr/bin/env bash
# Puts the bundled files into the working folder ($HOME/quireline) where they are absent.
# Never overwrites a file the user already has.
set -euo pipefail
src="$(cd "$(dirname "$0")/../assets" && pwd)"
dest="${HOME}/quireline"
mkdir -p "$dest/Templates"
copy_if_absent() {
  if [ ! -e "$2" ]; then cp "$1" "$2"; echo "installed $2"; fi
}
copy_if_absent "$src/header.pdf" "$dest/header.pdf"
copy_if_absent "$src/sample-report.pdf" "$dest/sample-report.pdf"
[ -f "$src/QUIRELINEHLP.html" ] && copy_if_absent "$src/QUIRELINEHLP.html" "$dest/QUIRELINEHLP.html"
for t in "$src"/Templates/*; do
  copy_if_absent "$t" "$dest/Templates/$(basename "$t")"
done
