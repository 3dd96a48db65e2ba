// The drawing layer under the crawl: the GL context of a window, outline glyphs as display lists,
// and one line of text drawn from them.
#pragma once

#include <cstdint>
#include <vector>

#include "contract/types.hpp"
#include "gui/gdi.hpp"

namespace starrow::modOpenGL {

struct OutlinePoint {
    double X = 0;
    double Y = 0;
    std::int16_t Kind = 0;  // 0 first point of a contour, 1 record point, 2 curve sample, -1 curve start
};

using Contour = std::vector<OutlinePoint>;  // closed: the last point joins the first

// Glyph state, kept from one glyph to the next.
extern ombrisk::gdi::GLYPHMETRICS GlyphMetrics;
extern std::int16_t PointCount;              // index of the last used slot of Points
extern std::vector<OutlinePoint> Points;     // slot 0 is the origin and is never written
extern std::vector<Contour> Contours;

inline constexpr std::int32_t kUnsupportedFontStyle = -2147220503;  // 0x800403E9

ombrisk::gdi::HGLRC InitializeOpenGL(ombrisk::gdi::HDC hDC);
// One display list per character code 33 to 126; answers the list of code 33.
std::int32_t CreateFonts(ombrisk::gdi::HDC hDC);
void GetGlyphs(ombrisk::gdi::HDC hDC, float Precision, std::int16_t CharCode);
// Steps after the outline request: the native records of one glyph into Points and Contours.
void ParseGlyphOutline(const std::uint8_t* buffer, std::uint32_t size, float Precision);
void AddCurvePoints(float Precision, const OutlinePoint& P0, const OutlinePoint& P1, const OutlinePoint& P2);
void DrawContours();
ombrisk::gdi::MAT2 MakeGlyphMatrix(double angle);
void DrawTextLine(const ombrisk::Text& Text, std::int32_t FontBase);

double FixedToDouble(ombrisk::gdi::FIXED value);
ombrisk::gdi::FIXED DoubleToFixed(double value);

}  // namespace starrow::modOpenGL
