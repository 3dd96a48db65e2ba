// Entry object of the Cellaby library: registers the database reader and writer.
#pragma once

#include <memory>
#include <span>

#include "contract/formats.hpp"

namespace cellaby {

// The library's formats, which Initialize registers and the module publishes.
std::span<const ombrisk::FormatRow> Formats();

class PluginMain : public ombrisk::PluginMain {
public:
    ombrisk::Text Name() const override { return u"Cellaby"; }
    ombrisk::Text Author() const override { return u"The Ombrisk developers"; }
    ombrisk::Text Description() const override { return u"Allows input/output of information to a Access-database."; }
    bool Configurable() const override { return false; }
    void Configure() override {}

    const std::shared_ptr<ombrisk::MainObject>& MainObject() const { return mainObject_; }
    void SetMainObject(std::shared_ptr<ombrisk::MainObject> m) { mainObject_ = std::move(m); }

    // Registers a new reader in Parsers, then a new writer in ExportModules; failures reach the host
    // and the steps after the failing one do not run.
    void Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) override;

private:
    std::shared_ptr<ombrisk::MainObject> mainObject_;
};

}  // namespace cellaby
