// The library's entry point: the classes the host may create by name.
#include "PluginMain.hpp"
#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "platform/plugin.hpp"

using ombrisk::plugin::Make;

OMBRISK_PLUGIN_MODULE("Morvath", "Ombrisk Output Modules", {"PluginMain", &Make<morvath::PluginMain>},
                      {"clsTextFile", &Make<morvath::clsTextFile>}, {"clsMSNLog", &Make<morvath::clsMSNLog>},
                      {"clsContacts", &Make<morvath::clsContacts>}, {"clsGaimLog", &Make<morvath::clsGaimLog>})
