#!/bin/bash
# MSN Messenger and Trillian XML logs at scale: generates one large log of each, and times against
# the floor (pugixml parsing the file, nothing else) reading it with `ombrisk show` and with the reader
# alone (bench_xml_parse, no CLI or loader); prints the best wall time of a few runs, the ratio to
# the floor and the peak memory.
#
#   bench/xml.sh BUILD_DIR [MEGABYTES] [RUNS]      (default 100 MB, 3 runs; builds nothing)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MEGABYTES] [RUNS]}
megabytes=${2:-100}
runs=${3:-3}
bin=$build/bin

source "$(dirname "$0")/common.sh"
bench_require "$bin" bench_gen_xml bench_xml_floor bench_xml_parse
have_cli=0
[[ -x $bin/ombrisk ]] && have_cli=1

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrisk-bench-xml.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The MSN log has US dates and 12-hour times; nobody is the primary user (no settings stored).
mkdir -p "$work/config"
env=(env -u LC_ALL LC_TIME=en_US.UTF-8 OMBRISK_CONFIG_DIR="$work/config")

"$bin/bench_gen_xml" --megabytes "$megabytes" --out "$work/msn.xml" --format msn
"$bin/bench_gen_xml" --megabytes "$megabytes" --out "$work/trillian.xml" --format trillian

# run NAME COMMAND...: the best wall seconds of $runs runs and the peak resident kilobytes, into $work/NAME.time
run() {
    local name=$1 best="" rss=0
    shift
    for ((i = 0; i < runs; i++)); do
        "${env[@]}" /usr/bin/time -f "%e %M" -o "$work/one.time" "$@" >/dev/null 2>"$work/$name.err" ||
            { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
        read -r wall kb <"$work/one.time"
        if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
        ((kb > rss)) && rss=$kb
    done
    echo "$best $rss" >"$work/$name.time"
}

report() {  # report LABEL FILE NAMES...
    local label=$1 file=$2
    shift 2
    awk -v bytes="$(stat -c %s "$file")" -v dir="$work" -v label="$label" -v names="$*" '
    function load(name,   line, f) {
        if ((getline line < (dir "/" name ".time")) <= 0) return 0
        split(line, f, " "); wall[name] = f[1]; rss[name] = f[2]; return 1
    }
    BEGIN {
        printf "%s: %.1f MB\n", label, bytes / 1048576
        printf "  %-28s %8s %8s %10s %8s\n", "", "wall s", "ratio", "peak MB", "x file"
        n = split(names, k, " ")
        for (i = 1; i <= n; i++) {
            if (!load(k[i])) continue
            l = k[i] ~ /floor/ ? "(a) pugixml floor" : k[i] ~ /fixed/ ? "(b2) show --locale en_US" : k[i] ~ /show/ ? "(b) ombrisk show" : \
                k[i] ~ /named/ ? "(c) show --from Trillian" : "(p) reader alone"
            f = wall[k[1]] > 0 ? wall[k[1]] : 1
            printf "  %-28s %8.2f %8.2f %10.1f %8.2f\n", l, wall[k[i]], wall[k[i]] / f, rss[k[i]] / 1024, rss[k[i]] * 1024 / bytes
        }
    }'
}

run msn_floor "$bin/bench_xml_floor" "$work/msn.xml"
run msn_parse "$bin/bench_xml_parse" "$work/msn.xml"
run tri_floor "$bin/bench_xml_floor" "$work/trillian.xml"
run tri_parse "$bin/bench_xml_parse" "$work/trillian.xml" --trillian
if ((have_cli)); then
    run msn_show "$bin/ombrisk" show --from "MSN Messenger" "$work/msn.xml"
    # The same with the locale given: the file's locale is then not chosen from its date texts.
    run msn_fixed "$bin/ombrisk" show --locale en_US --from "MSN Messenger" "$work/msn.xml"
    # As a user would: by extension the MSN reader gets it first and hands it on.
    run tri_show "$bin/ombrisk" show "$work/trillian.xml"
    # Chosen by name the Trillian reader gets the text from the host, not the parsed nodes.
    run tri_named "$bin/ombrisk" show --from Trillian "$work/trillian.xml"
else
    echo "($bin/ombrisk is missing: only the reader alone is timed)"
fi

report "MSN Messenger history" "$work/msn.xml" msn_floor msn_show msn_fixed msn_parse
report "Trillian log" "$work/trillian.xml" tri_floor tri_show tri_named tri_parse
