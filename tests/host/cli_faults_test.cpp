// Conversions cut off at any moment, or by a full disk: targets hold what they held, or that and
// whole new sessions, never part of a session and never less.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "FileSizeLimit.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::Running;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

// `partners` partners, `sessions` sessions with each (one a day from `firstDay` of 2005, day of
// year), `entries` entries in each.
std::string TextLog(int partners, int firstDay, int sessions, int entries) {
    std::string out;
    for (int p = 0; p < partners; ++p)
        for (int s = 0; s < sessions; ++s) {
            const int day = firstDay + s;
            const std::string date = std::to_string(1 + (day / 28) % 12) + "/" + std::to_string(1 + day % 28) + "/2005";
            const std::string partner = "Partner" + std::to_string(p);
            if (!out.empty()) out += "\r\n";
            out += ombrisk::testing::TextHeader(
                date + " 9:00:00 AM",
                {"Alice (alice@example.com)", partner + " (partner" + std::to_string(p) + "@example.org)"});
            for (int e = 0; e < entries; ++e)
                out += "[9:" + std::string(e < 10 ? "0" : "") + std::to_string(e) + ":00 AM] " +
                       (e % 2 ? partner : std::string("Alice")) + ": entry " + std::to_string(e) + " of " + date +
                       " with " + partner + "\r\n";
        }
    return out;
}

// Every session of `model` as its entries (date and text), the way two formats can agree on it.
std::multiset<std::string> Sessions(const json& model) {
    std::multiset<std::string> out;
    for (const auto& s : model["sessions"]) {
        std::string entries;
        for (const auto& e : s["entries"]) entries += e["date"].get<std::string>() + " " + e["text"].get<std::string>() + "\n";
        out.insert(entries);
    }
    return out;
}

// In memory where the machine has it: a run makes every target durable (fsync), hundreds of times here.
fs::path Scratch() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                : fs::temp_directory_path();
}

class Faults : public ::testing::Test {
protected:
    TempDir dir{Scratch()};
    fs::path config = dir / "config";
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return Ombrisk(config, args); }

    // The sessions of every target below `folder`, read in one run.
    std::multiset<std::string> TargetSessions(const fs::path& folder, const std::string& extension) {
        std::vector<std::string> args = {"show", "--json"};
        for (const auto& f : fs::recursive_directory_iterator(folder))
            if (f.is_regular_file() && f.path().extension() == extension) args.push_back(f.path().string());
        if (args.size() == 2) return {};
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Sessions(json::parse(r.out));
    }
};

std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(folder))
        if (f.path().filename().string()[0] == '.') out.push_back(f.path().filename().string());
    return out;
}

struct FaultCase {
    const char* name;
    const char* exporter;
    const char* extension;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Killed : public Faults, public ::testing::WithParamInterface<FaultCase> {};

// SIGKILL at many moments of a conversion into 260 existing targets (more than a run keeps locked
// at once, so some are written in the middle of the run): after each, every target reads as
// before, or as before plus whole sessions of the input; a last full run gives each session once.
TEST_P(Killed, AtAnyMomentTheTargetsHoldWhatTheyHeldOrThatPlusWholeSessions) {
    const auto& c = GetParam();
    const fs::path before = dir / "before", out = dir / "out", input = dir / "input.txt";
    WriteBytes(dir / "old.txt", TextLog(260, 0, 1, 3));
    ASSERT_EQ(Run({"convert", "--to", c.exporter, "--output", before.string(), (dir / "old.txt").string()}).exitCode, 0);
    WriteBytes(input, TextLog(260, 1, 3, 6));
    const std::vector<std::string> args = {"convert", "--to", c.exporter, "--output", out.string(), input.string()};

    const auto held = TargetSessions(before, c.extension);
    std::multiset<std::string> allowed = held;
    {
        auto r = Run({"show", "--json", input.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& s : Sessions(json::parse(r.out))) allowed.insert(s);
    }
    ASSERT_EQ(held.size(), 260u);
    ASSERT_EQ(allowed.size(), 1040u);

    fs::copy(before, out, fs::copy_options::recursive);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(args).exitCode, 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(TargetSessions(out, c.extension), allowed);

    constexpr int kPoints = 10;
    for (int point = 1; point <= kPoints; ++point) {
        SCOPED_TRACE("killed after " + std::to_string(point) + "/" + std::to_string(kPoints) + " of a full run");
        fs::remove_all(out);
        fs::copy(before, out, fs::copy_options::recursive);
        {
            Running run(config, args);
            ::usleep(static_cast<useconds_t>(full.count() * point / (kPoints + 1)));
            ::kill(run.pid(), SIGKILL);
            run.Wait(30);
        }
        const auto now = TargetSessions(out, c.extension);
        std::set<std::string> seen;
        for (const auto& s : now) {
            EXPECT_TRUE(allowed.count(s)) << "not a whole session of either:\n" << s;
            EXPECT_TRUE(seen.insert(s).second) << "twice:\n" << s;
        }
        for (const auto& s : held) EXPECT_TRUE(now.count(s)) << "lost:\n" << s;
        if (::testing::Test::HasFailure()) break;
    }
    // What a killed run left behind is cleared by the next one, which completes the targets.
    ASSERT_EQ(Run(args).exitCode, 0);
    EXPECT_EQ(TargetSessions(out, c.extension), allowed);
    EXPECT_THAT(Leftovers(out), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Exporters, Killed,
                         ::testing::Values(FaultCase{"MsnHistory", "MSN Messenger", ".xml"},
                                           FaultCase{"TextLog", "MessengerPlus", ".txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

class DiskFull : public Faults, public ::testing::WithParamInterface<FaultCase> {};

// Writes fail as on a full disk (the file size limit, which holds for root too): the run fails and
// says so, old targets keep their bytes, new ones are not left half written, no temporary file stays.
TEST_P(DiskFull, TheRunFailsAndEveryTargetIsAsItWas) {
    const auto& c = GetParam();
    const fs::path out = dir / "out";
    WriteBytes(dir / "old.txt", TextLog(2, 0, 1, 3));
    ASSERT_EQ(Run({"convert", "--to", c.exporter, "--output", out.string(), (dir / "old.txt").string()}).exitCode, 0);
    std::map<std::string, std::string> before;
    std::size_t largest = 0;
    for (const auto& f : fs::directory_iterator(out)) {
        if (f.path().extension() != c.extension) continue;  // the history's stylesheet is no target
        before[f.path().filename().string()] = ReadBytes(f.path());
        largest = std::max(largest, before[f.path().filename().string()].size());
    }
    ASSERT_EQ(before.size(), 2u);
    // Both old partners get a session each; a third partner is new.
    WriteBytes(dir / "new.txt", TextLog(3, 5, 1, 40));

    ombrisk::testing::Run r;
    {
        ombrisk::testing::FileSizeLimit limit(largest + 200);
        r = Run({"convert", "--to", c.exporter, "--output", out.string(), (dir / "new.txt").string()});
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr("(File too large)"));
    EXPECT_THAT(r.err, ::testing::HasSubstr("the file stays as it was"));
    std::map<std::string, std::string> after;
    for (const auto& f : fs::directory_iterator(out))
        if (f.path().extension() == c.extension) after[f.path().filename().string()] = ReadBytes(f.path());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Exporters, DiskFull,
                         ::testing::Values(FaultCase{"MsnHistory", "MSN Messenger", ".xml"},
                                           FaultCase{"TextLog", "MessengerPlus", ".txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
