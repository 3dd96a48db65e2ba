#!/bin/bash
# The chat database at scale: 1 000 000 messages and events in 20 000 sessions among 5 000 users.
# Times (a) the floor, the same rows inserted into SQLite with prepared statements in one
# transaction; (b) the exporter into a new file, on a model built without parsing; (c) the same
# export again into the filled file, which adds nothing; (d) `ombrisk show` of the file; (e) a phrase
# search through the file's text index, cold and warm, against (f) `ombrisk show | grep` of the same
# phrase. Prints wall times, the ratios to the floor and the peak memory of the programs.
#
#   bench/db.sh BUILD_DIR [USERS SESSIONS ENTRIES]      (builds nothing)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [USERS SESSIONS ENTRIES]}
sizes=("${@:2}")
bin=$build/bin

source "$(dirname "$0")/common.sh"
bench_require "$bin" bench_db_floor bench_db_export bench_db_search ombrisk

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrisk-bench-db.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"
export OMBRISK_CONFIG_DIR="$work/config"

/usr/bin/time -f "%M" -o "$work/floor.rss" "$bin/bench_db_floor" "$work/floor.mdb" "${sizes[@]}" >"$work/floor.s"
/usr/bin/time -f "%M" -o "$work/export.rss" "$bin/bench_db_export" "$work/archive.mdb" "${sizes[@]}" >"$work/export.s"
/usr/bin/time -f "%e %M" -o "$work/show.time" "$bin/ombrisk" show "$work/archive.mdb" >/dev/null
"$bin/bench_db_search" "$work/archive.mdb" "deja vu tonight" 20 >"$work/search.s"
start=$(date +%s.%N)
grepped=$("$bin/ombrisk" show "$work/archive.mdb" | grep -ci "déjà vu tonight" || true)
end=$(date +%s.%N)
echo "$start $end $grepped" >"$work/grep.s"
bytes=$(stat -c %s "$work/archive.mdb")
[[ -z $(find "$work" -name '*-journal' -o -name '*-wal') ]] || { echo "a journal was left beside the file" >&2; exit 1; }

awk -v bytes="$bytes" -v dir="$work" '
function first(file,   line) { if ((getline line < file) <= 0) return 0; close(file); return line }
BEGIN {
    floor = first(dir "/floor.s")
    getline b < (dir "/export.s"); getline c < (dir "/export.s")
    split(first(dir "/show.time"), d, " ")
    printf "file: %.1f MB\n", bytes / 1048576
    printf "%-34s %8s %8s %10s\n", "", "wall s", "ratio", "peak MB"
    printf "%-34s %8.2f %8.2f %10.1f\n", "(a) floor, SQLite in one transaction", floor, 1, first(dir "/floor.rss") / 1024
    printf "%-34s %8.2f %8.2f %10.1f\n", "(b) export into a new file", b, b / floor, first(dir "/export.rss") / 1024
    printf "%-34s %8.2f %8.2f %10s\n", "(c) the same export again", c, c / floor, "(b)"
    printf "%-34s %8.2f %8.2f %10.1f\n", "(d) ombrisk show of the file", d[1], d[1] / floor, d[2] / 1024
    getline cold < (dir "/search.s"); getline warm < (dir "/search.s"); getline hits < (dir "/search.s")
    split(first(dir "/grep.s"), g, " ")
    printf "%-34s %8.4f %8s %10s  (%d hits)\n", "(e) search, cold", cold, "", "", hits
    printf "%-34s %8.4f %8s %10s\n", "(e) search, warm (median of 20)", warm, "", ""
    printf "%-34s %8.2f %8s %10s  (%d lines)\n", "(f) ombrisk show | grep", g[2] - g[1], "", "", g[3]
}'
