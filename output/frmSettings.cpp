/*
 * Builds the settings dialog and copies its values to and from the settings store. Describe lays
 * out the controls, and a tag on a control ties it to one stored setting; loading and saving both
 * walk the form's description and decode those tags, so a new setting needs only a new tagged
 * control. Construction reads nothing from the store: stored values arrive when LoadAll is called,
 * and they are written by SaveAll or the OK button.
 */
#include "frmSettings.hpp"

#include <utility>

#include "platform/settings.hpp"

namespace morvath {

using ombrisk::Text;
using ombrisk::ui::ControlDesc;
using ombrisk::ui::ControlKind;
using ombrisk::ui::Form;

namespace {
const Text kApp = u"Ombrisk";
const Text kSection = u"Settings";

ControlDesc Control(Text name, ControlKind kind, Text caption, Text tag, ombrisk::ui::Rect rect, Text container) {
    ControlDesc c;
    c.name = std::move(name);
    c.kind = kind;
    c.caption = std::move(caption);
    c.tag = std::move(tag);
    c.rect = rect;
    c.container = std::move(container);
    return c;
}

// A bound control: its tag "Property;default" and its key, the name without the kind prefix.
struct Binding {
    Text property;
    Text defaultValue;
    Text key;
};

// Splits at the first semicolon, so a default may itself contain one. chkWordWrap with the tag
// "Value;1" gives property Value, default 1 and key WordWrap. Names need a three-character prefix,
// and renaming a control changes the key its value is stored under.
Binding BindingOf(const ControlDesc& c) {
    const auto semi = c.tag.find(u';');
    if (semi == Text::npos)
        throw ombrisk::Error(ombrisk::err::SubscriptOutOfRange, u"frmSettings", u"Subscript out of range");
    return {c.tag.substr(0, semi), c.tag.substr(semi + 1), c.name.substr(3)};
}

void LoadAllInto(Form& form) {
    for (const auto& c : form.Desc().controls) {
        // Frames, labels and buttons have an empty tag; they must be skipped here because
        // BindingOf throws on a tag without a semicolon.
        if (c.tag.empty()) continue;
        const Binding b = BindingOf(c);
        form.SetProperty(c.name, b.property, ombrisk::settings::GetSetting(kApp, kSection, b.key, b.defaultValue));
    }
}

void SaveAllFrom(const Form& form) {
    for (const auto& c : form.Desc().controls) {
        if (c.tag.empty()) continue;
        const Binding b = BindingOf(c);
        ombrisk::settings::SaveSetting(kApp, kSection, b.key, form.GetProperty(c.name, b.property));
    }
}
}  // namespace

frmSettings& frmSettings::Default() {
    static frmSettings instance;
    return instance;
}

frmSettings::frmSettings() : form_(std::make_shared<ombrisk::ui::Form>(Describe())) {
    // The handler lives in the form itself, so it never outlives what it touches.
    ombrisk::ui::Form* form = form_.get();
    // Captures a raw pointer because a captured shared_ptr would make the form own itself through
    // its handler and never be freed.
    form_->OnClick = [form](const Text& control) {
        if (control == u"cmdOK") {
            // Saving comes first, so if it throws, Close is not reached.
            SaveAllFrom(*form);
            form->Close();
        } else if (control == u"cmdCancel") {
            form->Close();
        }
    };
}

ombrisk::ui::FormDesc frmSettings::Describe() {
    ombrisk::ui::FormDesc d;
    d.name = u"frmSettings";
    d.caption = u"Output Settings";
    d.clientWidth = 5325;
    d.clientHeight = 3420;

    ControlDesc frame = Control(u"frameMessengerPlus", ControlKind::Frame, u"Messenger Plus:", u"",
                                {120, 120, 5055, 2415}, u"");
    frame.fontName = u"MS Sans Serif";
    frame.fontSize = 8.25;
    frame.bold = true;
    d.controls.push_back(frame);
    d.controls.push_back(Control(u"picMessengerPlus", ControlKind::Container, u"", u"", {240, 480, 4575, 1695},
                                 u"frameMessengerPlus"));
    // Positions count from the container's corner: this box at 0, 0 sits at the top left of
    // picMessengerPlus.
    d.controls.push_back(Control(u"chkMessageTime", ControlKind::CheckBox, u"Add the time to each message and event",
                                 u"Value;1", {0, 0, 4455, 255}, u"picMessengerPlus"));
    d.controls.push_back(Control(u"chkWordWrap", ControlKind::CheckBox, u"&Use word wrap", u"Value;1",
                                 {0, 360, 4455, 255}, u"picMessengerPlus"));
    d.controls.push_back(Control(u"chkSaveEvents", ControlKind::CheckBox, u"&Save events", u"Value;1",
                                 {0, 720, 4455, 255}, u"picMessengerPlus"));
    d.controls.push_back(Control(u"lblMaxLenght", ControlKind::Label, u"&Maximum lenght of nickname:", u"",
                                 {0, 1320, 3015, 255}, u"picMessengerPlus"));
    ControlDesc text = Control(u"txtMaxLenght", ControlKind::TextBox, u"", u"Text;-1", {3120, 1320, 1335, 285},
                               u"picMessengerPlus");
    // Same value as the default in the tag, so the box reads the same before loading as after
    // loading from an empty store.
    text.text = u"-1";
    d.controls.push_back(text);
    d.controls.push_back(Control(u"cmdOK", ControlKind::Button, u"&Ok", u"", {3960, 2880, 1215, 375}, u""));
    d.controls.push_back(Control(u"cmdCancel", ControlKind::Button, u"&Cancel", u"", {2640, 2880, 1215, 375}, u""));
    return d;
}

void frmSettings::LoadAll() { LoadAllInto(*form_); }
void frmSettings::SaveAll() { SaveAllFrom(*form_); }

}  // namespace morvath
