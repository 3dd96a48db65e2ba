#include "PluginMain.hpp"
#include "clsStarWars.hpp"
#include "platform/plugin.hpp"

OMBRISK_PLUGIN_MODULE("Starrow", "Ombrisk About Animation",
                      {"PluginMain", &ombrisk::plugin::Make<starrow::PluginMain>},
                      {"clsStarWars", &ombrisk::plugin::Make<starrow::clsStarWars>})

// The about screen registers nothing: the commands that read and write logs need not load it.
OMBRISK_PLUGIN_TRAITS("windows");
