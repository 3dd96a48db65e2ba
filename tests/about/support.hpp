// Shared by the about-screen tests: a display check, crawl windows, frame pixels and PNG files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gui/gdi.hpp"
#include "host/support.hpp"

namespace starrow::testing {

// Skips the calling test when no display can be reached (tools/test runs them under Xvfb).
#define STARROW_REQUIRE_DISPLAY()                                                   \
    do {                                                                            \
        if (!::starrow::testing::Display()) GTEST_SKIP() << "no display to draw on"; \
    } while (0)
bool Display();

// A window like the crawl's own: borderless, with a GL surface and the crawl's font. Frames drawn on
// a window that is not shown cost no trip to the display.
std::unique_ptr<ombrisk::gdi::Window> CrawlWindow(int width, int height, bool shown = true);

struct Pixel {
    int r, g, b;
};
Pixel At(const ombrisk::gdi::Frame& f, int x, int y);  // y = 0 is the top row
inline bool Yellow(Pixel p) {
    return p.r >= 12 && p.b * 4 <= p.r && std::abs(p.r - p.g) * 5 <= p.r + 5;
}
inline bool Black(Pixel p) { return p.r == 0 && p.g == 0 && p.b == 0; }

// An 8-bit RGB or RGBA PNG file decoded into a frame; an empty frame when it cannot be read.
ombrisk::gdi::Frame ReadPng(const std::string& file);

}  // namespace starrow::testing
