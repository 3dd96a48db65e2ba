// Pixel formats and GL rendering contexts on our windows, mapped onto QOpenGLContext; buffer swaps
// with frame observation for the host and tests.
#include <QImage>
#include <QOpenGLContext>
#include <QWindow>

#include <GL/gl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include <unistd.h>

#include "gui/internal.hpp"

namespace ombrisk::gdi {
namespace {

constexpr int kDoubleBuffered = 1, kSingleBuffered = 2;  // the two formats we offer

struct RenderContext {
    std::unique_ptr<QOpenGLContext> context;
    HDC dc = 0;            // the DC it was made for
    HDC currentDC = 0;     // the DC it is current on, 0 when not current
};

std::map<HGLRC, RenderContext>& Contexts() {
    static std::map<HGLRC, RenderContext> table;
    return table;
}
HGLRC nextContext = 1;
bool keepFrames = false;
std::function<void(HDC, std::int64_t)> frameHook;

// The DC's window when it can carry GL, else null with the last error set.
QWindow* GLWindowOf(HDC dc) {
    detail::DeviceContext* d = detail::FindDC(dc);
    if (!d) return nullptr;
    if (!d->window || d->window->surfaceType() != QSurface::OpenGLSurface) {
        detail::SetLastError(detail::kInvalidPixelFormat);
        return nullptr;
    }
    return d->window;
}

RenderContext* CurrentOn(HDC dc) {
    for (auto& [id, rc] : Contexts())
        if (rc.currentDC == dc && rc.context.get() == QOpenGLContext::currentContext()) return &rc;
    return nullptr;
}

void Release(RenderContext& rc) {
    if (rc.context.get() == QOpenGLContext::currentContext()) rc.context->doneCurrent();
    rc.currentDC = 0;
}

Frame ReadFrame(QWindow* window, bool front) {
    Frame f;
    const qreal ratio = window->devicePixelRatio();
    f.width = static_cast<int>(window->width() * ratio);
    f.height = static_cast<int>(window->height() * ratio);
    if (f.width <= 0 || f.height <= 0) return {};
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(f.width) * f.height);
    // The drawing code's read state is left as it was.
    GLint readBuffer = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glReadBuffer(front ? GL_FRONT : GL_BACK);
    // BGRA bytes are 0xAARRGGBB words on this little-endian machine.
    glReadPixels(0, 0, f.width, f.height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    glReadBuffer(static_cast<GLenum>(readBuffer));
    glPopClientAttrib();
    f.pixels.resize(rows.size());
    for (int y = 0; y < f.height; ++y) {  // GL's rows run bottom up
        const std::uint32_t* src = rows.data() + static_cast<std::size_t>(f.height - 1 - y) * f.width;
        std::uint32_t* dst = f.pixels.data() + static_cast<std::size_t>(y) * f.width;
        for (int x = 0; x < f.width; ++x) dst[x] = src[x] | 0xFF000000u;  // what the screen shows is opaque
    }
    return f;
}

}  // namespace

namespace detail {
void ForgetContextsOf(HDC dc) {
    for (auto it = Contexts().begin(); it != Contexts().end();) {
        if (it->second.dc == dc || it->second.currentDC == dc) {
            Release(it->second);
            it = Contexts().erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace detail

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* pfd) {
    if (!detail::FindDC(dc)) return 0;
    if (!pfd) {
        detail::SetLastError(detail::kInvalidParameter);
        return 0;
    }
    return (pfd->dwFlags & PFD_DOUBLEBUFFER) ? kDoubleBuffered : kSingleBuffered;
}

bool SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* pfd) {
    if (!GLWindowOf(dc)) return false;
    if (format != kDoubleBuffered && format != kSingleBuffered) {
        detail::SetLastError(detail::kInvalidPixelFormat);
        return false;
    }
    detail::DeviceContext* d = detail::FindDC(dc);
    // The window's surface is fixed when it is made; a second call only records the request again.
    d->pixelFormat = format;
    d->doubleBuffer = format == kDoubleBuffered;
    return true;
}

HGLRC wglCreateContext(HDC dc) {
    QWindow* window = GLWindowOf(dc);
    if (!window) return 0;
    if (detail::FindDC(dc)->pixelFormat == 0) {
        detail::SetLastError(detail::kInvalidPixelFormat);
        return 0;
    }
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(window->requestedFormat());
    context->setScreen(window->screen());
    if (!context->create()) {
        detail::SetLastError(detail::kInvalidPixelFormat);
        return 0;
    }
    const HGLRC id = nextContext++;
    Contexts()[id] = RenderContext{std::move(context), dc, 0};
    return id;
}

bool wglMakeCurrent(HDC dc, HGLRC rc) {
    if (rc == 0) {
        for (auto& [id, c] : Contexts()) Release(c);
        if (QOpenGLContext* current = QOpenGLContext::currentContext()) current->doneCurrent();
        return true;
    }
    auto it = Contexts().find(rc);
    if (it == Contexts().end()) {
        detail::SetLastError(detail::kInvalidHandle);
        return false;
    }
    QWindow* window = GLWindowOf(dc);
    if (!window) return false;
    for (auto& [id, c] : Contexts())
        if (id != rc) c.currentDC = 0;
    if (!it->second.context->makeCurrent(window)) {
        detail::SetLastError(detail::kInvalidPixelFormat);
        it->second.currentDC = 0;
        return false;
    }
    it->second.currentDC = dc;
    if (!detail::FindDC(dc)->doubleBuffer) {
        glDrawBuffer(GL_FRONT);
        glReadBuffer(GL_FRONT);
    }
    return true;
}

bool wglDeleteContext(HGLRC rc) {
    auto it = Contexts().find(rc);
    if (it == Contexts().end()) {
        detail::SetLastError(detail::kInvalidHandle);
        return false;
    }
    Release(it->second);
    Contexts().erase(it);
    return true;
}

bool SwapBuffers(HDC dc) {
    QWindow* window = GLWindowOf(dc);
    if (!window) return false;
    RenderContext* rc = CurrentOn(dc);
    if (!rc) {
        detail::SetLastError(detail::kInvalidHandle);
        return false;
    }
    detail::DeviceContext* d = detail::FindDC(dc);
    if (keepFrames) d->last = ReadFrame(window, !d->doubleBuffer);
    // An unexposed window has nothing on screen to swap to.
    if (d->doubleBuffer && window->isExposed()) rc->context->swapBuffers(window);
    else glFlush();
    const std::int64_t frame = ++d->frames;
    if (frameHook) frameHook(dc, frame);
    return true;
}

void SetFrameHook(std::function<void(HDC, std::int64_t)> hook) { frameHook = std::move(hook); }

void KeepFrames(bool on) { keepFrames = on; }

Frame LastFrame(HDC dc) {
    detail::DeviceContext* d = detail::FindDC(dc);
    return d ? d->last : Frame{};
}

bool SaveLastFrame(HDC dc, const std::string& pngPath) {
    detail::DeviceContext* d = detail::FindDC(dc);
    if (!d || d->last.pixels.empty()) return false;
    const Frame& f = d->last;
    const QImage image(reinterpret_cast<const uchar*>(f.pixels.data()), f.width, f.height, f.width * 4,
                       QImage::Format_ARGB32);
    // Through a temporary file beside the target, so a failed write leaves an existing file whole.
    const std::string temp = pngPath + ".tmp" + std::to_string(::getpid());
    if (!image.save(QString::fromStdString(temp), "PNG")) {
        std::remove(temp.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, pngPath, ec);
    if (ec) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace ombrisk::gdi
