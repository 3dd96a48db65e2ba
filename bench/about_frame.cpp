// Times the about screen: building the outline font once, and drawing one crawl frame.
//   bench_about_frame [FRAMES [WIDTH HEIGHT [hidden]]]     (needs a display; under Xvfb: software GL)
// A frame is timed from the end of the pause before it to the end of its buffer swap, over a crawl
// that scrolls six times the usual speed so the text passes through every part of the view.
// "hidden" draws on a window that is not shown: the frames are drawn alike but not sent to the
// display, which separates drawing from presenting.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "PluginMain.hpp"
#include "gui/gdi.hpp"
#include "frmWindow.hpp"
#include "modOpenGL.hpp"

namespace g = ombrisk::gdi;
using Clock = std::chrono::steady_clock;

namespace {
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::cout << what << ": " << ms.size() << " runs, mean " << sum / ms.size() << " ms, median " << ms[ms.size() / 2]
              << " ms, p95 " << ms[ms.size() * 95 / 100] << " ms, max " << ms.back() << " ms\n";
}
}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 1000;
    const int width = argc > 3 ? std::atoi(argv[2]) : 640, height = argc > 3 ? std::atoi(argv[3]) : 480;
    const bool hidden = argc > 4 && std::string(argv[4]) == "hidden";
    try {
        g::EnsureApplication();
        auto design = starrow::frmWindow::Design();
        design.clientWidth = width;
        design.clientHeight = height;
        auto window = g::Window::Create(design);
        if (!hidden) window->Show();
        g::DoEvents();

        std::vector<double> fonts;
        for (int k = 0; k < 5; ++k) {
            const g::HGLRC rc = starrow::modOpenGL::InitializeOpenGL(window->DC());
            const auto t0 = Clock::now();
            starrow::modOpenGL::CreateFonts(window->DC());
            glFinish();
            fonts.push_back(Ms(Clock::now() - t0));
            g::wglMakeCurrent(0, 0);
            g::wglDeleteContext(rc);
        }
        Report("CreateFonts", fonts);

        starrow::PluginMain main;
        main.LoadCrawlText();
        auto crawl = main.Animation();
        crawl->SetWindowWidth(width);
        crawl->SetWindowHeight(height);
        crawl->SetScrollingSpeed(0.6);
        std::vector<double> times;
        Clock::time_point frameStart = Clock::now();
        g::SetFrameHook([&](g::HDC, std::int64_t n) {
            times.push_back(Ms(Clock::now() - frameStart));
            if (n >= frames) crawl->StopAnimation();
        });
        g::SetSleepFunction([&](std::uint32_t) { frameStart = Clock::now(); });
        crawl->StartAnimation(window->DC());
        g::SetFrameHook(nullptr);
        g::SetSleepFunction(nullptr);
        times.erase(times.begin());  // the first one waits for the font as well
        std::cout << "frame " << width << " x " << height << ", " << crawl->LastLine() + 1 << " lines, "
                  << crawl->Stars().size() << " stars\n";
        Report("RenderFrame", times);
    } catch (const ombrisk::Error& e) {
        std::cerr << "bench_about_frame: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
