// The crawl: its properties and lines, the frame loop and its events, and what a frame shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "PluginMain.hpp"
#include "clsStarWars.hpp"
#include "support.hpp"

namespace {

using starrow::clsStarWars;
using starrow::CrawlLine;
using ombrisk::Variant;
namespace g = ombrisk::gdi;
using namespace starrow::testing;

TEST(StarWars, StartsWithTheDefaultsAndNoLinesOrStars) {
    clsStarWars sw;
    EXPECT_EQ(sw.ScrollingSpeed(), 0.1);
    EXPECT_EQ(sw.FramesPerSecond(), 60);
    EXPECT_EQ(sw.WindowWidth(), 640);
    EXPECT_EQ(sw.WindowHeight(), 480);
    // LastLine is an index and not a count, so an empty crawl answers -1.
    EXPECT_EQ(sw.LastLine(), -1);
    EXPECT_TRUE(sw.Stars().empty());
}

struct AddLineCase {
    const char* name;
    // The number of entries selects the call in the test below; an empty list means the arguments
    // are left out altogether.
    std::vector<Variant> arguments;  // Color, ScaleX, ScaleY, LineWith as far as given
    CrawlLine line;
};

class AddLine : public ::testing::TestWithParam<AddLineCase> {};

TEST_P(AddLine, ReadsTheOptionalArgumentsAsNumbers) {
    const auto& c = GetParam();
    clsStarWars sw;
    const auto& a = c.arguments;
    // Default arguments are filled in at compile time, so a list of varying length needs one
    // written-out call per supported length.
    switch (a.size()) {
        case 0: sw.AddLine(u"x"); break;
        case 1: sw.AddLine(u"x", a[0]); break;
        case 4: sw.AddLine(u"x", a[0], a[1], a[2], a[3]); break;
        default: FAIL() << "rows give 0, 1 or 4 arguments";
    }
    ASSERT_EQ(sw.LastLine(), 0);
    const CrawlLine& got = sw.Lines()[0];
    EXPECT_EQ(got.Text, u"x");
    EXPECT_EQ(got.Color, c.line.Color);
    EXPECT_EQ(got.ScaleX, c.line.ScaleX);
    EXPECT_EQ(got.ScaleY, c.line.ScaleY);
    EXPECT_EQ(got.LineWith, c.line.LineWith);
}

// Leaving out the colour gives yellow, 65535, but passing an empty Variant gives 0. Colour and
// LineWith become whole numbers, 2.5 to 2 and 3.5 to 4, while the scales keep their fractions.
// &H100 is hexadecimal text for 256.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AddLine,
    ::testing::Values(
        AddLineCase{"Defaults", {}, {u"x", 65535, 1, 1, 1}},
        AddLineCase{"ColorAsText", {Variant(u"255")}, {u"x", 255, 1, 1, 1}},
        AddLineCase{"TextWithTrailingWords", {Variant(u"12 px")}, {u"x", 12, 1, 1, 1}},
        AddLineCase{"TextThatIsNoNumberReadsAsZero", {Variant(u"yellow")}, {u"x", 0, 1, 1, 1}},
        AddLineCase{"EmptyReadsAsZero", {Variant()}, {u"x", 0, 1, 1, 1}},
        AddLineCase{"HalvesRoundToEven",
                    {Variant(2.5), Variant(1.5), Variant(u"0.25"), Variant(3.5)},
                    {u"x", 2, 1.5, 0.25, 4}},
        AddLineCase{"HexText", {Variant(u"&H100"), Variant(2), Variant(3), Variant(u"2")}, {u"x", 256, 2, 3, 2}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(StarWars, ClearLinesStartsTheIndicesAgain) {
    clsStarWars sw;
    sw.AddLine(u"one");
    sw.AddLine(u"two");
    EXPECT_EQ(sw.LastLine(), 1);
    // Clearing takes the last index back to -1, so the next line gets index 0 and not 2.
    sw.ClearLines();
    EXPECT_EQ(sw.LastLine(), -1);
    sw.AddLine(u"three");
    ASSERT_EQ(sw.LastLine(), 0);
    EXPECT_EQ(sw.Lines()[0].Text, u"three");
}

TEST(StarWars, AllocateStarsMakesOneMoreThanAskedWithinTheField) {
    clsStarWars sw;
    // The same object is filled three times, so the sizes also show that a call replaces the
    // field: the last one leaves 301 stars, not those of all three added up.
    for (int amount : {0, 1, 300}) {
        sw.AllocateStars(amount);
        // The amount acts as the highest index, counted from 0, so asking for 0 stars still makes
        // one.
        ASSERT_EQ(sw.Stars().size(), static_cast<std::size_t>(amount) + 1);
        for (const auto& s : sw.Stars()) {
            EXPECT_TRUE(s.X >= -15 && s.X < 15) << s.X;
            EXPECT_TRUE(s.Y >= -10 && s.Y < 10) << s.Y;
            EXPECT_TRUE(s.Brightness >= 0 && s.Brightness < 1) << s.Brightness;
        }
    }
}

TEST(StarWars, ANegativeAmountOfStarsIsOutOfRange) {
    clsStarWars sw;
    sw.AllocateStars(2);
    // A try block is used so that the error's number, source and description can be checked, not
    // merely that something was thrown.
    try {
        sw.AllocateStars(-1);
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, 9);
        EXPECT_EQ(e.source, u"AllocateStars");
        EXPECT_EQ(e.description, u"Subscript out of range");
    }
    // Three stars are those of the call with 2: the bad amount is refused before the field is
    // resized.
    EXPECT_EQ(sw.Stars().size(), 3u) << "the field is left as it was";
}

struct SplitCase {
    const char* name;
    std::int32_t color;
    int r, g, b;
};

class SplitColor : public ::testing::TestWithParam<SplitCase> {};

// Red sits in the lowest byte, then green, then blue. 65535 is 0x00FFFF, which gives red 255,
// green 255 and blue 0.
TEST_P(SplitColor, TakesRedGreenBlueFromTheLowThreeBytes) {
    const auto& c = GetParam();
    const auto got = clsStarWars::SplitColor(c.color);
    EXPECT_EQ(got.red, c.r);
    EXPECT_EQ(got.green, c.g);
    EXPECT_EQ(got.blue, c.b);
}

// The last row is negative as a signed 32-bit number; its top byte 0xFF must not leak into blue,
// which stays 0x12.
INSTANTIATE_TEST_SUITE_P(Colors, SplitColor,
                         ::testing::Values(SplitCase{"Yellow", 65535, 255, 255, 0}, SplitCase{"Red", 255, 255, 0, 0},
                                           SplitCase{"Blue", 0xFF0000, 0, 0, 255},
                                           SplitCase{"HighByteIgnored", static_cast<std::int32_t>(0xFF123456), 0x56, 0x34, 0x12}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StarWars, StopWithoutACrawlOnlySetsTheFlagWhichTheNextStartClears) {
    STARROW_REQUIRE_DISPLAY();
    clsStarWars sw;
    sw.StopAnimation();
    EXPECT_TRUE(sw.StopRequested());
    auto window = CrawlWindow(80, 80);
    sw.SetWindowWidth(80);
    sw.SetWindowHeight(80);
    bool clearedAtStart = false;
    // An empty sleep function lets the loop run without real waiting.
    g::SetSleepFunction([](std::uint32_t) {});
    g::SetFrameHook([&](g::HDC, std::int64_t) {
        // The flag is read before this hook sets it again, so false here can only come from the
        // start having cleared the earlier stop.
        clearedAtStart = !sw.StopRequested();
        sw.StopAnimation();
    });
    sw.StartAnimation(window->DC());
    // There is no fixture to tidy up here, and the hook refers to locals of this test, so both
    // hooks are taken out by hand.
    g::SetFrameHook(nullptr);
    g::SetSleepFunction(nullptr);
    EXPECT_TRUE(clearedAtStart);
    EXPECT_EQ(sw.Stars().size(), 301u) << "the default amount is 300";
}

struct MusicCase {
    const char* name;
    const char* file;
    const char* command;
};

class MusicOpen : public ::testing::TestWithParam<MusicCase> {};

// The path goes into the command between double quotes, which lets it hold spaces. A quote within
// the path would end that part early and turn the rest into command words, so such a path is
// refused.
TEST_P(MusicOpen, QuotesThePathOrRefusesIt) {
    EXPECT_EQ(clsStarWars::MusicOpenCommand(GetParam().file), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MusicOpen,
    ::testing::Values(MusicCase{"Plain", "/opt/ombrisk/plugins/../Data/Music/StarWars.mid",
                                "open \"/opt/ombrisk/plugins/../Data/Music/StarWars.mid\" type sequencer alias starwars"},
                      MusicCase{"Spaces", "/home/a b/x.mid", "open \"/home/a b/x.mid\" type sequencer alias starwars"},
                      MusicCase{"QuoteInside", "/tmp/x\" type waveaudio alias starwars \"/y.mid", ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(StarWars, TheTuneLiesBesideTheFolderOfTheFileTheCodeWasLoadedFrom) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The code under test is linked into this program, so its folder is the one of the running
    // executable. The comparison is textual: the ".." stays in the path unresolved.
    EXPECT_EQ(clsStarWars::MusicFile(), self.parent_path().string() + "/../Data/Music/StarWars.mid");
}

// ---- the frame loop -------------------------------------------------------------------------------

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Display()) GTEST_SKIP() << "no display to draw on";
        // Pauses are recorded instead of slept, which makes runs of thousands of frames practical
        // and lets tests check the requested times.
        g::SetSleepFunction([this](std::uint32_t ms) { pauses.push_back(ms); });
    }
    void TearDown() override {
        g::SetFrameHook(nullptr);
        g::SetSleepFunction(nullptr);
        g::KeepFrames(false);
    }
    // Runs the crawl on a fresh window until the frame hook stops it.
    void Run(clsStarWars& sw, int width, int height, std::int32_t stars, std::int64_t stopAt, bool shown = true) {
        // The window is kept in the fixture, so its last frame can still be read through its DC
        // after Run has returned.
        window = CrawlWindow(width, height, shown);
        sw.SetWindowWidth(width);
        sw.SetWindowHeight(height);
        // The hook stays installed until TearDown, so `stopAt` is captured by value; a reference
        // to the parameter would outlive it.
        g::SetFrameHook([&, stopAt](g::HDC, std::int64_t frame) {
            // Set before the loop raises its events, so that handlers can tell which frame they
            // belong to.
            frames = frame;
            if (frame == stopAt) sw.StopAnimation();
        });
        sw.StartAnimation(window->DC(), stars);
    }

    std::unique_ptr<g::Window> window;
    std::vector<std::uint32_t> pauses;
    std::int64_t frames = 0;
};

TEST_F(Loop, ReachedEndComesFirstAfterFrame6850AndAfterEveryLaterOne) {
    clsStarWars sw;
    std::vector<std::int64_t> reached;
    int ended = 0;
    sw.ReachedEnd = [&] { reached.push_back(frames); };  // raised after the frame is shown
    sw.AnimationEnded = [&] { ++ended; };
    // At the default speed of 0.1 a frame, 6850 frames carry the camera 685 units. 0.1 has no
    // exact double, so summing the position differently could move the first event by a frame.
    Run(sw, 72, 72, 0, 6852, false);
    EXPECT_EQ(reached, (std::vector<std::int64_t>{6850, 6851, 6852}));
    EXPECT_LT(sw.Position(), -685);
    EXPECT_EQ(frames, 6852);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(sw.RenderContext(), 0);
    // The last frame is followed by a pause too, even though its hook has already asked for the
    // stop.
    EXPECT_EQ(pauses.size(), 6852u);
}

TEST_F(Loop, AFontThatCannotBeBuiltEndsTheStartWithItsErrorAndNoContextLeft) {
    // A window without a GL surface gets no rendering context, so no font lists can be reserved.
    g::WindowDesign design;
    design.caption = u"no GL";
    design.clientWidth = 80;
    design.clientHeight = 80;
    auto plain = g::Window::Create(design);
    clsStarWars sw;
    int ended = 0;
    sw.AnimationEnded = [&] { ++ended; };
    try {
        sw.StartAnimation(plain->DC());
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, 2000) << "the system's last error: the window has no pixel format for GL";
        EXPECT_EQ(e.source, u"CreateFonts");
        EXPECT_EQ(e.description, u"Could not create a new list identifer.");
    }
    EXPECT_EQ(sw.RenderContext(), 0);
    // The end event belongs to a loop that has run. The start failed before its first frame, so
    // the event must stay away.
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(pauses.empty()) << "no frame was drawn";
}

struct PauseCase {
    const char* name;
    std::int32_t framesPerSecond;
    std::uint32_t pause;
};

class Pause : public Loop, public ::testing::WithParamInterface<PauseCase> {};

// The pause is 1000 divided by the rate. 60 gives 16.67, so 17; 16 gives 62.5 and 80 gives 12.5,
// which go to the even 62 and 12. Rates of zero or less skip the division but still call the sleep
// function, with 0.
TEST_P(Pause, FollowsEachFrameRoundedHalfToEven) {
    clsStarWars sw;
    sw.SetFramesPerSecond(GetParam().framesPerSecond);
    Run(sw, 72, 72, 0, 2);
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{GetParam().pause, GetParam().pause}));
}

INSTANTIATE_TEST_SUITE_P(Rates, Pause,
                         ::testing::Values(PauseCase{"Sixty", 60, 17}, PauseCase{"Sixteen", 16, 62},
                                           PauseCase{"Eighty", 80, 12}, PauseCase{"One", 1, 1000},
                                           PauseCase{"ZeroHasNoPause", 0, 0}, PauseCase{"NegativeHasNoPause", -5, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Loop, AnimationEndedFollowsAStopOnceTheFrameIsDone) {
    clsStarWars sw;
    std::vector<std::string> order;
    sw.AnimationEnded = [&] { order.push_back("ended after frame " + std::to_string(frames)); };
    // The stop is asked for in the hook of frame 3, and the end event comes after that frame,
    // exactly once.
    Run(sw, 72, 72, 5, 3);
    EXPECT_EQ(order, std::vector<std::string>{"ended after frame 3"});
    EXPECT_EQ(sw.Stars().size(), 6u) << "the stars stay after the crawl";
}

// ---- what a frame shows ---------------------------------------------------------------------------

// The screen row of a point of the text plane at height y, seen from a camera at `position`.
double RowOf(double y, double position, int height) {
    // The camera's line of sight rises 64 over a distance of 93. What counts is the angle between
    // that line and the one to the point.
    const double toward = std::atan2(64.0, 93.0), seen = std::atan2(y - position, 93.0);
    // With a 90-degree view the edges lie 45 degrees off the axis, where the tangent is 1, so the
    // tangent is already the normalised height. For y -12 seen from -60 it is about -0.127, which
    // is row 135 of 240.
    const double ndc = std::tan(seen - toward);
    return (1 - ndc) / 2 * height;
}

TEST_F(Loop, StarsShowWherePlacedAndNothingElseWithoutLines) {
    clsStarWars sw;
    g::KeepFrames(true);
    const int width = 200, height = 150;
    Run(sw, width, height, 60, 1);
    const g::Frame f = g::LastFrame(window->DC());
    ASSERT_EQ(f.width, width);
    ASSERT_EQ(f.height, height);

    // The aspect is formed after taking 64 off both sides: 136 / 86, about 1.58, and not 200 /
    // 150.
    const double aspect = double(width - 64) / (height - 64);
    int checked = 0, lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = At(f, x, y);
            if (!Black(p)) {
                ++lit;
                EXPECT_TRUE(p.r == p.g && p.g == p.b) << "star pixels are grey: " << x << "," << y;
            }
        }
    // A star covers at most one pixel. There may be fewer lit pixels than stars, since stars can
    // coincide or be too dark to see.
    EXPECT_LE(lit, static_cast<int>(sw.Stars().size()));
    EXPECT_GT(lit, 0);
    // The point (X, Y, -10) through a 90-degree perspective.
    auto pixelOf = [&](const starrow::Star& s) {
        // At depth 10 a 90-degree view reaches 10 units up and down and 10 times the aspect to
        // either side; that range is mapped to 0..1 and then to pixels.
        const double wx = (s.X / (10 * aspect) + 1) / 2 * width, wy = (s.Y / 10 + 1) / 2 * height;
        // GL counts rows from the bottom, the frame from the top.
        return std::make_pair(static_cast<int>(wx), height - 1 - static_cast<int>(wy));
    };
    for (const auto& s : sw.Stars()) {
        const auto [px, row] = pixelOf(s);
        // Stars at the rim are left out because the search below looks one pixel around them, and
        // very dim ones because they hardly differ from the black background.
        if (px < 1 || px >= width - 1 || row < 1 || row >= height - 1 || s.Brightness < 0.1) continue;
        bool crowded = false;  // a star next to another may be covered by it
        for (const auto& other : sw.Stars()) {
            const auto [ox, oy] = pixelOf(other);
            crowded = crowded || (&other != &s && std::abs(ox - px) <= 2 && std::abs(oy - row) <= 2);
        }
        if (crowded) continue;
        const int grey = static_cast<int>(std::lround(s.Brightness * 255));
        bool found = false;
        // The drawn pixel may be off by one from the computed place, and the grey by one step, so
        // the neighbourhood is searched.
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx) found = std::abs(At(f, px + dx, row + dy).r - grey) <= 1;
        EXPECT_TRUE(found) << "star at " << s.X << "," << s.Y << " brightness " << s.Brightness << " pixel " << px << ","
                           << row;
        ++checked;
    }
    // The number of stars that qualify varies with their places; this keeps the test from passing
    // without having compared any.
    EXPECT_GT(checked, 5);
}

TEST_F(Loop, TheTextIsYellowAndLiesBelowItsTopLine) {
    starrow::PluginMain main;
    main.LoadCrawlText();
    auto sw = main.Animation();
    sw->SetScrollingSpeed(60);  // one frame moves the camera to -60
    g::KeepFrames(true);
    const int width = 320, height = 240;
    Run(*sw, width, height, 0, 1);
    const g::Frame f = g::LastFrame(window->DC());
    ASSERT_EQ(f.height, height);
    // The first line's baseline is at -30; its letters, three times the font's 6 units, reach -12 at most.
    const double top = RowOf(-12, -60, height);
    int yellowInBand = 0, outside = 0, other = 0, grey = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = At(f, x, y);
            if (Black(p)) continue;
            if (Yellow(p)) {
                // One row of slack allows for rounding at the upper edge of the letters.
                if (y >= top - 1) ++yellowInBand;
                else ++outside;
            } else if (p.r == p.g && p.g == p.b) {
                ++grey;
            } else {
                ++other;
            }
        }
    EXPECT_GT(yellowInBand, 500);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(other, 0);
    // Asking for 0 stars still makes one, which may be hidden behind text or too dark to count.
    EXPECT_LE(grey, 1) << "a crawl of no more stars has one";
}

TEST_F(Loop, FogDarkensTheTextWithDistance) {
    starrow::PluginMain main;
    main.LoadCrawlText();
    auto sw = main.Animation();
    sw->SetScrollingSpeed(200);  // all lines ahead of the camera, the first ones near the far plane
    g::KeepFrames(true);
    const int width = 320, height = 240;
    Run(*sw, width, height, 0, 1);
    const g::Frame f = g::LastFrame(window->DC());
    ASSERT_EQ(f.height, height);
    int first = -1, last = -1;
    std::vector<int> brightest(height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel p = At(f, x, y);
            if (!Yellow(p)) continue;
            // Rows are scanned from the top, so the first hit is the upper edge of the text, which
            // is its farthest part.
            if (first < 0) first = y;
            last = y;
            // Yellow has equal red and green and no blue, so red alone can stand for the
            // brightness.
            brightest[y] = std::max(brightest[y], p.r);
        }
    ASSERT_GT(last - first, 40);
    // The top and bottom fifths are compared. The check above guarantees a span of at least 41
    // rows, so a band has at least 8.
    const int band = (last - first) / 5;
    int far = 0, near = 0;
    // The brightest pixel of the whole band is taken, because single rows can fall into the gaps
    // between lines and letters.
    for (int y = first; y <= first + band; ++y) far = std::max(far, brightest[y]);
    for (int y = last - band; y <= last; ++y) near = std::max(near, brightest[y]);
    EXPECT_GT(far, 0);
    EXPECT_LT(far, 128);
    EXPECT_GT(near, far + 60) << "near " << near << ", far " << far;
    EXPECT_LT(near, 255) << "even the nearest line is past the start of the fog";
}

}  // namespace
