#include "PluginMain.hpp"

#include "clsTextFile.hpp"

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
}

}  // namespace quennix
