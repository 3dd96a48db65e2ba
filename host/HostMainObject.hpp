// The host's application object as the plug-ins see it, and its progress form.
#pragma once

#include <functional>
#include <memory>

#include "contract/contract.hpp"

namespace ombrisk::host {

// The form named "frmProgress": a bar whose Max the host sets and a description label.
class HostProgressForm final : public ProgressForm {
public:
    Text Name() const override { return u"frmProgress"; }
    ProgressBar& progressbar() override { return bar_; }
    Label& lblDescription() override { return label_; }

    // Starts a new run: Value 0, the given Max, an empty description.
    void Reset(std::int32_t max);

    // Called after every change a plug-in (or the host) makes, to show it.
    std::function<void(HostProgressForm&)> OnChange;

private:
    struct Bar final : ProgressBar {
        HostProgressForm* owner;
        std::int32_t value = 0, max = 0;
        explicit Bar(HostProgressForm* o) : owner(o) {}
        std::int32_t Value() const override { return value; }
        void SetValue(std::int32_t v) override;
        std::int32_t Max() const override { return max; }
    };
    struct DescriptionLabel final : Label {
        HostProgressForm* owner;
        Text text;
        explicit DescriptionLabel(HostProgressForm* o) : owner(o) {}
        Text Caption() const override { return text; }
        void SetCaption(const Text& caption) override;
    };
    void Changed();

    Bar bar_{this};
    DescriptionLabel label_{this};
};

class HostMainObject final : public MainObject {
public:
    HostMainObject();

    Collection<std::shared_ptr<LogParser>>& Parsers() override { return parsers_; }
    Collection<std::shared_ptr<LogExporter>>& ExportModules() override { return exporters_; }
    Collection<std::shared_ptr<HostForm>>& ActiveForms() override { return forms_; }
    // Lets the toolkit handle what is pending (forms waiting for an answer).
    void AllowEvents() override;

    HostProgressForm& Progress() { return *progress_; }
    // Lets go of every registered object and form: plug-in objects may hold this object in turn.
    void Close();

private:
    Collection<std::shared_ptr<LogParser>> parsers_;
    Collection<std::shared_ptr<LogExporter>> exporters_;
    Collection<std::shared_ptr<HostForm>> forms_;
    std::shared_ptr<HostProgressForm> progress_;
};

}  // namespace ombrisk::host
