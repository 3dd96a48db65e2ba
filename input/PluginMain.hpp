// Entry object of the Quennix library: identifies the library and registers its parsers.
#pragma once

#include <memory>
#include <span>

#include "contract/formats.hpp"
#include "contract/services.hpp"

namespace quennix {

// The host's application object from the last Initialize; held for the life of the library.
extern std::shared_ptr<ombrisk::MainObject> gMainObject;

// The library's formats, which Initialize registers and the module publishes.
std::span<const ombrisk::FormatRow> Formats();

class PluginMain : public ombrisk::PluginMain {
public:
    ombrisk::Text Name() const override;
    ombrisk::Text Author() const override;
    ombrisk::Text Description() const override;
    bool Configurable() const override;
    void Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) override;
};

}  // namespace quennix
