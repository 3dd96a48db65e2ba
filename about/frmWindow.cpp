#include "frmWindow.hpp"

#include "PluginMain.hpp"

namespace starrow {

using namespace ombrisk;
namespace g = ombrisk::gdi;

namespace {
// Lives until unloaded: the window outlasts the entry objects that show it, and a loaded module is
// never unloaded before the process ends.
frmWindow* gLoaded = nullptr;
}  // namespace

g::WindowDesign frmWindow::Design() {
    g::WindowDesign design;
    design.caption = u"GDI Window";
    design.clientWidth = 349;
    design.clientHeight = 224;
    design.borderless = true;
    design.openGL = true;
    design.font = g::FontChoice{"Arial Black", 9, 400, 0};
    return design;
}

frmWindow::frmWindow() : window_(g::Window::Create(Design())) {
    window_->OnDoubleClick = [this] { Form_DblClick(); };
}

frmWindow& frmWindow::Get() {
    if (!gLoaded) gLoaded = new frmWindow();
    return *gLoaded;
}

bool frmWindow::Loaded() { return gLoaded != nullptr; }

void frmWindow::Unload() {
    delete gLoaded;
    gLoaded = nullptr;
}

void frmWindow::Form_DblClick() {
    // Held for the call: the handler may run while the entry object is being replaced.
    const auto main = PluginMain;
    if (!main) return;
    main->Message(4, window_->State() == g::WindowState::Maximized ? 0 : 1, Variant(std::int32_t{0}));
}

}  // namespace starrow
