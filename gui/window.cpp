// Windows on Qt: a QWindow per window, native X11 ids as handles, re-parenting by id.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <map>

#include <xcb/xcb.h>

#include "gui/internal.hpp"
#include "platform/text.hpp"

namespace ombrisk::gdi {
namespace {

class WindowImpl;

// The toolkit's window; forwards what the about screen listens to.
class NativeWindow final : public QWindow {
public:
    explicit NativeWindow(WindowImpl* owner) : owner_(owner) {}
    int dispatching = 0;  // > 0 while one of our handlers runs
    // The owner is gone; events still queued for this window are dropped.
    void Orphan() { owner_ = nullptr; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::DeferredDelete) return QWindow::event(e);  // deletes this
        ++dispatching;
        const bool r = QWindow::event(e);
        --dispatching;
        return r;
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    WindowImpl* owner_;
};

std::map<HWND, WindowImpl*>& Windows() {
    static std::map<HWND, WindowImpl*> table;
    return table;
}

// Parents we did not create, by id; kept for the life of the process (children hang on them).
std::map<HWND, QWindow*>& ForeignWindows() {
    static std::map<HWND, QWindow*> table;
    return table;
}

// Whether `id` names a window on the X display the toolkit talks to.
bool NativeWindowExists(HWND id) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return true;  // another back end: nothing to ask
    xcb_connection_t* c = x11->connection();
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), &error);
    const bool ok = reply != nullptr;
    std::free(reply);
    std::free(error);
    return ok;
}

WindowImpl* OwnerOf(const QWindow* native);
std::function<void(int)>& UnhandledKey() {
    static std::function<void(int)> handler;
    return handler;
}
std::function<void()>& UnhandledClose() {
    static std::function<void()> handler;
    return handler;
}

class WindowImpl final : public Window {
public:
    explicit WindowImpl(const WindowDesign& design) : window_(new NativeWindow(this)) {
        window_->setTitle(QString::fromStdU16String(design.caption));
        if (design.borderless) window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
        if (design.openGL) {
            window_->setSurfaceType(QSurface::OpenGLSurface);
            window_->setFormat(DefaultGLFormat());
        }
        window_->setGeometry(0, 0, std::max(1, design.clientWidth), std::max(1, design.clientHeight));
        lastSize_ = window_->size();
        window_->create();
        handle_ = static_cast<HWND>(window_->winId());
        dc_ = detail::RegisterDC(window_, design.font);
        Windows()[handle_] = this;
    }

    ~WindowImpl() override {
        Windows().erase(handle_);
        detail::UnregisterDC(dc_);
        // Our windows embedded in this one stay alive as top-level windows.
        for (auto& [id, w] : Windows())
            if (w->window_->parent() == window_) w->window_->setParent(nullptr);
        window_->Orphan();
        window_->hide();
        if (window_->dispatching > 0) {
            window_->deleteLater();  // destroyed from one of its own handlers
        } else {
            delete window_;
        }
    }

    static QSurfaceFormat DefaultGLFormat() {
        QSurfaceFormat f;
        f.setRenderableType(QSurfaceFormat::OpenGL);
        f.setProfile(QSurfaceFormat::CompatibilityProfile);
        f.setVersion(2, 1);
        f.setDepthBufferSize(24);
        f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
        return f;
    }

    HWND Handle() const override { return handle_; }
    HDC DC() const override { return dc_; }
    void Show() override { window_->setVisible(true); }
    void Hide() override { window_->setVisible(false); }
    bool Visible() const override { return window_->isVisible(); }
    // An embedded window has no frame: the toolkit would take its parent for one and answer margins
    // that grow and shrink with the parent.
    QMargins Margins() const { return window_->parent() ? QMargins() : window_->frameMargins(); }
    int Width() const override { return window_->width() + Margins().left() + Margins().right(); }
    int Height() const override { return window_->height() + Margins().top() + Margins().bottom(); }
    void SetWidth(int px) override {
        const QMargins m = Margins();
        window_->resize(std::max(1, px - m.left() - m.right()), window_->height());
    }
    void SetHeight(int px) override {
        const QMargins m = Margins();
        window_->resize(window_->width(), std::max(1, px - m.top() - m.bottom()));
    }
    int ClientWidth() const override { return window_->width(); }
    int ClientHeight() const override { return window_->height(); }
    WindowState State() const override { return state_; }

    void SetState(WindowState s) override {
        if (s == state_) return;
        if (s == WindowState::Maximized) {
            normal_ = window_->geometry();
            // Without a window manager nobody else sizes it: fill the parent, or the screen.
            QWindow* parent = window_->parent();
            const QRect area = parent ? QRect(QPoint(0, 0), parent->size()) : window_->screen()->geometry();
            window_->setGeometry(area);
            if (!parent) window_->setWindowState(Qt::WindowMaximized);
        } else {
            window_->setWindowState(Qt::WindowNoState);
            window_->setGeometry(normal_);
        }
        state_ = s;
    }

    QWindow* Native() const { return window_; }

    void DoubleClicked() {
        if (OnDoubleClick) OnDoubleClick();
    }
    void Resized(QSize size) {
        if (size == lastSize_) return;
        lastSize_ = size;
        if (OnResize) OnResize(size.width(), size.height());
    }
    void CloseAsked() {
        if (OnClose) {
            OnClose();
        } else if (!window_->parent() && UnhandledClose()) {
            UnhandledClose()();
        }
    }
    // A child without a key handler passes keys on to its parent, so the host window hears Esc
    // pressed over the embedded crawl; a top-level one to the process-wide handler.
    void KeyPressed(int key) {
        if (OnKey) {
            OnKey(key);
        } else if (WindowImpl* parent = OwnerOf(window_->parent())) {
            parent->KeyPressed(key);
        } else if (!window_->parent() && UnhandledKey()) {
            UnhandledKey()(key);
        }
    }

private:
    NativeWindow* window_;
    HWND handle_ = 0;
    HDC dc_ = 0;
    WindowState state_ = WindowState::Normal;
    QRect normal_;
    QSize lastSize_;
};

void NativeWindow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (owner_ && e->button() == Qt::LeftButton) owner_->DoubleClicked();
}
void NativeWindow::resizeEvent(QResizeEvent* e) {
    if (owner_) owner_->Resized(e->size());
}
void NativeWindow::closeEvent(QCloseEvent* e) {
    e->ignore();  // the handler decides
    if (owner_) owner_->CloseAsked();
}
void NativeWindow::keyPressEvent(QKeyEvent* e) {
    if (owner_) owner_->KeyPressed(e->key());
}

WindowImpl* OwnerOf(const QWindow* native) {
    if (!native) return nullptr;
    for (auto& [id, w] : Windows())
        if (w->Native() == native) return w;
    return nullptr;
}

WindowImpl* Ours(HWND id) {
    auto it = Windows().find(id);
    return it == Windows().end() ? nullptr : it->second;
}

}  // namespace

std::unique_ptr<Window> Window::Create(const WindowDesign& design) {
    EnsureApplication();
    return std::make_unique<WindowImpl>(design);
}

int ScreenWidth() {
    EnsureApplication();
    return QGuiApplication::primaryScreen()->geometry().width();
}

int ScreenHeight() {
    EnsureApplication();
    return QGuiApplication::primaryScreen()->geometry().height();
}

HWND GetParent(HWND window) {
    WindowImpl* w = Ours(window);
    if (!w) {
        detail::SetLastError(detail::kInvalidWindowHandle);
        return 0;
    }
    detail::SetLastError(0);
    QWindow* parent = w->Native()->parent();
    return parent ? static_cast<HWND>(parent->winId()) : 0;
}

HWND SetParent(HWND child, HWND newParent) {
    WindowImpl* w = Ours(child);
    if (!w || newParent == child) {
        detail::SetLastError(w ? detail::kInvalidParameter : detail::kInvalidWindowHandle);
        return 0;
    }
    QWindow* parent = nullptr;
    if (newParent != 0) {
        if (WindowImpl* p = Ours(newParent)) {
            parent = p->Native();
        } else if (auto it = ForeignWindows().find(newParent); it != ForeignWindows().end()) {
            parent = it->second;
        } else {
            if (!NativeWindowExists(newParent)) {
                detail::SetLastError(detail::kInvalidWindowHandle);
                return 0;
            }
            parent = QWindow::fromWinId(newParent);
            ForeignWindows()[newParent] = parent;
        }
    }
    const HWND previous = GetParent(child);
    QWindow* native = w->Native();
    if (native->parent() != parent) {
        native->setParent(parent);
        // Embedded at the parent's top left corner, where the about screen expects to be.
        if (parent) native->setPosition(0, 0);
    }
    detail::SetLastError(0);
    return previous;
}

void SetUnhandledInput(std::function<void(int key)> onKey, std::function<void()> onClose) {
    UnhandledKey() = std::move(onKey);
    UnhandledClose() = std::move(onClose);
}

}  // namespace ombrisk::gdi
