// Device contexts: one per window, and font-only ones for outline requests without a window.
#include <map>

#include "gui/internal.hpp"

namespace ombrisk::gdi {
namespace detail {
namespace {
std::map<HDC, DeviceContext>& Table() {
    static std::map<HDC, DeviceContext> table;
    return table;
}
HDC nextDC = 1;
}  // namespace

HDC RegisterDC(QWindow* window, const FontChoice& font) {
    const HDC dc = nextDC++;
    DeviceContext& d = Table()[dc];
    d.window = window;
    d.font = font;
    return dc;
}

void UnregisterDC(HDC dc) {
    ForgetContextsOf(dc);
    Table().erase(dc);
}

DeviceContext* FindDC(HDC dc) {
    auto it = Table().find(dc);
    if (it == Table().end()) {
        SetLastError(kInvalidHandle);
        return nullptr;
    }
    return &it->second;
}
}  // namespace detail

HDC CreateFontDC(const FontChoice& font) { return detail::RegisterDC(nullptr, font); }

void DeleteDC(HDC dc) {
    // A window's own DC goes with its window.
    detail::DeviceContext* d = detail::FindDC(dc);
    if (d && !d->window) detail::UnregisterDC(dc);
}

}  // namespace ombrisk::gdi
