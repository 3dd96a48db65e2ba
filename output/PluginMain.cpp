#include "PluginMain.hpp"

#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "frmSettings.hpp"
#include "modGeneral.hpp"
#include "platform/ui.hpp"

namespace morvath {

void PluginMain::Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) {
    oMainObject_ = oMainObject;
    // The collection is fetched afresh for every addition, as the host expects.
    Required(oMainObject_, u"Morvath").ExportModules().Add(std::make_shared<clsTextFile>(), u"MessengerPlus");
    Required(oMainObject_, u"Morvath").ExportModules().Add(std::make_shared<clsMSNLog>(), u"MSN Messenger");
    Required(oMainObject_, u"Morvath").ExportModules().Add(std::make_shared<clsContacts>(), u"Contacts");
    Required(oMainObject_, u"Morvath").ExportModules().Add(std::make_shared<clsGaimLog>(), u"Gaim Chat-log");
}

void PluginMain::Configure() {
    auto& form = frmSettings::Default();
    form.LoadAll();
    ombrisk::ui::Current().Show(form.Form());
}

}  // namespace morvath
