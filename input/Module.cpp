/*
 * Publishes the library's entry object and its five parsers as a plug-in module, pairing each
 * class name with the Make function for that class.
 */
#include "PluginMain.hpp"
#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "clsTrillian.hpp"
#include "platform/plugin.hpp"

// A parser also needs a row in kFormats, or Initialize does not register it.
OMBRISK_PLUGIN_MODULE("Quennix", "Ombrisk Input Parsers",
                      {"PluginMain", &ombrisk::plugin::Make<quennix::PluginMain>},
                      {"clsTextFile", &ombrisk::plugin::Make<quennix::clsTextFile>},
                      {"clsMSNLog", &ombrisk::plugin::Make<quennix::clsMSNLog>},
                      {"clsContacts", &ombrisk::plugin::Make<quennix::clsContacts>},
                      {"clsGaimLog", &ombrisk::plugin::Make<quennix::clsGaimLog>},
                      {"clsTrillian", &ombrisk::plugin::Make<quennix::clsTrillian>})
