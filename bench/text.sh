#!/bin/bash
# Messenger Plus! text logs at scale: generates a large log and times, against the floor (read,
# decode to UTF-16, split at CR LF), reading it with `ombrisk show` and converting it back with
# `ombrisk convert`; prints wall times, the ratios to the floor and the peak memory of each.
#
#   bench/text.sh BUILD_DIR [MEGABYTES]      (default 100 MB; builds nothing)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MEGABYTES]}
megabytes=${2:-100}
bin=$build/bin

source "$(dirname "$0")/common.sh"
bench_require "$bin" bench_gen_msnplus bench_floor_text ombrisk

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrisk-bench-text.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/msnplus.txt

# The generator writes 24-hour stamps (en_GB); the readers must read them in the same locale.
# Set per command: the shell itself has no such system locale to switch to.
mkdir -p "$work/config"
env=(env -u LC_ALL LC_TIME=en_GB.UTF-8 OMBRISK_CONFIG_DIR="$work/config")

"${env[@]}" "$bin/bench_gen_msnplus" --megabytes "$megabytes" --out "$log" --locale en_GB
bytes=$(stat -c %s "$log")

# run NAME COMMAND...: wall seconds and peak resident kilobytes into $work/NAME.time
run() {
    local name=$1
    shift
    "${env[@]}" /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >/dev/null
}

run floor "$bin/bench_floor_text" "$log"
run show "$bin/ombrisk" show "$log"
# The same with the locale given: the file's locale is then not chosen from its date texts.
run fixed "$bin/ombrisk" show --locale en_GB "$log"
mkdir -p "$work/out"
run convert "$bin/ombrisk" convert "$log" --to MessengerPlus --output "$work/out"
if [[ -x $bin/bench_parse_text ]]; then run parse "$bin/bench_parse_text" "$log"; fi

awk -v bytes="$bytes" -v dir="$work" '
function load(name,   line, f) {
    if ((getline line < (dir "/" name ".time")) <= 0) return 0
    split(line, f, " "); wall[name] = f[1]; rss[name] = f[2]; return 1
}
BEGIN {
    printf "file: %.1f MB\n", bytes / 1048576
    load("floor"); load("show"); load("fixed"); load("convert"); has = load("parse")
    printf "%-26s %8s %8s %10s %8s\n", "", "wall s", "ratio", "peak MB", "x file"
    n = split("floor show fixed convert" (has ? " parse" : ""), names, " ")
    for (i = 1; i <= n; i++) {
        k = names[i]
        label = k == "floor" ? "(a) floor" : k == "show" ? "(b) ombrisk show" : k == "fixed" ? "(b2) show --locale en_GB" : \
                k == "convert" ? "(c) ombrisk convert" : "(p) parser alone"
        printf "%-26s %8.2f %8.2f %10.1f %8.2f\n", label, wall[k], wall[k] / (wall["floor"] > 0 ? wall["floor"] : 1),
               rss[k] / 1024, rss[k] * 1024 / bytes
    }
}'
