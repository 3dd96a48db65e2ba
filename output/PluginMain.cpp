/*
 * Keeps the exporters in one table that Initialize registers and Formats() hands out, so a new row
 * reaches both. Configure works on the shared options form.
 */
#include "PluginMain.hpp"

#include "clsContacts.hpp"
#include "clsGaimLog.hpp"
#include "clsMSNLog.hpp"
#include "clsTextFile.hpp"
#include "frmSettings.hpp"
#include "modGeneral.hpp"
#include "platform/ui.hpp"

namespace morvath {

namespace {
// The library's exporters in registration order, one row each.
constexpr ombrisk::FormatRow kFormats[] = {
    ombrisk::ExporterRow<clsTextFile>("clsTextFile"),
    ombrisk::ExporterRow<clsMSNLog>("clsMSNLog"),
    ombrisk::ExporterRow<clsContacts>("clsContacts"),
    ombrisk::ExporterRow<clsGaimLog>("clsGaimLog"),
};
}  // namespace

// The span stays valid throughout, as the table has static storage.
std::span<const ombrisk::FormatRow> Formats() { return kFormats; }

void PluginMain::Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) {
    oMainObject_ = oMainObject;
    ombrisk::RegisterFormats(Required(oMainObject_, kSource), kFormats);
}

void PluginMain::Configure() {
    auto& form = frmSettings::Default();
    // Loaded before showing, so a failure here leaves the form unshown.
    form.LoadAll();
    ombrisk::ui::Current().Show(form.Form());
}

}  // namespace morvath
