/*
 * Finds installed parts from the running binary's path: /opt/x/bin/ombrisk gives /opt/x, then the
 * relative path.
 */
#include "InstallPaths.hpp"

namespace ombrisk::host {

std::filesystem::path InstalledPath(std::string_view relative) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().parent_path() / relative;
}

}  // namespace ombrisk::host
