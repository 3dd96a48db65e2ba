// Runs the MSN Messenger or Trillian reader over a file into the host's log model.
//   bench_xml_parse FILE [--trillian]
// The readers and the model are compiled in, so the numbers hold nothing of the CLI or the loader.
#include <chrono>
#include <cstring>
#include <iostream>

#include "LogModel.hpp"
#include "clsMSNLog.hpp"
#include "clsTrillian.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FILE [--trillian]\n";
        return 2;
    }
    const bool trillian = argc > 2 && !std::strcmp(argv[2], "--trillian");
    using Clock = std::chrono::steady_clock;
    auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    try {
        const auto t0 = Clock::now();
        auto container = ombrisk::host::NewContainer();
        auto log = container->NewLog(ombrisk::text::U(argv[1]));
        if (trillian) {
            quennix::clsTrillian parser;
            parser.ParseDocument(ombrisk::LogData(ombrisk::text::DecodeAuto(ombrisk::files::ReadAll(argv[1]))), log);
        } else {
            quennix::clsMSNLog parser;
            parser.ParseDocument(ombrisk::LogPath{ombrisk::text::U(argv[1])}, log);
        }
        const auto t1 = Clock::now();
        std::size_t events = 0;
        for (const auto& s : container->Sessions()) events += static_cast<std::size_t>(s->Events().Count());
        std::cout << "parse " << secs(t0, t1) << " s; sessions " << container->Sessions().Count() << " events "
                  << events << " users " << container->Users().Count() << "\n";
    } catch (const ombrisk::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
