// `ombrisk about`: the about screen of the Starrow plug-in in a window of our own. Built into the
// window commands' module (see WindowCommands.cpp), so the other commands start without the toolkit.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "Cli.hpp"

#include "gui/gdi.hpp"

namespace ombrisk::host {

namespace {

constexpr int kEscape = 0x01000000;

// Undoes what the command hooked into the window layer, however the crawl ends.
struct LayerHooks {
    ~LayerHooks() {
        gdi::SetFrameHook(nullptr);
        gdi::SetSleepFunction(nullptr);
        gdi::KeepFrames(false);
        gdi::SetUnhandledInput(nullptr, nullptr);
    }
};

int RunAboutWindow(CliContext& ctx, const AboutOptions& options) {
    gdi::EnsureApplication();
    const LoadedLibrary* starrow = ctx.Plugins().Find("Starrow");
    if (!starrow || !starrow->main) {
        ctx.Fail("the about screen needs the Starrow plug-in, which is not among the loaded plug-ins");
        return kExitFailed;
    }
    const std::shared_ptr<PluginMain> about = starrow->main;

    gdi::WindowDesign design;
    design.caption = u"Ombrisk";
    design.clientWidth = 640;
    design.clientHeight = 480;
    auto window = gdi::Window::Create(design);
    window->Show();
    gdi::DoEvents();

    // Window events only note what is asked; the requests are carried out in the crawl's pause after
    // each frame, outside the toolkit's event dispatch.
    std::optional<std::pair<int, int>> resize;
    bool stopAsked = false, stopped = false, fullScreenSent = false;
    std::int64_t frames = 0;
    gdi::HDC crawlDC = 0;

    LayerHooks hooks;
    if (options.screenshot) gdi::KeepFrames(true);
    window->OnResize = [&](int w, int h) { resize = std::make_pair(w, h); };
    window->OnClose = [&] { stopAsked = true; };
    window->OnKey = [&](int key) {
        if (key == kEscape) stopAsked = true;
    };
    // In full screen the crawl window is top-level: its Esc and close come here.
    gdi::SetUnhandledInput(window->OnKey, window->OnClose);
    gdi::SetFrameHook([&](gdi::HDC dc, std::int64_t frame) {
        crawlDC = dc;
        frames = frame;
    });
    gdi::SetSleepFunction([&](std::uint32_t ms) {
        if (resize) {
            const auto [w, h] = *resize;
            resize.reset();
            about->Message(3, w, Variant(std::int32_t{h}));
        }
        if (options.fullscreen && !fullScreenSent && frames >= 1) {
            fullScreenSent = true;
            about->Message(4, 1, Variant(std::int32_t{0}));
        }
        if (options.frames && frames >= *options.frames) stopAsked = true;
        if (stopAsked && !stopped) {
            stopped = true;
            about->Message(2, 0, Variant());
        }
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });

    about->Message(3, window->ClientWidth(), Variant(std::int32_t{window->ClientHeight()}));
    // Returns when the crawl has stopped.
    about->Message(1, static_cast<std::int32_t>(window->Handle()), Variant());
    window->Hide();

    if (options.screenshot) {
        // Written beside the target and renamed over it, so a failed save leaves an older file whole.
        const std::filesystem::path target(*options.screenshot);
        const std::filesystem::path temporary = target.string() + ".part";
        std::error_code ec;
        if (!crawlDC || !gdi::SaveLastFrame(crawlDC, temporary.string())) {
            std::filesystem::remove(temporary, ec);
            ctx.Fail(fmt::format("{}: the screenshot could not be saved{}", target.string(),
                                 crawlDC ? "" : " (no frame was drawn)"));
            return kExitFailed;
        }
        std::filesystem::rename(temporary, target, ec);
        if (ec) {
            std::filesystem::remove(temporary, ec);
            ctx.Fail(fmt::format("{}: the screenshot could not be saved: {}", target.string(), ec.message()));
            return kExitFailed;
        }
    }
    return kExitOk;
}

}  // namespace
}  // namespace ombrisk::host

extern "C" int ombrisk_run_about(ombrisk::host::CliContext* ctx, const ombrisk::host::AboutOptions* options) {
    return ombrisk::host::RunAboutWindow(*ctx, *options);
}
