#include "HostMainObject.hpp"

#include "platform/ui.hpp"

namespace ombrisk::host {

void HostProgressForm::Reset(std::int32_t max) {
    bar_.value = 0;
    bar_.max = max;
    label_.text.clear();
    Changed();
}

void HostProgressForm::Changed() {
    if (OnChange) OnChange(*this);
}

void HostProgressForm::Bar::SetValue(std::int32_t v) {
    value = v;
    owner->Changed();
}

void HostProgressForm::DescriptionLabel::SetCaption(const Text& caption) {
    text = caption;
    owner->Changed();
}

HostMainObject::HostMainObject() : progress_(std::make_shared<HostProgressForm>()) {
    // The progress form is always open in this host: exporters that drive it find it at any time.
    forms_.Add(progress_, progress_->Name());
}

void HostMainObject::Close() {
    parsers_.Clear();
    exporters_.Clear();
    forms_.Clear();
}

void HostMainObject::AllowEvents() { ui::Current().DoEvents(); }

}  // namespace ombrisk::host
