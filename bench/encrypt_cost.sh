#!/bin/bash
# The cost of locking every recipient's PDF with its password.
#
#   [REPEAT=5] [PAGES=5000] [RECIPIENTS=1000] bench/encrypt_cost.sh [BUILD_DIR]
#
# Makes a report of PAGES pages for RECIPIENTS recipients (make_report, pages spread) and a
# recipients file with a password for each, then times in turns, REPEAT times, on the same
# report: quireline-burst --no-mail --cover, and the same with --encrypt (every output locked
# with AES-256). Prints the medians of wall and processor time, the median of the pairs' ratios
# (locked / plain) and the cost per output. Wall and processor times from /usr/bin/time -v.
# BUILD_DIR as for run.sh (default build-bench beside this folder's parent, Release).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build-bench}
repeat=${REPEAT:-5}
pages=${PAGES:-5000}
recipients=${RECIPIENTS:-1000}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target make_report quireline-burst -j2 >/dev/null
burst=$build/src/cli/quireline-burst

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$work/report.pdf
"$build/bench/make_report" "$report" "$pages" "$recipients" 20 spread 2>/dev/null
{
    echo "key,password,name"
    for ((i = 0; i < recipients; i++)); do
        echo "user$i@example.com,pw-$i-$RANDOM$RANDOM,User $i"
    done
} >"$work/recipients.csv"
chmod 600 "$work/recipients.csv"

# timed LABEL ARGS...: one burst in a fresh home; sets WALL and CPU (s).
timed() {
    local label=$1
    shift
    rm -rf "$work/home"
    mkdir -p "$work/home/quireline/Templates"
    cp "$root/assets/header.pdf" "$work/home/quireline/"
    cp "$root/assets/Templates/Default.txt" "$work/home/quireline/Templates/"
    cp -p "$work/recipients.csv" "$work/home/quireline/"
    if ! HOME="$work/home" /usr/bin/time -v -o "$work/time.txt" \
        "$burst" --no-mail --cover --subject Bench "$@" "$report" >"$work/$label.out" 2>"$work/$label.err"; then
        echo "$label failed:" >&2
        tail -5 "$work/$label.err" >&2
        exit 1
    fi
    local files
    files=$(find "$work/home/quireline" -maxdepth 1 -name 'user*.pdf' | wc -l)
    if [ "$files" -ne "$recipients" ]; then
        echo "$label wrote $files files for $recipients recipients" >&2
        exit 1
    fi
    WALL=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")
    CPU=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$work/time.txt")
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

pw=() pc=() lw=() lc=() ratio=() cratio=()
for ((i = 0; i < repeat; i++)); do
    timed plain
    pw+=("$WALL") pc+=("$CPU")
    plain_wall=$WALL plain_cpu=$CPU
    timed locked --encrypt
    lw+=("$WALL") lc+=("$CPU")
    ratio+=("$(awk -v l="$WALL" -v p="$plain_wall" 'BEGIN { printf "%.3f", l / p }')")
    cratio+=("$(awk -v l="$CPU" -v p="$plain_cpu" 'BEGIN { printf "%.3f", l / p }')")
done
mpw=$(median "${pw[@]}") mpc=$(median "${pc[@]}") mlw=$(median "${lw[@]}") mlc=$(median "${lc[@]}")
echo "$pages pages to $recipients recipients with the cover page, medians of $repeat runs in turns."
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
printf 'plain:  %6.2f s (processor %6.2f s)\n' "$mpw" "$mpc"
printf 'locked: %6.2f s (processor %6.2f s)\n' "$mlw" "$mlc"
printf 'locked / plain: %s (processor %s) [pairs: %s]\n' "$(median "${ratio[@]}")" "$(median "${cratio[@]}")" "${ratio[*]}"
awk -v lw="$mlw" -v pw="$mpw" -v lc="$mlc" -v pc="$mpc" -v r="$recipients" \
    'BEGIN { printf "per output: %.2f ms wall, %.2f ms processor\n", (lw - pw) / r * 1000, (lc - pc) / r * 1000 }'
