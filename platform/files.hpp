// File system services; every write goes through a temporary file so a failure never destroys a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "contract/types.hpp"

namespace ombrisk::files {

std::filesystem::path PathOf(const Text& path);
bool Exists(const std::filesystem::path& path);  // a regular file is there

// The whole file's bytes. Fails with Error(err::FileNotFound / err::PermissionDenied /
// err::PathFileAccess) whose description names the file and the reason.
std::string ReadAll(const std::filesystem::path& path);

// Replaces (or creates) the file with `bytes`: temporary file in the same folder, fsync, rename.
// Keeps the mode of an existing file. Fails with an Error naming the file; the old file stays.
void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes);
// As above, but the file ends up with exactly `mode` (for private files such as the settings store).
void ReplaceAtomically(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode);

}  // namespace ombrisk::files
