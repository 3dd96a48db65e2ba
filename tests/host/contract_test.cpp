// The host's side of the plug-in contract, played against a module built for it (Hostcheck): what
// each parser is handed, failures and critical messages, exporters failing half-way or writing the
// whole container while driving the progress form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::Fill;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

// Runs ombrisk against the test plug-ins and compares exit code, stderr, stdout and written files
// with exact expectations. Contract::Run is the one way in: it selects the plug-in folder and a
// config folder inside the test's own directory. The ParserInput rows go through `show --json`,
// whose sessions Seen reduces to nicknames, which is how a Hostcheck parser tells what it was
// handed. The exporter tests go through `convert` and look at the target afterwards. The folder is
// a sibling of the default one: /build/plugins gives /build/test-plugins.
const std::string kHostcheck = (fs::path(OMBRISK_DEFAULT_PLUGIN_DIR).parent_path() / "test-plugins").string();

class Contract : public ::testing::Test {
protected:
    TempDir dir;
    // The arguments come by value because the plug-in option is put in front of them, ahead of the
    // command word. Runs within one test share the config folder, so a setting stored by one run
    // can be read by the next.
    ombrisk::testing::Run Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugins", kHostcheck});
        return ombrisk::testing::Ombrisk(dir / "config", args);
    }
    // What the parsers reported: the first participant's nickname of each session.
    static std::vector<std::string> Seen(const std::string& out) {
        // Being const, the document cannot gain keys by lookup; "sessions" must therefore be
        // present even when no session was read.
        const json j = json::parse(out);
        std::vector<std::string> seen;
        // Participants hold user numbers that start at 1, so number 2 is users[1]. Each session
        // needs at least one participant, since element 0 is taken unchecked.
        for (const auto& s : j["sessions"]) seen.push_back(j["users"][s["participants"][0].get<int>() - 1]["nickname"]);
        return seen;
    }
};

struct ReadCase {
    const char* name;
    const char* file;
    // A std::string, not a C string, so that zero bytes count; rows that hold one must pass the
    // length themselves, as 3 for 01 00 FF.
    std::string bytes;
    std::vector<std::string> options;
    int exitCode;
    const char* err;   // {} stands for the file's path
    // nullptr expects no session at all, a string expects exactly one.
    const char* seen;  // {} stands for the file's path
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ParserInput : public Contract, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ParserInput, IsWhatItsFlagsAskFor) {
    const auto& c = GetParam();
    const fs::path file = dir / c.file;
    WriteBytes(file, c.bytes);
    std::vector<std::string> args = {"show", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file.string());
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, Fill(c.err, file.string()));
    // Both branches parse stdout, so a row with exit code 1 still needs `show --json` to print a
    // complete document.
    if (c.seen)
        EXPECT_EQ(Seen(r.out), std::vector<std::string>{Fill(c.seen, file.string())});
    else
        EXPECT_TRUE(Seen(r.out).empty());
}

// The rows fall into three groups: which parser gets the file, how bytes become text, and what
// counts as a failure. In the Windows-1252 row E9 is followed by "t", which is no valid UTF-8, so
// the bytes are read in the code page, where 80 is the euro sign. A failed parse gives exit code 1
// yet keeps its session, while a message box alone leaves the exit code at 0.
INSTANTIATE_TEST_SUITE_P(
    Parsers, ParserInput,
    ::testing::Values(
        ReadCase{"BytesAsBytes", "a.bin", std::string("\x01\0\xFF", 3), {}, 0, "", "bytes 3 first 1"},
        ReadCase{"ExtensionWithoutRegardToCase", "a.BIN", "\x07", {}, 0, "", "bytes 1 first 7"},
        ReadCase{"FromOverridesTheExtension", "a.utf", "\x09", {"--from", "Bytes"}, 0, "", "bytes 1 first 9"},
        ReadCase{"Utf8Text", "a.utf", "J\xC3\xB6rg", {}, 0, "", "text Jörg"},
        ReadCase{"Utf8BomIsNotText", "a.utf", "\xEF\xBB\xBFJ\xC3\xB6rg", {}, 0, "", "text Jörg"},
        ReadCase{"Utf16LEByBom", "a.utf", std::string("\xFF\xFEJ\0\xF6\0", 6), {}, 0, "", "text Jö"},
        ReadCase{"Utf16BEByBom", "a.utf", std::string("\xFE\xFF\0J\0\xF6", 6), {}, 0, "", "text Jö"},
        ReadCase{"Windows1252WhenNotUtf8", "a.utf", "\xE9t\xE9 \x80", {}, 0, "", "text été €"},
        ReadCase{"PathForAParserThatOpensItself", "a.pth", "anything", {}, 0, "", "path {} log {}"},
        ReadCase{"AFailingParseKeepsWhatItAdded", "a.thr", "x", {}, 1,
                 "{}: Throws failed: error 5 (Hostcheck): The document is not what it should be\n", "before the failure"},
        ReadCase{"AReportedErrorFailsTheInput", "a.crit", "error", {}, 1,
                 "Hostcheck: A parse error (1) occured\n{}:3: the third line is broken\n", nullptr},
        ReadCase{"AReportedWarningDoesNot", "a.crit", "warning", {}, 0,
                 "Hostcheck: A parse error (1) occured\n{}:2: warning: the second line was guessed\n", nullptr},
        ReadCase{"AMessageBoxAloneIsForTheUserNotTheHost", "a.crit", "x", {}, 0,
                 "Hostcheck: A parse error (1) occured\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Contract, ParserInitializeRunsOncePerRunBeforeTheFirstFile) {
    WriteBytes(dir / "a.utf", "a");
    WriteBytes(dir / "b.utf", "b");
    auto r = Run({"show", "--json", (dir / "a.utf").string(), (dir / "b.utf").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Seen(r.out), (std::vector<std::string>{"text a", "text b"}));
    // Two files in one run count once, so 1 rather than 2. The `settings` command must not raise
    // the count itself, or the later check would find more than 2.
    EXPECT_EQ(Run({"settings", "HostcheckInitialized"}).out, "1\n");
    ASSERT_EQ(Run({"show", (dir / "a.utf").string()}).exitCode, 0);
    EXPECT_EQ(Run({"settings", "HostcheckInitialized"}).out, "2\n");
}

struct HalfCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }

class HalfWrite : public Contract, public ::testing::WithParamInterface<HalfCase> {};

TEST_P(HalfWrite, TheTargetIsAsItWasBefore) {
    const auto& c = GetParam();
    WriteBytes(dir / "a.utf", "a");
    // The file name is the nickname the parser reports for a.utf, "text a", with the exporter's
    // extension.
    const fs::path out = dir / "out", target = out / "text a.chk";
    fs::create_directories(out);
    const std::string old = "a whole document that must survive\r\n";
    if (c.targetExists) WriteBytes(target, old);
    auto r = Run({"convert", "--to", "HalfWrite", "--output", out.string(), "--name-by", "1", (dir / "a.utf").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, target.string() +
                         ": HalfWrite export of session 1 (12/31/2004 12:00:00 PM) failed: error 75 (Hostcheck): The disk "
                         "went away; the file stays as it was\n");
    // One check serves both rows: an old target must still be there, and a new one must not remain
    // as a half-written file.
    EXPECT_EQ(fs::exists(target), c.targetExists);
    if (c.targetExists) EXPECT_EQ(ReadBytes(target), old);
}

INSTANTIATE_TEST_SUITE_P(Exporters, HalfWrite,
                         ::testing::Values(HalfCase{"ExistingTargetKeepsItsContent", true},
                                           HalfCase{"NewTargetIsNotLeftBehind", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Contract, AnExporterOfTheWholeContainerGetsThePathAndTheProgressForm) {
    WriteBytes(dir / "a.utf", "a");
    WriteBytes(dir / "b.utf", "b");
    const fs::path target = dir / "all.chk";
    auto r = Run({"convert", "--to", "Whole", "--output", target.string(), (dir / "a.utf").string(),
                  (dir / "b.utf").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line per session in a single file shows that both inputs reached the exporter in one
    // container, not in two separate calls.
    EXPECT_EQ(ReadBytes(target), "Adding session 1 of 2\nAdding session 2 of 2\n");
}

TEST_F(Contract, AnExporterOfTheWholeContainerNeedsAFile) {
    WriteBytes(dir / "a.utf", "a");
    // The two ways of giving no file: no --output at all, and an --output that is an existing
    // folder. Both end with exit code 2, unlike the 1 of a failed export.
    for (const std::vector<std::string>& where : {std::vector<std::string>{}, {"--output", dir.path().string()}}) {
        std::vector<std::string> args = {"convert", "--to", "Whole"};
        args.insert(args.end(), where.begin(), where.end());
        args.push_back((dir / "a.utf").string());
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "ombrisk: the exporter \"Whole\" writes one file: give it with --output FILE\n");
    }
}

}  // namespace
