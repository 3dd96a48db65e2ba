/*
 * Checks glyph outlines in the GGO_NATIVE byte layout: polygon headers, each followed by line and
 * spline records in 16.16 fixed point. Outline fetches the bytes of a glyph and Parse turns them
 * into Polygon values for the tests to compare. The OutlineTest cases go through a device context
 * and a real font, while the NativeRecords tests hand in contours written out by hand. Parse
 * answers an empty list when the sizes do not add up, so tests check the polygon count before they
 * look inside.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gui/gdi.hpp"
#include "gui/internal.hpp"

using namespace ombrisk::gdi;

namespace {

// Rounds to the nearest 1/65536 and splits into a whole part rounded down and a fraction that is
// never negative. For -0.25, n is -16384 or 0xFFFFC000: value -1 and fract 0xC000, which D reads
// back as -1 + 49152 / 65536. The whole part has 16 bits, so v must lie between -32768 and just
// under 32768.
FIXED Fx(double v) {
    const auto n = static_cast<std::int32_t>(std::lround(v * 65536));
    return {static_cast<std::uint16_t>(n & 0xFFFF), static_cast<std::int16_t>(n >> 16)};
}
double D(FIXED f) { return f.value + f.fract / 65536.0; }
// Only the diagonal is set, so both axes stretch alike, with no turn or slant.
MAT2 Scale(double s) { return {Fx(s), Fx(0), Fx(0), Fx(s)}; }

struct Point {
    double x, y;
    bool operator==(const Point&) const = default;
};
struct Record {
    std::uint16_t type;
    std::vector<Point> points;
};
// The start comes from the header and is not repeated in the first record; a closed outline ends
// its last record on it.
struct Polygon {
    Point start;
    std::vector<Record> records;
};

// Reads the records back byte by byte, checking every size field on the way.
std::vector<Polygon> Parse(const std::vector<std::uint8_t>& b) {
    std::vector<Polygon> polygons;
    std::size_t pos = 0;
    while (pos < b.size()) {
        TTPOLYGONHEADER h;
        EXPECT_LE(pos + sizeof h, b.size());
        // Copied rather than cast, since the byte buffer promises no alignment for the struct.
        std::memcpy(&h, b.data() + pos, sizeof h);
        EXPECT_EQ(h.dwType, TT_POLYGON_TYPE);
        // cb counts the header together with its records, so it is also the step to the next
        // polygon.
        EXPECT_LE(pos + h.cb, b.size());
        Polygon p{{D(h.pfxStart.x), D(h.pfxStart.y)}, {}};
        std::size_t q = pos + sizeof h;
        while (q < pos + h.cb) {
            // A record is two 16-bit words, type and point count, followed by that many points.
            std::uint16_t head[2];
            std::memcpy(head, b.data() + q, sizeof head);
            q += sizeof head;
            Record r{head[0], {}};
            EXPECT_GE(head[1], 1);
            for (int i = 0; i < head[1]; ++i, q += sizeof(POINTFX)) {
                POINTFX fx;
                std::memcpy(&fx, b.data() + q, sizeof fx);
                r.points.push_back({D(fx.x), D(fx.y)});
            }
            p.records.push_back(r);
        }
        EXPECT_EQ(q, pos + h.cb) << "records overrun the polygon's size";
        // Besides reporting bad sizes as an empty list, this ends the loop for a cb of zero, which
        // would never move pos on: q is then already past pos + cb.
        if (q != pos + h.cb || p.records.empty()) return {};
        polygons.push_back(p);
        pos += h.cb;
    }
    return polygons;
}

struct Glyph {
    std::uint32_t size = 0;
    GLYPHMETRICS metrics{};
    std::vector<std::uint8_t> bytes;
};

// The first call has no buffer and learns the size; the second fills the bytes and must answer the
// same size. GDI_ERROR is not a length, so it is handed to the caller before the resize.
Glyph Outline(HDC dc, std::uint32_t ch, const MAT2& m) {
    Glyph g;
    g.size = GetGlyphOutlineA(dc, ch, GGO_NATIVE, &g.metrics, 0, nullptr, &m);
    if (g.size == GDI_ERROR) return g;
    g.bytes.resize(g.size);
    EXPECT_EQ(GetGlyphOutlineA(dc, ch, GGO_NATIVE, &g.metrics, g.size, g.bytes.data(), &m), g.size);
    return g;
}

class OutlineTest : public ::testing::Test {
protected:
    void SetUp() override { dc_ = CreateFontDC(FontChoice{}); }
    void TearDown() override { DeleteDC(dc_); }
    HDC dc_ = 0;
};

TEST_F(OutlineTest, TheAboutFontIsAHeavyTrueTypeFace) {
    const std::string file = FontFileOf(dc_);
    ASSERT_FALSE(file.empty());
    std::ifstream in(file, std::ios::binary);
    char tag[4] = {};
    in.read(tag, 4);
    // Quadratic (glyf) outlines: version 1.0 or 'true', not CFF's 'OTTO'.
    EXPECT_TRUE(std::memcmp(tag, "\0\1\0\0", 4) == 0 || std::memcmp(tag, "true", 4) == 0) << file;
    const std::string lower = [&] {
        std::string s = file;
        // tolower is defined only for unsigned char values and EOF, and a plain char may be
        // negative.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    EXPECT_TRUE(lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos) << file;
}

// A weight word in the face name counts too: DejaVu Sans Black at weight 400 still gives the bold
// file.
TEST(FontMatch, FaceAndWeightChooseTheFile) {
    struct Case {
        const char* name;
        FontChoice font;
        const char* file;  // the end of the path
    } cases[] = {
        {"regular", {"DejaVu Sans", 9, 400, 0}, "/DejaVuSans.ttf"},
        {"bold", {"DejaVu Sans", 9, 700, 0}, "/DejaVuSans-Bold.ttf"},
        {"black of a family that has bold at most", {"DejaVu Sans Black", 9, 400, 0}, "/DejaVuSans-Bold.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HDC dc = CreateFontDC(c.font);
        const std::string file = FontFileOf(dc);
        DeleteDC(dc);
        // For a path shorter than the expected ending, the unsigned subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(file.size(), std::strlen(c.file));
        EXPECT_EQ(file.substr(file.size() - std::strlen(c.file)), c.file);
    }
    EXPECT_EQ(FontFileOf(9999), "");
}

// Starts at 33 because 32, the space, has no outline.
TEST_F(OutlineTest, EveryPrintableCodeGivesClosedPolygonsAndAnAdvance) {
    for (std::uint32_t ch = 33; ch <= 126; ++ch) {
        SCOPED_TRACE(std::string("character ") + char(ch));
        const Glyph g = Outline(dc_, ch, Scale(2048));
        ASSERT_NE(g.size, GDI_ERROR);
        ASSERT_GT(g.size, 0u);
        EXPECT_GT(g.metrics.gmCellIncX, 0);
        EXPECT_EQ(g.metrics.gmCellIncY, 0);
        const std::vector<Polygon> polygons = Parse(g.bytes);
        ASSERT_FALSE(polygons.empty());
        for (const Polygon& p : polygons) {
            for (const Record& r : p.records) EXPECT_TRUE(r.type == TT_PRIM_LINE || r.type == TT_PRIM_QSPLINE);
            EXPECT_EQ(p.records.back().points.back(), p.start) << "polygon does not run back to its start";
        }
    }
}

TEST_F(OutlineTest, StraightGlyphsHaveOnlyLineRecords) {
    for (char ch : {'I', '-', '_', 'l'}) {
        SCOPED_TRACE(std::string("character ") + ch);
        const std::vector<Polygon> polygons = Parse(Outline(dc_, ch, Scale(2048)).bytes);
        ASSERT_EQ(polygons.size(), 1u);
        ASSERT_EQ(polygons[0].records.size(), 1u);  // consecutive lines share one record
        EXPECT_EQ(polygons[0].records[0].type, TT_PRIM_LINE);
        EXPECT_EQ(polygons[0].records[0].points.size(), 4u);  // three corners and the start again
    }
}

TEST_F(OutlineTest, RoundGlyphsHaveSplineRecords) {
    for (char ch : {'O', 'o', 'S'}) {
        const std::vector<Polygon> polygons = Parse(Outline(dc_, ch, Scale(2048)).bytes);
        ASSERT_FALSE(polygons.empty());
        bool spline = false;
        for (const Polygon& p : polygons)
            for (const Record& r : p.records) spline = spline || r.type == TT_PRIM_QSPLINE;
        EXPECT_TRUE(spline) << ch;
    }
}

TEST_F(OutlineTest, TheMatrixScalesPointsAndAdvance) {
    for (char ch : {'A', 'g', '@'}) {
        SCOPED_TRACE(std::string("character ") + ch);
        const Glyph unit = Outline(dc_, ch, Scale(1)), big = Outline(dc_, ch, Scale(2048));
        // Scaling must not change the record structure, otherwise the polygons could not be
        // compared pair by pair.
        ASSERT_EQ(unit.size, big.size);
        const auto a = Parse(unit.bytes), b = Parse(big.bytes);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The tolerance, 2048 / 65536 = 0.03125, is one step of the fixed-point format at
            // scale 1 after enlarging. Rounding to the nearest step uses up half of it at most and
            // leaves room for the rounding at scale 2048.
            EXPECT_NEAR(a[i].start.x * 2048, b[i].start.x, 2048.0 / 65536);
            EXPECT_NEAR(a[i].start.y * 2048, b[i].start.y, 2048.0 / 65536);
        }
        // Whole pixels under each matrix.
        EXPECT_NEAR(big.metrics.gmCellIncX / 2048.0, unit.metrics.gmCellIncX, 0.5);
        // Device pixels of a 9-point em (12 pixels at 96 dpi): the top of 'A' lies near the cap height.
        if (ch == 'A') {
            EXPECT_NEAR(unit.metrics.gmptGlyphOrigin.y, 9, 1);
        }
    }
}

TEST_F(OutlineTest, YGrowsUpwardsFromTheBaseline) {
    const Glyph g = Outline(dc_, 'g', Scale(1));
    // The origin is the top left of the black box, so top minus height is its lower edge: a top of
    // 7 and a height of 9 give -2. The cast keeps the subtraction signed.
    EXPECT_LT(g.metrics.gmptGlyphOrigin.y - static_cast<int>(g.metrics.gmBlackBoxY), 0) << "descender below the baseline";
    EXPECT_GT(g.metrics.gmptGlyphOrigin.y, 0);
}

// Describes a call with one thing wrong, so that the last error can be traced to that argument
// alone.
struct FailureCase {
    const char* name;
    bool badDC;
    std::uint32_t format;
    bool withMatrix;
    bool withMetrics;
    std::uint32_t bufferSize;  // with a buffer when > 0
    std::uint32_t error;
};

TEST_F(OutlineTest, FailuresAnswerTheErrorValueAndSetTheLastError) {
    const FailureCase cases[] = {
        {"unknown device context", true, GGO_NATIVE, true, true, 0, 6},
        {"bitmap format", false, 1, true, true, 0, 87},
        {"no matrix", false, GGO_NATIVE, false, true, 0, 87},
        {"no metrics record", false, GGO_NATIVE, true, false, 0, 87},
        {"buffer too small", false, GGO_NATIVE, true, true, 8, 122},
    };
    const MAT2 m = Scale(2048);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        GLYPHMETRICS gm{};
        // There are 64 bytes here although the failing case states 8: the refusal has to follow
        // the stated size.
        std::vector<std::uint8_t> buffer(64);
        const std::uint32_t r = GetGlyphOutlineA(c.badDC ? 9999 : dc_, 'A', c.format, c.withMetrics ? &gm : nullptr,
                                                 c.bufferSize, c.bufferSize ? buffer.data() : nullptr,
                                                 c.withMatrix ? &m : nullptr);
        EXPECT_EQ(r, GDI_ERROR);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Either a null buffer or a size of 0 turns the call into a size query, whatever the other
// argument says. The space answers 0, which is a success with nothing to draw and not GDI_ERROR.
TEST_F(OutlineTest, ANullBufferAnswersTheSizeAndASpaceHasNoOutline) {
    GLYPHMETRICS gm{};
    const MAT2 m = Scale(2048);
    std::uint8_t unused = 0;
    const std::uint32_t size = GetGlyphOutlineA(dc_, 'A', GGO_NATIVE, &gm, 100000, nullptr, &m);
    EXPECT_EQ(GetGlyphOutlineA(dc_, 'A', GGO_NATIVE, &gm, 0, &unused, &m), size);
    EXPECT_EQ(GetGlyphOutlineA(dc_, ' ', GGO_NATIVE, &gm, 0, nullptr, &m), 0u);
    EXPECT_GT(gm.gmCellIncX, 0);
}

// Contours as the font stores them, including starts that lie off the curve.
using detail::FontPoint;
using detail::PointKind;
constexpr PointKind On = PointKind::OnCurve, Off = PointKind::Conic, Cubic = PointKind::Cubic;

struct ContourCase {
    const char* name;
    detail::FontContour contour;
    Point start;
    std::vector<Record> records;
};

// In the third case (2, 2) and (4, 2) imply the curve point (3, 2), which is left out because a
// reader of spline records derives it. With no point on the curve the start is midway between the
// last, (0, 4), and the first, (0, 0), which gives (0, 2). The way back to the start is written
// out, as a line or as the end of the last curve.
TEST(NativeRecords, ContoursBecomeRecordsThatEndWhereTheyStart) {
    const ContourCase cases[] = {
        {"triangle of lines", {{0, 0, On}, {4, 0, On}, {4, 3, On}}, {0, 0}, {{TT_PRIM_LINE, {{4, 0}, {4, 3}, {0, 0}}}}},
        {"line then curve back to the start",
         {{0, 0, On}, {4, 0, On}, {4, 4, Off}},
         {0, 0},
         {{TT_PRIM_LINE, {{4, 0}}}, {TT_PRIM_QSPLINE, {{4, 4}, {0, 0}}}}},
        {"two control points in a row keep their midpoint implied",
         {{0, 0, On}, {2, 2, Off}, {4, 2, Off}, {6, 0, On}},
         {0, 0},
         {{TT_PRIM_QSPLINE, {{2, 2}, {4, 2}, {6, 0}}}, {TT_PRIM_LINE, {{0, 0}}}}},
        {"first point off the curve: starts at the last",
         {{2, 2, Off}, {4, 0, On}, {0, 0, On}},
         {0, 0},
         {{TT_PRIM_QSPLINE, {{2, 2}, {4, 0}}}, {TT_PRIM_LINE, {{0, 0}}}}},
        {"no point on the curve: starts between the last and the first",
         {{0, 0, Off}, {4, 0, Off}, {4, 4, Off}, {0, 4, Off}},
         {0, 2},
         {{TT_PRIM_QSPLINE, {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}}}}},
    };
    for (const ContourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Polygon> polygons = Parse(detail::NativeRecords({c.contour}));
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(polygons[0].start, c.start);
        ASSERT_EQ(polygons[0].records.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(polygons[0].records[i].type, c.records[i].type) << "record " << i;
            EXPECT_EQ(polygons[0].records[i].points, c.records[i].points) << "record " << i;
        }
    }
}

// A cubic's middle is (P0 + 3 P1 + 3 P2 + P3) / 8, here x = (0 + 0 + 12 + 4) / 8 = 2 and y = (0 +
// 12 + 12 + 0) / 8 = 3. Each piece needs its own record of control and end point, because within a
// spline record the points before the last are read as control points.
TEST(NativeRecords, ACubicSegmentBecomesQuadraticPiecesOnTheCurve) {
    const auto polygons = Parse(detail::NativeRecords({{{0, 0, On}, {0, 4, Cubic}, {4, 4, Cubic}, {4, 0, On}}}));
    ASSERT_EQ(polygons.size(), 1u);
    const std::vector<Record>& r = polygons[0].records;
    ASSERT_EQ(r.size(), 5u);  // four pieces and the closing line
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].type, TT_PRIM_QSPLINE);
        EXPECT_EQ(r[i].points.size(), 2u);
    }
    // The cubic's middle, (2, 3), ends the second piece; the last ends on the cubic's end point.
    EXPECT_NEAR(r[1].points.back().x, 2, 1e-4);
    EXPECT_NEAR(r[1].points.back().y, 3, 1e-4);
    EXPECT_EQ(r[3].points.back(), (Point{4, 0}));
    EXPECT_EQ(r[4].type, TT_PRIM_LINE);
}

// A single point encloses nothing, so it gives no polygon, and it must not disturb the triangle
// beside it.
TEST(NativeRecords, ContoursOfOnePointAreLeftOut) {
    EXPECT_TRUE(detail::NativeRecords({{{1, 1, On}}}).empty());
    EXPECT_EQ(Parse(detail::NativeRecords({{{1, 1, On}}, {{0, 0, On}, {1, 0, On}, {1, 1, On}}})).size(), 1u);
}

}  // namespace
