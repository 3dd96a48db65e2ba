#include "PluginMain.hpp"

#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "clsTrillian.hpp"

namespace quennix {

std::shared_ptr<ombrisk::MainObject> gMainObject;

ombrisk::Text PluginMain::Name() const { return u"Quennix"; }
ombrisk::Text PluginMain::Author() const { return u"The Ombrisk developers"; }
ombrisk::Text PluginMain::Description() const {
    return u"Is capable of parsing both MSN Messenger and Messenger Plus!-logs";
}
bool PluginMain::Configurable() const { return false; }

void PluginMain::Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) {
    gMainObject = oMainObject;
    // The collection is fetched afresh for every Add: the host may hand out a new one each time.
    gMainObject->Parsers().Add(std::make_shared<clsTextFile>(), u"MessengerPlus");
    gMainObject->Parsers().Add(std::make_shared<clsMSNLog>(), u"MSN Messenger");
    gMainObject->Parsers().Add(std::make_shared<clsContacts>(), u"MSN Contact List");
    gMainObject->Parsers().Add(std::make_shared<clsGaimLog>(), u"Gaim Chat-log");
    gMainObject->Parsers().Add(std::make_shared<clsTrillian>(), u"Trillian");
}

}  // namespace quennix
