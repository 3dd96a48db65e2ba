// The entry object: what it tells the host, and the show, hide, resize and display-mode messages.
#include <gtest/gtest.h>

#include <functional>

#include "PluginMain.hpp"
#include "frmWindow.hpp"
#include "support.hpp"

namespace {

using ombrisk::Text;
using ombrisk::Variant;
using starrow::frmWindow;
namespace g = ombrisk::gdi;

// Notes every message before handling it as usual.
class RecordingMain : public starrow::PluginMain {
public:
    // Entries are {code, wData}. The third argument is not kept, so a resize appears as {3, width}
    // without its height.
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    Variant Message(std::int32_t code, std::int32_t wData, const Variant& lData) override {
        // Noted before it is passed on, so a message sent while another is still being handled
        // lands after the one that contains it: a show comes before the hide that ends it.
        calls.emplace_back(code, wData);
        return starrow::PluginMain::Message(code, wData, lData);
    }
};

TEST(StarrowMain, DescribesItselfAndRegistersNothing) {
    starrow::PluginMain main;
    EXPECT_EQ(main.Name(), u"Starrow");
    EXPECT_EQ(main.Description(), u"Creates a class Star Wars-scene with scrollable text");
    EXPECT_FALSE(main.Author().empty());
    EXPECT_FALSE(main.Configurable());
    // These two calls have no result to compare; the test asks that they return normally, with a
    // null host as well.
    main.Initialize(nullptr);
    main.Configure();
}

TEST(StarrowMain, TheCrawlIsMadeOnFirstUseAndCanBeReplaced) {
    starrow::PluginMain main;
    const auto first = main.Animation();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(main.Animation(), first);
    auto other = std::make_shared<starrow::clsStarWars>();
    main.SetAnimation(other);
    EXPECT_EQ(main.Animation(), other);
    main.SetAnimation(nullptr);
    // Setting null drops the replacement, and the next call makes a new crawl. `other` is still
    // held here, so the new object cannot reuse its address and the comparison below means
    // something.
    EXPECT_NE(main.Animation(), nullptr);
    EXPECT_NE(main.Animation(), other);
}

// What the viewer sees of the about text, not the table copied: a yellow crawl that replaces what the
// crawl held, a big title and a subtitle drawn thicker, then paragraphs of plain lines between empty ones.
TEST(StarrowMain, LoadsTheAboutTextInYellow) {
    starrow::PluginMain main;
    // A line put in beforehand shows that loading clears the crawl first instead of appending to
    // it.
    main.Animation()->AddLine(u"left over from before");
    main.LoadCrawlText();
    const auto& lines = main.Animation()->Lines();
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines.front().Text, u"OMBRISK");
    EXPECT_EQ(std::make_pair(lines.front().ScaleX, lines.front().ScaleY), std::make_pair(5.0, 3.0));
    EXPECT_EQ(lines[2].Text, u"Episode III - The revenge of the nerd");
    EXPECT_EQ(lines.back().Text, u"history forever.");
    std::size_t empty = 0;
    Text story;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& l = lines[k];
        EXPECT_EQ(l.Color, 65535);  // yellow
        EXPECT_NE(l.Text, u"left over from before");
        // Only the two headings are drawn thicker; only the title is larger.
        EXPECT_EQ(l.LineWith, k == 0 || k == 2 ? 2 : 1);
        if (k > 0) EXPECT_EQ(std::make_pair(l.ScaleX, l.ScaleY), std::make_pair(1.0, 1.0));
        // Lines fit the crawl's width: none longer than the longest line the text was set in.
        EXPECT_LE(l.Text.size(), 55u);
        if (l.Text.empty()) {
            ++empty;
            EXPECT_FALSE(k > 0 && lines[k - 1].Text.empty()) << "two empty lines in a row";
        } else if (k > 2) {
            // Wrapped lines are joined with single spaces, so the phrases below are found wherever
            // the line breaks fall. Indices 0 to 2 are the title, an empty line and the subtitle.
            story += (story.empty() ? u"" : u" ") + l.Text;
        }
    }
    EXPECT_EQ(empty, 5u);  // after the title, after the subtitle, and between the four paragraphs
    EXPECT_NE(story.find(u"far far away, hidden deep in a backwater sector"), Text::npos);
    EXPECT_NE(story.find(u"Thus the mightly OMBRISK was forged, which changed history forever."), Text::npos);
}

// ---- messages ------------------------------------------------------------------------------------

class Messages : public ::testing::Test {
protected:
    // The form is reached through static functions and outlives a test, so one left behind is
    // unloaded before the first message. On a skip `main` stays null, and TearDown still runs,
    // which is why it does not touch `main`.
    void SetUp() override {
        if (!starrow::testing::Display()) GTEST_SKIP() << "no display to draw on";
        frmWindow::Unload();
        main = std::make_shared<RecordingMain>();
    }
    void TearDown() override {
        // The hooks are global and refer to locals of Show, so they are removed before the window
        // is unloaded.
        g::SetFrameHook(nullptr);
        g::SetSleepFunction(nullptr);
        g::KeepFrames(false);
        frmWindow::Unload();
    }

    // The caller owns the host and must keep it alive while the crawl is embedded in it, because
    // the messages carry just its handle.
    std::unique_ptr<g::Window> Host(int width, int height) {
        g::WindowDesign design;
        design.caption = u"host";
        design.clientWidth = width;
        design.clientHeight = height;
        auto host = g::Window::Create(design);
        host->Show();
        g::DoEvents();
        return host;
    }

    // Shows the crawl in `host`; `between(frame)` runs in the pause after each frame, where the
    // host's messages and the window's events are handled, until it answers false.
    Variant Show(g::Window& host, const std::function<bool(std::int64_t)>& between) {
        // Carries the frame number from the frame hook to the sleep function, which is told the
        // pause but not the frame.
        std::int64_t frames = 0;
        g::SetFrameHook([&](g::HDC, std::int64_t frame) { frames = frame; });
        g::SetSleepFunction([&](std::uint32_t) {
            // The hide is sent from inside the running show, on the same stack. It is what makes
            // the call below return, so `between` has to answer false at some point.
            if (!between(frames)) main->Message(2, 0, Variant());
        });
        return main->Message(1, static_cast<std::int32_t>(host.Handle()), Variant());
    }

    std::shared_ptr<RecordingMain> main;
};

TEST_F(Messages, UnknownCodesAnswerEmptyAndTouchNothing) {
    // 0 and 5 lie just outside the handled codes 1 to 4.
    for (std::int32_t code : {0, 5, -1, 1000}) {
        const Variant r = main->Message(code, 7, Variant(std::int32_t{9}));
        EXPECT_TRUE(r.IsEmpty()) << code;
    }
    // Loaded() asks without side effects, whereas Get() would make the form and spoil the check.
    EXPECT_FALSE(frmWindow::Loaded());
    EXPECT_EQ(main->OriginalParent(), 0u);
    EXPECT_EQ(main->HostWindow(), 0u);
}

TEST_F(Messages, HideBeforeAnyShowMakesTheWindowAndLeavesItHiddenOnTheDesktop) {
    const Variant r = main->Message(2, 0, Variant());
    EXPECT_TRUE(r.IsEmpty());
    ASSERT_TRUE(frmWindow::Loaded());
    auto& form = frmWindow::Get();
    EXPECT_FALSE(form.Window().Visible());
    EXPECT_EQ(g::GetParent(form.hWnd()), 0u);
    // The stop flag is set although no crawl is running.
    EXPECT_TRUE(main->Animation()->StopRequested());
}

TEST_F(Messages, TheWindowIsTheBorderlessGdiWindowOfItsDesignSize) {
    const auto design = frmWindow::Design();
    EXPECT_EQ(design.caption, u"GDI Window");
    EXPECT_TRUE(design.borderless);
    EXPECT_EQ(design.font.face, "Arial Black");
    EXPECT_EQ(design.font.points, 9);
    EXPECT_EQ(design.font.weight, 400);
    EXPECT_EQ(design.font.charset, 0);
    // No message has been sent yet; Get() alone makes the form in its design size.
    auto& form = frmWindow::Get();
    EXPECT_EQ(form.Window().ClientWidth(), 349);
    EXPECT_EQ(form.Window().ClientHeight(), 224);
}

struct ResizeCase {
    const char* name;
    // The height travels as the message's Variant, so it may be text; the width travels as the
    // plain integer wData.
    Variant height;
    std::int32_t expected;
};

class Resize : public Messages, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(Resize, SetsTheWindowAndTheViewportFromTheHeightsNumber) {
    const auto& c = GetParam();
    const Variant r = main->Message(3, 500, c.height);
    EXPECT_TRUE(r.IsEmpty());
    auto& form = frmWindow::Get();
    EXPECT_EQ(form.Window().Width(), 500);
    EXPECT_EQ(form.Window().Height(), c.expected);
    EXPECT_EQ(main->Animation()->WindowWidth(), 500);
    EXPECT_EQ(main->Animation()->WindowHeight(), c.expected);
}

// Text is read as its leading number, past blanks in front and a unit behind. Halves then go to
// the even neighbour: 480.5 gives 480, while 481.5 gives 482.
INSTANTIATE_TEST_SUITE_P(Heights, Resize,
                         ::testing::Values(ResizeCase{"Number", Variant(std::int32_t{480}), 480},
                                           ResizeCase{"Text", Variant(u"480"), 480},
                                           ResizeCase{"TextWithUnit", Variant(u" 300px"), 300},
                                           ResizeCase{"HalfDownToEven", Variant(u"480.5"), 480},
                                           ResizeCase{"HalfUpToEven", Variant(481.5), 482}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Messages, DoubleClickSwitchesToFullScreenAndBack) {
    main->Message(3, 400, Variant(std::int32_t{300}));
    auto& form = frmWindow::Get();
    // A show would link the form to its owner. None has run here, so the link is made by hand; the
    // double-click sends its message through it.
    form.PluginMain = main;
    form.Window().Show();
    g::DoEvents();
    // Drops the resize above, so that just the double-clicks' messages are compared.
    main->calls.clear();

    ASSERT_TRUE(form.Window().OnDoubleClick);
    form.Window().OnDoubleClick();  // as the window layer delivers a double-click
    // Code 4 switches the display mode: wData 1 asks for full screen, 0 for the way back.
    EXPECT_EQ(main->calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 1}}));
    EXPECT_EQ(form.Window().State(), g::WindowState::Maximized);
    EXPECT_EQ(main->Animation()->WindowWidth(), g::ScreenWidth());
    EXPECT_EQ(main->Animation()->WindowHeight(), g::ScreenHeight());

    form.Window().OnDoubleClick();
    EXPECT_EQ(main->calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 1}, {4, 0}}));
    EXPECT_EQ(form.Window().State(), g::WindowState::Normal);
    // Leaving full screen brings back the viewport of the resize at the start, not the design
    // size.
    EXPECT_EQ(main->Animation()->WindowWidth(), 400);
    EXPECT_EQ(main->Animation()->WindowHeight(), 300);
}

TEST_F(Messages, ShowEmbedsTheCrawlAndReturnsOnlyWhenAHideStopsIt) {
    auto host = Host(320, 240);
    main->Message(3, 320, Variant(std::int32_t{240}));
    std::int64_t last = 0;
    g::HWND parentWhileRunning = 0;
    bool shownWhileRunning = false;
    const Variant r = Show(*host, [&](std::int64_t frame) {
        last = frame;
        // Sampled during the pause, because the hide undoes both the parent and the visibility
        // before the show returns.
        parentWhileRunning = g::GetParent(frmWindow::Get().hWnd());
        shownWhileRunning = frmWindow::Get().Window().Visible();
        // Frames 1 and 2 go on, frame 3 sends the hide, so `last` ends at 3.
        return frame < 3;
    });
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_EQ(last, 3);
    EXPECT_EQ(parentWhileRunning, host->Handle());
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_EQ(main->HostWindow(), host->Handle());
    EXPECT_EQ(main->OriginalParent(), 0u);
    auto& form = frmWindow::Get();
    EXPECT_EQ(form.PluginMain, main);
    EXPECT_FALSE(form.Window().Visible());
    EXPECT_EQ(g::GetParent(form.hWnd()), 0u);
    // The test loads no text itself. Index 22, the last of 23 lines, shows that the show message
    // did.
    EXPECT_EQ(main->Animation()->LastLine(), 22);
}

TEST_F(Messages, MessagesDuringTheCrawlTakeEffectFromTheNextFrame) {
    auto host = Host(320, 240);
    main->Message(3, 320, Variant(std::int32_t{240}));
    g::KeepFrames(true);
    std::vector<std::pair<int, int>> sizes;
    Show(*host, [&](std::int64_t frame) {
        // The frame just drawn is measured before this pause changes anything, so entry n is the
        // size frame n was drawn with.
        const g::Frame f = g::LastFrame(frmWindow::Get().hDC());
        sizes.emplace_back(f.width, f.height);
        // The pause after frame 1 shrinks the host and the crawl, giving frame 2 its 200 by 150.
        // The double-click after frame 2 makes frame 3 screen-sized, and the one after frame 3
        // returns frame 4 to 200 by 150.
        if (frame == 1) {
            host->SetWidth(200);
            host->SetHeight(150);
            g::DoEvents();
            main->Message(3, 200, Variant(u"150"));
        }
        if (frame == 2) frmWindow::Get().Window().OnDoubleClick();
        if (frame == 3) frmWindow::Get().Window().OnDoubleClick();
        return frame < 4;
    });
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{
                         {320, 240}, {200, 150}, {g::ScreenWidth(), g::ScreenHeight()}, {200, 150}}));
    // The show stands second although it returns last, since it was noted on arrival. The closing
    // hide comes from the pause after frame 4.
    EXPECT_EQ(main->calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                               {3, 320}, {1, static_cast<std::int32_t>(host->Handle())}, {3, 200}, {4, 1}, {4, 0}, {2, 0}}));
}

TEST_F(Messages, AShowWhileTheCrawlRunsLeavesNoRenderingContextBehind) {
    auto host = Host(160, 120);
    main->Message(3, 160, Variant(std::int32_t{120}));
    std::vector<g::HGLRC> contexts;
    bool again = false;
    Show(*host, [&](std::int64_t frame) {
        const g::HGLRC rc = main->Animation()->RenderContext();
        // A context is noted when it differs from the last one seen, so the list holds the changes
        // and not one entry per frame.
        if (contexts.empty() || contexts.back() != rc) contexts.push_back(rc);
        // `again` keeps this to a single nested show, whatever frame numbers the inner loop
        // reports.
        if (frame == 2 && !again) {
            again = true;
            main->Message(1, static_cast<std::int32_t>(host->Handle()), Variant());  // runs until the hide
        }
        return frame < 4;
    });
    ASSERT_EQ(contexts.size(), 2u) << "the second show draws with a context of its own";
    // Deleting a context that no longer exists fails, so false is the wanted answer: the show had
    // already deleted it. True would mean that this call had to do it.
    for (const g::HGLRC rc : contexts) EXPECT_FALSE(g::wglDeleteContext(rc)) << "context " << rc << " still alive";
    EXPECT_EQ(main->Animation()->RenderContext(), 0);
    EXPECT_FALSE(frmWindow::Get().Window().Visible());
}

}  // namespace
