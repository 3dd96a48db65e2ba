// The borderless window the crawl is drawn on; one per loaded library, made on first use.
#pragma once

#include <memory>

#include "gui/gdi.hpp"

namespace starrow {

class PluginMain;

class frmWindow {
public:
    // The window, loaded when it is not yet.
    static frmWindow& Get();
    // Whether it is loaded, without loading it.
    static bool Loaded();
    // Drops the window (the next Get makes a new one).
    static void Unload();

    ombrisk::gdi::Window& Window() { return *window_; }
    ombrisk::gdi::HWND hWnd() const { return window_->Handle(); }
    ombrisk::gdi::HDC hDC() const { return window_->DC(); }

    // The entry object that showed the window; a double-click goes back to it.
    std::shared_ptr<starrow::PluginMain> PluginMain;

    // Double-click: full screen from the host window, back into it from full screen.
    void Form_DblClick();

    static ombrisk::gdi::WindowDesign Design();

private:
    frmWindow();
    std::unique_ptr<ombrisk::gdi::Window> window_;
};

}  // namespace starrow
