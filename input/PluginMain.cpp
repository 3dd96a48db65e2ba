/*
 * Describes the library to the host and registers its parsers. Initialize keeps the host's object
 * in gMainObject and passes it on with the kFormats table. Formats hands out that same table, so
 * both uses agree on the parsers and their order.
 */
#include "PluginMain.hpp"

#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "clsTrillian.hpp"
#include "modGlobal.hpp"

namespace quennix {

std::shared_ptr<ombrisk::MainObject> gMainObject;

namespace {
// The library's parsers in registration order, one row each.
constexpr ombrisk::FormatRow kFormats[] = {
    ombrisk::ParserRow<clsTextFile>("clsTextFile"),
    ombrisk::ParserRow<clsMSNLog>("clsMSNLog"),
    ombrisk::ParserRow<clsContacts>("clsContacts"),
    ombrisk::ParserRow<clsGaimLog>("clsGaimLog"),
    ombrisk::ParserRow<clsTrillian>("clsTrillian"),
};
}  // namespace

// The table has static storage, so the span stays valid as long as the library is loaded.
std::span<const ombrisk::FormatRow> Formats() { return kFormats; }

ombrisk::Text PluginMain::Name() const { return u"Quennix"; }
ombrisk::Text PluginMain::Author() const { return u"The Ombrisk developers"; }
ombrisk::Text PluginMain::Description() const {
    return u"Is capable of parsing both MSN Messenger and Messenger Plus!-logs";
}
bool PluginMain::Configurable() const { return false; }

void PluginMain::Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) {
    // Stored before the check: a null argument also drops the object of an earlier call, and then
    // the error is thrown.
    gMainObject = oMainObject;
    if (!gMainObject)
        throw ombrisk::Error(ombrisk::err::ObjectNotSet, ombrisk::Text(modGlobal::kSource), u"Object variable or With block variable not set");
    ombrisk::RegisterFormats(*gMainObject, kFormats);
}

}  // namespace quennix
