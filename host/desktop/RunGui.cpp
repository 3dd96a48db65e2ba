// `ombrisk gui [PATH…]`: the application object, the window's face for the host, the main window.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <iostream>

#include "MainWindow.hpp"
#include "QtToolkit.hpp"
#include "platform/text.hpp"

namespace ombrisk::desktop {

int RunGui(host::CliContext& ctx, const std::vector<std::string>& paths) {
    // Window handles are X11 ids, as the about screen's window layer has them.
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    static int argc = 1;
    static char name[] = "ombrisk";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);  // lives as long as the process
    QApplication::setApplicationName(QStringLiteral("Ombrisk"));
    QApplication::setDesktopFileName(QStringLiteral("ombrisk"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ombrisk")));

    QtToolkit::Options options;
    if (ctx.Options().primaryEmail) options.primaryEmail = text::U(*ctx.Options().primaryEmail);
    if (ctx.Options().primaryNick) options.primaryNick = text::U(*ctx.Options().primaryNick);
    auto toolkit = std::make_shared<QtToolkit>(options);
    MainWindow* window = nullptr;
    host::CliContext::Face face;
    face.toolkit = toolkit;
    face.report = [&window](const std::string& message, bool failure) {
        if (window)
            window->Report(QString::fromStdString(message), failure);
        else
            std::cerr << message << std::endl;
    };
    ctx.Start(std::move(face));
    // Progress of a reader on the reading thread is not drawn; exports set their own.
    ctx.Main().Progress().OnChange = nullptr;

    MainWindow main(ctx, toolkit);
    window = &main;
    main.show();
    QStringList list;
    for (const auto& p : paths) list << QString::fromStdString(p);
    if (!list.isEmpty()) QTimer::singleShot(0, &main, [&main, list] { main.OpenPaths(list); });
    const int rc = QApplication::exec();
    window = nullptr;
    return rc;
}

}  // namespace ombrisk::desktop

extern "C" int ombrisk_run_gui(ombrisk::host::CliContext* ctx, const std::vector<std::string>* paths) {
    return ombrisk::desktop::RunGui(*ctx, *paths);
}
