// State shared by the modules of the about screen's platform layer (not part of its interface).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "gui/gdi.hpp"

class QWindow;

namespace ombrisk::gdi::detail {

// Windows' error numbers, as GetLastError answers them.
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kCannotComplete = 1003;
inline constexpr std::uint32_t kInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kInvalidPixelFormat = 2000;

void SetLastError(std::uint32_t code);

struct DeviceContext {
    QWindow* window = nullptr;  // none for a font-only DC
    FontChoice font;
    int pixelFormat = 0;        // 0 until SetPixelFormat
    bool doubleBuffer = true;
    std::int64_t frames = 0;    // swapped so far
    Frame last;                 // the last frame kept
};

// Device contexts by handle; a window registers its own at creation.
HDC RegisterDC(QWindow* window, const FontChoice& font);
void UnregisterDC(HDC dc);
DeviceContext* FindDC(HDC dc);  // null (and the last error set) for an unknown handle

// The GL module's clean-up when a window goes: contexts on it are deleted.
void ForgetContextsOf(HDC dc);

}  // namespace ombrisk::gdi::detail

namespace ombrisk::gdi::detail {

// One point of a font outline in device pixels, y up, as the font stores it.
enum class PointKind { OnCurve, Conic, Cubic };  // Conic: a quadratic control point
struct FontPoint {
    double x = 0, y = 0;
    PointKind kind = PointKind::OnCurve;
};
using FontContour = std::vector<FontPoint>;

// The native outline records (polygon headers, line and quadratic spline records, FIXED points) of
// the contours; each polygon runs back to its start point. Contours of fewer than two points are
// left out; cubic segments become quadratic ones.
std::vector<std::uint8_t> NativeRecords(const std::vector<FontContour>& contours);

}  // namespace ombrisk::gdi::detail
