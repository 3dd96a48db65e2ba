// Live forms and the headless toolkit used by tests and the command line.
#include "platform/ui.hpp"

#include <mutex>

#include "platform/number.hpp"
#include "platform/text.hpp"

namespace ombrisk::ui {

namespace {

// Control names compare without regard to case, as the form toolkit's do.
const ControlDesc* FindControl(const FormDesc& desc, const Text& name) {
    // The first match wins. The pointer refers into `desc` and is valid only as long as its
    // control list is unchanged.
    for (const auto& c : desc.controls)
        if (text::EqualsNoCase(c.name, name)) return &c;
    return nullptr;
}

bool IsTextProperty(const Text& property) {
    return text::EqualsNoCase(property, u"Text") || text::EqualsNoCase(property, u"Caption");
}

}  // namespace

Form::Form(FormDesc desc) : desc_(std::move(desc)) {
    for (const auto& c : desc_.controls) {
        // Keys use the spelling from the description. The maps are case-sensitive, so the
        // accessors first resolve a name through Control() and then use the name found there; a
        // caller's own spelling could miss the entry or add a second one.
        texts_[c.name] = c.kind == ControlKind::TextBox ? c.text : c.caption;
        values_[c.name] = c.value;
    }
}

const ControlDesc& Form::Control(const Text& name) const {
    if (const ControlDesc* c = FindControl(desc_, name)) return *c;
    throw Error(err::ControlNotFound, u"ombrisk", u"Control '" + name + u"' not found");
}

// at() finds an entry for any control that Control() accepts, because the constructor stored one
// for each.
Text Form::GetText(const Text& control) const { return texts_.at(Control(control).name); }

void Form::SetText(const Text& control, const Text& text) { texts_[Control(control).name] = text; }

int Form::GetValue(const Text& control) const { return values_.at(Control(control).name); }

void Form::SetValue(const Text& control, int value) { values_[Control(control).name] = value; }

Text Form::GetProperty(const Text& control, const Text& property) const {
    if (text::EqualsNoCase(property, u"Value")) return text::U(std::to_string(GetValue(control)));
    if (IsTextProperty(property)) return GetText(control);
    // Called only for its error: a missing control is reported ahead of an unsupported property.
    Control(control);
    throw NotSupported(property);
}

void Form::SetProperty(const Text& control, const Text& property, const Text& value) {
    if (text::EqualsNoCase(property, u"Value")) {
        // Resolved before parsing, so an unknown control fails as such even when the value is no
        // number either.
        const ControlDesc& c = Control(control);
        double v;
        if (!number::TryParse(value, v)) throw Error(err::TypeMismatch, u"ombrisk", u"Type mismatch");
        std::int32_t state = number::RoundToLong(v);
        // A check box takes 0, 1 or 2, tested after rounding; "3" fails and leaves the old state.
        // Other kinds accept any integer, and SetValue itself checks nothing.
        if (c.kind == ControlKind::CheckBox && (state < 0 || state > 2))
            throw Error(err::InvalidPropertyValue, u"ombrisk", u"Invalid property value");
        SetValue(control, state);
        return;
    }
    if (IsTextProperty(property)) {
        SetText(control, value);
        return;
    }
    Control(control);
    throw NotSupported(property);
}

void Form::Click(const Text& control) {
    const ControlDesc& c = Control(control);
    // State 1 becomes 0, and both 0 and 2 become 1. This happens before OnClick, so the handler
    // reads the new state.
    if (c.kind == ControlKind::CheckBox) values_[c.name] = values_[c.name] == 1 ? 0 : 1;
    if (OnClick) OnClick(c.name);
}

void Form::UserClose() {
    // Closed first, so the handler sees IsOpen() as false and may open the form again.
    Close();
    if (OnUserClose) OnUserClose();
}

namespace {
std::mutex gMutex;
// Access only with gMutex held. The pointer is never null, which lets Current() dereference it
// unchecked.
std::shared_ptr<Toolkit>& Slot() {
    static std::shared_ptr<Toolkit> toolkit = std::make_shared<HeadlessToolkit>();
    return toolkit;
}
}  // namespace

Toolkit& Current() {
    std::lock_guard<std::mutex> lock(gMutex);
    return *Slot();
}

void SetCurrent(std::shared_ptr<Toolkit> toolkit) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Null installs a fresh HeadlessToolkit with empty records.
    Slot() = toolkit ? std::move(toolkit) : std::make_shared<HeadlessToolkit>();
}

int HeadlessToolkit::MsgBox(const Text& prompt, int style, const Text& title) {
    messageBoxes.push_back({prompt, style, title});
    return vbOK;
}

void HeadlessToolkit::Show(const std::shared_ptr<Form>& form) {
    if (!form) return;
    // Each call is recorded, the queue is not: two calls before DoEvents give two names but one
    // run of the script.
    formsShown.push_back(form->Desc().name);
    form->Open();
    // Showing an open form again only brings it forward: the user acts on it once.
    for (const auto& w : pending_)
        if (w.lock() == form) return;
    pending_.push_back(form);
}

void HeadlessToolkit::DoEvents() {
    // Forms shown while the user acts wait for the next round.
    std::vector<std::weak_ptr<Form>> now;
    // Emptying the queue first lets a script call Show, even for its own form, without changing
    // the list being walked.
    now.swap(pending_);
    for (auto& weak : now) {
        // The strong pointer keeps the form alive during the callback, even if its owner lets go
        // of it there. Forms already destroyed or closed are skipped.
        auto form = weak.lock();
        if (!form || !form->IsOpen()) continue;
        if (script)
            script(*form);
        else
            form->UserClose();
    }
}

void HeadlessToolkit::Sleep(int milliseconds) { sleptMilliseconds += milliseconds; }

}  // namespace ombrisk::ui
