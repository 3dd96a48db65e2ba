#!/bin/bash
# Every performance row in one run: each command against its floor, timed in pairs (floor, then the
# command, RUNS times) so that a busy machine slows both alike; prints the median of the paired
# ratios, the command's median wall time and its peak memory as a multiple of the input file, also
# "net" of what a start of ombrisk costs by itself.
#
#   bench/all.sh BUILD_DIR [MEGABYTES] [RUNS]      (default 100 MB, 3 runs; builds nothing)
#   ROWS="text msn trillian gaim dbshow msnexport msnmerge db" bench/all.sh ...   (only those rows;
#   the start-up row always runs: ROWS=startup runs it alone)
#
# Floors: read + decode + split for the text log; pugixml's parse alone for the XML logs (with one
# print and a durable write for the MSN export); the Gaim reader's HTML parser (gumbo) building the
# whole page's tree for a Gaim page; SQLite's C interface stepping every row for reading the
# database and prepared inserts in one transaction for writing it.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MEGABYTES] [RUNS]}
megabytes=${2:-100}
runs=${3:-3}
bin=$(cd "$build/bin" && pwd)

source "$(dirname "$0")/common.sh"
bench_require "$bin" ombrisk bench_gen_msnplus bench_gen_xml bench_floor_text bench_xml_floor bench_db_floor \
    bench_db_read_floor bench_db_export

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrisk-bench-all.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config"
export OMBRISK_CONFIG_DIR="$work/config"
# Per command: the generators' locales (the shell itself may lack those system locales).
gb=(env -u LC_ALL LC_TIME=en_GB.UTF-8)
us=(env -u LC_ALL LC_TIME=en_US.UTF-8)

wanted() { [[ -z ${ROWS:-} || " $ROWS " == *" $1 "* ]]; }
needed() { for row; do wanted "$row" && return 0; done; return 1; }  # any of these rows

# Only the inputs of the rows asked for (the start-up row, always run, reads the text log's head).
echo "generating ${megabytes} MB inputs in $work ..." >&2
"${gb[@]}" "$bin/bench_gen_msnplus" --megabytes "$(needed text gaim && echo "$megabytes" || echo 1)" \
    --out "$work/text.txt" --locale en_GB >/dev/null
needed msn msnexport msnmerge &&
    "$bin/bench_gen_xml" --megabytes "$megabytes" --out "$work/msn.xml" --format msn >/dev/null
needed trillian && "$bin/bench_gen_xml" --megabytes "$megabytes" --out "$work/trillian.xml" --format trillian >/dev/null
gaim=$work/page.html
if needed gaim; then
# One Gaim page of the whole size: the exporter's page of the text log's first session, its entries
# repeated (the reader takes each step back in time for a new day).
awk '/^\.---/ && seen++ >= 2 {exit} {print}' "$work/text.txt" >"$work/one-session.txt"
mkdir -p "$work/gaim"
"${gb[@]}" "$bin/ombrisk" convert --to "Gaim Chat-log" --output "$work/gaim" "$work/one-session.txt" >/dev/null
page=$(find "$work/gaim" -name '*.html' | head -1)
[[ -n $page ]] || { echo "no Gaim page was written" >&2; exit 1; }
awk -v want=$((megabytes * 1048576)) 'NR == 1 { print; next } { body = body $0 "\n" }
    END { for (n = 0; n < want; n += length(body)) printf "%s", body }' "$page" >"$gaim"
fi
needed dbshow && "$bin/bench_db_export" "$work/archive.mdb" >/dev/null
small=$work/small.txt
head -c 1000 "$work/text.txt" >"$small"

# sample NAME CMD...: one run's wall seconds and peak kilobytes appended to $work/NAME.runs
sample() {
    local name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/one.time" "$@" >/dev/null 2>"$work/$name.err" ||
        { echo "$name failed: $*" >&2; cat "$work/$name.err" >&2; exit 1; }
    cat "$work/one.time" >>"$work/$name.runs"
}
# A command whose time it prints itself (the database programs time their own work): seconds on stdout.
sample_self() {
    local name=$1
    shift
    /usr/bin/time -f "%M" -o "$work/one.rss" "$@" >"$work/one.s" 2>"$work/$name.err" ||
        { echo "$name failed: $*" >&2; cat "$work/$name.err" >&2; exit 1; }
    echo "$(tail -1 "$work/one.s") $(cat "$work/one.rss")" >>"$work/$name.runs"
}

# The start-up of ombrisk alone: show of a 1 KB log, the median of many runs. Its wall time is taken
# to the microsecond (time(1) counts hundredths of a second, as long as the whole start), the peak
# memory from a second run.
for ((i = 0; i < 20; i++)); do
    t0=$(date +%s%N)
    "${gb[@]}" "$bin/ombrisk" show "$small" >/dev/null 2>"$work/start.err" ||
        { echo "start failed" >&2; cat "$work/start.err" >&2; exit 1; }
    t1=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/one.rss" "${gb[@]}" "$bin/ombrisk" show "$small" >/dev/null 2>&1
    echo "$(((t1 - t0) / 1000))e-6 $(cat "$work/one.rss")" >>"$work/start.runs"
done

pair() {  # pair NAME FLOOR_CMD... -- CMD...   (floor and command alternate, RUNS times)
    local name=$1 floor=() cmd=()
    wanted "$name" || return 0
    shift
    while [[ $1 != -- ]]; do floor+=("$1"); shift; done
    shift
    cmd=("$@")
    for ((i = 0; i < runs; i++)); do
        sample "$name.floor" "${floor[@]}"
        sample "$name.cmd" "${cmd[@]}"
    done
}

pair text "$bin/bench_floor_text" "$work/text.txt" -- "${gb[@]}" "$bin/ombrisk" show "$work/text.txt"
pair msn "$bin/bench_xml_floor" "$work/msn.xml" -- "${us[@]}" "$bin/ombrisk" show --from "MSN Messenger" "$work/msn.xml"
pair trillian "$bin/bench_xml_floor" "$work/trillian.xml" -- "$bin/ombrisk" show "$work/trillian.xml"
pair gaim "$bin/bench_gumbo_floor" "$gaim" -- "$bin/ombrisk" show "$gaim"
pair dbshow "$bin/bench_db_read_floor" "$work/archive.mdb" -- "$bin/ombrisk" show "$work/archive.mdb"

# The MSN export into one target, and one session merged into the large history it wrote.
msnout=$work/msnout
if wanted msnexport || wanted msnmerge; then
for ((i = 0; i < runs; i++)); do
    rm -rf "$msnout" && mkdir -p "$msnout"
    sample msnexport.floor "$bin/bench_xml_floor" "$work/msn.xml" --write "$work/floor-out.xml"
    sample msnexport.cmd "${us[@]}" "$bin/ombrisk" convert --from "MSN Messenger" --to "MSN Messenger" \
        --output "$msnout" "$work/msn.xml"
done
history=$(find "$msnout" -name '*.xml' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
# One session of the same people, cut from the front of the source and moved to a year the history
# does not hold (else it is already there and nothing is merged); named as the source, since a
# history's people get their stand-in address from the file's name, which names the target.
mkdir -p "$work/one"
awk 'BEGIN { RS = "</Message>"; ORS = "" } NR <= 3 { print $0 RS } END { print "</Log>\n" }' "$work/msn.xml" |
    sed -E 's#Date="([0-9]+)/([0-9]+)/[0-9]+"#Date="\1/\2/2031"#g' >"$work/one/msn.xml"
for ((i = 0; i < runs; i++)); do
    cp "$history" "$work/history.bak"
    sample msnmerge.floor "$bin/bench_xml_floor" "$history" --write "$work/floor-out.xml"
    sample msnmerge.cmd "${us[@]}" "$bin/ombrisk" convert --from "MSN Messenger" --to "MSN Messenger" \
        --output "$msnout" "$work/one/msn.xml"
    cp "$work/history.bak" "$history"
done
fi

# The database export, into a new file and again into the filled one (bench_db_export times both).
wanted db &&
for ((i = 0; i < runs; i++)); do
    sample_self dbnew.floor "$bin/bench_db_floor" "$work/floor.mdb"
    tail -1 "$work/dbnew.floor.runs" >>"$work/dbagain.floor.runs"
    rm -f "$work/export.mdb"
    /usr/bin/time -f "%M" -o "$work/one.rss" "$bin/bench_db_export" "$work/export.mdb" >"$work/export.s"
    echo "$(sed -n 1p "$work/export.s") $(cat "$work/one.rss")" >>"$work/dbnew.cmd.runs"
    echo "$(sed -n 2p "$work/export.s") $(cat "$work/one.rss")" >>"$work/dbagain.cmd.runs"
done

awk -v dir="$work" -v gaim="$gaim" '
function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function load(name, wall, rss,   line, f, n) {
    n = 0
    while ((getline line < (dir "/" name ".runs")) > 0) { split(line, f, " "); n++; wall[n] = f[1]; rss[n] = f[2] }
    close(dir "/" name ".runs")
    return n
}
function size(file,   cmd, s) { cmd = "stat -c %s \"" file "\""; cmd | getline s; close(cmd); return s }
function row(label, name, file,   fw, fr, cw, cr, n, i, ratio, peak, bytes) {
    n = load(name ".floor", fw, fr); load(name ".cmd", cw, cr)
    if (!n) return
    for (i = 1; i <= n; i++) ratio[i] = cw[i] / (fw[i] > 0 ? fw[i] : 0.001)
    peak = 0; for (i = 1; i <= n; i++) if (cr[i] > peak) peak = cr[i]
    bytes = file == "" ? 0 : size(file)
    if (bytes > 0)
        printf "| %-44s | %7.1f MB | %6.2fx | %7.2f s | %7.1f MiB | %5.2fx | %5.2fx |\n", label, bytes / 1048576,
               median(ratio, n), median(cw, n), peak / 1024, peak * 1024 / bytes, (peak - startrss) * 1024 / bytes
    else
        printf "| %-44s | %10s | %6.2fx | %7.2f s | %7.1f MiB | %6s | %6s |\n", label, "", median(ratio, n),
               median(cw, n), peak / 1024, "", ""
}
BEGIN {
    n = load("start", sw, sr)
    startrss = median(sr, n)
    printf "| %-44s | %10s | %7s | %9s | %11s | %6s | %6s |\n", "work", "input", "ratio", "wall", "peak memory", "x file", "net"
    printf "|%s|%s|%s|%s|%s|%s|%s|\n", "----------------------------------------------", "------------", "---------", \
           "-----------", "-------------", "--------", "--------"
    row("convert --to \"MSN Messenger\" into one target", "msnexport", dir "/msn.xml")
    row("merge one session into that history", "msnmerge", dir "/history.bak")
    row("show Messenger Plus! text", "text", dir "/text.txt")
    row("show MSN history", "msn", dir "/msn.xml")
    row("show Trillian", "trillian", dir "/trillian.xml")
    row("show one Gaim page", "gaim", gaim)
    row("show of the database (1 M entries)", "dbshow", dir "/archive.mdb")
    row("database export, new file", "dbnew", "")
    row("database export again (adds nothing)", "dbagain", "")
    printf "| %-44s | %10s | %7s | %6.1f ms | %7.1f MiB | %6s | %6s |\n", "start-up: show of a 1 KB log", "1 KB", "", \
           median(sw, n) * 1000, startrss / 1024, "", ""
}'
