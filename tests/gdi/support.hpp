// Shared by the about screen layer's tests: a display check and a bounded event pump.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gui/gdi.hpp"

namespace gditest {

// Processes events until `done` holds, for at most about two seconds; answers whether it held.
template <class Done>
bool PumpUntil(Done done) {
    for (int i = 0; i < 400; ++i) {
        ombrisk::gdi::DoEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A borderless GL window as the about screen makes it.
inline ombrisk::gdi::WindowDesign GLWindow(int width, int height) {
    ombrisk::gdi::WindowDesign s;
    s.caption = u"GDI Window";
    s.clientWidth = width;
    s.clientHeight = height;
    s.borderless = true;
    s.openGL = true;
    return s;
}

// Window and GL tests need an X display (tools/test starts Xvfb).
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ombrisk::gdi::DisplayAvailable()) GTEST_SKIP() << "no X display";
    }
};

}  // namespace gditest
