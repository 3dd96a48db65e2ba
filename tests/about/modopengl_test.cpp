// Outline records into contours, fixed-point numbers, glyph matrices, font lists and text lines.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "modOpenGL.hpp"
#include "support.hpp"

namespace {

using namespace starrow::modOpenGL;
namespace g = ombrisk::gdi;
using ombrisk::Error;

// ---- fixed point and the glyph matrix ---------------------------------------------------------

struct FixedCase {
    const char* name;
    // The whole part is floored, not cut towards zero, so the fraction counts upwards in steps of
    // 1/65536 for negative values too: -2.25 is -3 + 49152/65536. The last field is the value
    // after the round trip, which differs from the input where the fraction had to be rounded.
    double value;
    std::int16_t whole;
    std::uint16_t fraction;
    double back;
};

class DoubleToFixedCase : public ::testing::TestWithParam<FixedCase> {};

TEST_P(DoubleToFixedCase, SplitsIntoFlooredWholeAndRoundedFraction) {
    const auto& c = GetParam();
    const g::FIXED f = DoubleToFixed(c.value);
    EXPECT_EQ(f.value, c.whole);
    EXPECT_EQ(f.fract, c.fraction);
    // Exact comparison is right here: each expected value is a multiple of 1/65536, which a double
    // holds without error.
    EXPECT_EQ(FixedToDouble(f), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DoubleToFixedCase,
    ::testing::Values(FixedCase{"MinusHalf", -0.5, -1, 32768, -0.5}, FixedCase{"Zero", 0, 0, 0, 0},
                      FixedCase{"OneAndAHalf", 1.5, 1, 32768, 1.5}, FixedCase{"MinusTwoAndAQuarter", -2.25, -3, 49152, -2.25},
                      FixedCase{"Scale2048", 2048, 2048, 0, 2048},
                      // 0.3 * 65536 = 19660.8 rounds up.
                      FixedCase{"FractionRounded", 0.3, 0, 19661, 19661 / 65536.0},
                      // Half of the smallest step rounds to even: 0.5 / 65536 gives fraction 0.
                      FixedCase{"HalfStepToEven", 0.5 / 65536, 0, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(DoubleToFixed, AValueBeyondAnyFixedPointNumberIsAnOverflow) {
    // The whole part has only 16 bits, so the two large values cannot fit, and NaN has no whole
    // part at all. NaN also compares false with any bound, so a range check must be written to
    // catch it.
    for (double v : {1e300, -1e13, std::nan("")}) {
        try {
            DoubleToFixed(v);
            // Reached only if no error was thrown. ADD_FAILURE lets the loop go on to the
            // remaining values, where FAIL would leave the test.
            ADD_FAILURE() << v;
        } catch (const Error& e) {
            EXPECT_EQ(e.number, 6);
            EXPECT_EQ(e.source, u"DoubleToFixed");
            EXPECT_EQ(e.description, u"Overflow");
        }
    }
}

struct MatrixCase {
    const char* name;
    double angle;
    std::int16_t m11, m12, m21, m22;
};

class GlyphMatrix : public ::testing::TestWithParam<MatrixCase> {};

// Both angles give whole entries, so the fraction must be exactly 0. The quarter turn fixes the
// sign convention: eM12 is -2048 and eM21 is +2048.
TEST_P(GlyphMatrix, HoldsRoundedRotationTimes2048) {
    const auto& c = GetParam();
    const g::MAT2 m = MakeGlyphMatrix(c.angle);
    const g::FIXED got[4] = {m.eM11, m.eM12, m.eM21, m.eM22};
    const std::int16_t want[4] = {c.m11, c.m12, c.m21, c.m22};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(got[k].value, want[k]) << k;
        EXPECT_EQ(got[k].fract, 0) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Angles, GlyphMatrix,
                         ::testing::Values(MatrixCase{"Zero", 0, 2048, 0, 0, 2048},
                                           // cos 90 degrees rounds to 0 at 2 decimals
                                           MatrixCase{"QuarterTurn", M_PI / 2, 0, -2048, 2048, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- native outline records ---------------------------------------------------------------------

struct P {
    double x, y;
};

// Builds the native records the way the system lays them out.
class Outline {
public:
    // Starts a polygon and first closes the one before, so calls can be chained for several
    // contours. The header takes 16 bytes: size, type, and a start point of two 4-byte fixed-point
    // numbers.
    Outline& Polygon(P start) {
        Close();
        open_ = bytes_.size();
        Put32(0);  // cb, set by Close
        Put32(g::TT_POLYGON_TYPE);
        Point(start);
        return *this;
    }
    // Appends one curve record to the open polygon: type, point count, then 8 bytes for each
    // point. An empty list is written as a count of 0, which the malformed cases use.
    Outline& Record(std::uint16_t type, std::initializer_list<P> points) {
        Put16(type);
        Put16(static_cast<std::uint16_t>(points.size()));
        for (const P& p : points) Point(p);
        return *this;
    }
    // Closes the last polygon before returning a copy; without that its size field would still
    // hold the 0 written by Polygon.
    std::vector<std::uint8_t> Bytes() {
        Close();
        return bytes_;
    }

private:
    // Writes the polygon's final size, header included, back into its first four bytes. A start
    // point and a line record of two points give 16 + 4 + 2 * 8 = 36. Calling it with no polygon
    // open does nothing, so Polygon and Bytes may both call it freely.
    void Close() {
        if (open_ == npos) return;
        const std::uint32_t cb = static_cast<std::uint32_t>(bytes_.size() - open_);
        std::memcpy(&bytes_[open_], &cb, 4);
        open_ = npos;
    }
    // Low byte first; Put32 likewise writes the low half first, so a 32-bit value lies in
    // little-endian order.
    void Put16(std::uint16_t v) { bytes_.insert(bytes_.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
    void Put32(std::uint32_t v) {
        Put16(static_cast<std::uint16_t>(v));
        Put16(static_cast<std::uint16_t>(v >> 16));
    }
    // Each coordinate is stored with its fraction before its whole part, as a FIXED is laid out.
    // For -0.5 that is 32768 followed by 65535, the 16-bit pattern of -1.
    void Point(P p) {
        for (double v : {p.x, p.y}) {
            const g::FIXED f = DoubleToFixed(v);
            Put16(f.fract);
            Put16(static_cast<std::uint16_t>(f.value));
        }
    }
    // Marks that no polygon is open. Zero cannot serve for this, since the first polygon starts at
    // offset 0.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<std::uint8_t> bytes_;
    std::size_t open_ = npos;
};

struct Expected {
    double x, y;
    // 0 for the start of a contour, 1 for the end of a straight line, 2 for a sample on a curve.
    int kind;
};

struct OutlineCase {
    const char* name;
    std::vector<std::uint8_t> records;
    float precision;
    std::vector<std::vector<Expected>> contours;
    // Counts the points stored before repeats are dropped, so it can exceed the sum of the contour
    // sizes. For the spline of two points with step 0.5 it is 5: the start, the start repeated by
    // the record, and samples at t = 0, 0.5 and 1. Only three of these remain in the contour.
    int pointCount;
};

class ParseOutline : public ::testing::TestWithParam<OutlineCase> {};

// The parser leaves its result in the shared PointCount, Points and Contours, which are compared
// here. The curve samples can be checked by hand: from (2, 2) over the control point (4, 6) to (6,
// 2), t = 0.5 gives 0.25 * 2 + 0.5 * 4 + 0.25 * 6 = 4 for x and 0.25 * 2 + 0.5 * 6 + 0.25 * 2 = 4
// for y.
TEST_P(ParseOutline, YieldsContoursOfTheRecordPointsAndSamples) {
    const auto& c = GetParam();
    ParseGlyphOutline(c.records.data(), static_cast<std::uint32_t>(c.records.size()), c.precision);
    EXPECT_EQ(PointCount, c.pointCount);
    // The size checks are assertions because the loops index both sides; a contour missing on one
    // side would otherwise be read out of range.
    ASSERT_EQ(Contours.size(), c.contours.size());
    for (std::size_t k = 0; k < Contours.size(); ++k) {
        ASSERT_EQ(Contours[k].size(), c.contours[k].size()) << "contour " << k;
        for (std::size_t j = 0; j < Contours[k].size(); ++j) {
            EXPECT_DOUBLE_EQ(Contours[k][j].X, c.contours[k][j].x) << k << "/" << j;
            EXPECT_DOUBLE_EQ(Contours[k][j].Y, c.contours[k][j].y) << k << "/" << j;
            EXPECT_EQ(Contours[k][j].Kind, c.contours[k][j].kind) << k << "/" << j;
        }
    }
    // Stored points are numbered from 1, and slot 0 stays at the origin. A contour that itself
    // starts at (0, 0) therefore equals the slot before it, which must not make its first corner
    // count as a repeat.
    EXPECT_EQ(Points[0].X, 0);
    EXPECT_EQ(Points[0].Y, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ParseOutline,
    ::testing::Values(
        OutlineCase{"StraightLines",
                    Outline().Polygon({1, 1}).Record(g::TT_PRIM_LINE, {{5, 1}, {5, 5}, {1, 5}}).Bytes(), 0.5f,
                    {{{1, 1, 0}, {5, 1, 1}, {5, 5, 1}, {1, 5, 1}}}, 4},
        OutlineCase{"StraightLinesLessRepeats",
                    Outline()
                        .Polygon({1, 1})
                        .Record(g::TT_PRIM_LINE, {{1, 1}, {5, 1}})
                        .Record(g::TT_PRIM_LINE, {{5, 1}, {5, 5}, {5, 5}})
                        .Bytes(),
                    0.5f, {{{1, 1, 0}, {5, 1, 1}, {5, 5, 1}}}, 6},
        OutlineCase{"FractionalPoints",
                    Outline().Polygon({-0.5, 1.25}).Record(g::TT_PRIM_LINE, {{3.75, -2.5}}).Bytes(), 0.5f,
                    {{{-0.5, 1.25, 0}, {3.75, -2.5, 1}}}, 2},
        OutlineCase{"TwoPolygonsTwoContours",
                    Outline()
                        .Polygon({1, 1})
                        .Record(g::TT_PRIM_LINE, {{4, 1}, {4, 4}})
                        .Polygon({2, 2})
                        .Record(g::TT_PRIM_LINE, {{3, 2}, {3, 3}})
                        .Bytes(),
                    0.5f, {{{1, 1, 0}, {4, 1, 1}, {4, 4, 1}}, {{2, 2, 0}, {3, 2, 1}, {3, 3, 1}}}, 6},
        // Start repeated in the record's first slot (-1) and the sample at t = 0 both drop out.
        OutlineCase{"SplineOfTwoPoints",
                    Outline().Polygon({2, 2}).Record(g::TT_PRIM_QSPLINE, {{4, 6}, {6, 2}}).Bytes(), 0.5f,
                    {{{2, 2, 0}, {4, 4, 2}, {6, 2, 2}}}, 5},
        OutlineCase{"SplineOfThreePointsSplitAtTheMidpoint",
                    Outline().Polygon({2, 2}).Record(g::TT_PRIM_QSPLINE, {{2, 6}, {6, 6}, {6, 2}}).Bytes(), 0.5f,
                    {{{2, 2, 0}, {2.5, 5, 2}, {4, 6, 2}, {5.5, 5, 2}, {6, 2, 2}}}, 8},
        OutlineCase{"LineThenSpline",
                    Outline()
                        .Polygon({0, 2})
                        .Record(g::TT_PRIM_LINE, {{2, 0}})
                        .Record(g::TT_PRIM_QSPLINE, {{4, 0}, {4, 2}})
                        .Bytes(),
                    0.5f, {{{0, 2, 0}, {2, 0, 1}, {3.5, 0.5, 2}, {4, 2, 2}}}, 6},
        OutlineCase{"SplineWithoutStepAddsNoPoints",
                    Outline().Polygon({2, 2}).Record(g::TT_PRIM_QSPLINE, {{4, 6}, {6, 2}}).Bytes(), 0.0f,
                    {{{2, 2, 0}}}, 2},
        // A contour that starts on the origin keeps its first corner.
        OutlineCase{"StartOnTheOrigin",
                    Outline().Polygon({0, 0}).Record(g::TT_PRIM_LINE, {{4, 0}, {4, 4}}).Bytes(), 0.5f,
                    {{{0, 0, 0}, {4, 0, 1}, {4, 4, 1}}}, 3},
        // A contour that starts where the one before ended keeps its first corner too.
        OutlineCase{"StartOnThePreviousEnd",
                    Outline()
                        .Polygon({1, 1})
                        .Record(g::TT_PRIM_LINE, {{4, 1}, {4, 4}})
                        .Polygon({4, 4})
                        .Record(g::TT_PRIM_LINE, {{6, 4}, {6, 6}})
                        .Bytes(),
                    0.5f, {{{1, 1, 0}, {4, 1, 1}, {4, 4, 1}}, {{4, 4, 0}, {6, 4, 1}, {6, 6, 1}}}, 6},
        OutlineCase{"EmptyOutline", {}, 0.5f, {}, 0}),
    [](const auto& i) { return std::string(i.param.name); });

struct BadOutlineCase {
    const char* name;
    std::vector<std::uint8_t> records;
    std::int32_t number;
    const char16_t* description;
};

const char16_t* const kUnsupported =
    u"Unsupported Font Style. Please contact technical support (https://ombrisk.example.org/support) for "
    u"additional information on this error.";
const char16_t* const kMalformed = u"The glyph outline is malformed.";

// Drops bytes from the end but leaves the size field alone, so the polygon claims more than is
// there. Dropping 4 of the 36 bytes of kSquare cuts into its last point; dropping all but 10
// leaves less than the 16-byte header. The count must not exceed the size of the vector, or the
// subtraction wraps.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> v, std::size_t drop) {
    v.resize(v.size() - drop);
    return v;
}

// Overwrites the size of the first polygon and nothing else; the vector must hold at least four
// bytes. For the 36 bytes of kSquare, 200 points past the end and 8 is less than the header alone.
std::vector<std::uint8_t> WithCb(std::vector<std::uint8_t> v, std::uint32_t cb) {
    std::memcpy(v.data(), &cb, 4);
    return v;
}

class ParseBadOutline : public ::testing::TestWithParam<BadOutlineCase> {};

TEST_P(ParseBadOutline, FailsWithoutReadingPastTheRecords) {
    const auto& c = GetParam();
    try {
        ParseGlyphOutline(c.records.data(), static_cast<std::uint32_t>(c.records.size()), 0.5f);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, c.number);
        // The error names GetGlyphs as its source even when the parser is called directly, as it
        // is here.
        EXPECT_EQ(e.source, u"GetGlyphs");
        EXPECT_EQ(e.description, c.description);
    }
}

// A valid outline of 36 bytes from which the malformed cases are derived, so each of them differs
// from good input in one respect.
const auto kSquare = Outline().Polygon({1, 1}).Record(g::TT_PRIM_LINE, {{5, 1}, {5, 5}}).Bytes();

INSTANTIATE_TEST_SUITE_P(
    Records, ParseBadOutline,
    ::testing::Values(
        BadOutlineCase{"CubicRecord", Outline().Polygon({1, 1}).Record(3, {{5, 1}, {5, 5}, {1, 5}}).Bytes(),
                       starrow::modOpenGL::kUnsupportedFontStyle, kUnsupported},
        BadOutlineCase{"RecordCutShort", Cut(kSquare, 4), 5, kMalformed},
        BadOutlineCase{"HeaderCutShort", Cut(kSquare, kSquare.size() - 10), 5, kMalformed},
        BadOutlineCase{"PolygonLongerThanTheOutline", WithCb(kSquare, 200), 5, kMalformed},
        BadOutlineCase{"PolygonShorterThanItsHeader", WithCb(kSquare, 8), 5, kMalformed},
        BadOutlineCase{"RecordWithoutPoints", Outline().Polygon({1, 1}).Record(g::TT_PRIM_LINE, {}).Bytes(), 5,
                       kMalformed}),
    [](const auto& i) { return std::string(i.param.name); });

struct CurveCase {
    const char* name;
    float precision;
    // Both ends are sampled, so there is one more sample than there are steps: 1 / 0.25 + 1 = 5.
    std::size_t samples;
};

class CurvePoints : public ::testing::TestWithParam<CurveCase> {};

TEST_P(CurvePoints, SamplesFromStartToEndInclusive) {
    const auto& c = GetParam();
    // Parsing an empty outline sets PointCount back to 0. The samples below are then stored from
    // slot 1, whatever an earlier test left behind.
    ParseGlyphOutline(nullptr, 0, 0.5f);
    AddCurvePoints(c.precision, {0, 0, 0}, {10, 20, 0}, {20, 0, 0});
    // Must hold before Points is indexed with the expected count.
    ASSERT_EQ(static_cast<std::size_t>(PointCount), c.samples);
    EXPECT_EQ(Points[1].X, 0);
    EXPECT_EQ(Points[1].Y, 0);
    // The end is compared with a tolerance because the curve parameter is summed and evaluated in
    // rounded arithmetic.
    EXPECT_NEAR(Points[c.samples].X, 20, 1e-4);
    EXPECT_NEAR(Points[c.samples].Y, 0, 1e-4);
    for (std::size_t k = 1; k <= c.samples; ++k) {
        EXPECT_EQ(Points[k].Kind, 2);
        EXPECT_EQ(Points[k].X, static_cast<float>(Points[k].X)) << "stored as 32-bit floats";
    }
}

// Steps of 0.1 add up to just over 1 in single precision; rounded to 6 decimals the last one is 1.
INSTANTIATE_TEST_SUITE_P(Steps, CurvePoints,
                         ::testing::Values(CurveCase{"Half", 0.5f, 3}, CurveCase{"Quarter", 0.25f, 5},
                                           CurveCase{"Tenth", 0.1f, 11}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the font of the crawl window -----------------------------------------------------------------

TEST(Glyphs, EveryPrintableCodeOfTheCrawlFontYieldsClosedContours) {
    STARROW_REQUIRE_DISPLAY();
    const g::HDC dc = g::CreateFontDC(g::FontChoice{});
    ASSERT_NE(dc, 0);
    // These 94 codes are the ones that get a display list; the space, 32, is left out because it
    // has no outline.
    for (std::int16_t ch = 33; ch <= 126; ++ch) {
        SCOPED_TRACE(std::string(1, static_cast<char>(ch)));
        GetGlyphs(dc, 0.5f, ch);
        EXPECT_GT(GlyphMetrics.gmCellIncX, 0);
        ASSERT_FALSE(Contours.empty());
        double area = 0;
        for (const Contour& contour : Contours) {
            ASSERT_GE(contour.size(), 3u);
            EXPECT_EQ(contour.front().Kind, 0);
            double a = 0;
            for (std::size_t k = 0; k < contour.size(); ++k) {
                const auto& p = contour[k];
                const auto& q = contour[(k + 1) % contour.size()];
                // The modulo joins the last point to the first, so the closing edge is part of the
                // sum. The terms add up to twice the signed area; its sign gives the direction in
                // which the contour runs.
                a += p.X * q.Y - q.X * p.Y;
                // Only neighbours inside the contour are checked. The pair of last and first point
                // is exempt, since a contour may end on its starting point.
                EXPECT_FALSE(p.X == q.X && p.Y == q.Y && contour.size() > 1 && k + 1 < contour.size())
                    << "repeat left in contour";
            }
            EXPECT_NE(a, 0) << "a contour that encloses nothing";
            area += a;
        }
        // Contours running in opposite directions, such as an outer edge and a hole, subtract from
        // each other here. The total must still differ from 0.
        EXPECT_NE(area, 0);
    }
    g::DeleteDC(dc);
}

TEST(Glyphs, AGlyphWithoutOutlineHasNoContoursButItsAdvance) {
    STARROW_REQUIRE_DISPLAY();
    const g::HDC dc = g::CreateFontDC(g::FontChoice{});
    // A glyph that has contours is loaded first, so the checks on the space would notice results
    // left over from the previous call.
    GetGlyphs(dc, 0.5f, 65);
    ASSERT_FALSE(Contours.empty());
    GetGlyphs(dc, 0.5f, 32);  // the space
    EXPECT_TRUE(Contours.empty());
    EXPECT_EQ(PointCount, 0);
    EXPECT_GT(GlyphMetrics.gmCellIncX, 0);
    g::DeleteDC(dc);
}

TEST(Glyphs, OutlineRequestOnAnUnknownContextFailsWithTheSystemError) {
    STARROW_REQUIRE_DISPLAY();
    try {
        GetGlyphs(987654, 0.5f, 65);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.number, 0);
        // GetLastError is compared directly after the failure, with no other system call made here
        // in between. The cast is needed because the error carries the number as a signed value.
        // Unlike a malformed outline, this error has neither source nor description.
        EXPECT_EQ(static_cast<std::uint32_t>(e.number), g::GetLastError());
        EXPECT_EQ(e.source, u"");
        EXPECT_EQ(e.description, u"");
    }
}

// ---- GL: font lists and text lines (read back through feedback mode) ----------------------------

struct FeedbackVertex {
    GLfloat token;  // GL_PASS_THROUGH_TOKEN value, or the primitive token
    // For a pass-through marker x holds the marker's value and y is 0; for the other tokens they
    // are window coordinates.
    GLfloat x, y;
};

class GLFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves window_ null and rc_ at 0. GoogleTest still calls TearDown after a
        // skipped SetUp, which is why TearDown tests window_ first.
        if (!starrow::testing::Display()) GTEST_SKIP() << "no display to draw on";
        window_ = starrow::testing::CrawlWindow(100, 100);
        rc_ = InitializeOpenGL(window_->DC());
        ASSERT_NE(rc_, 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The projection covers 0 to 100 on both axes and the viewport is 100 by 100 pixels, so
        // one world unit is one pixel. Feedback coordinates can therefore be read as world units.
        glOrtho(0, 100, 0, 100, -1, 1);
        glViewport(0, 0, 100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void TearDown() override {
        if (!window_) return;
        // The context is released before it is deleted. The window, and with it the DC, goes
        // later, when the fixture's members are destroyed.
        g::wglMakeCurrent(0, 0);
        g::wglDeleteContext(rc_);
    }

    // Runs `draw` in feedback mode; pass-through markers and every vertex, in window coordinates.
    template <class F>
    std::vector<FeedbackVertex> Feedback(F draw) {
        std::vector<GLfloat> buffer(1 << 16);
        // The buffer has to be set before feedback mode is entered. GL_2D makes each vertex
        // exactly two values, x and y, which the decoding below relies on.
        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_2D, buffer.data());
        glRenderMode(GL_FEEDBACK);
        draw();
        // Leaving feedback mode returns the number of values written, or a negative number if the
        // buffer was too small. In that case the loop does not run and the result is empty.
        const GLint n = glRenderMode(GL_RENDER);
        std::vector<FeedbackVertex> out;
        // The body advances k by the length of each entry, token included: 2 values for a marker,
        // 3 for a point, 5 for a line.
        for (GLint k = 0; k < n;) {
            const GLfloat token = buffer[k++];
            if (token == GL_PASS_THROUGH_TOKEN) {
                out.push_back({token, buffer[k++], 0});
            } else if (token == GL_POINT_TOKEN) {
                out.push_back({token, buffer[k], buffer[k + 1]});
                k += 2;
            } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
                // Both line tokens are stored as GL_LINE_TOKEN, one entry for each end, so callers
                // need not tell them apart.
                out.push_back({GL_LINE_TOKEN, buffer[k], buffer[k + 1]});
                out.push_back({GL_LINE_TOKEN, buffer[k + 2], buffer[k + 3]});
                k += 4;
            } else {
                // The length of an unknown entry is not known, so the next token cannot be found
                // and decoding has to stop.
                ADD_FAILURE() << "unexpected feedback token " << token;
                break;
            }
        }
        return out;
    }

    std::unique_ptr<g::Window> window_;
    g::HGLRC rc_ = 0;
};

using TextLine = GLFixture;

// Stand-in font: each list marks its code and draws a point at the pen, then advances by 4096.
GLuint MarkerFont() {
    // One list for each code from 33 to 126, with consecutive names, so the list of a code is base
    // + code - 33. The lists are not deleted one by one; they go with the context at the end of
    // the test.
    const GLuint base = glGenLists(94);
    for (int ch = 33; ch <= 126; ++ch) {
        glNewList(base + ch - 33, GL_COMPILE);
        // The marker comes before the point, so each character drawn yields a pair in the
        // feedback: its code, then the pen position.
        glPassThrough(static_cast<GLfloat>(ch));
        glBegin(GL_POINTS);
        glVertex3f(0, 0, 0);
        glEnd();
        // DrawTextLine's scale turns 4096 units into one world unit, so each character moves the
        // pen by 1 in the expected positions.
        glTranslated(4096, 0, 0);
        glEndList();
    }
    return base;
}

struct TextLineCase {
    const char* name;
    const char16_t* text;
    // Positions count from the start of the line: 1 for each character and 3 after each word. In
    // "AB C" the C is at 2 + 3 = 5. In "A  B" the empty word between the spaces adds a gap of its
    // own, so B is at 1 + 3 + 3 = 7.
    std::vector<std::pair<int, float>> calls;  // code, pen x in world units
};

class TextLineCalls : public TextLine, public ::testing::WithParamInterface<TextLineCase> {};

TEST_P(TextLineCalls, CallsTheListOfEachCharacterWithAGapOfThreeAfterEachWord) {
    const auto& c = GetParam();
    const auto base = static_cast<std::int32_t>(MarkerFont());
    // Moves the start inside the viewport, since a point that is clipped leaves no vertex in the
    // feedback. The 10 is taken off again when the positions are compared.
    glTranslated(10, 50, 0);
    const auto got = Feedback([&] { DrawTextLine(c.text, base); });
    std::vector<std::pair<int, float>> calls;
    for (std::size_t k = 0; k + 1 < got.size(); k += 2) {
        ASSERT_EQ(got[k].token, GL_PASS_THROUGH_TOKEN);
        ASSERT_EQ(got[k + 1].token, GL_POINT_TOKEN);
        calls.emplace_back(static_cast<int>(got[k].x), got[k + 1].x - 10);
    }
    // The loop above steps in pairs and would pass over a single entry left at the end; this check
    // catches it.
    EXPECT_EQ(got.size() % 2, 0u);
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k].first, c.calls[k].first) << k;
        EXPECT_NEAR(calls[k].second, c.calls[k].second, 1e-3) << k;
    }
    GLint listBase = 0;
    glGetIntegerv(GL_LIST_BASE, &listBase);
    if (!c.calls.empty()) {
        // With this base a character code can be used directly as the list number: code 65 calls
        // list base + 32. A text that draws nothing need not have set it, so those cases are not
        // checked.
        EXPECT_EQ(listBase, base - 33);
    }
}

// The last character of the question mark case takes two UTF-16 units but is expected as a single
// question mark, so a surrogate pair has to be converted as a whole.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextLineCalls,
    ::testing::Values(TextLineCase{"AB", u"AB", {{65, 0}, {66, 1}}},
                      TextLineCase{"TwoWords", u"AB C", {{65, 0}, {66, 1}, {67, 5}}},
                      TextLineCase{"OuterSpacesTrimmed", u"  AB C  ", {{65, 0}, {66, 1}, {67, 5}}},
                      TextLineCase{"DoubleSpaceIsAnEmptyWord", u"A  B", {{65, 0}, {66, 7}}},
                      // Codes outside 33 to 126 draw nothing and do not advance.
                      TextLineCase{"CharactersWithoutList", u"A\u00e9\tB\u20ac~", {{65, 0}, {66, 1}, {126, 2}}},
                      // Outside the code page a character is the question mark, which has a list.
                      TextLineCase{"CharactersOutsideTheCodePage", u"A\u03a9B\U0001F600", {{65, 0}, {63, 1}, {66, 2}, {63, 3}}},
                      TextLineCase{"OnlySpaces", u"   ", {}}, TextLineCase{"Empty", u"", {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(TextLine, LeavesTheMatrixAsItFoundIt) {
    const auto base = static_cast<std::int32_t>(MarkerFont());
    glTranslated(10, 50, 0);
    const auto got = Feedback([&] {
        DrawTextLine(u"AB CD", base);
        // A probe point drawn at the current origin after the text. It is the last entry in the
        // feedback and shows (10, 50) only if the line's scaling and pen moves have been undone.
        glBegin(GL_POINTS);
        glVertex3f(0, 0, 0);
        glEnd();
    });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().token, GL_POINT_TOKEN);
    EXPECT_FLOAT_EQ(got.back().x, 10);
    EXPECT_FLOAT_EQ(got.back().y, 50);
}

using Fonts = GLFixture;

// Draws into the back buffer at a size where a glyph fills most of the window and reads it back.
template <class F>
std::vector<std::uint8_t> Picture(F draw) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Starts from a fresh matrix on each call, because a font list leaves the pen moved on.
    // Without this, the second picture would be shifted against the first.
    glLoadIdentity();
    glTranslated(10, 20, 0);
    glScaled(1.0 / 400, 1.0 / 400, 1);
    glColor3f(1, 1, 1);
    draw();
    glFinish();
    // Four bytes for each pixel, so a row is 400 bytes and needs no padding under the default
    // alignment. Rows run from the bottom of the window upwards.
    std::vector<std::uint8_t> pixels(100 * 100 * 4);
    glReadPixels(0, 0, 100, 100, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(Fonts, EachListDrawsTheGlyphsContoursAndAdvancesByItsWidth) {
    const std::int32_t base = CreateFonts(window_->DC());
    ASSERT_NE(base, 0);
    for (int ch : {'A', 'g', '~', '%'}) {
        SCOPED_TRACE(std::string(1, static_cast<char>(ch)));
        const auto list = static_cast<GLuint>(base + ch - 33);
        EXPECT_TRUE(glIsList(list));
        const auto viaList = Picture([&] { glCallList(list); });
        // Loads the same glyph into the shared Contours and GlyphMetrics. DrawContours draws from
        // them, and the advance is compared with them further down, so no other glyph may be
        // loaded in between.
        GetGlyphs(window_->DC(), 0.5f, static_cast<std::int16_t>(ch));
        const auto direct = Picture([&] { DrawContours(); });
        EXPECT_GT(std::count(direct.begin(), direct.end(), 255), 4 * 60) << "the outline is drawn";
        EXPECT_TRUE(viaList == direct) << "the list draws what the glyph's contours draw";

        // The pen moves on by the glyph's advance: a point drawn after the list shows where.
        const auto pen = Picture([&] {
            // The glyph is drawn in black on black, so the list's only visible effect is the moved
            // pen. The point drawn afterwards in white is then the one lit pixel.
            glColor3f(0, 0, 0);
            glCallList(list);
            glColor3f(1, 1, 1);
            glBegin(GL_POINTS);
            glVertex3f(0, 0, 0);
            glEnd();
        });
        std::vector<int> lit;
        for (int k = 0; k < 100 * 100; ++k)
            if (pen[4 * k] == 255) lit.push_back(k);
        // Exactly one pixel must be lit before its index can be read as a position.
        ASSERT_EQ(lit.size(), 1u);
        EXPECT_EQ(lit[0] / 100, 20);
        // The pen starts at column 10 and 400 glyph units make one pixel, so an advance of 12000
        // would put the point at column 40. One pixel of tolerance is left because the point lands
        // on a whole pixel. The row stays 20, since the advance is horizontal.
        EXPECT_NEAR(lit[0] % 100, 10 + GlyphMetrics.gmCellIncX / 400.0, 1.0);
    }
}

TEST_F(Fonts, WithoutAContextNoListCanBeReserved) {
    // Only the context is released; the window's DC stays valid, so the failure comes from
    // reserving the lists. TearDown releases and deletes the context as usual afterwards.
    g::wglMakeCurrent(0, 0);
    try {
        CreateFonts(window_->DC());
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.number), g::GetLastError());
        EXPECT_EQ(e.source, u"CreateFonts");
        EXPECT_EQ(e.description, u"Could not create a new list identifer.");
    }
}

}  // namespace
