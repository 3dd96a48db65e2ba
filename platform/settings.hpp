// Per-user settings store: named texts in sections of an application, kept across runs.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::settings {

// Folder of the store: the one set here, else $OMBRISK_CONFIG_DIR, else $XDG_CONFIG_HOME/<app>
// (default ~/.config/<app>). The store is <folder>/settings.ini.
void SetConfigDir(const std::filesystem::path& dir);  // empty returns to the environment's choice
std::filesystem::path ConfigFile(const Text& app);

Text GetSetting(const Text& app, const Text& section, const Text& key, const Text& defaultValue = Text());
// Written atomically (temporary file + rename), mode 0600. Fails with an Error naming the file.
void SaveSetting(const Text& app, const Text& section, const Text& key, const Text& value);
std::vector<std::pair<Text, Text>> GetAllSettings(const Text& app, const Text& section);

}  // namespace ombrisk::settings
