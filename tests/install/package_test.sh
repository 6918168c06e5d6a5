#!/usr/bin/env bash
# The Debian package of a build folder: built with CPack, it holds the programs, the bundled
# files, the desktop entry, the icon and the manual pages; its version is the project's; its
# dependencies name the libraries and what Qt loads at run time; and the programs of an
# unpacked copy run from there (no build RPATH), laying a first working folder from the
# package's own bundled files.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A check this machine cannot make says so; in continuous integration (CI=true), where every
# check must run, it fails.
not_checked() {
  [ "${CI:-}" != true ] || fail "$*"
  echo "NOT CHECKED: $*" >&2
}

command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is missing (package dpkg-dev)"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb="${debs[0]}"
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# Contents.
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$scratch/contents"
for path in /usr/bin/quireline /usr/bin/quireline-burst \
            /usr/share/quireline/header.pdf /usr/share/quireline/QUIRELINEHLP.html \
            /usr/share/quireline/sample-report.pdf /usr/share/quireline/Templates/Default.txt \
            /usr/share/applications/quireline.desktop \
            /usr/share/icons/hicolor/scalable/apps/quireline.svg \
            /usr/share/man/man1/quireline-burst.1.gz /usr/share/man/man1/quireline.1.gz \
            /usr/share/doc/quireline/copyright /usr/share/doc/quireline/changelog.gz; do
  grep -qxF "$path" "$scratch/contents" || fail "$path is not in the package"
done
# Nothing of the build or the tests.
if grep -E '/(tst_|bench|lib[^/]*\.a$|include/)' "$scratch/contents"; then
  fail "the package holds build or test files"
fi

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = quireline ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dep in libqt6widgets6 libpoppler-qt6-3 libqpdf29 libcurl4 libqt6keychain1 \
           qt6-qpa-plugins libqt6svg6; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep"
done

recommends="$(dpkg-deb -f "$deb" Recommends)"
grep -qE "(^|, )qt6-wayland(,|$)" <<<"$recommends" || fail "Recommends lacks qt6-wayland: $recommends"
grep -qvE '@localhost|@example' <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "maintainer address"

# The unpacked copy.
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for program in quireline quireline-burst; do
  if readelf -d "$root/usr/bin/$program" | grep -qE 'RPATH|RUNPATH'; then
    fail "$program carries a build RPATH"
  fi
done
env -u LD_LIBRARY_PATH "$root/usr/bin/quireline-burst" --help >"$scratch/help" \
  || fail "quireline-burst --help failed from the unpacked copy"
grep -q -- '--dry-run' "$scratch/help" || fail "quireline-burst --help does not list its options"
env -u LD_LIBRARY_PATH "$root/usr/bin/quireline" --version | grep -qxF "quireline $version" \
  || fail "quireline --version"

# The manual page lists every option --help lists, and reads without warnings.
zcat "$root/usr/share/man/man1/quireline-burst.1.gz" >"$scratch/page.1"
for option in $(grep -oE '^  (-[a-z], )?--[a-z-]+' "$scratch/help" | grep -oE -- '--[a-z-]+'); do
  grep -qF -- "\\fB$(sed 's/-/\\-/g' <<<"$option")\\fR" "$scratch/page.1" \
    || fail "the manual page does not document $option"
done
if command -v groff >/dev/null; then
  warnings="$(groff -man -Tutf8 -ww -z "$scratch/page.1" 2>&1)"
  [ -z "$warnings" ] || fail "the manual page has troff warnings: $warnings"
else
  not_checked "the manual page's troff warnings: groff is missing (package groff)"
fi

# The desktop entry opens the file it is given and declares PDF.
desktop="$root/usr/share/applications/quireline.desktop"
grep -qxE 'Exec=quireline %f' "$desktop" || fail "desktop entry Exec does not pass %f"
grep -qE '^MimeType=(.*;)?application/pdf;' "$desktop" || fail "desktop entry lacks application/pdf"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
else
  not_checked "the desktop entry's validation: desktop-file-validate is missing (package desktop-file-utils)"
fi

# A first run of the unpacked program on an empty home lays the working folder from the
# package's bundled files and bursts the sample report.
home="$scratch/home"
mkdir "$home"
HOME="$home" env -u LD_LIBRARY_PATH "$root/usr/bin/quireline-burst" --no-mail --subject "Sample" \
  "$root/usr/share/quireline/sample-report.pdf" >"$scratch/run.out" 2>"$scratch/run.err" \
  || { cat "$scratch/run.out" "$scratch/run.err" >&2; fail "the sample run failed"; }
grep -qF "from $root/usr/share/quireline" "$scratch/run.err" || { cat "$scratch/run.err" >&2; fail "the working folder was not laid from the package's files"; }
for name in header.pdf QUIRELINEHLP.html sample-report.pdf Templates/Default.txt; do
  cmp -s "$root/usr/share/quireline/$name" "$home/quireline/$name" || fail "$name was not laid"
done
[ -f "$home/quireline/print.pdf" ] || fail "the sample run wrote no print.pdf"
echo "package test passed"
