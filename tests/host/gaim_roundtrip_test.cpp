// Messenger Plus! text through `ombrisk convert --to "Gaim Chat-log"` and back with `ombrisk show`.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

// Sends conversations through the page format and checks that nothing about them changes. Box and
// plain lines build a text log, `convert` writes one page per session into a folder named after
// the buddy's address, and `show --json` reads log and page into models that Entries flattens into
// comparable lines. Addresses are not part of those lines, so the tests compare them separately.
// The last two tests skip the conversion and hand `show` pages written by hand, to pin down what
// it reports about headings it cannot use.
class GaimRoundTrip : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must stay declared below it: members are initialised in order of
    // declaration.
    fs::path out = dir / "out";
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return ombrisk::testing::Ombrisk(dir / "config", args); }
};

// Frames the lines as a session header. They are not padded to the width of the border, so the
// right edge is ragged.
std::string Box(const std::vector<std::string>& lines) {
    std::string s = ".--------------------------------------------------------------------.\r\n";
    for (const auto& l : lines) s += "| " + l + " |\r\n";
    return s + ".--------------------------------------------------------------------.\r\n";
}

// Names and texts with markup characters, letters beyond Latin-1, a Hangul syllable and a
// character outside the basic plane; the first session runs past midnight.
const std::string kOwner = "\xC3\x98yvind & <Co>";                         // Øyvind & <Co>
// The last character takes four bytes in UTF-8 and two units in UTF-16, so code that assumes one
// unit per character would damage it.
const std::string kBuddy = "Min-ji \xEB\xAF\xBC 'K' \xE2\x82\xAC\xF0\x9F\x98\x80";  // Min-ji 민 'K' €😀
// Entries carry only a time, the date comes from the header: 12:00:05 AM after 11:59:30 PM has to
// become January 1, 2005. The literal "&amp;" in the second text must come back as those five
// characters, which fails if it is escaped or unescaped once too often. It is built from kOwner
// and kBuddy and must stay below them.
const std::string kLog =
    Box({"Session start: 12/31/2004 11:58:00 PM", "Participants:", "   " + kOwner + " (oeyvind@example.no)",
         "   " + kBuddy + " (minji@example.kr)"}) +
    "[11:58:00 PM] " + kOwner + ": a<b & 'c' \xC3\xB8 \xE2\x82\xAC \xED\x95\x9C \xF0\x9F\x98\x80\r\n" +
    "[11:59:30 PM] " + kBuddy + ": <script>alert('x')</script> &amp;\r\n" +
    "[12:00:05 AM] " + kOwner + ": Godt nytt \xC3\xA5r!\r\n" +
    "[12:01:00 AM] * Min-ji has changed her status to Away\r\n"
    "\r\n" +
    Box({"Session start: 1/2/2005 9:05:00 AM", "Participants:", "   " + kOwner + " (oeyvind@example.no)",
         "   Bob & Co (bob@example.org)"}) +
    "[9:05:00 AM] Bob & Co: Tak for festen <3\r\n"
    "[9:06:12 AM] " + kOwner + ": Selv tak \xE2\x80\x94 \xF0\x9F\x8E\x86\r\n";

// Every entry of every session as "participant nickname | date | text" (events without a sender).
std::vector<std::string> Entries(const json& model) {
    // Turns a model into lines that do not depend on how its users are numbered, so that models
    // read from different files can be compared.
    std::vector<std::string> lines;
    for (const auto& s : model["sessions"]) {
        lines.push_back("session " + s["date"].get<std::string>());
        for (const auto& e : s["entries"]) {
            std::string who = "event";
            // The sender is looked up for messages only; an event is printed without one.
            if (e["message"].get<bool>()) {
                const auto& ps = s["participants"];
                // The position within the session is printed, not the user number: Bob & Co is "2"
                // in the second session whatever his number in the model. A sender missing from a
                // session of two would show as 3 and fail the comparison.
                const auto at = std::find(ps.begin(), ps.end(), e["sender"]);
                const json& user = model["users"][e["sender"].get<int>() - 1];
                who = std::to_string(at - ps.begin() + 1) + " " + user["nickname"].get<std::string>();
            }
            lines.push_back(who + " | " + e["date"].get<std::string>() + " | " + e["text"].get<std::string>());
        }
    }
    return lines;
}

TEST_F(GaimRoundTrip, KeepsSendersNicknamesTimesAndTexts) {
    const fs::path input = dir / "party.txt";
    WriteBytes(input, kLog);
    auto conv = Run({"convert", "--to", "Gaim Chat-log", "--output", out.string(), input.string()});
    ASSERT_EQ(conv.exitCode, 0) << conv.err;
    // The name is the date without leading zeros, then the seconds since midnight: 23:58:00 is 23
    // * 3600 + 58 * 60 = 86280, and 9:05:00 is 32700. The folder is the address of the second
    // participant, the first being the owner.
    const fs::path first = out / "minji@example.kr" / "12_31_2004.86280.html";
    const fs::path second = out / "bob@example.org" / "1_2_2005.32700.html";
    ASSERT_TRUE(fs::exists(first)) << conv.out;
    ASSERT_TRUE(fs::exists(second)) << conv.out;

    auto original = Run({"show", "--json", input.string()});
    ASSERT_EQ(original.exitCode, 0) << original.err;
    auto back = Run({"show", "--json", first.string(), second.string()});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.err, "");
    const json before = json::parse(original.out), after = json::parse(back.out);
    // Written out and compared with both models: comparing them only with each other would miss a
    // loss that both readings share.
    const std::vector<std::string> expected{
        "session 2004-12-31T23:58:00",
        "1 " + kOwner + " | 2004-12-31T23:58:00 | a<b & 'c' \xC3\xB8 \xE2\x82\xAC \xED\x95\x9C \xF0\x9F\x98\x80",
        "2 " + kBuddy + " | 2004-12-31T23:59:30 | <script>alert('x')</script> &amp;",
        "1 " + kOwner + " | 2005-01-01T00:00:05 | Godt nytt \xC3\xA5r!",
        "event | 2005-01-01T00:01:00 | * Min-ji has changed her status to Away",
        "session 2005-01-02T09:05:00",
        "2 Bob & Co | 2005-01-02T09:05:00 | Tak for festen <3",
        "1 " + kOwner + " | 2005-01-02T09:06:12 | Selv tak \xE2\x80\x94 \xF0\x9F\x8E\x86"};
    EXPECT_EQ(Entries(before), expected);
    EXPECT_EQ(Entries(after), expected);
    // The participants' addresses, owner first, come back from the heading.
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t p = 0; p < 2; ++p) {
            // The same person may have different numbers in the two models, so each number is
            // resolved in its own user list.
            const int b = before["sessions"][s]["participants"][p], a = after["sessions"][s]["participants"][p];
            EXPECT_EQ(after["users"][a - 1]["email"], before["users"][b - 1]["email"]) << s << "/" << p;
        }
}

// A note to self: the one participant is buddy and account of the page, which reads back whole.
TEST_F(GaimRoundTrip, ASessionOfOneParticipantComesBack) {
    const fs::path input = dir / "note.txt";
    WriteBytes(input, Box({"Session start: 12/31/2004 11:58:00 PM", "Participants:", "   " + kOwner + " (oeyvind@example.no)"}) +
                          "[11:58:00 PM] " + kOwner + ": Note to self\r\n" +
                          "[12:00:05 AM] " + kOwner + ": a<b & 'c' \xC3\xB8\r\n");
    auto conv = Run({"convert", "--to", "Gaim Chat-log", "--output", out.string(), input.string()});
    ASSERT_EQ(conv.exitCode, 0) << conv.err;
    // With nobody else in the session, the folder takes the participant's own address.
    const fs::path page = out / "oeyvind@example.no" / "12_31_2004.86280.html";
    ASSERT_TRUE(fs::exists(page)) << conv.out;

    auto back = Run({"show", "--json", page.string()});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.err, "");
    const json after = json::parse(back.out);
    EXPECT_EQ(Entries(after), (std::vector<std::string>{"session 2004-12-31T23:58:00",
                                                        "1 " + kOwner + " | 2004-12-31T23:58:00 | Note to self",
                                                        "1 " + kOwner + " | 2005-01-01T00:00:05 | a<b & 'c' \xC3\xB8"}));
    // Buddy and account are the same address here and must come back as one participant, not two.
    // It is an ASSERT because the next check indexes the list.
    ASSERT_EQ(after["sessions"][0]["participants"].size(), 1u);
    EXPECT_EQ(after["users"][after["sessions"][0]["participants"][0].get<int>() - 1]["email"], "oeyvind@example.no");
}

// Three people: the page names each sender's address, so each comes back as who they were.
TEST_F(GaimRoundTrip, ThreePeopleStayApart) {
    const fs::path input = dir / "three.txt";
    const std::string li = "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99", dima = "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9";
    // The second person listed is the last to speak, so a reader that numbered people by their
    // first message would swap positions 2 and 3.
    WriteBytes(input, Box({"Session start: 12/31/2004 11:58:00 PM", "Participants:", "   Alice (alice@example.com)",
                           "   " + dima + " (dima@example.ru)", "   " + li + " (li@example.cn)"}) +
                          "[11:58:00 PM] Alice: hi both\r\n"
                          "[11:58:10 PM] " + li + ": \xE4\xBD\xA0\xE5\xA5\xBD\r\n"
                          "[11:58:20 PM] " + dima + ": one\r\n"
                          "[11:58:30 PM] " + li + ": two\r\n");
    auto conv = Run({"convert", "--to", "Gaim Chat-log", "--output", out.string(), input.string()});
    ASSERT_EQ(conv.exitCode, 0) << conv.err;
    // The buddy is the second participant in the header, not the first one to answer.
    const fs::path page = out / "dima@example.ru" / "12_31_2004.86280.html";
    ASSERT_TRUE(fs::exists(page)) << conv.out;
    auto original = Run({"show", "--json", input.string()});
    auto back = Run({"show", "--json", page.string()});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    const json before = json::parse(original.out), after = json::parse(back.out);
    EXPECT_EQ(Entries(after), Entries(before));
    // Reads the sender of each entry without checking for events, so it suits only logs that
    // consist of messages.
    auto senderEmails = [](const json& model) {
        std::vector<std::string> out;
        for (const auto& e : model["sessions"][0]["entries"])
            out.push_back(model["users"][e["sender"].get<int>() - 1]["email"].get<std::string>());
        return out;
    };
    EXPECT_EQ(senderEmails(after), (std::vector<std::string>{"alice@example.com", "li@example.cn", "dima@example.ru",
                                                             "li@example.cn"}));
}

TEST_F(GaimRoundTrip, ShowReportsWhatItPassedOverKeepingTheRest) {
    const fs::path page = dir / "broken.html";
    WriteBytes(page,
               "<html><head><title>t</title></head><body><h3>Conversation with bob@example.org at 12/31/2004 10:15:30 "
               "PM on alice@example.com (msn)</h3>\r\n"
               "<font color=\"#16569E\"><font size=\"2\">(10:15:30 PM)</font> <b>Alice:</b></font> <font "
               "sml=\"MSN\">kept</font><br/>\r\n"
               "<h3>Unterhaltung mit bob@example.org</h3>\r\n"
               "<font color=\"#A82F2F\"><font size=\"2\">(10:15:40 PM)</font> <b>Bob:</b></font> <font "
               "sml=\"MSN\">x</font><br/>\r\n");
    auto r = Run({"show", page.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, page.string() + ":3: the heading \"Unterhaltung mit bob@example.org\" does not read \"Conversation "
                                     "with <buddy> at <date and time> on <account> (<protocol>)\"; its entries are "
                                     "passed over\n");
    // What was readable is printed despite exit code 1. The account's owner comes first, and Bob
    // has an address but no nickname, because his only entry was passed over.
    EXPECT_EQ(r.out,
              "Session 1: 12/31/2004 10:15:30 PM\n"
              "  Participants: Alice <alice@example.com>, <bob@example.org>\n"
              "  [12/31/2004 10:15:30 PM] Alice: kept\n");
}

TEST_F(GaimRoundTrip, APageWithoutAHeadingFailsTheShow) {
    const fs::path page = dir / "plain.html";
    WriteBytes(page, "Conversation with x at 1/1/2005 on y (aim)\n");
    // without a tag it is not taken for a page; made to read it, the reader says why it cannot
    EXPECT_EQ(Run({"show", page.string()}).exitCode, 1);
    // Naming the format skips the detection that turned the file away above, so the reader itself
    // has to report the missing heading.
    auto r = Run({"show", "--from", "Gaim Chat-log", page.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, page.string() + ": no conversation heading (\"Conversation with \xE2\x80\xA6\") was found; nothing was read\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
