// The library's entry point: the classes the host may create by name.
#include "PluginMain.hpp"
#include "clsInput.hpp"
#include "clsOutput.hpp"
#include "platform/plugin.hpp"

using ombrisk::plugin::Make;

OMBRISK_PLUGIN_MODULE("Cellaby", "Ombrisk Database", {"PluginMain", &Make<cellaby::PluginMain>},
                      {"clsOutput", &Make<cellaby::clsOutput>}, {"clsInput", &Make<cellaby::clsInput>})
