// Help → About: the about plug-in's crawl embedded in a dialog of ours, driven by its messages
// (3 with the client size, 1 with the dialog's native window, 3 on resize, 4 on double-click, 2 on close).
#include <QCoreApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <optional>
#include <thread>

#include "MainWindow.hpp"
#include "gui/gdi.hpp"

namespace ombrisk::desktop {

namespace {

// The client area the crawl is embedded in; it asks for the messages, which the crawl's pause after
// each frame carries out (never inside the toolkit's own event dispatch).
class CrawlHost final : public QWidget {
public:
    std::optional<std::pair<int, int>> resize;
    explicit CrawlHost(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setMinimumSize(349, 224);
    }

protected:
    void resizeEvent(QResizeEvent* e) override { resize = std::make_pair(e->size().width(), e->size().height()); }
};

class AboutDialog final : public QDialog {
public:
    bool closing = false;
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* e) override {
        closing = true;
        QDialog::closeEvent(e);
    }
    void reject() override {
        closing = true;
        QDialog::reject();
    }
};

}  // namespace

void MainWindow::ShowAbout() {
    const host::LoadedLibrary* starrow = ctx_.Plugins().Find("Starrow");
    if (!starrow || !starrow->main) {
        Report(tr("the about screen needs the Starrow plug-in, which is not among the loaded plug-ins"), true);
        return;
    }
    static bool running = false;  // one crawl at a time: the about plug-in has one window
    if (running) return;
    running = true;
    const std::shared_ptr<PluginMain> about = starrow->main;
    AboutDialog dialog(this);
    dialog.setObjectName(QStringLiteral("about"));
    dialog.setWindowTitle(tr("About Ombrisk"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* host = new CrawlHost(&dialog);
    layout->addWidget(host);
    dialog.resize(640, 420);
    dialog.show();
    QCoreApplication::processEvents();
    host->resize.reset();

    bool stopped = false, fullScreen = false;
    std::int64_t frames = 0;
    gdi::HDC crawlDC = 0;
    struct Hooks {
        ~Hooks() {
            gdi::SetFrameHook(nullptr);
            gdi::SetSleepFunction(nullptr);
            gdi::SetUnhandledInput(nullptr, nullptr);
        }
    } hooks;
    gdi::SetFrameHook([&](gdi::HDC dc, std::int64_t frame) {
        crawlDC = dc;
        frames = frame;
    });
    // Esc or close in full screen: back into the dialog.
    gdi::SetUnhandledInput([&](int key) { if (key == Qt::Key_Escape) fullScreen = false, about->Message(4, 0, Variant(std::int16_t{0})); },
                           [&] { dialog.close(); });
    gdi::SetSleepFunction([&](std::uint32_t ms) {
        if (host->resize && !stopped) {
            const auto [w, h] = *host->resize;
            host->resize.reset();
            about->Message(3, w, Variant(std::int32_t{h}));
        }
        if (aboutFrames && frames >= aboutFrames) dialog.closing = true;
        if (dialog.closing && !stopped) {
            stopped = true;
            if (aboutOnStop) aboutOnStop(crawlDC);
            about->Message(2, 0, Variant());
        }
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    (void)fullScreen;
    try {
        about->Message(3, host->width(), Variant(std::int32_t{host->height()}));
        // Returns when the crawl has stopped.
        about->Message(1, static_cast<std::int32_t>(host->winId()), Variant());
    } catch (const Error& e) {
        Report(QString::fromStdString("Starrow: the about screen failed: " + host::DescribeError(e)), true);
    }
    running = false;
}

}  // namespace ombrisk::desktop
