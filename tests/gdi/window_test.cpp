/*
 * Tests native windows on a live X server: creation, size, parents and input. XClient holds a
 * second connection to the server, so a test can see what other programs see and send events that
 * reach the window through the server. Effects that travel by way of the server arrive later, so
 * tests wait for them with PumpUntil instead of expecting them at once. The NoDisplay test stands
 * apart: it starts this program again with no display set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "support.hpp"

extern char** environ;

using namespace ombrisk::gdi;

namespace {

WindowDesign AboutDesign() { return gditest::GLWindow(349, 224); }

WindowDesign HostDesign() {
    WindowDesign s;
    s.caption = u"Host";
    s.clientWidth = 640;
    s.clientHeight = 480;
    return s;
}

// A second client of the X server: what another program sees, and input as the server sends it.
class XClient {
public:
    XClient() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XClient() { xcb_disconnect(c_); }

    // A window directly under the root answers 0, as GetParent does for a top-level one, so the
    // two can be compared. A failed query answers 0 as well. xcb allocates its replies with malloc
    // and leaves freeing them to the caller.
    HWND ParentOf(HWND w) {
        auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        const HWND parent = r ? r->parent : 0;
        std::free(r);
        return parent == Root() ? 0 : parent;
    }
    HWND Root() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    HWND NewWindow() {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, Root(), 0, 0, 500, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c_, w);
        // Requests are only queued at first. The focus query is a round trip: its reply comes
        // after the server has handled the creation, so other connections can use the id from here
        // on.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // made before we go on
        return w;
    }
    // The caller chooses the time stamp because two clicks make a double click only when close
    // together. Press and release share one event layout; state tells what was held before the
    // event, so only the release carries the button mask.
    void Click(HWND w, std::uint32_t time) {
        for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_button_press_event_t e{};
            e.response_type = type;
            e.detail = 1;
            e.time = time;
            e.root = Root();
            e.event = w;
            e.event_x = e.event_y = 10;
            e.same_screen = 1;
            e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            Send(w, &e, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE);
        }
    }
    void Key(HWND w, std::uint8_t keycode) {
        for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = keycode;
            e.time = 1000;
            e.root = Root();
            e.event = w;
            e.same_screen = 1;
            Send(w, &e, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
        }
    }
    // What a window manager sends when the user closes a window.
    void AskToClose(HWND w) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = Atom("WM_PROTOCOLS");
        e.data.data32[0] = Atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty mask the server delivers the event to the client that created the window.
        Send(w, &e, XCB_EVENT_MASK_NO_EVENT);
    }

private:
    template <class Event>
    void Send(HWND w, const Event* e, std::uint32_t mask) {
        // X events are 32 bytes long and xcb_send_event reads that many, so the event goes into a
        // zeroed buffer of that size. An Event type larger than this would not fit.
        char raw[32] = {};
        std::memcpy(raw, e, sizeof *e);
        xcb_send_event(c_, 0, w, mask, raw);
        // Without the flush the event could sit in xcb's output buffer while the test waits for
        // it.
        xcb_flush(c_);
    }
    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    xcb_connection_t* c_;
};

using WindowTest = gditest::DisplayTest;

TEST_F(WindowTest, ABorderlessWindowHasItsClientSizeOutsideToo) {
    auto w = Window::Create(AboutDesign());
    EXPECT_NE(w->Handle(), 0u);
    EXPECT_NE(w->DC(), 0);
    EXPECT_EQ(w->Width(), 349);
    EXPECT_EQ(w->Height(), 224);
    EXPECT_EQ(w->ClientWidth(), 349);
    EXPECT_EQ(w->ClientHeight(), 224);
    EXPECT_EQ(w->State(), WindowState::Normal);
    EXPECT_FALSE(w->Visible());
    w->Show();
    EXPECT_TRUE(w->Visible());
    w->Hide();
    EXPECT_FALSE(w->Visible());
    EXPECT_NE(Window::Create(AboutDesign())->Handle(), w->Handle());
}

// The getters answer the new size at once, while OnResize comes with later events. Width and
// height are set one after the other, so 480 by 224 may be delivered first and the test waits for
// the final pair.
TEST_F(WindowTest, SizesSetAreReportedAndDelivered) {
    auto w = Window::Create(AboutDesign());
    int width = 0, height = 0;
    w->OnResize = [&](int x, int y) { width = x, height = y; };
    w->Show();
    w->SetWidth(480);
    w->SetHeight(360);
    EXPECT_EQ(w->Width(), 480);
    EXPECT_EQ(w->ClientHeight(), 360);
    EXPECT_TRUE(gditest::PumpUntil([&] { return width == 480 && height == 360; }));
}

// The size before maximizing has to be kept, since going back to Normal must restore 349 by 224.
TEST_F(WindowTest, MaximizedFillsTheScreenWithoutAWindowManager) {
    auto w = Window::Create(AboutDesign());
    w->Show();
    w->SetState(WindowState::Maximized);
    EXPECT_EQ(w->State(), WindowState::Maximized);
    EXPECT_EQ(w->Width(), ScreenWidth());
    EXPECT_EQ(w->ClientHeight(), ScreenHeight());
    w->SetState(WindowState::Normal);
    EXPECT_EQ(w->State(), WindowState::Normal);
    EXPECT_EQ(w->Width(), 349);
    EXPECT_EQ(w->Height(), 224);
}

// SetParent answers the parent before the call, so the answers run 0, host, foreign. GetParent
// knows each change at once; the server's view is polled because XClient asks over another
// connection.
TEST_F(WindowTest, ReparentingMovesTheNativeWindowAndAnswersThePreviousParent) {
    auto host = Window::Create(HostDesign());
    auto w = Window::Create(AboutDesign());
    host->Show();
    w->Show();
    XClient x;
    EXPECT_EQ(GetParent(w->Handle()), 0u);
    EXPECT_EQ(SetParent(w->Handle(), host->Handle()), 0u);
    EXPECT_EQ(GetParent(w->Handle()), host->Handle());
    EXPECT_TRUE(gditest::PumpUntil([&] { return x.ParentOf(w->Handle()) == host->Handle(); }));
    EXPECT_TRUE(w->Visible());

    const HWND foreign = x.NewWindow();
    EXPECT_EQ(SetParent(w->Handle(), foreign), host->Handle());
    EXPECT_EQ(GetParent(w->Handle()), foreign);
    EXPECT_TRUE(gditest::PumpUntil([&] { return x.ParentOf(w->Handle()) == foreign; }));

    // The window leaves the foreign parent before x ends: when a client disconnects, the server by
    // default destroys its windows and what is inside them.
    EXPECT_EQ(SetParent(w->Handle(), 0), foreign);
    EXPECT_EQ(GetParent(w->Handle()), 0u);
    EXPECT_TRUE(gditest::PumpUntil([&] { return x.ParentOf(w->Handle()) == 0; }));
}

// The size comes from the parent's client area and not from the screen, even though the host is
// never shown.
TEST_F(WindowTest, AChildMaximizedFillsItsParent) {
    auto host = Window::Create(HostDesign());
    auto w = Window::Create(AboutDesign());
    SetParent(w->Handle(), host->Handle());
    w->SetState(WindowState::Maximized);
    EXPECT_EQ(w->Width(), 640);
    EXPECT_EQ(w->Height(), 480);
}

// 0 is also the regular answer for a window that had no parent, so the last error is what tells a
// failure apart.
TEST_F(WindowTest, ParentingFailuresAnswerZeroAndSetTheLastError) {
    auto w = Window::Create(AboutDesign());
    struct Case {
        const char* name;
        HWND child, parent;
        std::uint32_t error;
    } cases[] = {
        {"a window we did not create", 0x7ffffff0u, 0, 1400},
        {"a window into itself", w->Handle(), w->Handle(), 87},
        {"a parent that does not exist", w->Handle(), 0x7ffffff0u, 1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetParent(c.child, c.parent), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(GetParent(0x7ffffff0u), 0u);
    EXPECT_EQ(GetLastError(), 1400u);
    // The refused calls must have left the window at the top level.
    EXPECT_EQ(GetParent(w->Handle()), 0u);
}

TEST_F(WindowTest, InputFromTheServerReachesTheHandlers) {
    auto w = Window::Create(AboutDesign());
    int doubleClicks = 0, closes = 0, key = 0;
    w->OnDoubleClick = [&] { ++doubleClicks; };
    w->OnClose = [&] { ++closes; };
    w->OnKey = [&](int k) { key = k; };
    w->Show();
    ASSERT_TRUE(gditest::PumpUntil([&] { return w->Visible(); }));
    XClient x;
    // The clicks are 100 milliseconds apart at the same spot, close enough for one double click.
    x.Click(w->Handle(), 5000);
    x.Click(w->Handle(), 5100);
    EXPECT_TRUE(gditest::PumpUntil([&] { return doubleClicks == 1; }));
    x.Key(w->Handle(), 9);  // Escape in the server's default key map
    EXPECT_TRUE(gditest::PumpUntil([&] { return key != 0; }));
    EXPECT_EQ(key, 0x01000000);
    x.AskToClose(w->Handle());
    EXPECT_TRUE(gditest::PumpUntil([&] { return closes == 1; }));
    EXPECT_TRUE(w->Visible()) << "closing is the handler's decision";
}

TEST_F(WindowTest, AWindowDroppedByItsOwnHandlerHearsNothingMore) {
    auto w = Window::Create(AboutDesign());
    int closes = 0;
    w->OnClose = [&] {
        // Counted before the reset, because the handler is a member of the window being dropped
        // and its captures may go with it.
        ++closes;
        w.reset();  // from inside the toolkit's delivery of the event
    };
    w->Show();
    ASSERT_TRUE(gditest::PumpUntil([&] { return w->Visible(); }));
    const HWND id = w->Handle();
    XClient x;
    x.AskToClose(id);
    x.AskToClose(id);  // already on its way when the first one drops the window
    x.Click(id, 7000);
    x.Click(id, 7100);
    EXPECT_TRUE(gditest::PumpUntil([&] { return closes == 1 && !w; }));
    // The second close request and the clicks may still be queued; these rounds give them the
    // chance to show up wrongly as another close.
    for (int i = 0; i < 20; ++i) DoEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(GetParent(id), 0u);
    EXPECT_EQ(GetLastError(), 1400u) << "the handle names no window of ours any more";
}

TEST_F(WindowTest, KeysOverAChildWithoutAKeyHandlerReachItsParent) {
    auto host = Window::Create(HostDesign());
    auto w = Window::Create(AboutDesign());
    int key = 0;
    host->OnKey = [&](int k) { key = k; };
    host->Show();
    w->Show();
    SetParent(w->Handle(), host->Handle());
    XClient x;
    // The key is sent only once the server has the child inside the host, so that it takes the
    // path under test.
    ASSERT_TRUE(gditest::PumpUntil([&] { return x.ParentOf(w->Handle()) == host->Handle(); }));
    x.Key(w->Handle(), 9);
    EXPECT_TRUE(gditest::PumpUntil([&] { return key != 0; }));
    EXPECT_EQ(key, 0x01000000);
}

TEST_F(WindowTest, InputToATopLevelWindowWithoutHandlersGoesToTheProcessWideOnes) {
    auto w = Window::Create(AboutDesign());
    int key = 0, closes = 0;
    SetUnhandledInput([&](int k) { key = k; }, [&] { ++closes; });
    w->Show();
    ASSERT_TRUE(gditest::PumpUntil([&] { return w->Visible(); }));
    XClient x;
    x.Key(w->Handle(), 9);
    EXPECT_TRUE(gditest::PumpUntil([&] { return key != 0; }));
    EXPECT_EQ(key, 0x01000000);
    x.AskToClose(w->Handle());
    EXPECT_TRUE(gditest::PumpUntil([&] { return closes == 1; }));
    // Both handlers refer to locals of this test, so they are taken out before those locals end.
    SetUnhandledInput(nullptr, nullptr);
}

TEST_F(WindowTest, TheScreenSizeIsThePrimaryScreens) {
    XClient x;
    EXPECT_GT(ScreenWidth(), 64);
    EXPECT_GT(ScreenHeight(), 64);
}

// Without a display the application object is refused with a clear error instead of the toolkit
// ending the process; checked in a fresh process of this program, where none exists yet.
TEST(NoDisplay, CreatingTheApplicationFailsWithAClearError) {
    // The variable marks the child process, which makes the checks and returns before the spawning
    // below; otherwise each child would start another.
    if (std::getenv("OMBRISK_GDI_NO_DISPLAY_CHILD")) {
        ASSERT_FALSE(DisplayAvailable());
        try {
            EnsureApplication();
            FAIL() << "no error";
        } catch (const ombrisk::Error& e) {
            EXPECT_EQ(e.number, 5);
            EXPECT_EQ(e.source, u"EnsureApplication");
            EXPECT_EQ(e.description, u"no display: DISPLAY is not set");
        }
        return;
    }
    std::vector<std::string> env{"OMBRISK_GDI_NO_DISPLAY_CHILD=1"};
    // QT_QPA_PLATFORM is dropped along with DISPLAY because it could choose a platform that needs
    // no X display.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.push_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only when env is complete, since a growing vector may move its strings.
    // posix_spawn finds the end of the list by the null pointer.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=NoDisplay.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A process ended by a signal, such as an abort in the toolkit, has no exit status to read. A
    // status of 0 then means that the child's own checks passed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
