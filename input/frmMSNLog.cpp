/*
 * Builds the form that collects two texts and keeps them in the settings store. Default() hands
 * out the single instance, whose constructor turns Describe() into a form and hooks its click
 * handler; LoadAll() fills the boxes from the store. A click on the button saves, closes and tags
 * the form, and the tag tells a confirmed form from one merely closed. Control names are plain
 * strings repeated in these steps, so renaming one means changing it in each.
 */
#include "frmMSNLog.hpp"

#include <utility>

#include "platform/settings.hpp"

namespace quennix {

using ombrisk::Text;
using ombrisk::ui::ControlDesc;
using ombrisk::ui::ControlKind;

namespace {

const Text kApp = u"Ombrisk";
const Text kSection = u"Settings";
const Text kEmailKey = u"PrimaryUserEmail";
const Text kNickKey = u"PrimaryUserNick";

std::unique_ptr<frmMSNLog>& Instance() {
    static std::unique_ptr<frmMSNLog> instance;
    return instance;
}

ControlDesc Control(Text name, ControlKind kind, Text caption, ombrisk::ui::Rect rect) {
    ControlDesc c;
    c.name = std::move(name);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = rect;
    return c;
}

void SaveFrom(const ombrisk::ui::Form& form) {
    ombrisk::settings::SaveSetting(kApp, kSection, kEmailKey, form.GetText(u"txtEmail"));
    ombrisk::settings::SaveSetting(kApp, kSection, kNickKey, form.GetText(u"txtNickName"));
}

}  // namespace

frmMSNLog& frmMSNLog::Default() {
    if (!Instance()) Instance() = std::make_unique<frmMSNLog>();
    return *Instance();
}

// A shared_ptr taken from Form() keeps the form alive past this call, but a reference from
// Default() dangles.
void frmMSNLog::Unload() { Instance().reset(); }

frmMSNLog::frmMSNLog() : form_(std::make_shared<ombrisk::ui::Form>(Describe())) {
    // The handler lives in the form itself, so it never outlives what it touches.
    ombrisk::ui::Form* form = form_.get();
    // Captures the raw pointer because a copy of form_ would make the form own itself through its
    // handler and never be freed.
    form_->OnClick = [form](const Text& control) {
        if (control != u"cmdProceed") return;
        SaveFrom(*form);
        form->Close();
        // Set last, so the tag appears only after both settings were saved without an exception.
        form->SetTag(u"PROCEED");
    };
    // Closing the window is no confirmation: nothing is saved and the tag stays empty.
    form_->OnUserClose = [] {};
}

ombrisk::ui::FormDesc frmMSNLog::Describe() {
    ombrisk::ui::FormDesc d;
    d.name = u"frmMSNLog";
    d.caption = u"MSN Input Module";
    d.clientWidth = 7050;
    d.clientHeight = 3150;
    d.toolWindow = true;
    ControlDesc description = Control(
        u"lblDescription", ControlKind::Label,
        u"To be able to find all users and match them to their messages correctly, the input module needs to know "
        u"your email adress and nickname. If you often change your nickname, write the part of the nickname that "
        u"never changes.",
        {360, 360, 6255, 615});
    description.wordWrap = true;
    d.controls.push_back(description);
    d.controls.push_back(Control(u"lblEmail", ControlKind::Label, u"&Email address: ", {360, 1440, 3135, 255}));
    d.controls.push_back(Control(u"txtEmail", ControlKind::TextBox, u"", {3000, 1440, 3855, 285}));
    d.controls.push_back(Control(u"lblNickName", ControlKind::Label, u"&Nickname:", {360, 1800, 2655, 255}));
    d.controls.push_back(Control(u"txtNickName", ControlKind::TextBox, u"", {3000, 1800, 3855, 285}));
    // Shares its right edge with the boxes: 5280 + 1575 = 3000 + 3855 = 6855, inside the client
    // width of 7050.
    d.controls.push_back(Control(u"cmdProceed", ControlKind::Button, u"&Proceed", {5280, 2520, 1575, 375}));
    return d;
}

void frmMSNLog::LoadAll() {
    form_->SetText(u"txtEmail", ombrisk::settings::GetSetting(kApp, kSection, kEmailKey, Text()));
    form_->SetText(u"txtNickName", ombrisk::settings::GetSetting(kApp, kSection, kNickKey, Text()));
}

void frmMSNLog::SaveAll() { SaveFrom(*form_); }

}  // namespace quennix
