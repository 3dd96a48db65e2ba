#include "clsStarWars.hpp"

#include <GL/gl.h>
#include <GL/glu.h>
#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <random>

#include "modOpenGL.hpp"
#include "platform/number.hpp"

namespace starrow {

using namespace ombrisk;
namespace g = ombrisk::gdi;

namespace {

void MusicCommand(const std::string& command) { g::mciSendStringA(command.c_str(), nullptr, 0, 0); }

// The value of a variant argument: its text read as a number.
double NumberOf(const Variant& v) { return number::Val(number::ToText(v)); }

// The folder of the file this code was loaded from: the plug-in module, or the program it is linked into.
std::filesystem::path ModuleFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&MusicCommand), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto file = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::filesystem::path() : file.lexically_normal().parent_path();
}

}  // namespace

clsStarWars::clsStarWars() { ClearLines(); }

clsStarWars::~clsStarWars() { StopAnimation(); }

std::string clsStarWars::MusicFile() { return ModuleFolder().string() + "/../Data/Music/StarWars.mid"; }

std::string clsStarWars::MusicOpenCommand(const std::string& file) {
    // A double quote would end the file name early and let the rest of the path read as command
    // words; such a path plays nothing.
    if (file.find('"') != std::string::npos) return std::string();
    return "open \"" + file + "\" type sequencer alias starwars";
}

void clsStarWars::AllocateStars(std::int32_t Amount) {
    // As the runtime's arrays: no negative bound, and a field too large to hold is out of memory.
    if (Amount < 0) throw Error(err::SubscriptOutOfRange, u"AllocateStars", u"Subscript out of range");
    try {
        stars_.assign(static_cast<std::size_t>(Amount) + 1, Star{});
    } catch (const std::bad_alloc&) {
        throw Error(err::OutOfMemory, u"AllocateStars", u"Out of memory");
    }
    std::mt19937_64 rng(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    auto uniform = [&rng] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };  // [0, 1)
    for (Star& s : stars_) {
        s.X = uniform() * 30 - 15;
        s.Y = uniform() * 20 - 10;
        s.Brightness = uniform();
    }
}

void clsStarWars::AddLine(const Text& sText, const Variant& Color, const Variant& ScaleX, const Variant& ScaleY,
                          const Variant& LineWith) {
    CrawlLine line;
    line.Text = sText;
    line.Color = number::RoundToLong(NumberOf(Color));
    line.ScaleX = NumberOf(ScaleX);
    line.ScaleY = NumberOf(ScaleY);
    line.LineWith = number::RoundToLong(NumberOf(LineWith));
    lines_.push_back(std::move(line));
}

void clsStarWars::ClearLines() { lines_.clear(); }

void clsStarWars::StopAnimation() {
    MusicCommand("close starwars");
    stopRequested_ = true;
}

void clsStarWars::StartAnimation(g::HDC hDC, std::int32_t StarAmount) {
    const std::string open = MusicOpenCommand(MusicFile());
    if (!open.empty()) {
        MusicCommand(open);
        MusicCommand("play starwars from 14 notify");
    }
    position_ = 0;
    stopRequested_ = false;
    AllocateStars(StarAmount);
    // Kept here as well: a show handled inside this loop starts a crawl of its own, which replaces
    // the field and would otherwise leave this context undeleted.
    const g::HGLRC context = modOpenGL::InitializeOpenGL(hDC);
    renderContext_ = context;
    try {
        fontBase_ = modOpenGL::CreateFonts(hDC);
    } catch (...) {
        // The context would otherwise stay current with a list left open in it.
        glEndList();
        g::wglMakeCurrent(0, 0);
        g::wglDeleteContext(context);
        renderContext_ = 0;
        throw;
    }
    while (!stopRequested_) {
        RenderFrame(hDC);
        g::DoEvents();
        // A rate of 0 or less has no pause to derive: frames follow each other at once.
        const std::int32_t fps = framesPerSecond_;
        g::Sleep(fps > 0 ? static_cast<std::uint32_t>(number::RoundToLong(1000.0 / fps)) : 0);
    }
    g::wglMakeCurrent(hDC, 0);
    g::wglDeleteContext(context);
    renderContext_ = 0;
    if (AnimationEnded) AnimationEnded();
}

RGB clsStarWars::SplitColor(std::int32_t Color) {
    return RGB{Color & 255, (Color >> 8) & 255, (Color >> 16) & 255};
}

void clsStarWars::RenderFrame(g::HDC hDC) {
    const std::int32_t width = windowWidth_, height = windowHeight_;
    // A viewport of 64 pixels or less leaves no room for the usual margin; it gets a square view.
    const double aspect = (width > 64 && height > 64) ? static_cast<double>(width - 64) / (height - 64) : 1.0;

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(90, aspect, 0.1, 196);
    glViewport(0, 0, width, height);

    static const GLfloat black[4] = {0, 0, 0, 0};
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 32);
    glFogf(GL_FOG_END, 196);
    glFogf(GL_FOG_DENSITY, 1);
    glFogfv(GL_FOG_COLOR, black);
    glEnable(GL_FOG);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Drawn before the camera is placed, so they stay put while the text moves.
    glBegin(GL_POINTS);
    for (const Star& s : stars_) {
        glColor3d(s.Brightness, s.Brightness, s.Brightness);
        glVertex3d(s.X, s.Y, -10);
    }
    glEnd();

    position_ -= scrollingSpeed_;
    gluLookAt(93, position_, 93, 93, position_ + 64, 0, 0, 1, 0);
    glTranslated(0, -30, 0);

    std::int32_t offset = 0;
    for (const CrawlLine& line : lines_) {
        glPushMatrix();
        glScaled(line.ScaleX, line.ScaleY, 0);
        glLineWidth(static_cast<GLfloat>(line.LineWith));
        const RGB c = SplitColor(line.Color);
        glColor3d(c.red / 255.0, c.green / 255.0, c.blue / 255.0);
        glTranslated(0, offset, 0);
        modOpenGL::DrawTextLine(line.Text, fontBase_);
        offset -= 7;
        glPopMatrix();
    }

    glFlush();
    g::SwapBuffers(hDC);
    if (position_ < -685 && ReachedEnd) ReachedEnd();
}

}  // namespace starrow
