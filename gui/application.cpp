// The application object, the event pump, the pause and the last error.
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <xcb/xcb.h>

#include "gui/internal.hpp"
#include "platform/text.hpp"

namespace ombrisk::gdi {
namespace {

std::uint32_t lastError = 0;
std::function<void(std::uint32_t)> pause;

// Why the X display cannot be used, or empty when it can. Checked before the toolkit connects,
// because its X plug-in ends the process when the connection fails.
std::string DisplayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform) != "xcb") return {};  // the caller chose another back end
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "DISPLAY is not set";
    xcb_connection_t* c = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(c) != 0;
    xcb_disconnect(c);
    if (failed) return std::string("cannot connect to the X display \"") + display + "\"";
    return {};
}

}  // namespace

bool DisplayAvailable() {
    if (QGuiApplication::instance()) return true;
    return DisplayProblem().empty();
}

void EnsureApplication() {
    if (QCoreApplication::instance()) {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw Error(err::InvalidProcedureCall, u"EnsureApplication",
                        u"no display: the process runs a non-graphical application object");
        return;
    }
    const std::string problem = DisplayProblem();
    if (!problem.empty()) throw Error(err::InvalidProcedureCall, u"EnsureApplication", text::U("no display: " + problem));
    // Window handles are X11 ids.
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    static int argc = 1;
    static char name[] = "ombrisk";
    static char* argv[] = {name, nullptr};
    // Lives as long as the process: windows and GL contexts of the host and the plug-in hang on it.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

void DoEvents() {
    if (!QCoreApplication::instance()) return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Sleep(std::uint32_t milliseconds) {
    if (pause) {
        pause(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetSleepFunction(std::function<void(std::uint32_t)> f) { pause = std::move(f); }

std::uint32_t GetLastError() { return lastError; }

namespace detail {
void SetLastError(std::uint32_t code) { lastError = code; }
}  // namespace detail

}  // namespace ombrisk::gdi
