#!/bin/sh
# The same job as quireline-burst --no-mail, done the plain way: pdftotext finds each page's
# tag, then one `qpdf --pages` call per recipient writes that recipient's PDF (the cover page,
# unless COVER.pdf is "-", then the recipient's pages in page order).
#
#   burst_with_qpdf.sh REPORT.pdf COVER.pdf|- OUTDIR [MAX_RECIPIENTS]
#
# MAX_RECIPIENTS (default: all) stops after that many recipients, so that the per-recipient
# cost can be measured on a part of a large report; 0 only finds the tags.
set -eu

report=$1
cover=$2
outdir=$3
max=${4:--1}
mkdir -p "$outdir"

# One line per recipient, in order of first appearance: the address and its pages (from 1).
plan=$(pdftotext -layout "$report" - | awk '
    BEGIN { RS = "\f"; n = 0 }
    {
        page = NR
        if (match($0, /[Qq][Uu][Ii][Rr][Ee]:[ \t]+[^ \t\n]+/)) {
            tag = substr($0, RSTART, RLENGTH)
            sub(/^[^:]*:[ \t]+/, "", tag)
            if (!(tag in pages)) { order[++n] = tag; pages[tag] = page }
            else pages[tag] = pages[tag] "," page
        }
    }
    END { for (i = 1; i <= n; i++) print order[i], pages[order[i]] }')

count=0
printf '%s\n' "$plan" | while read -r address pages; do
    [ -n "$address" ] || continue
    [ "$max" -ge 0 ] && [ "$count" -ge "$max" ] && break
    count=$((count + 1))
    name=$(printf '%s' "$address" | sed 's/\.//')
    if [ "$cover" = "-" ]; then
        qpdf --empty --pages "$report" "$pages" -- "$outdir/$name.pdf"
    else
        qpdf --empty --pages "$cover" 1 "$report" "$pages" -- "$outdir/$name.pdf"
    fi
done
