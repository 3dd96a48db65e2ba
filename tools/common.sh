# Shared by tools/run and tools/test: machine set-up and the CMake build of one variant.
# Sourced, not run.

OMBRISK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OMBRISK_PACKAGES=(g++ cmake ninja-build pkg-config libicu-dev libpugixml-dev libcli11-dev
                  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev time
                  qt6-base-dev libqt6opengl6-dev libgl-dev libglu1-mesa-dev libxcb1-dev libfreetype-dev
                  libfontconfig-dev fonts-dejavu-core fonts-liberation2 libfluidsynth-dev timgm6mb-soundfont
                  xvfb xauth qt6-qpa-plugins libgl1-mesa-dri libasound2-dev
                  libsqlite3-dev sqlite3 dpkg-dev file xsltproc libgumbo-dev qt6-charts-dev)

# Installs what is missing; touches apt only when something is.
ombrisk_setup() {
    local missing=() p
    for p in "${OMBRISK_PACKAGES[@]}"; do
        if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "tools: installing ${missing[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 || return 1
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
}

# ombrisk_build DIR BUILD_TYPE [EXTRA CMAKE ARGS...]: configure (cheap when nothing changed), then build.
ombrisk_build() {
    local dir="$1" type="$2"
    shift 2
    cmake -S "$OMBRISK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" || return 1
    cmake --build "$dir" -j"$(nproc)"
}
