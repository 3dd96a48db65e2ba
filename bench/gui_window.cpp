// The desktop window at scale: from the start of the process to the window shown with a log loaded,
// then the latency of searches across everything loaded.
//
//   bench_gui_window FILE [QUERY…]      (needs a display, e.g. Xvfb)
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "MainWindow.hpp"
#include "QtToolkit.hpp"
#include "platform/text.hpp"

using namespace ombrisk;

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    if (argc < 2) {
        std::cerr << "usage: bench_gui_window FILE [QUERY...]\n";
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    int qargc = 1;
    QApplication app(qargc, argv);
    std::ostringstream out, err;
    host::CliContext ctx({}, out, err, false, false);
    auto toolkit = std::make_shared<desktop::QtToolkit>();
    host::CliContext::Face face;
    face.toolkit = toolkit;
    face.report = [](const std::string& m, bool) { std::cerr << m << "\n"; };
    ctx.Start(face);
    desktop::MainWindow window(ctx, toolkit);
    window.show();
    window.OpenPaths({QString::fromLocal8Bit(argv[1])});
    QCoreApplication::processEvents();
    const double loaded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& archive = window.CurrentArchive();
    std::printf("window shown with the log loaded: %.2f s (%zu sessions, %lld entries)\n", loaded,
                archive.Sessions().size(), static_cast<long long>(archive.Entries()));

    std::vector<std::string> queries;
    for (int i = 2; i < argc; ++i) queries.push_back(argv[i]);
    if (queries.empty()) queries = {"hello", "zzzz-not-there", "the", "SESSION", "xq"};
    for (const auto& q : queries) {
        std::vector<double> ms;
        std::size_t total = 0;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            window.Search(QString::fromStdString(q));
            QCoreApplication::processEvents();
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            archive.Search(text::U(q), 0, &total);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("search %-16s %8zu hits  median %7.1f ms  (min %.1f, max %.1f)\n", ("\"" + q + "\"").c_str(), total,
                    ms[ms.size() / 2], ms.front(), ms.back());
    }
    std::fflush(stdout);
    std::_Exit(0);  // the archive is not freed piece by piece, as the command line does not either
}
