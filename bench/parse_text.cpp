// Runs the Messenger Plus! reader over a file into the host's log model and reports the phases.
//   bench_parse_text FILE
// The reader and the model are compiled in, so the numbers hold nothing of the CLI or the loader.
#include <chrono>
#include <iostream>

#include "HostFileOperation.hpp"
#include "LogModel.hpp"
#include "clsTextFile.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    try {
        // As the host reads it: a file stored as UTF-8 from its bytes, any other decoded to UTF-16.
        const auto t0 = Clock::now();
        const std::string bytes = ombrisk::files::ReadAll(argv[1]);
        const auto utf8 = ombrisk::host::StoredUtf8(bytes);
        ombrisk::Text doc;
        if (!utf8) doc = ombrisk::text::DecodeAuto(bytes);
        const auto t1 = Clock::now();
        auto container = ombrisk::host::NewContainer();
        auto log = container->NewLog(ombrisk::text::U(argv[1]));
        quennix::clsTextFile parser;
        if (!utf8 || !parser.ParseUtf8(*utf8, log))
            parser.ParseDocument(ombrisk::LogData(utf8 ? ombrisk::text::DecodeAuto(bytes) : std::move(doc)), log);
        const auto t2 = Clock::now();
        std::size_t events = 0;
        for (const auto& s : container->Sessions()) events += static_cast<std::size_t>(s->Events().Count());
        std::cout << "read+decode " << secs(t0, t1) << " s, parse " << secs(t1, t2) << " s, total " << secs(t0, t2)
                  << " s; sessions " << container->Sessions().Count() << " events " << events << "\n";
    } catch (const ombrisk::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
