#!/bin/bash
# The desktop window at scale: generates a Messenger Plus! log (default 170 MB, about a million
# entries) and times `ombrisk show` of it against the window shown with it loaded, then the
# latency of searches across it.
#
#   bench/gui.sh BUILD_DIR [MEGABYTES [QUERY…]]    (needs a display: DISPLAY, e.g. Xvfb; builds nothing)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MEGABYTES]}
megabytes=${2:-170}
shift $(($# < 2 ? $# : 2))
bin=$build/bin

source "$(dirname "$0")/common.sh"
bench_require "$bin" bench_gen_msnplus bench_gui_window ombrisk

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrisk-bench-gui.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/msnplus.txt
mkdir -p "$work/config"
env=(env -u LC_ALL LC_TIME=en_GB.UTF-8 OMBRISK_CONFIG_DIR="$work/config")

"${env[@]}" "$bin/bench_gen_msnplus" --megabytes "$megabytes" --out "$log" --locale en_GB
"${env[@]}" /usr/bin/time -f "%e %M" -o "$work/show.time" "$bin/ombrisk" show "$log" >/dev/null
read -r seconds kb <"$work/show.time"
echo "ombrisk show: $seconds s, $((kb / 1024)) MiB"
"${env[@]}" /usr/bin/time -f "%e %M" -o "$work/gui.time" "$bin/bench_gui_window" "$log" "$@"
read -r seconds kb <"$work/gui.time"
echo "window process: $seconds s, $((kb / 1024)) MiB"
