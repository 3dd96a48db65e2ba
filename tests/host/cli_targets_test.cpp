// What a conversion does to targets that already hold logs: runs at once, failed inputs, leftovers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/files.hpp"
#include "Samples.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::Running;
using ombrisk::testing::Sample;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

class Targets : public ::testing::Test {
protected:
    TempDir dir;
    fs::path config = dir / "config";
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return Ombrisk(config, args); }
    json Show(const fs::path& file) {
        auto r = Run({"show", "--json", file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out);
    }
};

// A text log of `sessions` sessions of Alice with Bob, one a day from `firstDay` of January 2005.
std::string TextLog(int firstDay, int sessions) {
    std::string out;
    for (int i = 0; i < sessions; ++i) {
        const std::string day = std::to_string(firstDay + i);
        if (!out.empty()) out += "\r\n";
        out += ombrisk::testing::TextHeader("1/" + day + "/2005 9:00:00 AM",
                                            {"Alice (alice@example.com)", "Bob (bob@example.org)"});
        out += "[9:00:00 AM] Alice: Good morning, this is day " + day + "\r\n";
        out += "[9:00:05 AM] Bob: Morning Alice\r\n";
    }
    return out;
}

// Processes that /proc/locks shows waiting for the lock on `lockFile`. Counted by process, not by
// line: the file is read in pieces while other tests take and drop locks, so a line can come twice.
int WaitersOn(const fs::path& lockFile) {
    struct stat st {};
    if (::stat(lockFile.c_str(), &st) != 0) return 0;
    // /proc/locks names a file as MAJOR:MINOR:INODE, the device in hex: other tests' locks elsewhere
    // may have the same inode number.
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    const std::string inode = id;
    std::ifstream locks("/proc/locks");
    std::set<std::string> waiters;
    for (std::string line; std::getline(locks, line);) {
        const auto at = line.find(inode);
        if (line.find("-> FLOCK") == std::string::npos || at == std::string::npos) continue;
        // The process id is the word before the file.
        const auto end = line.find_last_not_of(' ', at);
        const auto begin = line.find_last_of(' ', end);
        waiters.insert(line.substr(begin + 1, end - begin));
    }
    return static_cast<int>(waiters.size());
}

struct ConcurrentCase {
    const char* name;
    const char* exporter;
    const char* target;
};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class Concurrent : public Targets, public ::testing::WithParamInterface<ConcurrentCase> {};

// Both runs are held at the target's lock until each waits for it, then let go together: without the
// lock both would read the same old file and the later write would drop the other's sessions.
TEST_P(Concurrent, TwoRunsIntoOneTargetKeepEverySessionOfBoth) {
    const auto& c = GetParam();
    const fs::path out = dir / "out", target = out / c.target;
    fs::create_directories(out);
    WriteBytes(dir / "a.txt", TextLog(1, 12));
    WriteBytes(dir / "b.txt", TextLog(13, 12));
    ASSERT_EQ(Run({"convert", "--to", c.exporter, "--output", out.string(), (dir / "a.txt").string()}).exitCode, 0);
    WriteBytes(dir / "a.txt", TextLog(1, 6) + "\r\n" + TextLog(25, 6));  // half known to the target, half new

    std::optional<ombrisk::files::TargetLock> barrier(target);
    Running first(config, {"convert", "--to", c.exporter, "--output", out.string(), (dir / "a.txt").string()});
    Running second(config, {"convert", "--to", c.exporter, "--output", out.string(), (dir / "b.txt").string()});
    for (int i = 0; i < 3000 && WaitersOn(barrier->LockFile()) < 2; ++i) ::usleep(10000);
    ASSERT_EQ(WaitersOn(barrier->LockFile()), 2) << "both runs wait for the target";
    barrier.reset();
    const auto a = first.Wait(60), b = second.Wait(60);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;

    const json model = Show(target);
    std::set<std::string> days;
    for (const auto& s : model["sessions"]) days.insert(s["date"].get<std::string>().substr(0, 10));
    EXPECT_EQ(days.size(), 30u) << model.dump(1);
    EXPECT_EQ(model["sessions"].size(), 30u) << "each once";
    EXPECT_FALSE(fs::exists(out / ("." + std::string(c.target) + ".lock"))) << "the lock goes with the last run";
}

INSTANTIATE_TEST_SUITE_P(Exporters, Concurrent,
                         ::testing::Values(ConcurrentCase{"MsnHistory", "MSN Messenger", "bob@example.org.xml"},
                                           ConcurrentCase{"AppendedText", "MessengerPlus", "bob@example.org.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the same logs again -----------------------------------------------------------------------------

// Every file below `folder` with its bytes.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(folder))
        // The stylesheet a new MSN history gets beside it is no target of its own.
        if (f.is_regular_file() && f.path().filename() != "MessageLog.xsl")
            out[fs::relative(f.path(), folder).string()] = ReadBytes(f.path());
    return out;
}

// (second of the entry, text) of every entry of every session of `target`, as `show` reads them.
std::multiset<std::string> Entries(const json& model) {
    std::multiset<std::string> out;
    for (const auto& s : model["sessions"])
        for (const auto& e : s["entries"]) out.insert(e["date"].get<std::string>() + " " + e["text"].get<std::string>());
    return out;
}

class Again : public Targets, public ::testing::WithParamInterface<const char*> {};

TEST_P(Again, ConvertingTheSameLogsThreeTimesGivesTheTargetsOfOnce) {
    const fs::path out = dir / "out";
    // chat.html, a real Pidgin page, has entries before the time of its heading.
    const fs::path page = fs::path(OMBRISK_SAMPLES) / "gaim_html/chat.html";
    OMBRISK_REQUIRE_SAMPLE(fs::exists(page), page);
    const std::vector<std::string> args = {"convert", "--to", GetParam(), "--output", out.string(),
                                           Sample("messengerplus-en_US.txt").string(), Sample("bob1.xml").string(),
                                           page.string()};
    ASSERT_EQ(Run(args).exitCode, 0);
    const auto once = Files(out);
    ASSERT_GE(once.size(), 3u);
    for (int run = 2; run <= 3; ++run) {
        auto r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.err, ::testing::HasSubstr("sessions already in their target were not written again"));
        EXPECT_EQ(Files(out), once) << "run " << run;
    }
}

TEST_P(Again, TheSameLogsTwiceInOneRunAreWrittenOnce) {
    const std::string text = Sample("messengerplus-en_US.txt").string(), msn = Sample("bob1.xml").string();
    ASSERT_EQ(Run({"convert", "--to", GetParam(), "--output", (dir / "once").string(), text, msn}).exitCode, 0);
    auto r = Run({"convert", "--to", GetParam(), "--output", (dir / "twice").string(), text, msn, text, msn});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Files(dir / "twice"), Files(dir / "once"));
}

// The same conversation exported again after it went on: only what it gained is added, once.
TEST_P(Again, ASessionThatGrewAddsOnlyItsNewEntries) {
    const fs::path out = dir / "out", input = dir / "log.txt";
    const std::string shortLog = TextLog(1, 1), grownLog = shortLog + "[9:01:00 AM] Alice: And later more\r\n" +
                                                           "[9:02:00 AM] Bob: Still here\r\n";
    WriteBytes(input, shortLog);
    const std::vector<std::string> args = {"convert", "--to", GetParam(), "--output", out.string(), input.string()};
    ASSERT_EQ(Run(args).exitCode, 0);
    WriteBytes(input, grownLog);
    auto r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr("1 session that grew got only its new entries"));
    const auto target = Files(out);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(Entries(Show(out / target.begin()->first)), Entries(Show(input)));
    ASSERT_EQ(Run(args).exitCode, 0);
    EXPECT_EQ(Files(out), target) << "a third run adds nothing";
}

INSTANTIATE_TEST_SUITE_P(Exporters, Again, ::testing::Values("MessengerPlus", "MSN Messenger"),
                         [](const auto& info) { return std::string(info.param[1] == 'S' ? "Msn" : "Text"); });

TEST_F(Targets, ANewSessionIsAppendedAfterAnEmptyLine) {
    const fs::path out = dir / "out", first = dir / "first.txt", second = dir / "second.txt";
    WriteBytes(first, TextLog(1, 1));
    WriteBytes(second, TextLog(2, 1));
    ASSERT_EQ(Run({"convert", "--to", "MessengerPlus", "--output", out.string(), first.string()}).exitCode, 0);
    const std::string once = ReadBytes(out / "bob@example.org.txt");
    ASSERT_EQ(Run({"convert", "--to", "MessengerPlus", "--output", (dir / "alone").string(), second.string()}).exitCode, 0);
    ASSERT_EQ(Run({"convert", "--to", "MessengerPlus", "--output", out.string(), second.string()}).exitCode, 0);
    EXPECT_EQ(ReadBytes(out / "bob@example.org.txt"), once + "\r\n" + ReadBytes(dir / "alone" / "bob@example.org.txt"));
}

// With the primary user known, every session with Bob goes to Bob's target, whoever spoke first.
TEST_P(Again, ThePrimaryUserIsTheOwnerOfEverySession) {
    const fs::path out = dir / "out";
    auto r = Run({"--primary-email", "alice@example.com", "--primary-nick", "Alice", "convert", "--to", GetParam(),
                  "--output", out.string(), Sample("bob1.xml").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = Files(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files.begin()->first).stem(), "bob");
    EXPECT_EQ(Show(out / files.begin()->first)["sessions"].size(), 2u);
}

// ---- whole-target exporters and failed inputs -----------------------------------------------------------

struct FailedInputCase {
    const char* name;
    const char* exporter;
    const char* target;
    std::vector<std::string> inputs;  // "GOOD" is a readable input, "BAD" garbage, "MISSING" no file
    const char* err;                  // a line stderr holds, {} the target
};

void PrintTo(const FailedInputCase& c, std::ostream* os) { *os << c.name; }

class FailedInput : public Targets, public ::testing::WithParamInterface<FailedInputCase> {};

TEST_P(FailedInput, LeavesTheTargetAsItWas) {
    const auto& c = GetParam();
    const fs::path target = dir / c.target;
    const std::string good = Sample(fs::path(c.target).extension() == ".ctt" ? "contacts.ctt" : "messengerplus-en_US.txt");
    ASSERT_EQ(Run({"convert", "--to", c.exporter, "--output", target.string(), good}).exitCode, 0);
    const std::string before = ReadBytes(target);
    ASSERT_FALSE(before.empty());

    WriteBytes(dir / "bad.ctt", "<messenger><service><contactlist><contact>x</contact>");
    std::vector<std::string> args = {"convert", "--to", c.exporter, "--output", target.string()};
    for (const auto& input : c.inputs)
        args.push_back(input == "GOOD" ? Sample("contacts.ctt").string()
                       : input == "BAD" ? (dir / "bad.ctt").string()
                                        : (dir / "missing.txt").string());
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr(ombrisk::testing::Fill(c.err, target.string()))) << r.err;
    EXPECT_EQ(ReadBytes(target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FailedInput,
    ::testing::Values(
        FailedInputCase{"ContactsFromAMissingFile", "Contacts", "target.ctt", {"MISSING"},
                        "{}: nothing was read from the inputs; the file stays as it was"},
        FailedInputCase{"ContactsFromGarbage", "Contacts", "target.ctt", {"BAD"}, "the file stays as it was"},
        FailedInputCase{"ContactsWithOneOfTwoInputsFailing", "Contacts", "target.ctt", {"GOOD", "MISSING"},
                        "{}: not written, since an input could not be read (see above); the file stays as it was"},
        FailedInputCase{"DatabaseFromAMissingFile", "Access Database", "target.mdb", {"MISSING"},
                        "{}: nothing was read from the inputs; the file stays as it was"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- leftovers of killed runs -----------------------------------------------------------------------------

pid_t GonePid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(Targets, TemporaryFilesOfGoneRunsAreRemovedAndNeverReadAsLogs) {
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const std::string gone = ".bob@example.org.txt.tmp-" + std::to_string(GonePid()) + "-0-17";
    const std::string alive = ".bob@example.org.txt.tmp-" + std::to_string(::getpid()) + "-3-5";
    WriteBytes(out / gone, TextLog(1, 1));
    WriteBytes(out / alive, "being written");

    auto read = Run({"show", (out / gone).string()});
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_EQ(read.err, (out / gone).string() + ": a temporary file of an interrupted ombrisk run, not a log; passed over\n");

    auto r = Run({"convert", "--to", "MessengerPlus", "--output", out.string(), Sample("messengerplus-en_US.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(out / gone));
    EXPECT_EQ(ReadBytes(out / alive), "being written") << "a running process may still be writing it";
}

}  // namespace
