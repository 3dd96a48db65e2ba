// Where the installed program keeps its parts: relative to the running binary, so the same layout
// works in the build tree (build/bin/ombrisk) and under any install prefix (P/bin/ombrisk).
#pragma once

#include <filesystem>
#include <string_view>

namespace ombrisk::host {

// <prefix>/<relative>, where <prefix>/bin holds the running program.
std::filesystem::path InstalledPath(std::string_view relative);

inline std::filesystem::path DefaultPluginDir() { return InstalledPath("lib/ombrisk/plugins"); }

}  // namespace ombrisk::host
