/*
 * Turns the font's glyph outlines into display lists and draws text by calling them. For each
 * character, CreateFonts has GetGlyphs fetch the raw outline, ParseGlyphOutline fill the shared
 * Points and Contours, and DrawContours record them as line loops. Those globals hold one glyph at
 * a time, so each glyph must be drawn before the next is fetched. InitializeOpenGL has to run
 * first, since the lists belong to the context it makes current.
 */
#include "modOpenGL.hpp"

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/text.hpp"

namespace starrow::modOpenGL {

using namespace ombrisk;
namespace g = ombrisk::gdi;

g::GLYPHMETRICS GlyphMetrics{};
std::int16_t PointCount = 0;
std::vector<OutlinePoint> Points(1);
std::vector<Contour> Contours;

namespace {

constexpr std::uint32_t kHeaderSize = 16;  // cb, dwType, pfxStart
constexpr std::uint32_t kRecordHead = 12;  // wType, cpfx, first point
constexpr std::uint32_t kPointSize = 8;

// Half to even, as the runtime's Round.
double RoundTo(double v, int decimals) {
    // nearbyint follows the current rounding mode, so half to even holds under the default mode:
    // 0.125 to 2 places gives 0.12.
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(v * scale) / scale;
}

Error Malformed() {
    return Error(err::InvalidProcedureCall, u"GetGlyphs", u"The glyph outline is malformed.");
}

// Keeps PointCount equal to the index of the last slot in Points. The limit is tested before the
// increment because the counter has 16 bits.
void Append(double x, double y, std::int16_t kind) {
    if (PointCount == INT16_MAX) throw Error(err::Overflow, u"GetGlyphs", u"Overflow");
    ++PointCount;
    Points.push_back({x, y, kind});
}

// The outline comes from the layer as raw bytes; every read is checked against its size.
struct Reader {
    const std::uint8_t* data;
    std::uint32_t size;

    template <class T>
    T At(std::uint32_t pos) const {
        // pos is compared first so that size - pos cannot wrap. The copy avoids any need for the
        // bytes to be aligned.
        if (pos > size || size - pos < sizeof(T)) throw Malformed();
        T v;
        std::memcpy(&v, data + pos, sizeof(T));
        return v;
    }
    OutlinePoint PointAt(std::uint32_t pos) const {
        return {FixedToDouble(At<g::FIXED>(pos)), FixedToDouble(At<g::FIXED>(pos + 4)), 0};
    }
};

}  // namespace

// The fraction is unsigned and always adds: -0.5 is stored as value -1 and fract 32768.
double FixedToDouble(g::FIXED value) { return value.value + value.fract / 65536.0; }

// Uses floor, not truncation, so that the fraction counts upwards from the whole part: -0.5 gives
// -1 and 32768. The negated comparison also turns away NaN, and the bound keeps both 64-bit
// conversions in range.
g::FIXED DoubleToFixed(double value) {
    // Only the low bits are kept, but the whole value must first be a number the runtime can hold.
    if (!(std::fabs(value) < 1e12)) throw Error(err::Overflow, u"DoubleToFixed", u"Overflow");
    g::FIXED f;
    f.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int64_t>(std::floor(value)) & 0xFFFF));
    f.fract = static_cast<std::uint16_t>(static_cast<std::int64_t>(std::nearbyint(value * 65536.0)) & 0xFFFF);
    return f;
}

// Enlarges the outline 2048 times while rotating it; angle 0 gives 2048 on the diagonal and 0
// elsewhere. DrawTextLine divides by 4096, so the two factors together set the text size and must
// be changed together.
g::MAT2 MakeGlyphMatrix(double angle) {
    const double cosine = RoundTo(std::cos(angle), 2), sine = RoundTo(std::sin(angle), 2);
    auto entry = [](double v) { return DoubleToFixed(FixedToDouble(DoubleToFixed(v)) * 2048); };
    return g::MAT2{entry(cosine), entry(-sine), entry(sine), entry(cosine)};
}

// The pixel format has to be set before the context is created from the DC. The caller owns the
// context and must delete it.
g::HGLRC InitializeOpenGL(g::HDC hDC) {
    g::PIXELFORMATDESCRIPTOR pfd;
    std::memset(&pfd, 0, sizeof pfd);
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = g::PFD_DRAW_TO_WINDOW | g::PFD_SUPPORT_OPENGL | g::PFD_DOUBLEBUFFER;
    pfd.iPixelType = 0;
    pfd.cDepthBits = 32;
    pfd.iLayerType = 0;
    const int format = g::ChoosePixelFormat(hDC, &pfd);
    g::SetPixelFormat(hDC, format, &pfd);
    const g::HGLRC context = g::wglCreateContext(hDC);
    g::wglMakeCurrent(hDC, context);
    return context;
}

// Code ch gets list base + ch - 33, so 'A' (65) is base + 32. An error from GetGlyphs leaves a
// list open, which the caller has to end.
std::int32_t CreateFonts(g::HDC hDC) {
    const auto base = static_cast<std::int32_t>(glGenLists(94));
    if (base == 0)
        throw Error(static_cast<std::int32_t>(g::GetLastError()), u"CreateFonts", u"Could not create a new list identifer.");
    for (std::int16_t ch = 33; ch <= 126; ++ch) {
        glNewList(static_cast<GLuint>(base + ch - 33), GL_COMPILE);
        GetGlyphs(hDC, 0.5f, ch);
        DrawContours();
        // Recorded in the list, so drawing a character also moves on to where the next one starts.
        glTranslated(static_cast<float>(GlyphMetrics.gmCellIncX), 0, 0);
        glEndList();
    }
    return base;
}

// Asks twice: without a buffer for the byte count, then with one of that size for the data. The
// error value must be ruled out before the count is used as a length.
void GetGlyphs(g::HDC hDC, float Precision, std::int16_t CharCode) {
    const g::MAT2 matrix = MakeGlyphMatrix(0);
    const auto ch = static_cast<std::uint32_t>(static_cast<std::uint16_t>(CharCode));
    const std::uint32_t size = g::GetGlyphOutlineA(hDC, ch, g::GGO_NATIVE, &GlyphMetrics, 0, nullptr, &matrix);
    if (size == g::GDI_ERROR) throw Error(static_cast<std::int32_t>(g::GetLastError()), u"", u"");
    std::vector<std::uint8_t> buffer(size);
    // A glyph without outline (size 0) has nothing more to fetch.
    if (size > 0 &&
        g::GetGlyphOutlineA(hDC, ch, g::GGO_NATIVE, &GlyphMetrics, size, buffer.data(), &matrix) == g::GDI_ERROR)
        throw Error(static_cast<std::int32_t>(g::GetLastError()), u"", u"");
    ParseGlyphOutline(buffer.data(), size, Precision);
}

void ParseGlyphOutline(const std::uint8_t* buffer, std::uint32_t size, float Precision) {
    PointCount = 0;
    // Slot 0 stays as a placeholder, so stored points start at 1 and the last loop can look at j -
    // 1 even for the first.
    Points.assign(1, OutlinePoint{});
    Contours.clear();
    const Reader in{buffer, size};

    std::uint32_t pos = 0;
    while (pos < size) {
        const auto cb = in.At<std::uint32_t>(pos);
        const OutlinePoint start = in.PointAt(pos + 8);
        // At least a header, so that pos moves on, and no more than what is left, so that
        // polygonEnd stays inside the buffer.
        if (cb < kHeaderSize || cb > size - pos) throw Malformed();
        const std::uint32_t polygonEnd = pos + cb;
        pos += kHeaderSize;
        Append(start.X, start.Y, 0);

        while (pos < polygonEnd) {
            const auto wType = in.At<std::uint16_t>(pos);
            const auto cpfx = in.At<std::uint16_t>(pos + 2);
            // A count of 0 would wrap in cpfx - 1. The head already includes one point, so 3
            // points take 12 + 2 * 8 = 28 bytes, which must fit in the polygon.
            if (cpfx == 0 || polygonEnd - pos < kRecordHead + kPointSize * (cpfx - 1u)) throw Malformed();
            const std::uint32_t points = pos + 4;
            pos += kRecordHead + kPointSize * (cpfx - 1u);
            const OutlinePoint first = in.PointAt(points);
            Append(first.X, first.Y, 1);
            if (wType == g::TT_PRIM_LINE) {
                for (std::uint32_t k = 1; k < cpfx; ++k) {
                    const OutlinePoint p = in.PointAt(points + kPointSize * k);
                    Append(p.X, p.Y, 1);
                }
            } else if (wType == g::TT_PRIM_QSPLINE) {
                // Control list: the point before this record, then the record's points.
                std::vector<OutlinePoint> S(cpfx + 1u);
                S[0] = Points[PointCount - 1];
                for (std::uint32_t k = 0; k < cpfx; ++k) S[k + 1] = in.PointAt(points + kPointSize * k);
                // The first point of a spline record is a control point off the curve, so the slot
                // just appended for it is overwritten with the curve's start. That repeats the
                // point before it, and the last loop drops it.
                Points[PointCount] = {S[0].X, S[0].Y, -1};
                // A step of 0 would sample t = 0 again and again until Append overflows.
                if (Precision > 0) {
                    OutlinePoint P0 = S[0];
                    // Each control point but the record's last point makes one curve, ending
                    // midway to the next control or, for the last curve, on the final point. With
                    // cpfx 3 the curves are S0, S1, mid(S1, S2) and mid(S1, S2), S2, S3.
                    for (std::uint32_t k = 1; k + 1 <= cpfx; ++k) {
                        const OutlinePoint& P1 = S[k];
                        const OutlinePoint P2 = k < cpfx - 1u
                                                    ? OutlinePoint{(S[k].X + S[k + 1].X) / 2, (S[k].Y + S[k + 1].Y) / 2, 0}
                                                    : S[cpfx];
                        AddCurvePoints(Precision, P0, P1, P2);
                        P0 = P2;
                    }
                }
            } else {
                throw Error(kUnsupportedFontStyle, u"GetGlyphs",
                            u"Unsupported Font Style. Please contact technical support "
                            u"(https://ombrisk.example.org/support) for additional information on this error.");
            }
        }
    }

    // A point that repeats its predecessor within a contour adds nothing to the loop. The first
    // point of a contour is always kept, even where it lies on the origin or on the last point of
    // the contour before.
    for (std::int32_t j = 1; j <= PointCount; ++j) {
        const OutlinePoint& p = Points[j];
        if (p.Kind == 0) {
            Contours.emplace_back();
        } else if (p.X == Points[j - 1].X && p.Y == Points[j - 1].Y) {
            continue;
        }
        // A contour exists by now, because each polygon appends its Kind 0 start before anything
        // else.
        Contours.back().push_back(p);
    }
}

// Samples the quadratic Bezier curve, multiplied out in powers of t: for X values 0, 4, 4 and t =
// 0.5 it gives 0 - 1 + 4 = 3.
void AddCurvePoints(float Precision, const OutlinePoint& P0, const OutlinePoint& P1, const OutlinePoint& P2) {
    // Rounding lets a t that has drifted just above 1 still count as the end point. A step of 0.5
    // gives three samples; one that does not divide 1, such as 0.3, stops short of P2.
    for (float t = 0; RoundTo(t, 6) <= 1; t += Precision) {
        const double tt = static_cast<double>(t) * t;
        const double x = P0.X + tt * (P0.X - 2 * P1.X + P2.X) + t * (2 * P1.X - 2 * P0.X);
        const double y = P0.Y + tt * (P0.Y - 2 * P1.Y + P2.Y) + t * (2 * P1.Y - 2 * P0.Y);
        Append(static_cast<float>(x), static_cast<float>(y), 2);
    }
}

void DrawContours() {
    for (const Contour& contour : Contours) {
        glBegin(GL_LINE_LOOP);
        for (const OutlinePoint& p : contour) glVertex3f(static_cast<float>(p.X), static_cast<float>(p.Y), 0.0f);
        glEnd();
    }
}

void DrawTextLine(const Text& Text, std::int32_t FontBase) {
    std::size_t first = Text.find_first_not_of(u' ');
    if (first == Text::npos) return;
    const std::size_t last = Text.find_last_not_of(u' ');

    glPushMatrix();
    glScaled(1.0 / 4096, 1.0 / 4096, 1.0 / 4096);
    // glCallLists adds each byte to this base: with FontBase 100, 'A' (65) calls list 67 + 65 =
    // 132.
    glListBase(static_cast<GLuint>(FontBase - 33));
    std::vector<GLubyte> names;
    for (std::size_t start = first;;) {
        std::size_t end = Text.find(u' ', start);
        if (end == Text::npos || end > last) end = last + 1;
        // Each character as its byte in the ANSI code page ('?' where it has none). Only the codes
        // 33 to 126 have lists; anything else draws nothing and does not advance.
        names.clear();
        for (const char byte : text::ToAnsi(std::u16string_view(Text).substr(start, end - start)))
            if (byte >= 33 && byte <= 126) names.push_back(static_cast<GLubyte>(byte));
        if (!names.empty()) glCallLists(static_cast<GLsizei>(names.size()), GL_UNSIGNED_BYTE, names.data());
        // Three units after the scaling above, for each space: two spaces in a row enclose an
        // empty word and give a gap of six.
        glTranslated(3 * 4096, 0, 0);
        if (end > last) break;
        start = end + 1;
    }
    glPopMatrix();
}

}  // namespace starrow::modOpenGL
