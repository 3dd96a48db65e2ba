#!/usr/bin/env bash
# The installed program and its Debian package, run from where they land rather than from the build:
#   check.sh BUILD_DIR SAMPLE_LOG
# installs into a temporary prefix, builds the .deb and unpacks it into a scratch root, and in both
# lists the plug-ins and converts a log with the plug-ins found beside the binary.
set -euo pipefail
build=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMBRISK_CONFIG_DIR=$work/config LC_ALL=C.UTF-8
mkdir -p "$OMBRISK_CONFIG_DIR"

check() {  # check BIN: the plug-ins are found without --plugins and a conversion writes its file
    local bin=$1 out=$work/out-$RANDOM
    (cd / && "$bin" plugins) >"$work/plugins.txt"
    for lib in Quennix Morvath Cellaby Starrow; do
        grep -q "^$lib " "$work/plugins.txt" || { echo "$bin: $lib is not among the plug-ins" >&2; exit 1; }
    done
    "$bin" --version | grep -q '^ombrisk [0-9]' || { echo "$bin: no version" >&2; exit 1; }
    (cd / && "$bin" convert --locale en_US --to "Access Database" --output "$out.mdb" "$sample")
    (cd / && "$bin" show "$out.mdb") | grep -q "Participants:" || { echo "$bin: the database reads back empty" >&2; exit 1; }
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
[[ -f $work/prefix/share/man/man1/ombrisk.1 && -f $work/prefix/share/bash-completion/completions/ombrisk ]] ||
    { echo "the man page or the completion is not installed" >&2; exit 1; }
check "$work/prefix/bin/ombrisk"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' | head -1)
[[ -n $deb ]] || { echo "cpack wrote no package" >&2; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libsqlite3 || { echo "$deb: the dependencies miss SQLite" >&2; exit 1; }
dpkg -x "$deb" "$work/root"
check "$work/root/usr/bin/ombrisk"
