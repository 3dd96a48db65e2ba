// Entry object of the Starrow library: the about screen, driven by the host through Message.
#pragma once

#include <memory>

#include "clsStarWars.hpp"
#include "contract/roles.hpp"

namespace starrow {

class PluginMain : public ombrisk::PluginMain, public std::enable_shared_from_this<PluginMain> {
public:
    ombrisk::Text Name() const override;
    ombrisk::Text Author() const override;
    ombrisk::Text Description() const override;
    bool Configurable() const override;
    void Initialize(const std::shared_ptr<ombrisk::MainObject>& oMainObject) override;
    void Configure() override;
    // 1 show embedded in window wData, 2 hide, 3 resize to wData x lData, 4 full screen (wData 1) or
    // back into the host window. Always answers Empty.
    ombrisk::Variant Message(std::int32_t uMsgCode, std::int32_t wData, const ombrisk::Variant& lData) override;

    // The crawl, made on first use.
    std::shared_ptr<clsStarWars> Animation();
    void SetAnimation(std::shared_ptr<clsStarWars> animation);

    ombrisk::gdi::HWND OriginalParent() const { return originalParent_; }
    ombrisk::gdi::HWND HostWindow() const { return hostWindow_; }

    // The lines of the about screen.
    void LoadCrawlText();

private:
    std::shared_ptr<clsStarWars> animation_;
    ombrisk::gdi::HWND originalParent_ = 0;
    ombrisk::gdi::HWND hostWindow_ = 0;
};

}  // namespace starrow
