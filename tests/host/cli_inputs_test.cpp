// ContentInputs as a user gives them: folders of mixed files, files known by their content, not by their name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::Sample;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

// Runs the command line program on files and folders made afresh in a temporary folder, then
// compares exit code, stderr and the JSON on stdout. ContentInputs holds that folder, a config
// path inside it and the Run helper. NamedFiles and ConvertSummary add a table of cases to it, so
// one test body serves each table. A case only describes its inputs and expected results; the body
// creates the files, fills in the real paths and runs the program. Whole stderr texts are compared
// in the table tests, so a reworded message there means editing the tables.
const fs::path kData = fs::path(OMBRISK_TEST_DATA);
// Two steps up from the data folder: for /r/tests/data this is /r/README.md. A trailing slash in
// OMBRISK_TEST_DATA would use up one of the steps and give the wrong folder.
const fs::path kReadme = kData.parent_path().parent_path() / "README.md";

class ContentInputs : public ::testing::Test {
protected:
    // Has to stay above config, whose initialiser uses it: members are initialised in the order
    // they are declared.
    TempDir dir;
    fs::path config = dir / "config";
    // Runs within one test share the config folder, so a later run sees whatever an earlier one
    // left there.
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return Ombrisk(config, args); }

    // A folder of logs of every format, files that are no logs, a loop and a log without its extension.
    fs::path MixedFolder() {
        // Gives six logs, two files that are no logs and two links. The tests below count and name
        // them exactly, so a file added here changes their expected lists.
        const fs::path f = dir / "logs";
        fs::create_directories(f / "a");
        fs::create_directories(f / "b" / "deeper");
        fs::copy_file(Sample("messengerplus-en_US.txt"), f / "a" / "plus.txt");
        // A file that is no log behind a log's usual extension: it must be turned down for its
        // content.
        fs::copy_file(kReadme, f / "a" / "readme.txt");
        fs::copy_file(kData / "msn" / "two_sessions.xml", f / "b" / "history.xml");
        // Same extension as history.xml but another format, so the extension cannot choose the
        // reader.
        fs::copy_file(kData / "trillian" / "bob.xml", f / "b" / "trillian.xml");
        fs::copy_file(kData / "contacts" / "three.ctt", f / "b" / "deeper" / "list.ctt");
        fs::copy_file(kData / "gaim" / "two_sessions.html", f / "b" / "page.html");
        fs::copy_file(Sample("messengerplus-de_DE.txt"), f / "c-without-extension");
        WriteBytes(f / "notes.md", "# notes\n");
        // The target is resolved from the folder that holds the link, so ".." in b leads back to
        // the top folder. Following it would read the same logs again without end.
        fs::create_directory_symlink("..", f / "b" / "loop");
        // The target need not exist for the link to be made, which is how it comes to point at
        // nothing.
        fs::create_symlink("nowhere", f / "dangling.txt");
        return f;
    }
};

TEST_F(ContentInputs, AFolderIsReadWholeInPathOrderEachFileByItsReader) {
    const fs::path f = MixedFolder();
    auto r = Run({"show", "--json", f.string()});
    // Links that lead nowhere new and files that are no logs are only reported; they leave the
    // exit code at 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const json shown = json::parse(r.out);
    std::vector<std::string> logs;
    for (const auto& log : shown["logs"]) logs.push_back(log["name"]);
    // Compared with its order: what lies in b/deeper comes between a/plus.txt and b/history.xml,
    // so subfolders are sorted in among the files and not put after them.
    EXPECT_EQ(logs, (std::vector<std::string>{(f / "a/plus.txt").string(), (f / "b/deeper/list.ctt").string(),
                                              (f / "b/history.xml").string(), (f / "b/page.html").string(),
                                              (f / "b/trillian.xml").string(), (f / "c-without-extension").string()}));
    EXPECT_THAT(r.err, ::testing::HasSubstr((f / "b/loop").string() + ": warning: a link to a folder read already"));
    EXPECT_THAT(r.err, ::testing::HasSubstr((f / "dangling.txt").string() + ": warning: a link to nothing"));
    // One line names both files, in path order. The closing "\n" makes sure that no third name
    // follows.
    EXPECT_THAT(r.err, ::testing::HasSubstr("skipped 2 files that are not chat logs: " + (f / "a/readme.txt").string() +
                                            ", " + (f / "notes.md").string() + "\n"));
}

TEST_F(ContentInputs, AnUnreadableFolderIsReportedAndTheRestRead) {
    // Permission bits do not stop root from listing a folder, so the error looked for would not
    // appear.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path f = MixedFolder();
    fs::create_directories(f / "locked");
    fs::permissions(f / "locked", fs::perms::none);
    auto r = Run({"show", "--json", f.string()});
    // Given back before the output is looked at: json::parse throws on bad text, and the folder
    // must not stay locked then.
    fs::permissions(f / "locked", fs::perms::owner_all);
    // Unlike a dangling link, a folder that cannot be read makes the run fail, though the rest is
    // still printed.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::HasSubstr((f / "locked").string() + ": cannot read the folder: Permission denied"));
    // The same six logs as without the locked folder.
    EXPECT_EQ(json::parse(r.out)["logs"].size(), 6u);
}

struct NamedCase {
    const char* name;
    // Creates the case's file in the given folder and returns its path. It runs inside the test,
    // since the temporary folder does not exist yet when the table is built.
    std::function<fs::path(const fs::path& dir)> make;
    std::vector<std::string> extra;  // more arguments
    int exitCode;
    const char* err;  // "{}" is the file
    std::size_t sessions;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NamedCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

// The fixture supplies the folder and Run, the interface supplies GetParam, which TEST_P needs.
class NamedFiles : public ContentInputs, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(NamedFiles, AreReadByWhatTheyHoldNotByTheirName) {
    const auto& c = GetParam();
    const fs::path file = c.make(dir.path());
    std::vector<std::string> args = {"show", "--json", file.string()};
    // Extra arguments go after the file, so options are also tried behind a positional argument.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string err = c.err;
    // Puts the real path in for each "{}", one per pass, until none is left. An empty text goes
    // through unchanged.
    for (std::size_t at; (at = err.find("{}")) != std::string::npos;) err.replace(at, 2, file.string());
    // Equality and not a substring: a case with "" also demands that no warning is printed.
    EXPECT_EQ(r.err, err);
    // stdout has to be JSON even when the file is refused with exit code 1; that case expects 0
    // sessions.
    EXPECT_EQ(json::parse(r.out)["sessions"].size(), c.sessions);
}

// The first two cases belong together: content that no reader claims ends in exit code 1, while
// --from hands a bare header with a single entry to the named reader and gets one session. The
// other two put a text log under .html and a Trillian log under .xml, each giving 2 sessions.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedFiles,
    ::testing::Values(
        NamedCase{"ReadmeNamedTxtIsNotAChatLog",
                  [](const fs::path& d) {
                      fs::copy_file(kReadme, d / "x.txt");
                      return d / "x.txt";
                  },
                  {}, 1, "{}: not a chat log: no reader recognises its content (choose one with --from KEY)\n", 0},
        NamedCase{"FromStillForcesAReader",
                  [](const fs::path& d) {
                      WriteBytes(d / "x.txt", "| Session start: 12/31/2004 |\r\n|\r\n.\r\n[10:00:00] a: b\r\n");
                      return d / "x.txt";
                  },
                  {"--from", "MessengerPlus"}, 0, "", 1},
        NamedCase{"TextLogUnderAnotherExtension",
                  [](const fs::path& d) {
                      fs::copy_file(Sample("messengerplus-en_US.txt"), d / "log.html");
                      return d / "log.html";
                  },
                  {}, 0, "", 2},
        NamedCase{"TrillianFileGoesToTheTrillianReader",
                  [](const fs::path& d) {
                      fs::copy_file(kData / "trillian" / "bob.xml", d / "bob.xml");
                      return d / "bob.xml";
                  },
                  {}, 0, "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct SummaryCase {
    const char* name;
    // Run only for its effect on the output. Empty means that the second command meets no earlier
    // output.
    std::vector<std::string> first;   // a conversion before, or nothing
    std::vector<std::string> second;  // the one whose stderr is looked at ("OUT" is the output folder)
    const char* err;
    bool outputAfter;  // the output exists after both
};
// Shows a failed case by its name, as for NamedCase.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class ConvertSummary : public ContentInputs, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(ConvertSummary, SaysWhatWasReadAndWritten) {
    const auto& c = GetParam();
    const fs::path out = dir / "out";
    // Takes the arguments by value, so the table's own lists stay as they are. Only an argument
    // equal to a placeholder as a whole is replaced; "Access Database" is left alone by "DB".
    auto fill = [&](std::vector<std::string> args) {
        for (auto& a : args) {
            if (a == "OUT") a = out.string();
            if (a == "DB") a = (dir / "archive.mdb").string();
            if (a == "LOG") a = Sample("messengerplus-en_US.txt").string();
        }
        return args;
    };
    // Without a successful first run the "already there" and "merged" counts would mean nothing,
    // so the test stops here.
    if (!c.first.empty()) ASSERT_EQ(Run(fill(c.first)).exitCode, 0);
    auto second = fill(c.second);
    // Added to the quiet cases too: they expect an empty stderr, so -q wins over --summary.
    second.push_back("--summary");  // the harness runs convert quiet otherwise
    auto r = Run(second);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    // A case writes either to the folder or to the database, so one of them existing is enough. A
    // dry run must leave neither.
    EXPECT_EQ(fs::exists(out) || fs::exists(dir / "archive.mdb"), c.outputAfter);
}

// The log has 2 sessions with 7 messages. MessengerPlus makes 2 targets of it, the database 1. A
// second MessengerPlus run finds both sessions and writes 0 targets; a second database run still
// writes its 1 target and reports the sessions as given to merge, not as added.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertSummary,
    ::testing::Values(
        SummaryCase{"DryRunWritesNothing", {}, {"convert", "--to", "MessengerPlus", "--output", "OUT", "--dry-run", "LOG"},
                    "dry run: read 1 file (2 sessions, 7 messages); would write 2 targets (2 new, 0 merged): 2 sessions "
                    "to add, 0 already there; 0 failures; nothing was written\n",
                    false},
        SummaryCase{"ADatabaseMergesWhatItIsGiven", {"convert", "--to", "Access Database", "--output", "DB", "LOG"},
                    {"convert", "--to", "Access Database", "--output", "DB", "LOG"},
                    "read 1 file (2 sessions, 7 messages); wrote 1 target (0 new, 1 merged): 2 sessions given to "
                    "merge (the file keeps each session once); 0 failures\n",
                    true},
        SummaryCase{"DryRunOfADatabaseWritesNothing", {},
                    {"convert", "--to", "Access Database", "--output", "DB", "--dry-run", "LOG"},
                    "dry run: read 1 file (2 sessions, 7 messages); would write 1 target (1 new, 0 merged): 2 sessions "
                    "to add, 0 already there; 0 failures; nothing was written\n",
                    false},
        SummaryCase{"QuietDropsIt", {}, {"convert", "--to", "MessengerPlus", "--output", "OUT", "--dry-run", "-q", "LOG"},
                    "", false},
        SummaryCase{"NewTargets", {}, {"convert", "--to", "MessengerPlus", "--output", "OUT", "LOG"},
                    "read 1 file (2 sessions, 7 messages); wrote 2 targets (2 new, 0 merged): 2 sessions added, 0 "
                    "already there; 0 failures\n",
                    true},
        SummaryCase{"SecondRunFindsThemThere", {"convert", "--to", "MessengerPlus", "--output", "OUT", "LOG"},
                    {"convert", "--to", "MessengerPlus", "--output", "OUT", "LOG"},
                    "2 sessions already in their target were not written again\n"
                    "read 1 file (2 sessions, 7 messages); wrote 0 targets (0 new, 0 merged): 0 sessions added, 2 "
                    "already there; 0 failures\n",
                    true},
        SummaryCase{"QuietAfterARealRun", {}, {"convert", "--to", "MessengerPlus", "--output", "OUT", "-q", "LOG"}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
