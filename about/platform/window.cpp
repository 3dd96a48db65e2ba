/*
 * Creates no window: Create answers null, and screen sizes and parent handles are 0.
 */
#include "about/platform/gdi.hpp"

namespace ombrisk::gdi {
std::unique_ptr<Window> Window::Create(const WindowSpec&) { return nullptr; }
int ScreenWidth() { return 0; }
int ScreenHeight() { return 0; }
HWND GetParent(HWND) { return 0; }
HWND SetParent(HWND, HWND) { return 0; }
}  // namespace ombrisk::gdi
