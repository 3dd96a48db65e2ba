// `ombrisk convert --to "Gaim Chat-log"`: a folder per buddy, a page per session, written by the exporter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileSizeLimit.hpp"
#include "platform/text.hpp"
#include "support.hpp"

namespace {

using ombrisk::testing::ReadBytes;
using ombrisk::testing::Sample;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

// Convert() reads `out` at the time of the call, so a test can point it at another folder halfway
// through and go on using the same helpers.
class CliGaim : public ::testing::Test {
protected:
    TempDir dir;
    fs::path out = dir / "out";
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return ombrisk::testing::Ombrisk(dir / "config", args); }
    // Extra options go in before the sample's path, which stays the last argument.
    ombrisk::testing::Run Convert(const std::string& sample, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"convert", "--to", "Gaim Chat-log", "--output", out.string()};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(Sample(sample).string());
        return Run(args);
    }
    // Every file below the output folder, relative to it, in order.
    std::vector<std::string> Written() const {
        // The directory iterator throws if the output folder does not exist, so this is for use
        // after something has been written there. Its order is unspecified, hence the sort before
        // any comparison.
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (!e.is_directory()) files.push_back(fs::relative(e.path(), out).string());
        std::sort(files.begin(), files.end());
        return files;
    }
};

struct LayoutCase {
    const char* name;
    const char* sample;
    std::vector<std::string> options;
    // Sorted as Written() returns them; the first one is the page that firstHeading and firstLine
    // describe.
    std::vector<std::string> files;
    std::string firstHeading;  // what the first file starts with
    std::string firstLine;     // a message line of the first file
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// CliGaim already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CliGaimLayout : public CliGaim, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CliGaimLayout, AFolderPerBuddyAndAFilePerSession) {
    const auto& c = GetParam();
    auto r = Convert(c.sample, c.options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Fatal, because the lines below open each expected file by name.
    ASSERT_EQ(Written(), c.files);
    for (const auto& file : c.files) {
        const std::string bytes = ReadBytes(out / file);
        SCOPED_TRACE(file);
        // UTF-8 without a BOM, the page left open after the last line.
        EXPECT_THAT(bytes, ::testing::StartsWith("<html><head><title>Conversation with "));
        // Decoding and encoding again has to give the same bytes, so a malformed sequence that
        // decoding replaces would show up here.
        EXPECT_EQ(ombrisk::text::ToUtf8(ombrisk::text::FromUtf8(bytes)), bytes);
        EXPECT_THAT(bytes, ::testing::EndsWith("<br/>\r\n"));
    }
    const std::string first = ReadBytes(out / c.files.front());
    EXPECT_THAT(first, ::testing::StartsWith(c.firstHeading));
    EXPECT_THAT(first, ::testing::HasSubstr(c.firstLine));
}

// The number in a page's name is a time in seconds since midnight: 22:15:30 is 22 * 3600 + 15 * 60
// + 30 = 80130, and 32700 is 9:05:00. The German case keeps the dots of its date in the name, and
// letters outside ASCII appear on the page as numeric references, such as &#246; for ö.
INSTANTIATE_TEST_SUITE_P(
    Locales, CliGaimLayout,
    ::testing::Values(
        // The "/" of the date text becomes "_": it must not open folders.
        LayoutCase{"en_US",
                   "messengerplus-en_US.txt",
                   {},
                   {"bob@example.org/12_31_2004.80130.html", "carol@example.net/1_2_2005.32700.html"},
                   "<html><head><title>Conversation with bob@example.org at 12/31/2004 10:15:30 PM on "
                   "alice@example.com (msn)</title></head><body><h3>Conversation with bob@example.org at 12/31/2004 "
                   "10:15:30 PM on alice@example.com (msn)</h3>\r\n",
                   "<font color=\"#A82F2F\"><font size=\"2\">(10:15:42 PM)</font> <b>Bob:</b></font> <font "
                   "sml=\"MSN\">Yes! I will bring the cake that my sister baked this afternoon.</font><br/>\r\n"},
        LayoutCase{"de_DE",
                   "messengerplus-de_DE.txt",
                   {"--locale", "de_DE"},
                   {"anna@example.at/31.12.2004.80130.html"},
                   "<html><head><title>Conversation with anna@example.at at 31.12.2004 22:15:30 on "
                   "joerg@example.de (msn)</title>",
                   "<font color=\"#16569E\"><font size=\"2\">(22:15:30)</font> <b>J&#246;rg:</b></font> <font "
                   "sml=\"MSN\">Gr&#252;&#223; dich, Anna! Kommst du heute Abend zur Feier?</font><br/>\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page is never replaced by one read from a copy cut short: in either order the page ends whole.
TEST_F(CliGaim, APartialCopyNeverShortensThePage) {
    // The log's first 700 bytes stand for the copy cut short. The whole log is converted first and
    // the partial one after it, which must leave the page alone and say so without failing the
    // run.
    const std::string whole = ReadBytes(Sample("messengerplus-en_US.txt"));
    const fs::path partial = dir / "partial.txt";
    WriteBytes(partial, whole.substr(0, 700));
    const fs::path page = out / "bob@example.org" / "12_31_2004.80130.html";
    ASSERT_EQ(Convert("messengerplus-en_US.txt").exitCode, 0);
    const std::string full = ReadBytes(page);
    auto r = Run({"convert", "--to", "Gaim Chat-log", "--output", out.string(), partial.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, page.string() + ": warning: the page already holds this conversation with 3 entries more than the "
                                     "session; it is left as it was\n");
    EXPECT_EQ(ReadBytes(page), full);

    // Now the other order, in a new folder so that no page exists yet: the partial copy creates
    // the page and the whole log then completes it. Comparing with `full` from the first folder
    // shows that the order leaves no trace in the bytes.
    out = dir / "other";
    const fs::path second = out / "bob@example.org" / "12_31_2004.80130.html";
    ASSERT_EQ(Run({"convert", "--to", "Gaim Chat-log", "--output", out.string(), partial.string()}).exitCode, 0);
    r = Convert("messengerplus-en_US.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, second.string() + ": warning: an entry cut short on the page is replaced by the whole one\n");
    EXPECT_EQ(ReadBytes(second), full);
}

TEST_F(CliGaim, AFileThatIsNoPageOfOursIsLeftAsItWas) {
    // This has to be the very name the converter picks for the sample's first session, or the two
    // would not meet.
    const fs::path target = out / "bob@example.org" / "12_31_2004.80130.html";
    fs::create_directories(target.parent_path());
    WriteBytes(target, std::string(20000, 'x'));
    const ombrisk::testing::Run r = Convert("messengerplus-en_US.txt");
    EXPECT_EQ(r.exitCode, 1);
    const std::string t = target.string();
    EXPECT_EQ(r.err, t + ": Gaim Chat-log export of session 1 (12/31/2004 10:15:30 PM) failed: error 31200 (Morvath): \"" +
                         t + "\" holds something other than a conversation log written here; it is left as it was; the "
                             "file stays as it was\n");
    EXPECT_EQ(ReadBytes(target), std::string(20000, 'x'));
}

TEST_F(CliGaim, APageThatCannotBeWrittenFailsAndTheOldOneStays) {
    // The old page opens as a written page does but is shorter than the new one, so a write that
    // stopped halfway would show in its bytes.
    const fs::path bob = out / "bob@example.org" / "12_31_2004.80130.html";
    fs::create_directories(bob.parent_path());
    const std::string oldPage = "<html><head><title>old</title></head><body><h3>old</h3>\r\n";
    WriteBytes(bob, oldPage);
    // Declared outside the block, so the result outlives the limit, which is meant for the
    // conversion alone.
    ombrisk::testing::Run r;
    {
        // Bob's page (about 1000 bytes) cannot be written; Carol's (about 500) and the messages can.
        ombrisk::testing::FileSizeLimit limit(700);
        r = Convert("messengerplus-en_US.txt");
    }
    // One failed session is enough for exit code 1, even though the other page is written.
    EXPECT_EQ(r.exitCode, 1);
    const std::string t = bob.string();
    EXPECT_EQ(r.err, t + ": Gaim Chat-log export of session 1 (12/31/2004 10:15:30 PM) failed: error 31200 (Morvath): "
                         "Cannot write the log to \"" + t + "\": Path/File access error: " + t +
                         " (File too large); the file stays as it was\n");
    EXPECT_EQ(ReadBytes(bob), oldPage);
    // the other session's page was written all the same, and no temporary file was left
    EXPECT_EQ(Written(), (std::vector<std::string>{"bob@example.org/12_31_2004.80130.html",
                                                   "carol@example.net/1_2_2005.32700.html"}));
}

TEST_F(CliGaim, SessionsWithTheSameNameDoNotReplaceEachOther) {
    // Two sessions with the same buddy starting in the same second: both pages are kept, and a
    // second run writes the same two names again instead of adding copies.
    const std::string box = ".--------------------------------------------------------------------.\r\n";
    // Pads a line to 69 columns and closes it with a bar, 70 in all. The line must not be longer
    // than 69, as resize would cut it.
    auto row = [](std::string line) {
        line.resize(69, ' ');
        return line + "|\r\n";
    };
    // The two sessions differ in their message text alone, so buddy, date and second give both the
    // same page name.
    auto session = [&](const std::string& text) {
        return box + row("| Session start: 12/31/2004 10:15:30 PM") + row("| Participants:") +
               row("|    Alice (alice@example.com)") + row("|    Bob (bob@example.org)") + box +
               "[10:15:30 PM] Alice: " + text + "\r\n\r\n";
    };
    const fs::path log = dir / "twice.txt";
    WriteBytes(log, session("first") + session("second"));
    const std::vector<std::string> args = {"convert", "--to", "Gaim Chat-log", "--output", out.string(), log.string()};
    // The second run must recognise each session in the page it went to before. It repeats the
    // note about the name and adds that both sessions were already there.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        auto r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const fs::path first = out / "bob@example.org" / "12_31_2004.80130.html";
        EXPECT_EQ(r.err, first.string() + ": session 2 (12/31/2004 10:15:30 PM) has the same name as an earlier one; "
                                          "written to 12_31_2004.80130 (2).html\n" +
                             (run == 2 ? "2 sessions already in their target were not written again\n" : ""));
        // The numbered name sorts first because a space comes before a dot.
        ASSERT_EQ(Written(), (std::vector<std::string>{"bob@example.org/12_31_2004.80130 (2).html",
                                                       "bob@example.org/12_31_2004.80130.html"}));
        // Each text has to be on its own page, so the sessions have neither been merged nor
        // swapped by the second run.
        EXPECT_THAT(ReadBytes(first), ::testing::HasSubstr(">first</font>"));
        EXPECT_THAT(ReadBytes(out / "bob@example.org" / "12_31_2004.80130 (2).html"), ::testing::HasSubstr(">second</font>"));
    }
}

}  // namespace
