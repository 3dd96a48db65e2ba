// The database exporter on a large archive built straight into the host model (no parse): times
// ExportLog into a new file, then the same export again into the filled file. Prints two lines of
// seconds: new, again.
//
//   bench_db_export FILE [USERS SESSIONS ENTRIES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Cli.hpp"
#include "HostMainObject.hpp"
#include "LogModel.hpp"
#include "clsOutput.hpp"
#include "db_rows.hpp"
#include "platform/text.hpp"

namespace {

using namespace ombrisk;

// Fills a container in memory with the generated archive and times how long the exporter takes to
// write it to a database file. Build turns the plain rows of bench_db into model objects, keeping
// hostUsers in generator order so that the user numbers in sessions and entries index straight
// into it. main checks the user count, then exports the same container twice through one exporter.
// Building stays outside both timings.
std::shared_ptr<host::Container> Build(const bench_db::Sizes& z) {
    auto container = host::NewContainer();
    auto log = container->NewLog(u"bench");
    const auto users = bench_db::Users(z);
    std::vector<UserPtr> hostUsers;
    for (const auto& u : users) {
        NickNameList nicks;
        for (const auto& n : u.nicknames) nicks.Add(text::FromUtf8(n));
        hostUsers.push_back(log->AddUser(nicks, text::FromUtf8(u.email)));
    }
    for (int s = 0; s < z.sessions; ++s) {
        const auto generated = bench_db::MakeSession(z, s);
        Users participants;
        for (int p : generated.participants) participants.Add(hostUsers[static_cast<std::size_t>(p)]);
        // A session is empty when there are more sessions than entries: with 10 sessions and 5
        // entries, session 0 runs from entry 0 up to 0. Calling front() would then be undefined,
        // so a fixed date is used.
        auto session = log->AddSession(Variant::FromDate(generated.entries.empty() ? 38000.0 : generated.entries.front().date),
                                       participants);
        for (const auto& e : generated.entries) {
            // Events carry sender -1, which must not reach the hostUsers index below.
            if (e.isEvent) {
                session->AddEvent(e.date, text::FromUtf8(e.text), e.eventType);
                continue;
            }
            Users receivers;
            for (int r : e.receivers) receivers.Add(hostUsers[static_cast<std::size_t>(r)]);
            session->AddMessage(e.date, hostUsers[static_cast<std::size_t>(e.sender)], receivers, text::FromUtf8(e.text),
                                text::FromUtf8(e.style));
        }
    }
    return container;
}

}  // namespace

int main(int argc, char** argv) {
    const bench_db::Sizes z = bench_db::SizesFromArgs(argc, argv);
    auto container = Build(z);
    if (container->Users().Count() != z.users) {
        std::fprintf(stderr, "the model holds %d users, not %d\n", container->Users().Count(), z.users);
        return 1;
    }
    auto main = std::make_shared<host::HostMainObject>();
    cellaby::clsOutput exporter;
    exporter.SetMainObject(main);
    // A leftover file would make the first run a repeat export; a missing one is no error here.
    std::filesystem::remove(argv[1]);
    const Text path = text::FromUtf8(argv[1]);
    for (int run = 0; run < 2; ++run) {
        main->Progress().Reset(container->Sessions().Count());
        const auto t0 = std::chrono::steady_clock::now();
        exporter.ExportLog(container, path, nullptr);
        std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // Flushed so that the first figure is out even if the second export fails.
        std::fflush(stdout);
    }
    host::KeepUntilExit(container);
    return 0;
}
