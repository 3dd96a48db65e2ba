/*
 * Checks OpenGL rendering through the Win32-style WGL calls on a real 320 by 240 window. The
 * fixture opens the window, and each test sets a pixel format, creates a context and makes it
 * current before drawing. Swapped frames are then read back as pixels or saved to disk, which
 * works only once frame keeping has been switched on. The last test walks the failure paths and
 * the error codes they leave.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support.hpp"

using namespace ombrisk::gdi;

namespace {

// The descriptor the about screen fills: double-buffered RGBA with a 32-bit depth request.
PIXELFORMATDESCRIPTOR AboutFormat() {
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.cDepthBits = 32;
    return pfd;
}

class GLTest : public gditest::DisplayTest {
protected:
    void SetUp() override {
        gditest::DisplayTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be tested
        // here before a window is created.
        if (IsSkipped()) return;
        window_ = Window::Create(gditest::GLWindow(320, 240));
        window_->Show();
        for (int i = 0; i < 10; ++i) DoEvents();
    }
    void TearDown() override {
        // Frame keeping and the hook are set without naming a window, and a hook may capture a
        // test's locals by reference, so both are cleared before the next test.
        KeepFrames(false);
        SetFrameHook(nullptr);
        // The context is released before it is deleted, and both happen while window_ still
        // exists, since members are destroyed after TearDown. A test that deletes the context
        // itself must zero rc_.
        if (rc_) {
            wglMakeCurrent(0, 0);
            wglDeleteContext(rc_);
        }
    }
    HDC Dc() const { return window_->DC(); }
    void MakeContext() {
        const PIXELFORMATDESCRIPTOR pfd = AboutFormat();
        ASSERT_TRUE(SetPixelFormat(Dc(), ChoosePixelFormat(Dc(), &pfd), &pfd));
        rc_ = wglCreateContext(Dc());
        ASSERT_NE(rc_, 0);
        ASSERT_TRUE(wglMakeCurrent(Dc(), rc_));
    }
    std::unique_ptr<Window> window_;
    HGLRC rc_ = 0;
};

// Row 0 is the top and pixels are packed as 0xAARRGGBB. There is no bounds check, so Near needs a
// point at least one pixel inside the frame.
std::uint32_t At(const Frame& f, int x, int row) { return f.pixels[static_cast<std::size_t>(row) * f.width + x]; }

// The brightest red, green and blue found near (x, row): rasterised points land within a pixel.
std::uint32_t Near(const Frame& f, int x, int row) {
    std::uint32_t best = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // Alpha is masked off and the colour compared as one number, so red outweighs green
            // and green outweighs blue. The result is the colour of one actual pixel.
            const std::uint32_t p = At(f, x + dx, row + dy) & 0xFFFFFF;
            if (p > best) best = p;
        }
    return best;
}

TEST_F(GLTest, ACompatibilityContextRunsTheFixedFunctionPipeline) {
    MakeContext();
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    GLint mask = 0;
    glGetIntegerv(0x9126 /* GL_CONTEXT_PROFILE_MASK */, &mask);
    // Profiles begin with OpenGL 3.2, so an older version such as "2.1" passes by string order and
    // a newer one must have the compatibility bit.
    EXPECT_TRUE(std::string(version) < "3.2" || (mask & 2 /* compatibility */)) << version;
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    EXPECT_GE(depth, 16);
    // Asking again for the format the window already has is not an error.
    const PIXELFORMATDESCRIPTOR pfd = AboutFormat();
    EXPECT_TRUE(SetPixelFormat(Dc(), 1, &pfd));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLTest, StarsListsAndFogDrawAsTheCrawlDrawsThem) {
    MakeContext();
    KeepFrames(true);
    std::vector<std::int64_t> frames;
    SetFrameHook([&](HDC dc, std::int64_t n) {
        EXPECT_EQ(dc, Dc());
        frames.push_back(n);
    });
    // Two outline lists called by byte names through a list base, as the font's are.
    const GLuint base = glGenLists(2);
    ASSERT_NE(base, 0u);
    for (GLuint i = 0; i < 2; ++i) {
        glNewList(base + i, GL_COMPILE);
        glBegin(GL_LINE_LOOP);
        glVertex3f(-1, -1, 0);
        glVertex3f(1, -1, 0);
        glVertex3f(1, 1, 0);
        glVertex3f(-1, 1, 0);
        glEnd();
        // The move is compiled into the list, so calling the first list shifts the second square 3
        // units right, leaving a gap of 1 between squares 2 wide.
        glTranslated(3, 0, 0);
        glEndList();
    }
    for (int frame = 0; frame < 2; ++frame) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(90, 320.0 / 240.0, 0.1, 196);
        glViewport(0, 0, 320, 240);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 32);
        glFogf(GL_FOG_END, 196);
        glEnable(GL_FOG);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3d(1, 1, 1);
        glBegin(GL_POINTS);
        // With a 90 degree field of view, 120 pixels span one unit of slope: 160 + 120 * 3/10 =
        // 196 and 120 - 120 * 2/10 = 96.
        glVertex3d(3, 2, -10);  // (196, 96) on screen
        glEnd();
        gluLookAt(0, 0, 0, 0, 0, -1, 0, 1, 0);
        glColor3d(1, 1, 0);
        const GLubyte names[] = {0, 1};
        for (double distance : {40.0, 150.0}) {  // the near pair left of the centre, the far one right
            // The lists' own translations pile up on the matrix, so each pair is drawn inside a
            // push and pop.
            glPushMatrix();
            glTranslated(distance < 100 ? -distance * 0.6 : distance * 0.3, 0, -distance);
            // Scaling with distance gives both pairs the same size on screen, about rows 108 to
            // 132, so only fog sets their brightness apart.
            glScaled(distance / 10, distance / 10, 1);
            glListBase(base);
            glCallLists(2, GL_UNSIGNED_BYTE, names);
            glPopMatrix();
        }
        glFlush();
        ASSERT_TRUE(SwapBuffers(Dc()));
    }
    EXPECT_EQ(frames, (std::vector<std::int64_t>{1, 2}));
    const Frame f = LastFrame(Dc());
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 240);
    // The clear colour has alpha 0, yet the kept frame reports the pixel as opaque.
    EXPECT_EQ(At(f, 5, 5), 0xFF000000u);
    EXPECT_EQ(Near(f, 196, 96), 0xFFFFFFu) << "a star nearer than the fog keeps its colour";
    // Near squares bright, far ones dim.
    auto brightestRed = [&](int from, int to) {
        std::uint32_t red = 0;
        // Rows 100 to 139 hold the squares but leave out the white star at row 96, which would
        // otherwise count as the brightest red on the right.
        for (int x = from; x < to; ++x)
            for (int row = 100; row < 140; ++row) red = std::max(red, (At(f, x, row) >> 16) & 0xFF);
        return red;
    };
    const std::uint32_t nearRed = brightestRed(0, 160), farRed = brightestRed(160, 320);
    // Linear fog keeps (196 - 40) / 164, about 0.95, of the near colour and (196 - 150) / 164,
    // about 0.28, of the far one: roughly 243 against 72.
    EXPECT_GT(nearRed, 200u);
    EXPECT_GT(farRed, 30u);
    EXPECT_LT(farRed, nearRed / 2) << "fog darkens with distance";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLTest, TheLastFrameIsSavedAsPng) {
    MakeContext();
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gdi-png-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(SaveLastFrame(Dc(), (dir / "none.png").string())) << "no frame kept yet";
    KeepFrames(true);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(SwapBuffers(Dc()));
    EXPECT_EQ(At(LastFrame(Dc()), 0, 0), 0xFF0000FFu);
    ASSERT_TRUE(SaveLastFrame(Dc(), (dir / "a.png").string()));
    std::ifstream in(dir / "a.png", std::ios::binary);
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    EXPECT_EQ(std::vector<unsigned char>(head.begin(), head.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // Width and height are big-endian at bytes 16 and 20, after the 8-byte signature and the
    // chunk's length and type. 320 is stored as 0, 0, 1, 64.
    EXPECT_EQ((head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19], 320);  // IHDR width
    EXPECT_EQ((head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23], 240);
    // Saving into a directory that does not exist fails and must not create it.
    EXPECT_FALSE(SaveLastFrame(Dc(), (dir / "missing" / "b.png").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}

TEST_F(GLTest, ContextFailuresAnswerFalseOrZeroWithTheLastError) {
    const PIXELFORMATDESCRIPTOR pfd = AboutFormat();
    // This has to come before MakeContext, which gives the window its format.
    EXPECT_EQ(wglCreateContext(Dc()), 0) << "no pixel format yet";
    EXPECT_EQ(GetLastError(), 2000u);
    EXPECT_FALSE(SetPixelFormat(Dc(), 7, &pfd));
    EXPECT_EQ(GetLastError(), 2000u);
    EXPECT_EQ(ChoosePixelFormat(9999, &pfd), 0);
    EXPECT_EQ(GetLastError(), 6u);
    const HDC fontDC = CreateFontDC(FontChoice{});
    EXPECT_FALSE(SetPixelFormat(fontDC, 1, &pfd)) << "a DC without a window";
    EXPECT_EQ(GetLastError(), 2000u);
    DeleteDC(fontDC);
    EXPECT_FALSE(SwapBuffers(Dc())) << "no context current";
    MakeContext();
    EXPECT_FALSE(wglMakeCurrent(Dc(), 9999));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_TRUE(wglMakeCurrent(0, 0));
    // The context still exists here, but swapping needs it to be current.
    EXPECT_FALSE(SwapBuffers(Dc()));
    EXPECT_TRUE(wglDeleteContext(rc_));
    EXPECT_FALSE(wglDeleteContext(rc_));
    EXPECT_EQ(GetLastError(), 6u);
    // Stops TearDown from deleting the context again.
    rc_ = 0;
}

}  // namespace
