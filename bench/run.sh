#!/bin/bash
# Benchmark of the headless burst on large tagged reports.
#
#   [REPEAT=3] [COVER=0|1] [ORDER=spread|row|both] [BIG=1] [MEMORY=0|1|only]
#   bench/run.sh [BUILD_DIR] [SCRIPT_SAMPLE]
#
# BUILD_DIR (default: build-bench beside this folder's parent, configured as Release if it is
# not there yet) gets the targets make_report and quireline-burst built. For each report size
# (1,000 and 5,000 pages) and recipient count (100 and 1,000), without and with the cover page
# (COVER=0 or COVER=1: only that one), in each order of the pages (ORDER: spread, the default,
# gives recipient i the pages i, i+r, i+2r, ... of r recipients; row gives each recipient its
# pages in a row; both: one after the other), the script makes a report with make_report and
# times, on the same file, in turns REPEAT times (default 3):
#   - pdftotext alone (the text of every page, nothing else);
#   - quireline-burst --no-mail: the whole run, one PDF per recipient (--cover: the cover page
#     in front of each);
# and prints the medians and the median of the burst / pdftotext ratios of the pairs.
# Then (SCRIPT_SAMPLE > 0, default 25) burst_with_qpdf.sh: pdftotext for the tags, then one
# `qpdf --pages` call per recipient, run for SCRIPT_SAMPLE recipients and extrapolated
# linearly to all of them. With BIG=1 (the default) a 20,000-page report for 5,000 recipients
# is timed once the same way, for its peak memory. With MEMORY=1 (MEMORY=only: nothing else)
# the burst runs once on reports of 9,999, 10,000, 20,000, 50,000 and 100,000 pages (a
# recipient for every 4 pages) in both orders, without the cover page, for its peak memory
# (MEMORY_PAGES: other sizes; the 100,000-page report takes some 170 MB of disk).
# Wall times and peak memory come from /usr/bin/time -v. Every run gets a temporary HOME
# with quireline/header.pdf and quireline/Templates/Default.txt from the assets. The burst
# uses every core unless QUIRELINE_THREADS says otherwise (it is passed on).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
sample=${2:-25}
repeat=${REPEAT:-3}
case "${COVER:-both}" in
    0) covers=(0) ;;
    1) covers=(1) ;;
    *) covers=(0 1) ;;
esac
case "${ORDER:-spread}" in
    row) orders=(row) ;;
    both) orders=(spread row) ;;
    *) orders=(spread) ;;
esac
memory=${MEMORY:-0}
read -r -a memory_pages <<<"${MEMORY_PAGES:-9999 10000 20000 50000 100000}"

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

# median of the arguments
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# report PAGES RECIPIENTS ORDER: the path of that report, made on first use.
report() {
    local report=$work/report-$1-$2-$3.pdf
    [ -f "$report" ] || "$make_report" "$report" "$1" "$2" 20 "$3" 2>/dev/null
    echo "$report"
}

# shape PAGES RECIPIENTS COVER TIMES ORDER: prints one line of the table.
shape() {
    local pages=$1 recipients=$2 cover=$3 times=$4 order=$5
    local report
    report=$(report "$pages" "$recipients" "$order")
    local cover_option=() cover_file=-
    if [ "$cover" = 1 ]; then
        cover_option=(--cover)
        cover_file=$root/assets/header.pdf
    fi
    local tw=() tc=() bw=() bc=() ratio=() cratio=() tp=0 bp=0
    for ((i = 0; i < times; i++)); do
        run pdftotext pdftotext "$report" "$work/report.txt"
        tw+=("$WALL") tc+=("$CPU")
        ((PEAK > tp)) && tp=$PEAK
        local text_wall=$WALL text_cpu=$CPU

        fresh_home
        run burst env HOME="$work/home" "$burst" --no-mail "${cover_option[@]}" --subject "Bench" "$report"
        bw+=("$WALL") bc+=("$CPU")
        ((PEAK > bp)) && bp=$PEAK
        ratio+=("$(awk -v b="$WALL" -v t="$text_wall" 'BEGIN { printf "%.3f", b / t }')")
        cratio+=("$(awk -v b="$CPU" -v t="$text_cpu" 'BEGIN { printf "%.3f", b / t }')")
        local files
        files=$(find "$work/home/quireline" -maxdepth 1 -name 'user*.pdf' | wc -l)
        if [ "$files" -ne "$recipients" ]; then
            echo "burst wrote $files files for $recipients recipients" >&2
            exit 1
        fi
    done
    local script="-"
    if ((sample > 0)); then
        rm -rf "$work/script-out"
        run tags "$here/burst_with_qpdf.sh" "$report" "$cover_file" "$work/script-out" 0
        local gw=$WALL
        local n=$((sample < recipients ? sample : recipients))
        run script "$here/burst_with_qpdf.sh" "$report" "$cover_file" "$work/script-out" "$n"
        script=$(awk -v gw="$gw" -v sw="$WALL" -v n="$n" -v r="$recipients" 'BEGIN { printf "%.1f", gw + (sw - gw) / n * r }')
    fi
    local mbw mbc
    mbw=$(median "${bw[@]}")
    mbc=$(median "${bc[@]}")
    printf '%-6s %-5s %-6d %-5d | %6.2f (%6.2f) %4d | %6.2f (%6.2f) %4d %7.0f | %5.2f (%4.2f) %-24s | %s\n' \
        "$order" "$([ "$cover" = 1 ] && echo yes || echo no)" "$pages" "$recipients" \
        "$(median "${tw[@]}")" "$(median "${tc[@]}")" "$tp" "$mbw" "$mbc" "$bp" \
        "$(awk -v p="$pages" -v w="$mbw" 'BEGIN { print p / w }')" \
        "$(median "${ratio[@]}")" "$(median "${cratio[@]}")" "[$(IFS=' '; echo "${ratio[*]}")]" "$script"
}

if [ "$memory" != only ]; then
    echo "Times in seconds: wall clock, and processor time (user + system, all threads) in brackets;"
    echo "medians of $repeat runs in turns. Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
    printf '%-6s %-5s %-6s %-5s | %-15s %4s | %-15s %4s %7s | %-36s | %s\n' \
        order cover pages recip "pdftotext" MB "burst" MB "pages/s" "burst/pdftotext (processor) [pairs]" "qpdf script"
    for order in "${orders[@]}"; do
        for cover in "${covers[@]}"; do
            for pages in 1000 5000; do
                for recipients in 100 1000; do
                    shape "$pages" "$recipients" "$cover" "$repeat" "$order"
                done
            done
        done
    done
    if [ "${BIG:-1}" = 1 ]; then
        sample=0
        for order in "${orders[@]}"; do
            shape 20000 5000 0 1 "$order"
        done
    fi
    echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "burst: quireline-burst --no-mail (--cover with the cover page), one PDF per recipient."
    echo "burst/pdftotext: the median of the ratios of the pairs of wall times; processor times in brackets."
    echo "qpdf script: burst_with_qpdf.sh, timed on (SCRIPT_SAMPLE) recipients and extrapolated linearly."
fi

if [ "$memory" = 1 ] || [ "$memory" = only ]; then
    echo
    echo "Peak memory of one burst (no cover page, a recipient for every 4 pages). Load average at"
    echo "the start: $(cut -d' ' -f1-3 /proc/loadavg)."
    printf '%-6s %-7s %-6s | %8s %7s\n' order pages recip "peak MB" "wall s"
    for pages in "${memory_pages[@]}"; do
        for order in spread row; do
            recipients=$((pages / 4))
            report=$(report "$pages" "$recipients" "$order")
            fresh_home
            run burst env HOME="$work/home" "$burst" --no-mail --subject "Bench" "$report"
            files=$(find "$work/home/quireline" -maxdepth 1 -name 'user*.pdf' | wc -l)
            if [ "$files" -ne "$recipients" ]; then
                echo "burst wrote $files files for $recipients recipients" >&2
                exit 1
            fi
            printf '%-6s %-7d %-6d | %8d %7.1f\n' "$order" "$pages" "$recipients" "$PEAK" "$WALL"
            rm -f "$report" "$report.plan" # the largest take much of the disk
        done
    done
fi
