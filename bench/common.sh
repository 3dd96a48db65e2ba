# Shared by the bench scripts: source it, then `bench_require BIN TOOL…`.

# Fails unless every TOOL is built in BIN; installs /usr/bin/time (for peak memory) when root.
bench_require() {
    local bin=$1 tool
    shift
    for tool in "$@"; do
        [[ -x $bin/$tool ]] || { echo "$bin/$tool is missing: build the project first" >&2; exit 1; }
    done
    if [[ ! -x /usr/bin/time ]]; then
        if [[ $(id -u) -eq 0 ]]; then
            apt-get install -y -qq time >/dev/null
        else
            echo "/usr/bin/time is missing: apt-get install time" >&2
            exit 1
        fi
    fi
}
