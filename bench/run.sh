#!/bin/bash
# Benchmark of the headless burst on large tagged reports.
#
#   [COVER=1] bench/run.sh [BUILD_DIR] [SCRIPT_SAMPLE]
#
# BUILD_DIR (default: build-bench beside this folder's parent, configured as Release if it is
# not there yet) gets the targets make_report and quireline-burst built. For each report size
# (1,000 and 5,000 pages) and recipient count (100 and 1,000) the script makes a report with
# make_report and times, on the same file:
#   - pdftotext alone (the text of every page, nothing else);
#   - quireline-burst --no-mail: the whole run, one PDF per recipient (with COVER=1 also
#     --cover: the cover page in front of each);
#   - burst_with_qpdf.sh: pdftotext for the tags, then one `qpdf --pages` call per recipient.
#     That script is run for SCRIPT_SAMPLE recipients (default 25) and its time extrapolated
#     linearly to all recipients: tag pass + recipients x (time per recipient call).
# Wall times and peak memory come from /usr/bin/time -v. Every run gets a temporary HOME
# with quireline/header.pdf and quireline/Templates/Default.txt from the assets.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
sample=${2:-25}
cover_option=()
cover_file=-
if [ "${COVER:-0}" = 1 ]; then
    cover_option=(--cover)
    cover_file=$root/assets/header.pdf
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target make_report quireline-burst -j2 >/dev/null
make_report=$build/bench/make_report
burst=$build/src/cli/quireline-burst

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run LABEL COMMAND...: runs the command under /usr/bin/time -v; sets WALL (s), CPU (user +
# system, s) and PEAK (MB).
run() {
    local label=$1
    shift
    if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/$label.out" 2>"$work/$label.err"; then
        echo "$label failed:" >&2
        tail -5 "$work/$label.err" >&2
        exit 1
    fi
    WALL=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")
    CPU=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$work/time.txt")
    PEAK=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/time.txt")
}

fresh_home() {
    rm -rf "$work/home"
    mkdir -p "$work/home/quireline/Templates"
    cp "$root/assets/header.pdf" "$work/home/quireline/"
    cp "$root/assets/Templates/Default.txt" "$work/home/quireline/Templates/"
}

echo "Times in seconds: wall clock, and processor time (user + system, all threads) in brackets."
printf '%-5s %-5s | %-15s %4s | %-15s %4s %7s | %-17s %-9s | %-11s %s\n' \
    pages recip "pdftotext" MB "burst" MB "pages/s" "qpdf script" "(sample)" "burst/pdf" "script/burst"
for pages in 1000 5000; do
    for recipients in 100 1000; do
        report=$work/report-$pages-$recipients.pdf
        "$make_report" "$report" "$pages" "$recipients" 2>/dev/null

        run pdftotext pdftotext "$report" "$work/report.txt"
        text_wall=$WALL text_cpu=$CPU text_peak=$PEAK

        fresh_home
        run burst env HOME="$work/home" "$burst" --no-mail "${cover_option[@]}" --subject "Bench" "$report"
        burst_wall=$WALL burst_cpu=$CPU burst_peak=$PEAK
        files=$(find "$work/home/quireline" -maxdepth 1 -name 'user*.pdf' | wc -l)
        if [ "$files" -ne "$recipients" ]; then
            echo "burst wrote $files files for $recipients recipients" >&2
            exit 1
        fi

        rm -rf "$work/script-out"
        run tags "$here/burst_with_qpdf.sh" "$report" "$cover_file" "$work/script-out" 0
        tags_wall=$WALL tags_cpu=$CPU
        n=$((sample < recipients ? sample : recipients))
        run script "$here/burst_with_qpdf.sh" "$report" "$cover_file" "$work/script-out" "$n"
        script_wall=$WALL script_cpu=$CPU

        awk -v p="$pages" -v r="$recipients" -v n="$n" \
            -v tw="$text_wall" -v tc="$text_cpu" -v tp="$text_peak" \
            -v bw="$burst_wall" -v bc="$burst_cpu" -v bp="$burst_peak" \
            -v gw="$tags_wall" -v gc="$tags_cpu" -v sw="$script_wall" -v sc="$script_cpu" 'BEGIN {
            fw = gw + (sw - gw) / n * r   # whole script, extrapolated from the sample
            fc = gc + (sc - gc) / n * r
            printf "%-5d %-5d | %6.2f (%6.2f) %4d | %6.2f (%6.2f) %4d %7.0f | %7.1f (%7.1f) %-9s | %4.2f (%4.2f) %5.0f (%4.0f)\n",
                p, r, tw, tc, tp, bw, bc, bp, p / bw, fw, fc, n "/" r, bw / tw, bc / tc, fw / bw, fc / bc }'
    done
done
echo
echo "burst: quireline-burst --no-mail ${cover_option[*]}, one PDF per recipient."
echo "qpdf script: burst_with_qpdf.sh, timed on (sample) recipients and extrapolated linearly."
echo "burst/pdf: burst time / pdftotext time (target: at most 1)."
echo "script/burst: script time / burst time (target: at least 100)."
