#!/bin/bash
# The MSN Messenger exporter at scale: converting one large history into one new history, and merging
# one session into a large existing one, each against its floor (pugixml parses the file, prints it
# once and makes it durable: bench_xml_floor --write). Prints the best wall time of a few runs, the
# ratio to the floor and the peak memory.
#
#   bench/msn_export.sh BUILD_DIR [MEGABYTES] [RUNS]      (default 100 MB, 3 runs; builds nothing)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MEGABYTES] [RUNS]}
megabytes=${2:-100}
runs=${3:-3}
bin=$build/bin

source "$(dirname "$0")/common.sh"
bench_require "$bin" bench_gen_xml bench_xml_floor ombrisk

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrisk-bench-msn.XXXXXX")
trap 'rm -rf "$work"' EXIT

# US dates and 12-hour times; nobody is the primary user, so every session is named after the
# file's owner and all of them go into one target, msn.xml.
mkdir -p "$work/config" "$work/one"
env=(env -u LC_ALL LC_TIME=en_US.UTF-8 OMBRISK_CONFIG_DIR="$work/config")
"$bin/bench_gen_xml" --megabytes "$megabytes" --out "$work/msn.xml" --format msn >/dev/null
# One session of the same owner, to merge into the large history.
cat >"$work/one/msn.xml" <<'XML'
<?xml version="1.0"?><Log FirstSessionID="1" LastSessionID="1"><Message Date="1/2/2030" Time="10:00:00 AM" SessionID="1"><From><User FriendlyName="Kim"/></From><To><User FriendlyName="Tom"/></To><Text Style="color:#000000; ">one more</Text></Message></Log>
XML

# run NAME PREPARE COMMAND...: PREPARE runs untimed before each run; the best wall seconds and the
# peak resident kilobytes go into $work/NAME.time
run() {
    local name=$1 prepare=$2 best="" rss=0
    shift 2
    for ((i = 0; i < runs; i++)); do
        eval "$prepare"
        "${env[@]}" /usr/bin/time -f "%e %M" -o "$work/one.time" "$@" >/dev/null 2>"$work/$name.err" ||
            { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
        read -r wall kb <"$work/one.time"
        if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
        ((kb > rss)) && rss=$kb
    done
    echo "$best $rss" >"$work/$name.time"
}

report() {  # report LABEL FILE FLOOR MEASURED GOAL
    awk -v bytes="$(stat -c %s "$2")" -v dir="$work" -v label="$1" -v floor="$3" -v name="$4" -v goal="$5" '
    function load(n,   line, f) { getline line < (dir "/" n ".time"); split(line, f, " "); wall[n] = f[1]; rss[n] = f[2] }
    BEGIN {
        load(floor); load(name)
        printf "%s: %.1f MB\n", label, bytes / 1048576
        printf "  %-34s %8s %8s %10s %8s\n", "", "wall s", "ratio", "peak MB", "x file"
        printf "  %-34s %8.2f %8.2f %10.1f %8.2f\n", "(a) parse + print + durable write", wall[floor], 1, rss[floor] / 1024, rss[floor] * 1024 / bytes
        f = wall[floor] > 0 ? wall[floor] : 0.01
        printf "  %-34s %8.2f %8.2f %10.1f %8.2f   goal: within %sx\n", "(b) ombrisk convert", wall[name], wall[name] / f, rss[name] / 1024, rss[name] * 1024 / bytes, goal
    }'
}

run export_floor "rm -f $work/floor.xml" "$bin/bench_xml_floor" "$work/msn.xml" --write "$work/floor.xml"
run export "rm -rf $work/out" "$bin/ombrisk" convert --to "MSN Messenger" --output "$work/out" "$work/msn.xml"
[[ $(ls "$work/out" | grep -v MessageLog.xsl) == msn.xml ]] || { echo "expected one target, got: $(ls "$work/out")" >&2; exit 1; }
cp "$work/out/msn.xml" "$work/history.xml"
run merge_floor "rm -f $work/floor.xml" "$bin/bench_xml_floor" "$work/history.xml" --write "$work/floor.xml"
run merge "rm -rf $work/into; mkdir -p $work/into; cp $work/history.xml $work/into/msn.xml" \
    "$bin/ombrisk" convert --to "MSN Messenger" --output "$work/into" "$work/one/msn.xml"

report "MSN history converted into one new history" "$work/msn.xml" export_floor export 3
report "one session merged into an MSN history" "$work/history.xml" merge_floor merge 2
