// Gaim and Pidgin HTML conversation logs read into the host's log model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Samples.hpp"
#include "clsGaimLog.hpp"
#include "host/LogModel.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace quennix_test {
// Declared by hand, so the signature has to match the definition, and both files must be linked
// into one test program. In its text an S line opens a session with its participants, an M line
// gives sender, receivers, text and the style in braces, and an E0 line is an event. A dash stands
// where there is no sender or receiver.
std::string Dump(ombrisk::host::Container& c);  // msn_test.cpp
}

namespace {

using ombrisk::Text;
using ombrisk::text::S;
using ombrisk::text::U;
using quennix_test::Dump;
namespace fs = std::filesystem;

const Text kLogName = u"C:\\Logs\\Gaim\\bob@example.org\\log.html";

// Copies byte for byte with no decoding, so a test controls the exact bytes the reader gets, such
// as a byte order mark.
ombrisk::Bytes BytesOf(const std::string& s) { return ombrisk::Bytes(s.begin(), s.end()); }

std::string Fixture(const std::string& name) {
    return ombrisk::files::ReadAll(fs::path(OMBRISK_TEST_DATA) / "gaim" / name);
}

// The container is kept beside its dump because some tests go on to look at nicknames, styles and
// single entries that the dump does not show.
struct Parsed {
    std::shared_ptr<ombrisk::host::Container> container;
    std::string dump;
    std::vector<ombrisk::ui::HeadlessToolkit::Shown> boxes;
};

// Parses `bytes` under a headless toolkit; an error of the parse is left to the caller.
Parsed Parse(const std::string& bytes, const Text& logName = kLogName) {
    // A toolkit made for this parse alone, so the message boxes counted afterwards cannot come
    // from another test.
    auto toolkit = std::make_shared<ombrisk::ui::HeadlessToolkit>();
    ombrisk::ui::SetCurrent(toolkit);
    Parsed p{ombrisk::host::NewContainer(), "", {}};
    quennix::clsGaimLog parser;
    try {
        parser.ParseDocument(ombrisk::LogData(BytesOf(bytes)), p.container->NewLog(logName));
    } catch (...) {
        // The toolkit is put back on this path as well, before the error goes on to the caller;
        // otherwise the next test would run with the one made here.
        ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
        throw;
    }
    ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
    // Taken once the whole page is read. Receivers therefore include people who speak for the
    // first time later on: in ThreePeopleByTheirAddresses the first message already lists Ann, who
    // writes the third.
    p.dump = Dump(*p.container);
    p.boxes = toolkit->messageBoxes;
    return p;
}

std::string Page(const std::string& title, const std::string& lines) {
    return "<html><head><title>" + title + "</title></head><body><h3>" + title + "</h3>\r\n" + lines;
}
// The buddy comes first in the heading and the account after "on", while the participants are
// listed the other way round: the account is number 1 and the buddy number 2.
const std::string kTitle = "Conversation with bob@example.org at 12/31/2004 10:15:30 PM on alice@example.com (msn)";
std::string Message(const std::string& colour, const std::string& time, const std::string& nick,
                    const std::string& body) {
    // One message fills exactly one line when its body has no line break. The colour decides the
    // sender: #16569E gives the account's owner, and the rows use #A82F2F for the other side.
    return "<font color=\"" + colour + "\"><font size=\"2\">(" + time + ")</font> <b>" + nick +
           ":</b></font> <font sml=\"MSN\">" + body + "</font><br/>\r\n";
}

// Builds the deep nesting of DeeplyNestedBody, where 100000 open spans would exhaust the stack of
// a reader that calls itself once per level.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Shared by the four rows that read the two-session page plain, with bytes in front or with its
// closing tags. The event at 00:00:03 follows a message at 23:59:58 and so moves to 2005-01-01.
// Bob keeps his first nickname in this text even though the session also knows him as Bobby.
const std::string kTwoSessions =
    "S 2004-12-31T23:59:50 | Alice<alice@example.com> Bob<bob@example.org>\n"
    "M 2004-12-31T23:59:50 Alice<alice@example.com> -> Bob<bob@example.org> : Hello Bob {}\n"
    "M 2004-12-31T23:59:58 Bob<bob@example.org> -> Alice<alice@example.com> : Hi <Alice> & all "
    "{font-family:Arial;color:#000000}\n"
    "E0 2005-01-01T00:00:03 - : Bob has joined the conversation.\n"
    "M 2005-01-01T00:00:10 Bob<bob@example.org> -> Alice<alice@example.com> : Happy new year! {}\n"
    "S 2005-01-02T09:05:00 | Alice<alice@example.com> Carol<carol@example.net>\n"
    "M 2005-01-02T09:05:00 Carol<carol@example.net> -> Alice<alice@example.com> : Morning {}\n"
    "M 2005-01-02T09:06:00 Alice<alice@example.com> -> Carol<carol@example.net> : Two\r\nlines {}\n";


// ---- the helpers ----

struct SectionCase {
    const char* name;
    const char* text;
    // The start counts from 1, and the cut is the number of characters dropped at the end, not a
    // length.
    std::int32_t start, cut;
    const char* expected;
};
class GaimGetSection : public ::testing::TestWithParam<SectionCase> {};
// "(11:59:50 PM)" has 13 characters, so start 2 and cut 1 keep positions 2 to 12, the bare time.
// When start and cut together use up the text or more, as with "x", the result is empty and no
// error is raised.
TEST_P(GaimGetSection, CutsFromStartAndEnd) {
    const auto& c = GetParam();
    EXPECT_EQ(S(quennix::clsGaimLog().GetSection(U(c.text), c.start, c.cut)), c.expected);
}
// Parentheses and LastCharacter have the two shapes found in an entry's header: a time in
// parentheses and a nickname with its colon.
INSTANTIATE_TEST_SUITE_P(Table, GaimGetSection,
                         ::testing::Values(SectionCase{"Parentheses", "(11:59:50 PM)", 2, 1, "11:59:50 PM"},
                                           SectionCase{"LastCharacter", "Alice:", 1, 1, "Alice"},
                                           SectionCase{"NothingLeft", "()", 2, 1, ""},
                                           SectionCase{"CutBeyondStart", "x", 2, 1, ""},
                                           SectionCase{"Whole", "abc", 1, 0, "abc"}),
                         [](const auto& i) { return std::string(i.param.name); });

struct ArrayCase {
    const char* name;
    std::string bytes;
    // Both ends count from 0 and belong to the range, unlike the start in the section cases, which
    // counts from 1.
    std::int32_t start, end;
    std::string expected;
};
class GaimSetArray : public ::testing::TestWithParam<ArrayCase> {};
// An end below the start is an empty range and changes nothing. A caller can therefore pass 0 and
// the index before the markup without first testing for markup at index 0.
TEST_P(GaimSetArray, SetsTheRangeInclusive) {
    const auto& c = GetParam();
    // SetArray writes into the array it is given, so the constant parameter is copied first.
    ombrisk::Bytes b = BytesOf(c.bytes);
    quennix::clsGaimLog().SetArray(b, c.start, c.end, ' ');
    EXPECT_EQ(std::string(b.begin(), b.end()), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Table, GaimSetArray,
                         ::testing::Values(ArrayCase{"FromTheFirstByte", "\xEF\xBB\xBF<h>", 0, 2, "   <h>"},
                                           ArrayCase{"OneByte", "abc", 1, 1, "a c"},
                                           ArrayCase{"EndBelowStart", "abc", 0, -1, "abc"}),
                         [](const auto& i) { return std::string(i.param.name); });

// Three bytes have the indexes 0 to 2, so an end of 3 is one too far although the start is valid.
TEST(GaimLog, SetArrayOutsideTheArrayFails) {
    ombrisk::Bytes b = BytesOf("abc");
    try {
        quennix::clsGaimLog().SetArray(b, 1, 3, ' ');
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::SubscriptOutOfRange);
        EXPECT_EQ(e.source, u"Quennix");
        EXPECT_EQ(e.description, u"Subscript out of range");
    }
    // The range is checked before the first write. A check made byte by byte would already have
    // blanked the indexes 1 and 2.
    EXPECT_EQ(std::string(b.begin(), b.end()), "abc");
}

// The result is an index from 0, or -1 when the value does not occur or the array is empty. A
// three-byte mark puts the markup at 3, so the bytes before it are 0 to 2, the range of the
// FromTheFirstByte row.
TEST(GaimLog, FindValueCountsFromTheFirstIndex) {
    quennix::clsGaimLog p;
    EXPECT_EQ(p.FindValue(BytesOf("<html>"), '<'), 0);
    EXPECT_EQ(p.FindValue(BytesOf("\xEF\xBB\xBF<html>"), '<'), 3);
    EXPECT_EQ(p.FindValue(BytesOf("no markup"), '<'), -1);
    EXPECT_EQ(p.FindValue(ombrisk::Bytes(), '<'), -1);
    // What follows the last backslash is the file name; without a backslash the whole text is.
    EXPECT_EQ(p.GetFileName(u"C:\\Logs\\bob\\x.html"), u"x.html");
    EXPECT_EQ(p.GetFileName(u"x.html"), u"x.html");
}

// ---- reading ----

struct ReadCase {
    const char* name;
    std::string bytes;
    std::string dump;
    // The locale in which dates and times are read; it decides whether the day or the month comes
    // first.
    const char* locale = "en_US";
};
// Found by GoogleTest through the namespace, so a failing row is shown by its name. The default
// would print the raw bytes of the structure.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The locale is shared by the process. TearDown runs after a failed check as well, so a German row
// cannot change how later tests read their dates.
class GaimRead : public ::testing::TestWithParam<ReadCase> {
protected:
    void TearDown() override { ombrisk::datetext::SetLocale("en_US"); }
};
// Serves two tables: the regular layouts next, and further down the pages with unclosed, stray or
// unknown tags. In both, a damaged entry must not cost the entries after it: in SpanLeftOpen the
// style stays with the open message and the next one has none.
TEST_P(GaimRead, GivesSessionsAndEntries) {
    const auto& c = GetParam();
    // Must come before the parse, since the dates are converted while the page is read.
    ombrisk::datetext::SetLocale(c.locale);
    const Parsed p = Parse(c.bytes);
    // A page that can be read must not stop the user with a message box.
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_EQ(p.dump, c.dump);
}

// A time that steps back starts a new day only if the step is over an hour. In Midnight, 11:59:59
// PM to 12:00:01 AM goes back nearly 24 hours, so the date moves to 2005-01-01, and the later
// 11:00:00 PM stays on that day. In OutOfOrderStaysOnTheDay, 11:59:59 PM to 11:00:00 PM is 59
// minutes and 59 seconds, so the day stays. The next entry, 12:00:05 AM, is nearly 23 hours before
// 11:00:00 PM and opens the new day.
INSTANTIATE_TEST_SUITE_P(
    Table, GaimRead,
    ::testing::Values(
        // Styled and unstyled messages, an event after midnight, a second heading; "#16569e" in
        // lower case is the owner's colour.
        ReadCase{"OwnLayoutTwoHeadings", Fixture("two_sessions.html"), kTwoSessions},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + Fixture("two_sessions.html"), kTwoSessions},
        ReadCase{"FirstByteBeforeMarkupBlanked", "x" + Fixture("two_sessions.html"), kTwoSessions},
        ReadCase{"ClosedPage", Fixture("two_sessions.html") + "</body></html>\r\n", kTwoSessions},
        ReadCase{"GermanHeading",
                 Page("Conversation with anna@example.at at 31.12.2004 22:15:30 on j&#246;rg@example.de (msn)",
                      Message("#16569E", "22:15:30", "J&#246;rg", "Gr&#252;&#223; dich")),
                 "S 2004-12-31T22:15:30 | Jörg<jörg@example.de> <anna@example.at>\n"
                 "M 2004-12-31T22:15:30 Jörg<jörg@example.de> -> <anna@example.at> : Grüß dich {}\n",
                 "de_DE"},
        // The exporter escapes whatever it writes; the XML parser gives it back.
        ReadCase{"EscapedNicknameAddressesAndStyle",
                 Page("Conversation with b&#38;o@example.org at 12/31/2004 10:15:30 PM on &#60;al&#62;@example.com "
                      "(msn)",
                      "<font color=\"#A82F2F\"><font size=\"2\">(10:15:30 PM)</font> <b>&#60;script&#62; "
                      "&#38;&#39;:</b></font> <font sml=\"MSN\"><span style='font-family:&#39;Comic "
                      "Sans&#39;'>&#60;b&#62; &#8364;</span></font><br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <<al>@example.com> <script> &'<b&o@example.org>\n"
                 "M 2004-12-31T22:15:30 <script> &'<b&o@example.org> -> <<al>@example.com> : <b> € "
                 "{font-family:'Comic Sans'}\n"},
        // A span around a styled element: both styles, the span's first.
        ReadCase{"NestedStyles",
                 Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice",
                                      "<span style='color:#000000;'><span style='font-size:10pt'>x</span></span>")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : x "
                 "{color:#000000;font-size:10pt}\n"},
        // Spaces around the spans are text, but do not hide the spans' styles.
        ReadCase{"NestedStylesAfterSpaces",
                 Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice",
                                      " <span style='color:#000000;'> <span style='font-size:10pt'>x</span></span>")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> :   x "
                 "{color:#000000;font-size:10pt}\n"},
        ReadCase{"EventBodyKeepsASecondSpace",
                 Page(kTitle, "<font size=\"2\">(10:16:00 PM)</font><b>  indented</b><br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <alice@example.com> <bob@example.org>\n"
                 "E0 2004-12-31T22:16:00 - :  indented\n"},
        // Times that go back by hours have passed midnight; an equal time stays on the day.
        ReadCase{"Midnight",
                 Page(kTitle, Message("#A82F2F", "11:59:59 PM", "Bob", "a") + Message("#A82F2F", "11:59:59 PM", "Bob", "b") +
                                  Message("#A82F2F", "12:00:01 AM", "Bob", "c") +
                                  Message("#A82F2F", "11:00:00 PM", "Bob", "d")),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T23:59:59 Bob<bob@example.org> -> <alice@example.com> : a {}\n"
                 "M 2004-12-31T23:59:59 Bob<bob@example.org> -> <alice@example.com> : b {}\n"
                 "M 2005-01-01T00:00:01 Bob<bob@example.org> -> <alice@example.com> : c {}\n"
                 "M 2005-01-01T23:00:00 Bob<bob@example.org> -> <alice@example.com> : d {}\n"},
        // A step back of up to an hour is an entry logged out of order, not a new day (the model
        // keeps entries in date order).
        ReadCase{"OutOfOrderStaysOnTheDay",
                 Page(kTitle, Message("#A82F2F", "10:15:31 PM", "Bob", "a") +
                                  Message("#A82F2F", "10:15:20 PM", "Bob", "b") +
                                  Message("#A82F2F", "11:59:59 PM", "Bob", "c") +
                                  Message("#A82F2F", "11:00:00 PM", "Bob", "d") +
                                  Message("#A82F2F", "12:00:05 AM", "Bob", "e")),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:20 Bob<bob@example.org> -> <alice@example.com> : b {}\n"
                 "M 2004-12-31T22:15:31 Bob<bob@example.org> -> <alice@example.com> : a {}\n"
                 "M 2004-12-31T23:00:00 Bob<bob@example.org> -> <alice@example.com> : d {}\n"
                 "M 2004-12-31T23:59:59 Bob<bob@example.org> -> <alice@example.com> : c {}\n"
                 "M 2005-01-01T00:00:05 Bob<bob@example.org> -> <alice@example.com> : e {}\n"},
        ReadCase{"DeeplyNestedBody",
                 Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice",
                                      Repeat("<span>", 100000) + "deep" + Repeat("</span>", 100000))),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : deep {}\n"},
        // The account talking to itself is one participant, sender and (missing) receiver alike.
        ReadCase{"SameAddressTwice",
                 Page("Conversation with me@example.com at 12/31/2004 10:15:30 PM on me@example.com (msn)",
                      Message("#A82F2F", "10:15:30 PM", "Me", "note to self")),
                 "S 2004-12-31T22:15:30 | Me<me@example.com>\n"
                 "M 2004-12-31T22:15:30 Me<me@example.com> -> - : note to self {}\n"},
        // Pidgin: meta left open, the text right after the header, a stamp with a date, a
        // coloured system line, links and line breaks in the text, the page closed.
        // The account's XMPP resource (/Home) is dropped; a picture reads as its alternative text.
        ReadCase{"PidginLayout", Fixture("pidgin_layout.html"),
                 "S 2011-07-02T22:58:00 | Erik<erik@jabber.example> Dana<dana@jabber.example>\n"
                 "M 2011-07-02T22:15:00 Dana<dana@jabber.example> -> Erik<erik@jabber.example> : sent while you "
                 "were away {}\n"
                 "E0 2011-07-02T22:58:00 - : dana@jabber.example/Work entered the room.\n"
                 "M 2011-07-02T23:59:30 Dana<dana@jabber.example> -> Erik<erik@jabber.example> : see this & "
                 "that {}\n"
                 "M 2011-07-03T00:01:02 Erik<erik@jabber.example> -> Dana<dana@jabber.example> : "
                 "first\r\nsecond {color: #000000;}\n"
                 "E0 2011-07-03T00:02:00 - : The message could not be sent.\n"
                 "M 2011-07-03T00:03:00 Erik<erik@jabber.example> -> Dana<dana@jabber.example> : :) {}\n"},
        // The spaces between formatted words are text of the message, in our layout and in Pidgin's;
        // the layout's own white space (between the header and its body, before the line's end)
        // is not.
        ReadCase{"SpacesBetweenFormattedWords",
                 Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "hi <b>bold</b> <i>it</i>")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : hi bold it {}\n"},
        ReadCase{"PidginSpacesBetweenFormattedWords",
                 Page(kTitle, "<font color=\"#A82F2F\">\r\n <font size=\"2\">(10:15:30 PM)</font> <b>Bob:</b> </font> "
                              "hi <b>bold</b> <i>it</i> \r\n<br/>\r\n"
                              "<font color=\"#A82F2F\"><font size=\"2\">(10:15:40 PM)</font> <b>Bob:</b></font> "
                              "<span style='color: #000000;'><b>a</b> <i>b</i></span> <br/>\r\n"
                              "<font size=\"2\">(10:16:00 PM)</font> <b> Bob <i>has</i> <u>left</u></b> <br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Bob<bob@example.org> -> <alice@example.com> : hi bold it {}\n"
                 "M 2004-12-31T22:15:40 Bob<bob@example.org> -> <alice@example.com> : a b {color: #000000;}\n"
                 "E0 2004-12-31T22:16:00 - : Bob has left\n"},
        // Older Pidgin logs have neither html nor body around the head and the lines.
        ReadCase{"PidginWithoutHtmlAndBody",
                 "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"><title>t</title>"
                 "</head><h3>Conversation with buddy at 2008-01-15 07:14:45 on my SN (aim)</h3>\n"
                 "<font color=\"#16569E\"><font size=\"2\">(2008-01-15 07:14:48)</font> <b>Me:</b></font> hi<br/>\n",
                 "S 2008-01-15T07:14:45 | Me<my SN> <buddy>\n"
                 "M 2008-01-15T07:14:48 Me<my SN> -> <buddy> : hi {}\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// Nicknames are kept in two places, on the session and on the participant, and a name that is new
// for its sender has to reach both.
TEST(GaimLog, ANicknameNewForItsSenderJoinsTheSession) {
    const Parsed p = Parse(Fixture("two_sessions.html"));
    auto& sessions = p.container->Sessions();
    // Stops the test here if a session is lacking, because the next lines fetch both by number,
    // counting from 1.
    ASSERT_EQ(sessions.Count(), 2);
    std::vector<Text> first(sessions.Item(1)->NickNames().begin(), sessions.Item(1)->NickNames().end());
    std::vector<Text> second(sessions.Item(2)->NickNames().begin(), sessions.Item(2)->NickNames().end());
    EXPECT_EQ(first, (std::vector<Text>{u"Alice", u"Bob", u"Bobby"}));
    // Alice is known from the first session already.
    EXPECT_EQ(second, (std::vector<Text>{u"Carol"}));
    // Number 2 is the buddy from the heading, whose list must show both names in the order of
    // their use.
    auto bob = sessions.Item(1)->Participants().Item(2);
    EXPECT_EQ(std::vector<Text>(bob->NickNames().begin(), bob->NickNames().end()),
              (std::vector<Text>{u"Bob", u"Bobby"}));
}

// Without a span the style has to stay empty; the font element of the layout around the body must
// not be taken for formatting of the message.
TEST(GaimLog, ABodyWithoutSpanLeavesTheStyleAlone) {
    const Parsed p = Parse(Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "plain")));
    auto e = p.container->Sessions().Item(1)->Events().Item(1);
    EXPECT_EQ(e->Style(), u"");
    EXPECT_EQ(e->Text(), u"plain");
}

// ---- failures ----

// What the reader cannot take is reported with its line and passed over; the rest is read.
struct ReportCase {
    const char* name;
    std::string bytes;
    std::string dump;
    // The number is the line of the page where the entry or heading stands, or 0 for a report
    // about the file as a whole.
    std::string reports;  // "LINE error|warning: what", one a line
};
// Keeps the long pages of this table out of the failure output; the name is enough to find the
// row.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// A heading that does not read is an error, because the entries under it are lost until the next
// one. Trouble with a single entry or a stray text is a warning, and reading goes on.
class GaimReports : public ::testing::TestWithParam<ReportCase> {};
TEST_P(GaimReports, ReadsTheRestAndSaysWhatWasNot) {
    // Reports are joined in the order they arrive, so a row checks their number and order as well
    // as their words.
    std::string reports;
    // The sink is shared by the process and must be in place before the parse starts. The former
    // one is kept so that it can be put back.
    const ombrisk::diag::Sink old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
        reports += std::to_string(d.line) + (d.severity == ombrisk::diag::Severity::Error ? " error: " : " warning: ") +
                   S(d.what) + "\n";
    });
    const Parsed p = Parse(GetParam().bytes);
    // Put back while the text it writes to still exists, as the function holds that variable by
    // reference.
    ombrisk::diag::SetSink(old);
    // What could not be read goes to the sink and not to a message box, so even an empty file does
    // not stop the user.
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_EQ(p.dump, GetParam().dump);
    EXPECT_EQ(reports, GetParam().reports);
}

// The dump shared by rows in which one good message remains beside the faulty part, as proof that
// the rest of the page was still read.
const std::string kFirst = "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                           "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : first {}\n";

// Quoted text is cut after 200 characters (a character outside the basic plane is one).
const std::string kLong = std::string(199, 'x') + "\xF0\x9F\x98\x80" + std::string(100000, 'y');
// The 199 letters and the emoji make 200 characters, although the emoji takes two UTF-16 units.
// Counting units would cut the pair in half. The three bytes at the end are the ellipsis that
// marks the cut.
const std::string kLongCut = std::string(199, 'x') + "\xF0\x9F\x98\x80\xE2\x80\xA6";
// Quoted in the errors about headings, so a change to the wording in the reader is followed here
// in one place.
const std::string kForm = "\"Conversation with <buddy> at <date and time> on <account> (<protocol>)\"";
// The file's own summary of the date texts that read in no locale.
std::string NoLocale(const std::string& first) {
    return "0 warning: 1 date text does not read in en_US (the first: \"" + first + "\"); they read in no locale known\n";
}

// In EntryBeforeAnyHeading, substr(6) drops the "<html>" that Page starts with, since the row has
// already opened one. LongHeadingDateIsCut quotes two texts, each cut to 200 characters on its
// own: the date gives 199 letters and the emoji, while the heading first spends 23 characters on
// "Conversation with b at " and so shows just 177 letters.
// TimeThatDoesNotConvertIsDatedAsTheEntryBefore keeps its message at 22:15:30, the time of the
// entry before it, so a bad time costs the time and not the text.
INSTANTIATE_TEST_SUITE_P(
    Table, GaimReports,
    ::testing::Values(
        ReportCase{"EntryBeforeAnyHeading",
                   "<html><head><title>t</title></head><body><font size=\"2\">(10:15:30 PM)</font><b> x</b><br/>\r\n" +
                       Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "first")).substr(6),
                   kFirst, "1 warning: an entry before any conversation heading is passed over\n"},
        ReportCase{"MessageHeaderWithoutColourIsNotTheOwner",
                   Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "first") +
                                    "<font><font size=\"2\">(10:15:40 PM)</font> <b>Bob:</b></font> <font "
                                    "sml=\"MSN\">second</font><br/>\r\n"),
                   "S 2004-12-31T22:15:30 | Alice<alice@example.com> Bob<bob@example.org>\n"
                   "M 2004-12-31T22:15:30 Alice<alice@example.com> -> Bob<bob@example.org> : first {}\n"
                   "M 2004-12-31T22:15:40 Bob<bob@example.org> -> Alice<alice@example.com> : second {}\n",
                   ""},
        ReportCase{"TimeThatDoesNotConvertIsDatedAsTheEntryBefore",
                   Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "first") +
                                    Message("#16569E", "half past ten", "Alice", "second")),
                   kFirst + "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : second {}\n",
                   "3 warning: the time \"half past ten\" of an entry does not convert; it is dated as the entry before\n" +
                       NoLocale("half past ten")},
        ReportCase{"HeadingOfAnotherForm",
                   Page("Unterhaltung mit bob@example.org", Message("#16569E", "10:15:30 PM", "Alice", "lost")) +
                       "<h3>" + kTitle + "</h3>\r\n" + Message("#16569E", "10:15:30 PM", "Alice", "first"),
                   kFirst,
                   "1 error: the heading \"Unterhaltung mit bob@example.org\" does not read " + kForm +
                       "; its entries are passed over\n"},
        ReportCase{"HeadingDateThatDoesNotConvert",
                   Page("Conversation with bob@example.org at yesterday on alice@example.com (msn)", ""), "",
                   "1 error: the date and time \"yesterday\" of the heading \"Conversation with bob@example.org at "
                   "yesterday on alice@example.com (msn)\" do not convert; its entries are passed over\n" +
                       NoLocale("yesterday")},
        // What a session without participants exports.
        ReportCase{"EmptyHeading", Page("", "<font size=\"2\">(10:16:00 PM)</font><b> Nobody here</b><br/>\r\n"), "",
                   "1 error: the conversation heading is empty; it must read " + kForm +
                       "; its entries are passed over\n"},
        ReportCase{"LongTimeIsCut",
                   Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "first") +
                                    Message("#16569E", kLong, "Alice", "second")),
                   kFirst + "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : second {}\n",
                   "3 warning: the time \"" + kLongCut + "\" of an entry does not convert; it is dated as the entry before\n" +
                       NoLocale(std::string(80, 'x') + "\xE2\x80\xA6")},
        ReportCase{"LongHeadingIsCut", Page(kLong, ""), "",
                   "1 error: the heading \"" + kLongCut + "\" does not read " + kForm + "; its entries are passed over\n"},
        ReportCase{"LongHeadingDateIsCut", Page("Conversation with b at " + kLong + " on a (msn)", ""), "",
                   "1 error: the date and time \"" + kLongCut + "\" of the heading \"Conversation with b at " +
                       kLongCut.substr(0, 177) + "\xE2\x80\xA6\" do not convert; its entries are passed over\n" +
                       NoLocale(std::string(80, 'x') + "\xE2\x80\xA6")},
        ReportCase{"TextOfNoEntry", Page(kTitle, "stray words<br/>\r\n" + Message("#16569E", "10:15:30 PM", "Alice", "first")),
                   kFirst, "2 warning: text that belongs to no entry (\"stray words\") is passed over\n"},
        ReportCase{"EmptyFile", "", "",
                   "0 error: no conversation heading (\"Conversation with \xE2\x80\xA6\") was found; nothing was read\n"},
        ReportCase{"PlainText", "Conversation with x at 1/1/2005 on y (aim)\n(10:00:00) x: hi\n", "",
                   "0 error: no conversation heading (\"Conversation with \xE2\x80\xA6\") was found; nothing was read\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// A page of megabytes is read as the same page of a few lines is: a comment opened in one message
// hides the lines up to its end wherever they fall, a warning names its line far into the page,
// and a heading that comes late still has its date read with the others.
TEST(GaimLog, ALargePageReadsAsASmallOne) {
    // The places are far apart so that each falls deep inside the page. The bad time lies outside
    // the commented stretch, where it would not be seen, and ahead of the second heading, which
    // adds a line of its own.
    constexpr int kMessages = 24000, kCommentFrom = 8000, kCommentTo = 10000, kBadTime = 15000, kSecond = 20000;
    const std::string second = "Conversation with carol@example.net at 12/31/2004 11:00:00 PM on alice@example.com (msn)";
    std::string lines;
    // The expected dump grows in the same loop as the page, so both follow from the same numbers.
    std::string dump = "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n";
    for (int i = 0; i < kMessages; ++i) {
        // The heading goes in ahead of message 20000, which then belongs to the second session, as
        // do the messages after it.
        if (i == kSecond) {
            lines += "<h3>" + second + "</h3>\r\n";
            dump += "S 2004-12-31T23:00:00 | Alice<alice@example.com> <carol@example.net>\n";
        }
        // Messages after the second heading take its time, 11:00:00 PM, and go to Carol instead of
        // Bob.
        const bool late = i >= kSecond;
        std::string body = "m" + std::to_string(i);
        // The comment opens in message 8000 and closes in message 10000. It swallows the tags that
        // would have ended the first of these and the whole header of the last, so the two remains
        // form one message.
        if (i == kCommentFrom) body = "before <!-- hidden";
        if (i == kCommentTo) body = "--> after";
        // The message with the bad time needs no special line in the dump: it is dated as the
        // entry before it, 10:15:30 PM, which is also the time of its neighbours.
        lines += Message("#16569E", i == kBadTime ? "half past ten" : late ? "11:00:00 PM" : "10:15:30 PM", "Alice", body);
        // Comes after the line was added to the page, so messages 8001 to 10000 are in the input
        // but not expected as entries. Message 8000 still is.
        if (i > kCommentFrom && i <= kCommentTo) continue;
        // The joined message reads "before  after" with two spaces, one from each side of the
        // comment that was taken out.
        dump += std::string(late ? "M 2004-12-31T23:00:00" : "M 2004-12-31T22:15:30") + " Alice<alice@example.com> -> " +
                (late ? "<carol@example.net>" : "<bob@example.org>") + " : " +
                (i == kCommentFrom ? std::string("before  after") : body) + " {}\n";
    }
    const std::string page = Page(kTitle, lines);
    // A message line takes about 115 bytes, so 24000 of them give some 2.7 million, above the
    // 2097152 asked for here. If someone lowers the count, the test stops instead of passing on a
    // page that is no longer large.
    ASSERT_GT(page.size(), std::size_t{2} << 20);
    std::string reports;
    // The severity is left out here; the line number is what this test is after.
    const ombrisk::diag::Sink old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
        reports += std::to_string(d.line) + " " + S(d.what) + "\n";
    });
    const Parsed p = Parse(page);
    // The sink writes into a local variable of this test, so it has to be replaced before the test
    // ends.
    ombrisk::diag::SetSink(old);
    EXPECT_EQ(p.dump, dump);
    EXPECT_EQ(reports, std::to_string(kBadTime + 2) +
                           " the time \"half past ten\" of an entry does not convert; it is dated as the entry before\n"
                           "0 1 date text does not read in en_US (the first: \"half past ten\"); they read in no locale known\n");
}

// Pages as browsers read them: tags closed twice or never, unknown tags, HTML entities; and what
// lies between an entry's header and its text.
INSTANTIATE_TEST_SUITE_P(
    TagSoup, GaimRead,
    ::testing::Values(
        // Pidgin logs the HTML it received, stray end tags and all.
        ReadCase{"EndTagsNeverOpened",
                 Page(kTitle, "<font color=\"#A82F2F\"><font size=\"2\">(10:15:30 PM)</font> <b>Bob:</b></font> "
                              "<span style='color: #000000;'>how are you</span></span></html><br/>\r\n" +
                                  Message("#16569E", "10:15:40 PM", "Alice", "fine")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Bob<bob@example.org> -> Alice<alice@example.com> : how are you {color: #000000;}\n"
                 "M 2004-12-31T22:15:40 Alice<alice@example.com> -> Bob<bob@example.org> : fine {}\n"},
        ReadCase{"EndTagOfAnotherElement",
                 Page(kTitle, "<font color=\"#16569E\"><font size=\"2\">(10:15:30 PM)</font> <b>Alice:</b></font> "
                              "<font sml=\"MSN\">x</b><br/>\r\n" + Message("#A82F2F", "10:15:40 PM", "Bob", "y")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> Bob<bob@example.org> : x {}\n"
                 "M 2004-12-31T22:15:40 Bob<bob@example.org> -> Alice<alice@example.com> : y {}\n"},
        ReadCase{"SpanLeftOpen",
                 Page(kTitle, "<font color=\"#A82F2F\"><font size=\"2\">(10:15:30 PM)</font> <b>Bob:</b></font> "
                              "<span style='color: red'>open<br/>\r\n" +
                                  Message("#16569E", "10:15:40 PM", "Alice", "still read")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Bob<bob@example.org> -> Alice<alice@example.com> : open {color: red}\n"
                 "M 2004-12-31T22:15:40 Alice<alice@example.com> -> Bob<bob@example.org> : still read {}\n"},
        ReadCase{"BrRightAfterTheNickname",
                 Page(kTitle, "<font color=\"#A82F2F\"><font size=\"2\">(10:15:30 PM)</font> <b>Bob:</b></font> "
                              "<br/>PARKER<br/>second line<br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Bob<bob@example.org> -> <alice@example.com> : PARKER\r\nsecond line {}\n"},
        ReadCase{"Entities",
                 Page(kTitle, "<font color=\"#A82F2F\"><font size=\"2\">(10:15:30 PM)</font> <b>Bob:</b></font> "
                              "a&nbsp;b &eacute; &amp;amp; &lt;i&gt; &#x1F600;<br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Bob<bob@example.org> -> <alice@example.com> : a\xC2\xA0"
                 "b \xC3\xA9 &amp; <i> \xF0\x9F\x98\x80 {}\n"},
        ReadCase{"UnknownTags",
                 Page(kTitle, "<font color=\"#A82F2F\"><font size=\"2\">(10:15:30 PM)</font> <b>Bob:</b></font> "
                              "<blink>see</blink> <x-custom a=1>this</x-custom><br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Bob<bob@example.org> -> <alice@example.com> : see this {}\n"},
        // Entries tell header from body by what they hold, not by alternation: a line break or a new
        // heading between them costs nothing after them.
        ReadCase{"BrBetweenHeaderAndBody",
                 Page(kTitle, "<font color=\"#16569E\"><font size=\"2\">(10:15:30 PM)</font> <b>Alice:</b></font><br/>\r\n"
                              "<font sml=\"MSN\">first</font><br/>\r\n" +
                                  Message("#A82F2F", "10:15:40 PM", "Bob", "second")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> Bob<bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> Bob<bob@example.org> : first {}\n"
                 "M 2004-12-31T22:15:40 Bob<bob@example.org> -> Alice<alice@example.com> : second {}\n"},
        ReadCase{"HeadingBetweenHeaderAndBody",
                 Page(kTitle, "<font color=\"#16569E\"><font size=\"2\">(10:15:30 PM)</font> <b>Alice:</b></font>\r\n"
                              "<h3>Conversation with carol@example.net at 1/2/2005 9:05:00 AM on alice@example.com "
                              "(msn)</h3>\r\n<font sml=\"MSN\">first</font><br/>\r\n" +
                                  Message("#A82F2F", "9:06:00 AM", "Carol", "second")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : first {}\n"
                 "S 2005-01-02T09:05:00 | Alice<alice@example.com> Carol<carol@example.net>\n"
                 "M 2005-01-02T09:06:00 Carol<carol@example.net> -> Alice<alice@example.com> : second {}\n"},
        // A message whose text looks like a stamp is still the text of its header.
        ReadCase{"TextThatLooksLikeAStamp",
                 Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "(10:15:31 PM)")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : (10:15:31 PM) {}\n"},
        // Our pages write line breaks as <br/> and name the addresses beyond two people.
        ReadCase{"BrIsALineBreak",
                 Page(kTitle, Message("#16569E", "10:15:30 PM", "Alice", "one<br/>two<br/>")),
                 "S 2004-12-31T22:15:30 | Alice<alice@example.com> <bob@example.org>\n"
                 "M 2004-12-31T22:15:30 Alice<alice@example.com> -> <bob@example.org> : one\r\ntwo\r\n {}\n"},
        ReadCase{"ThreePeopleByTheirAddresses",
                 Page(kTitle, "<font color=\"#A82F2F\" title=\"li@example.cn\"><font size=\"2\">(10:15:30 PM)</font> "
                              "<b>\xE6\x9D\x8E:</b></font> <font sml=\"MSN\">a</font><br/>\r\n"
                              "<font color=\"#A82F2F\" title=\"bob@example.org\"><font size=\"2\">(10:15:31 PM)</font> "
                              "<b>Bob:</b></font> <font sml=\"MSN\">b</font><br/>\r\n"
                              "<font color=\"#A82F2F\" title=\"\"><font size=\"2\">(10:15:32 PM)</font> "
                              "<b>Ann:</b></font> <font sml=\"MSN\">c</font><br/>\r\n"
                              "<font color=\"#A82F2F\" title=\"li@example.cn\"><font size=\"2\">(10:15:33 PM)</font> "
                              "<b>\xE6\x9D\x8E:</b></font> <font sml=\"MSN\">d</font><br/>\r\n"),
                 "S 2004-12-31T22:15:30 | <alice@example.com> Bob<bob@example.org> \xE6\x9D\x8E<li@example.cn> Ann<>\n"
                 "M 2004-12-31T22:15:30 \xE6\x9D\x8E<li@example.cn> -> <alice@example.com> Bob<bob@example.org> Ann<> : a {}\n"
                 "M 2004-12-31T22:15:31 Bob<bob@example.org> -> <alice@example.com> \xE6\x9D\x8E<li@example.cn> Ann<> : b {}\n"
                 "M 2004-12-31T22:15:32 Ann<> -> <alice@example.com> Bob<bob@example.org> \xE6\x9D\x8E<li@example.cn> : c {}\n"
                 "M 2004-12-31T22:15:33 \xE6\x9D\x8E<li@example.cn> -> <alice@example.com> Bob<bob@example.org> Ann<> : d {}\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- logs that Gaim and Pidgin wrote ----

struct SampleCase {
    const char* name;
    const char* file;  // below the samples' gaim_html folder
    // Expected as participant 2, whether or not the buddy writes anything. In a group chat this is
    // the address of the room.
    const char* buddy;
    // Expected as participant 1, the owner of the log.
    const char* account;
    const char* start;
    // One digit for each message, with events left out: "212" means buddy, account, buddy.
    std::string senders;  // participant number of every message, in order
    // Entries that are no messages, such as status lines. Together with the length of senders this
    // gives the number of entries: 11 messages and 12 events make 23 in AimStatusLinesAndDays.
    std::int32_t events;
    std::int32_t participants;  // the account, the buddy and, in a group chat, each member
    // The numbers count messages and events together in the order of the session, so they do not
    // match positions in senders. Long logs are checked at a few telling entries instead of in
    // full.
    std::vector<std::pair<int, std::string>> texts;  // (1-based entry, text)
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

// Also the base for the relative names in the table, which the last test compares with what it
// finds on disk.
const fs::path kSamples = fs::path(OMBRISK_SAMPLES) / "gaim_html";

// An array instead of values written into the instantiation, because the last test walks through
// the same rows. Entry 6 of AimStatusLinesAndDays has no text and still counts as an entry. In
// JabberGroupChat the room holds number 2 without speaking, so the members get 3 and 4 in the
// order in which they turn up.
const SampleCase kSampleCases[] = {
    {"AimWithoutHtml",
     "2008-01-15.071445-0500PST.html",
     "aolsystemmsg",
     "otherSN",
     "2008-01-15T07:14:45",
     "212",
     0,
     2,
     {{1, "Your screen name (otherSN) is now signed into AOL(R) Instant Messenger (TM) in 2 locations. To sign off the "
          "other location(s), reply to this message with the number 1. Click here for more information."},
      {2, "1"},
      {3, "Your other AIM sessions have been signed-off.  You are now signed-on from 1 location(s)."}}},
    {"AimWithoutHtmlSecond",
     "sample.txt",
     "aolsystemmsg",
     "jiggerificbug",
     "2007-10-13T12:47:52",
     "212",
     0,
     2,
     {{2, "1"}}},
    {"JabberDatedStamps",
     "chat.html",
     "RecipentRemoved@gmail.com",
     "MyNameRemoved",  // the XMPP resource dropped
     "2011-09-03T13:47:22",
     "221",
     0,
     2,
     {{1, "kk"}, {2, "ttyl"}, {3, "ttyl"}}},
    {"AimStatusLinesAndDays",
     "chatlogsync/aim/aimsource/aimdest/2011-12-09.011343-0800PST.html",
     "aimdest",
     "aimsource",
     "2011-12-09T01:13:43",
     "12221211221",
     12,
     2,
     {{1, "regular message"},
      {3, "image"},
      {6, ""},
      {7, "char>message\xC3\xB7"},
      {8, "multiline\r\nmessage"},
      {17, "A message may not have been sent; a timeout occurred."},
      {18, "this is an autoreply"},
      {23, "3rd day message"}}},
    {"JabberGroupChat",
     "chatlogsync/jabber/source@gmail.com/private-chat-00000000-0000-0000-0000-000000000000@groupchat.google.com.chat/"
     "2011-08-20.205921-0700PDT.html",
     "private-chat-00000000-0000-0000-0000-000000000000@groupchat.google.com",
     "source@gmail.com",
     "2011-08-20T20:59:21",
     "314",  // A_gmail.com, the owner, B_gmail.com: the room (participant 2) says nothing
     2,
     4,
     {{1, "A_gmail.com entered the room."}, {3, "test"}, {4, "what"}, {5, "test2"}}},
};

class GaimSamples : public ::testing::TestWithParam<SampleCase> {};
TEST_P(GaimSamples, ReadAsTheUserSeesThem) {
    const auto& c = GetParam();
    const fs::path file = kSamples / c.file;
    // Asked before the file is opened, so an absent sample is dealt with by the macro and not as a
    // read error.
    OMBRISK_REQUIRE_SAMPLE(fs::exists(file), file);
    // These logs go in under their real path, not under the default name used for the pages built
    // here.
    const Parsed p = Parse(ombrisk::files::ReadAll(file), U(file.string()));
    EXPECT_TRUE(p.boxes.empty());
    // Each sample holds one conversation, and the lines below fetch it by number, so a different
    // count ends the test.
    ASSERT_EQ(p.container->Sessions().Count(), 1);
    auto session = p.container->Sessions().Item(1);
    // Also guards the two fetches that follow, which need participants 1 and 2 to be there.
    ASSERT_EQ(session->Participants().Count(), c.participants);
    EXPECT_EQ(S(session->Participants().Item(1)->Email()), c.account);
    EXPECT_EQ(S(session->Participants().Item(2)->Email()), c.buddy);
    // Compared as ISO text, so a failure shows a date that can be read next to the one in the
    // table.
    EXPECT_EQ(ombrisk::datetext::FormatIso(session->SessionDate()), c.start);
    std::string senders;
    std::int32_t events = 0;
    for (const auto& e : session->Events()) {
        // Events are only counted. They have no place in the sender string, which would otherwise
        // need a mark for them.
        if (!e->IsMessage()) {
            ++events;
            continue;
        }
        // Stays a question mark if the sender is not among the participants, so the comparison
        // fails with the faulty message visible in its place.
        char who = '?';
        // Stops at 9, because a participant needs a single digit here; '0' + 10 would already be a
        // colon.
        for (std::int32_t i = 1; i <= session->Participants().Count() && i < 10; ++i)
            if (e->Sender() == session->Participants().Item(i)) who = static_cast<char>('0' + i);
        senders += who;
    }
    EXPECT_EQ(senders, c.senders);
    EXPECT_EQ(events, c.events);
    // Does not stop at the first difference, so one run names all the entries that read wrongly.
    for (const auto& [at, text] : c.texts) EXPECT_EQ(S(session->Events().Item(at)->Text()), text) << "entry " << at;
}
INSTANTIATE_TEST_SUITE_P(Table, GaimSamples, ::testing::ValuesIn(kSampleCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Every page in the samples has its row above.
TEST(GaimLog, EverySamplePageIsInTheTable) {
    // Walking a folder that does not exist would throw, so it is asked for first.
    OMBRISK_REQUIRE_SAMPLE(fs::exists(kSamples), kSamples);
    for (const auto& entry : fs::recursive_directory_iterator(kSamples)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = ombrisk::files::ReadAll(entry.path());
        // The opening words of a heading mark a conversation page. Other files kept among the
        // samples are passed over and need no row.
        if (bytes.find("<h3>Conversation with ") == std::string::npos) continue;
        // The table writes its names with forward slashes below the same folder, so the relative
        // path can be compared as text.
        const std::string rel = fs::relative(entry.path(), kSamples).string();
        bool listed = false;
        for (const auto& c : kSampleCases) listed = listed || rel == c.file;
        // A check that lets the walk go on, so that one run lists every page still without a row.
        EXPECT_TRUE(listed) << rel;
    }
}

}  // namespace
