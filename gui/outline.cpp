// Glyph outlines: the font of a DC matched through fontconfig, its outline read with FreeType and
// written as the native TrueType outline records.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "gui/internal.hpp"
#include "platform/text.hpp"

namespace ombrisk::gdi {
namespace detail {
namespace {

// 16.16 fixed point, the whole part rounded down and the fraction counted upwards: 1.5 gives value
// 1 and fract 0x8000, -0.25 gives value -1 and fract 0xC000. Values beyond 32 bits stick at the
// limit instead of wrapping.
FIXED ToFixed(double v) {
    const double scaled = std::nearbyint(v * 65536.0);
    const auto n = static_cast<std::int32_t>(std::clamp(scaled, double(std::numeric_limits<std::int32_t>::min()),
                                                        double(std::numeric_limits<std::int32_t>::max())));
    FIXED f;
    f.fract = static_cast<std::uint16_t>(static_cast<std::uint32_t>(n) & 0xFFFFu);
    f.value = static_cast<std::int16_t>(n >> 16);
    return f;
}

// Marked as on the curve, since TrueType implies such a point midway between two neighbouring
// quadratic control points.
FontPoint Mid(const FontPoint& a, const FontPoint& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, PointKind::OnCurve}; }

// Appends polygons to the caller's buffer. Calls must run BeginPolygon, then segments, then
// EndPolygon: lines wait in points_ until another kind of segment or the end writes them out, and
// the polygon's length is known only then.
class RecordWriter {
public:
    explicit RecordWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void BeginPolygon(const FontPoint& start) {
        // An offset rather than a pointer, because the buffer may move as it grows.
        polygon_ = out_.size();
        TTPOLYGONHEADER h{};
        h.dwType = TT_POLYGON_TYPE;
        h.pfxStart = {ToFixed(start.x), ToFixed(start.y)};
        Put(&h, sizeof h);
    }
    void EndPolygon() {
        // Pending lines must be written before the size is taken. A triangle gives 16 bytes of
        // header and 4 + 3 * 8 bytes of line record, 44 in all, stored over the zero in the
        // header's first field.
        Flush();
        const auto cb = static_cast<std::uint32_t>(out_.size() - polygon_);
        std::memcpy(out_.data() + polygon_, &cb, sizeof cb);
    }
    // A straight segment to p; consecutive ones share one line record.
    void LineTo(const FontPoint& p) {
        if (type_ != TT_PRIM_LINE) Flush();
        type_ = TT_PRIM_LINE;
        points_.push_back(p);
    }
    // A quadratic spline through the control points (midpoints between them implied) ending at p.
    void SplineTo(const std::vector<FontPoint>& controls, const FontPoint& p) {
        // Writes out waiting lines first to keep the order. The second flush gives each spline its
        // own record: within one, all points but the last are read as control points.
        Flush();
        type_ = TT_PRIM_QSPLINE;
        points_ = controls;
        points_.push_back(p);
        Flush();
    }

private:
    void Flush() {
        if (points_.empty()) return;
        // A record is its type, its point count and then the points, matching the native curve
        // structure.
        const std::uint16_t head[2] = {type_, static_cast<std::uint16_t>(points_.size())};
        Put(head, sizeof head);
        for (const FontPoint& p : points_) {
            const POINTFX fx{ToFixed(p.x), ToFixed(p.y)};
            Put(&fx, sizeof fx);
        }
        points_.clear();
        // Zero is neither segment type, so the next segment starts a fresh record.
        type_ = 0;
    }
    void Put(const void* data, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), b, b + n);
    }

    // Not owned; the buffer must outlive the writer.
    std::vector<std::uint8_t>& out_;
    std::size_t polygon_ = 0;
    std::uint16_t type_ = 0;
    std::vector<FontPoint> points_;
};

// A cubic segment as quadratic ones: four pieces keep the error far below a pixel at display size.
void CubicTo(RecordWriter& w, const FontPoint& p0, const FontPoint& c1, const FontPoint& c2, const FontPoint& p3) {
    constexpr int kPieces = 4;
    auto at = [&](double t) {
        const double u = 1 - t;
        return FontPoint{u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
                         u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y,
                         PointKind::OnCurve};
    };
    // Needed for the tangents: at the cut points the cubic's own control points do not give the
    // direction.
    auto slope = [&](double t) {  // derivative
        const double u = 1 - t;
        return FontPoint{3 * (u * u * (c1.x - p0.x) + 2 * u * t * (c2.x - c1.x) + t * t * (p3.x - c2.x)),
                         3 * (u * u * (c1.y - p0.y) + 2 * u * t * (c2.y - c1.y) + t * t * (p3.y - c2.y)),
                         PointKind::Conic};
    };
    for (int i = 0; i < kPieces; ++i) {
        // h is half the piece's length in t, here 0.125. A quadratic's control point lies that far
        // along the tangent from either end, which is what the two estimates below use.
        const double t0 = double(i) / kPieces, t1 = double(i + 1) / kPieces, h = (t1 - t0) / 2;
        const FontPoint a = at(t0), b = at(t1), da = slope(t0), db = slope(t1);
        // The control point where the end tangents of the piece meet, approximated by their average.
        const FontPoint c{((a.x + da.x * h) + (b.x - db.x * h)) / 2, ((a.y + da.y * h) + (b.y - db.y * h)) / 2,
                          PointKind::Conic};
        // With x running 0, 0, 8, 8, the first piece ends at 1.25 with slope 9. The estimates are
        // 0 and 1.25 - 9 * 0.125 = 0.125, so the control point gets x = 0.0625. Neighbouring
        // pieces compute their common end from the same t, so no gap opens.
        w.SplineTo({c}, b);
    }
}

}  // namespace

// Turns each contour so that it begins on the curve, then gathers control points until the next
// point on the curve and writes the segment they form.
std::vector<std::uint8_t> NativeRecords(const std::vector<FontContour>& contours) {
    std::vector<std::uint8_t> out;
    RecordWriter w(out);
    std::vector<FontPoint> seq, controls;
    for (const FontContour& c : contours) {
        const std::size_t n = c.size();
        if (n < 2) continue;
        // A polygon starts on the curve: at the first point, else at the last, else between them.
        FontPoint start;
        seq.clear();
        if (c.front().kind == PointKind::OnCurve) {
            start = c.front();
            seq.assign(c.begin() + 1, c.end());
        } else if (c.back().kind == PointKind::OnCurve) {
            start = c.back();
            seq.assign(c.begin(), c.end() - 1);
        } else {
            // A contour made only of quadratic control points has no stored point on the curve.
            // With the last at (0, 0) and the first at (10, 0) it starts at (5, 0), and all its
            // points remain to be drawn.
            start = Mid(c.back(), c.front());
            seq.assign(c.begin(), c.end());
        }
        // Being on the curve, it also makes sure that control points at the end of the contour are
        // used up by the loop.
        seq.push_back(start);  // the closing segment
        w.BeginPolygon(start);
        FontPoint current = start;
        controls.clear();
        for (const FontPoint& p : seq) {
            if (p.kind != PointKind::OnCurve) {
                controls.push_back(p);
                continue;
            }
            if (controls.empty()) {
                w.LineTo(p);
            } else if (controls.front().kind == PointKind::Cubic && controls.size() == 2) {
                // A cubic needs its starting point spelled out, hence current; the other segments
                // continue from where the last one ended.
                CubicTo(w, current, controls[0], controls[1], p);
            } else {
                // Any number of quadratic control points may go in one record, because the native
                // format implies the midpoints just as the font does.
                w.SplineTo(controls, p);
            }
            controls.clear();
            current = p;
        }
        w.EndPolygon();
    }
    return out;
}

}  // namespace detail

namespace {

FT_Library Library() {
    // Set up on first use and kept for the life of the process; null if FreeType fails to start,
    // which FaceFor checks.
    static FT_Library library = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return library;
}

// The file can be set while face is null, when a font was matched but could not be opened.
struct Face {
    std::string file;
    FT_Face face = nullptr;
};

// Only the text is lowered, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i]) return false;
    return true;
}

// The installed font closest to the design. A face named for its heaviness ("Arial Black") also
// tries its family at that weight, so a machine without it gets the heaviest sans it has.
std::pair<std::string, int> MatchFont(const FontChoice& design) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(design.face.c_str()));
    int weight = design.weight;
    for (const char* heavy : {" black", " heavy"}) {
        if (!EndsWithNoCase(design.face, heavy)) continue;
        // "Arial Black" at weight 400 asks for "Arial Black" first, then "Arial", both at 900. The
        // full name is added first because fontconfig prefers earlier families.
        weight = std::max(weight, 900);
        const std::string family = design.face.substr(0, design.face.size() - std::strlen(heavy));
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        break;
    }
    // Fontconfig has its own weight scale, on which 400 is 80 and 700 is 200.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    // FcFontMatch expects both substitutions to have been done, the configured aliases first and
    // then the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::pair<std::string, int> found{"", 0};
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The string belongs to the match, so it is copied before the match is destroyed. The
        // index picks a face within a collection file.
        found.first = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &found.second);
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// Faces by design, opened once per process.
Face* FaceFor(const FontChoice& design) {
    static std::map<std::string, std::unique_ptr<Face>> faces;
    // The size is left out because outlines are loaded in font units and scaled by
    // GetGlyphOutlineA, so one face serves all sizes. Failed lookups are kept too and not tried
    // again.
    const std::string key = design.face + '\n' + std::to_string(design.weight);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second.get();
    auto face = std::make_unique<Face>();
    const auto [file, index] = MatchFont(design);
    face->file = file;
    if (!file.empty() && Library() && FT_New_Face(Library(), file.c_str(), index, &face->face) != 0) face->face = nullptr;
    // GetGlyphOutlineA looks glyphs up by Unicode code point.
    if (face->face) FT_Select_Charmap(face->face, FT_ENCODING_UNICODE);
    return faces.emplace(key, std::move(face)).first->second.get();
}

// Undoes ToFixed: value -1 with fract 49152 is -1 + 0.75 = -0.25.
double FromFixed(const FIXED& f) { return f.value + f.fract / 65536.0; }

std::uint32_t Fail(std::uint32_t code) {
    detail::SetLastError(code);
    return GDI_ERROR;
}

constexpr std::uint32_t kUnhinted = 0x100;  // GGO_UNHINTED: our outlines are never hinted

}  // namespace

// Meant to be called twice: without a buffer it returns the bytes needed, with one it fills it.
// The metrics are written in both cases, even when the buffer then proves too small.
std::uint32_t GetGlyphOutlineA(HDC dc, std::uint32_t ch, std::uint32_t format, GLYPHMETRICS* metrics,
                               std::uint32_t bufferSize, void* buffer, const MAT2* matrix) {
    detail::DeviceContext* d = detail::FindDC(dc);
    // FindDC has already set the last error.
    if (!d) return GDI_ERROR;
    if ((format & ~kUnhinted) != GGO_NATIVE || !metrics || !matrix) return Fail(detail::kInvalidParameter);
    Face* face = FaceFor(d->font);
    if (!face->face) return Fail(detail::kCannotComplete);

    // A single-byte code is a character of the ANSI code page.
    std::uint32_t code = ch;
    if (ch <= 0xFF) {
        const char byte = static_cast<char>(ch);
        // Codes above 0xFF skip this step and are taken as Unicode as they stand.
        code = text::FromAnsi(std::string_view(&byte, 1))[0];
    }
    FT_Face f = face->face;
    // Unscaled loading gives font units and no hinting. A character the font lacks has index 0,
    // the font's missing-glyph shape.
    if (FT_Load_Glyph(f, FT_Get_Char_Index(f, code), FT_LOAD_NO_SCALE) != 0 || f->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return Fail(detail::kCannotComplete);

    // Font units → pixels of the em at 96 dpi (a whole number of pixels, as font heights are) → matrix.
    const double em = std::max(1L, std::lround(d->font.points * 96.0 / 72.0));
    const double s = em / f->units_per_EM;
    const double m11 = FromFixed(matrix->eM11), m12 = FromFixed(matrix->eM12), m21 = FromFixed(matrix->eM21),
                 m22 = FromFixed(matrix->eM22);
    // Points are row vectors, so eM12 carries x into y and eM21 carries y into x.
    auto map = [&](double x, double y) { return std::pair{s * (m11 * x + m21 * y), s * (m12 * x + m22 * y)}; };

    const FT_Outline& o = f->glyph->outline;
    std::vector<detail::FontContour> contours(static_cast<std::size_t>(o.n_contours));
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        // FreeType stores the index of each contour's last point, so the bound is inclusive and
        // the next contour starts one further on.
        for (int i = first; i <= o.contours[c]; ++i) {
            const auto [x, y] = map(o.points[i].x, o.points[i].y);
            const int tag = FT_CURVE_TAG(o.tags[i]);
            const auto kind = tag == FT_CURVE_TAG_ON      ? detail::PointKind::OnCurve
                              : tag == FT_CURVE_TAG_CONIC ? detail::PointKind::Conic
                                                          : detail::PointKind::Cubic;
            // The first point seeds the bounds; starting from zero would stretch the box to the
            // origin.
            if (i == 0) minX = maxX = x, minY = maxY = y;
            // Control points count as well, so the box may be larger than the curve itself.
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            contours[c].push_back({x, y, kind});
        }
        first = o.contours[c] + 1;
    }

    // The advance goes through the matrix like a point, so a rotated glyph also advances in y.
    const auto [advX, advY] = map(f->glyph->metrics.horiAdvance, 0);
    auto cell = [](double v) {
        return static_cast<std::int16_t>(std::clamp<long>(std::lround(v), std::numeric_limits<std::int16_t>::min(),
                                                          std::numeric_limits<std::int16_t>::max()));
    };
    GLYPHMETRICS gm{};
    gm.gmCellIncX = cell(advX);
    gm.gmCellIncY = cell(advY);
    if (o.n_points > 0) {
        // Rounded outwards to whole pixels: x from 0.4 to 6.2 gives left 0 and width 7, y from
        // -0.3 to 9.1 gives top 10 and height 11.
        const long left = std::lround(std::floor(minX)), top = std::lround(std::ceil(maxY));
        gm.gmBlackBoxX = static_cast<std::uint32_t>(std::max(1L, std::lround(std::ceil(maxX)) - left));
        gm.gmBlackBoxY = static_cast<std::uint32_t>(std::max(1L, top - std::lround(std::floor(minY))));
        gm.gmptGlyphOrigin = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
    } else {
        // A glyph without points, such as a space, still gets a box of one pixel; its records are
        // empty, so the returned size is 0.
        gm.gmBlackBoxX = gm.gmBlackBoxY = 1;
    }
    *metrics = gm;

    const std::vector<std::uint8_t> records = detail::NativeRecords(contours);
    const auto size = static_cast<std::uint32_t>(records.size());
    if (!buffer || bufferSize == 0) return size;
    if (bufferSize < size) return Fail(detail::kInsufficientBuffer);
    std::memcpy(buffer, records.data(), size);
    return size;
}

std::string FontFileOf(HDC dc) {
    detail::DeviceContext* d = detail::FindDC(dc);
    // Also empty when no font was matched.
    return d ? FaceFor(d->font)->file : std::string();
}

}  // namespace ombrisk::gdi
