#include "PluginMain.hpp"
#include "clsTextFile.hpp"
#include "platform/plugin.hpp"

OMBRISK_PLUGIN_MODULE("Quennix", "Ombrisk Input Parsers",
                      {"PluginMain", &ombrisk::plugin::Make<quennix::PluginMain>},
                      {"clsTextFile", &ombrisk::plugin::Make<quennix::clsTextFile>})
