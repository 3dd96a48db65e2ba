// Target file names built from what an exporter's RetriveName answers.
#pragma once

#include <filesystem>

#include "contract/types.hpp"

namespace ombrisk::host {

// "\" separates folders; every component is made safe: "", "." and ".." are dropped, "/" and
// control characters become "_"; nothing left gives "unnamed". The result is always a relative path
// below the folder it is joined to.
std::filesystem::path SafeRelativeName(const Text& retrivedName);

// <folder>/<safe name>.<extension>; fails with Error(err::PathFileAccess) when the result would still
// leave `folder` (a link inside it pointing elsewhere).
std::filesystem::path TargetPath(const std::filesystem::path& folder, const Text& retrivedName,
                                 const Text& extension);

}  // namespace ombrisk::host
