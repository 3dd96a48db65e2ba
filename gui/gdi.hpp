// The window, device-context, OpenGL-context, glyph-outline and music services the about screen
// was written against, built on Qt 6 (windows, GL context), FreeType + fontconfig (outlines) and
// FluidSynth (MIDI). One shared library, linked by the host and by the about plug-in, so both use
// the same application object and window table.
//
// Everything runs on the thread that created the application object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::gdi {

using HWND = std::uint32_t;   // native window id (X11); 0 is the desktop
using HDC = std::int32_t;     // device context of one of our windows; 0 is none
using HGLRC = std::int32_t;   // rendering context; 0 is none

// Creates the application object when there is none. Fails with a clear Error when no display can
// be reached (instead of the toolkit aborting the process).
void EnsureApplication();
bool DisplayAvailable();

// ---- windows -------------------------------------------------------------------------------------

enum class WindowState { Normal, Maximized };

struct FontChoice {
    std::string face = "Arial Black";  // matched through fontconfig to the closest face installed
    double points = 9;
    int weight = 400;   // regular
    int charset = 0;    // ANSI
};

struct WindowDesign {
    Text caption;
    int clientWidth = 0, clientHeight = 0;  // pixels
    bool borderless = false;
    bool openGL = false;  // the window will carry a GL context (surface type OpenGL)
    FontChoice font;        // the font selected into its device context
};

class Window {
public:
    static std::unique_ptr<Window> Create(const WindowDesign& design);
    virtual ~Window() = default;

    virtual HWND Handle() const = 0;
    virtual HDC DC() const = 0;
    virtual void Show() = 0;  // modeless
    virtual void Hide() = 0;
    virtual bool Visible() const = 0;
    virtual int Width() const = 0;   // outer size, pixels
    virtual int Height() const = 0;
    virtual void SetWidth(int px) = 0;
    virtual void SetHeight(int px) = 0;
    virtual int ClientWidth() const = 0;
    virtual int ClientHeight() const = 0;
    virtual WindowState State() const = 0;
    virtual void SetState(WindowState s) = 0;

    // Delivered from DoEvents on the owning thread.
    std::function<void()> OnDoubleClick;
    std::function<void(int width, int height)> OnResize;
    std::function<void()> OnClose;     // the user closed the window (it stays open; the handler decides)
    std::function<void(int key)> OnKey;  // Qt key code (Qt::Key_Escape = 0x01000000)
};

// Keys pressed and close requests made in a top-level window that has no handler for them (the
// crawl window in full screen, say) go here, so the host still hears Esc or a close.
void SetUnhandledInput(std::function<void(int key)> onKey, std::function<void()> onClose);

int ScreenWidth();   // pixels
int ScreenHeight();

// GetParent/SetParent on native ids as the about screen uses them: SetParent(child, 0) makes the
// window top-level again; both answer the previous/current parent id (0 for the desktop) and 0 on
// failure. A window we did not create is only ever a parent.
HWND GetParent(HWND window);
HWND SetParent(HWND child, HWND newParent);

void DoEvents();  // processes pending window events of this thread
void Sleep(std::uint32_t milliseconds);
// Tests and hosts replace the pause (nullptr restores the real one).
void SetSleepFunction(std::function<void(std::uint32_t)> pause);

std::uint32_t GetLastError();

// ---- device context and OpenGL --------------------------------------------------------------------

#pragma pack(push, 1)
struct PIXELFORMATDESCRIPTOR {
    std::uint16_t nSize, nVersion;
    std::uint32_t dwFlags;
    std::uint8_t iPixelType, cColorBits, cRedBits, cRedShift, cGreenBits, cGreenShift, cBlueBits, cBlueShift,
        cAlphaBits, cAlphaShift, cAccumBits, cAccumRedBits, cAccumGreenBits, cAccumBlueBits, cAccumAlphaBits,
        cDepthBits, cStencilBits, cAuxBuffers, iLayerType, bReserved;
    std::uint32_t dwLayerMask, dwVisibleMask, dwDamageMask;
};
#pragma pack(pop)
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

inline constexpr std::uint32_t PFD_DOUBLEBUFFER = 1, PFD_DRAW_TO_WINDOW = 4, PFD_SUPPORT_OPENGL = 32;

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd);  // 0 on failure
bool SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* pfd);
// A compatibility-profile context on the DC's window, so OpenGL 1.1 and GLU calls run unchanged.
HGLRC wglCreateContext(HDC dc);
bool wglMakeCurrent(HDC dc, HGLRC rc);  // (0, 0): no context current
bool wglDeleteContext(HGLRC rc);
bool SwapBuffers(HDC dc);

// Frame observation for the host and tests: called after every SwapBuffers with the number of
// frames swapped on that DC so far (1-based).
void SetFrameHook(std::function<void(HDC dc, std::int64_t frame)> hook);
// When on, SwapBuffers keeps a copy of each frame it shows (read before the swap).
void KeepFrames(bool on);
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first
};
Frame LastFrame(HDC dc);                                  // empty when none was kept
bool SaveLastFrame(HDC dc, const std::string& pngPath);  // false when none was kept or on failure

// ---- glyph outlines ------------------------------------------------------------------------------

#pragma pack(push, 1)
struct FIXED {
    std::uint16_t fract;
    std::int16_t value;
};
struct MAT2 {
    FIXED eM11, eM12, eM21, eM22;
};
struct POINTFX {
    FIXED x, y;
};
struct TTPOLYGONHEADER {
    std::uint32_t cb;
    std::uint32_t dwType;  // TT_POLYGON_TYPE
    POINTFX pfxStart;
};
struct TTPOLYCURVE {
    std::uint16_t wType;  // TT_PRIM_LINE or TT_PRIM_QSPLINE
    std::uint16_t cpfx;
    POINTFX apfx[1];
};
#pragma pack(pop)
struct POINT {
    std::int32_t x, y;
};
struct GLYPHMETRICS {
    std::uint32_t gmBlackBoxX, gmBlackBoxY;
    POINT gmptGlyphOrigin;
    std::int16_t gmCellIncX, gmCellIncY;
};

inline constexpr std::uint32_t GGO_NATIVE = 2;
inline constexpr std::uint32_t GDI_ERROR = 0xFFFFFFFFu;
inline constexpr std::uint32_t TT_POLYGON_TYPE = 24;
inline constexpr std::uint16_t TT_PRIM_LINE = 1, TT_PRIM_QSPLINE = 2;

// The native TrueType outline of `ch` in the font selected into `dc`, under `matrix`: with a null
// buffer answers the size needed; GDI_ERROR on failure (GetLastError tells why).
std::uint32_t GetGlyphOutlineA(HDC dc, std::uint32_t ch, std::uint32_t format, GLYPHMETRICS* metrics,
                               std::uint32_t bufferSize, void* buffer, const MAT2* matrix);

// A device context without a window, with `font` selected: glyph outlines for tests and tools.
HDC CreateFontDC(const FontChoice& font);
void DeleteDC(HDC dc);
std::string FontFileOf(HDC dc);  // the font file fontconfig chose for the DC's font (for reports)

// ---- music ---------------------------------------------------------------------------------------

// The command strings the about screen sends: `open "<file>" type sequencer alias <a>`,
// `play <a> from <ms> notify`, `close <a>`. 0 on success, an MCI-style error number otherwise;
// a missing file, sound font or audio device means silence, never a crash or an exception.
std::uint32_t mciSendStringA(const char* command, char* returnBuffer, std::uint32_t returnLength, HWND callback);

// Tests: render with FluidSynth's file driver into a WAV file instead of the audio device
// (empty path: the audio device again). Set before "open".
void SetMusicOutputFile(const std::string& wavPath);

}  // namespace ombrisk::gdi
