// The library's entry point: PluginMain and the classes of its formats table, creatable by name.
#include "PluginMain.hpp"
#include "platform/plugin.hpp"

OMBRISK_PLUGIN_LIBRARY("Morvath", "Ombrisk Output Modules", morvath::PluginMain, morvath::Formats())
