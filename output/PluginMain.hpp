// Entry object of the Morvath library: registers the exporters and opens the options form.
#pragma once

#include <memory>
#include <span>

#include "contract/formats.hpp"

namespace morvath {

// The library's formats, which Initialize registers and the module publishes.
std::span<const ombrisk::FormatRow> Formats();

class PluginMain : public ombrisk::PluginMain {
public:
    ombrisk::Text Name() const override { return u"Morvex"; }
    ombrisk::Text Author() const override { return u"The Ombrisk developers"; }
    ombrisk::Text Description() const override {
        return u"Exports parsed logs and contacts to a large number of formats";
    }
    bool Configurable() const override { return true; }

    // Adds one new object of each exporter to oMainObject's ExportModules; failures reach the host.
    void Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) override;
    // Loads the stored options into the one options form and shows it modeless; returns at once.
    // A stored value the form cannot take fails and the form is not shown.
    void Configure() override;

private:
    std::shared_ptr<ombrisk::MainObject> oMainObject_;
};

}  // namespace morvath
