/*
 * Checks the HTML conversation log: the page written for a session, what becomes of a page that
 * already exists, unreadable events, failed writes and the names proposed for the file.
 * GaimLogTest supplies the locale, a temporary folder and the exporter; the parameterised fixtures
 * for pages derive from it, and their cases carry functions that fill a session, break an event or
 * prepare the target. Expected pages are put together by Heading, Message, Styled and Lines, which
 * spell out the format on their own, so a change of format has to be made there too. Exporting
 * twice to one name merges the second session into the page.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FileSizeLimit.hpp"
#include "clsGaimLog.hpp"
#include "platform/diagnostics.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;
using test::At;
using test::SessionFixture;

// Users are numbered from 1 in this order. User 1 is the owner, whose messages are expected in
// #16569E, while those of anyone else are in #A82F2F.
const std::vector<ombrisk::ParticipantPair> kAliceBob = {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}};

// The title appears twice, in the head and as the visible heading. It goes in as given, so callers
// pass it already escaped.
Text Heading(const Text& title) {
    return u"<html><head><title>" + title + u"</title></head><body><h3>" + title + u"</h3>\r\n";
}
// Names the other person first, then the date and time of the first message, then the owner. A
// session expected under this title therefore needs its first message at 22:15:30.
const Text kTitle = u"Conversation with bob@example.org at 31.12.2004 22:15:30 on alice@example.com (msn)";

class GaimLogTest : public ::testing::Test {
protected:
    // Fixed because the date text follows the locale: 31.12.2004 here, whereas the naming tests
    // below get 12/31/2004 for the same day under en_US.
    test::ScopedLocale locale{"de_DE"};
    test::TempDir dir;
    clsGaimLog exporter;

    // Exports into `name` and answers the file's text; the result handed back must be empty.
    Text Export(const std::shared_ptr<ombrisk::Object>& session, const std::string& name = "log.html") {
        EXPECT_EQ(exporter.ExportLog(session, test::PathText(dir / name), nullptr), u"");
        // Decodes the file so that it can be compared with Text. The encoding itself is covered by
        // OwnersPlainMessage, which reads the raw bytes.
        return ombrisk::text::FromUtf8(test::ReadFile(dir / name));
    }
};

TEST_F(GaimLogTest, OwnersPlainMessage) {
    SessionFixture f(kAliceBob);
    f.Say(At(22, 15, 30), 1, u"Hello");
    const auto target = dir / "log.html";
    EXPECT_EQ(exporter.ExportLog(f.session, test::PathText(target), nullptr), u"");
    // UTF-8 without a BOM, ended by CR LF, no closing tags.
    EXPECT_EQ(test::ReadFile(target),
              ombrisk::text::ToUtf8(Heading(kTitle) +
                                    u"<font color=\"#16569E\"><font size=\"2\">(22:15:30)</font> <b>Alice:</b></font> "
                                    u"<font sml=\"MSN\">Hello</font><br/>\r\n"));
}

// One session between Alice (the owner) and Bob; the rows add entries and give the lines after the heading.
struct LineCase {
    const char* name;
    std::function<void(SessionFixture&)> fill;
    Text lines;
};

class GaimLineTest : public GaimLogTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(GaimLineTest, Writes) {
    SessionFixture f(kAliceBob);
    GetParam().fill(f);
    const Text page = Export(f.session);
    // Has to end the test on a mismatch: on a page shorter than the heading, the substr below
    // would throw instead of giving a readable failure.
    ASSERT_EQ(page.substr(0, Heading(kTitle).size()), Heading(kTitle)) << ombrisk::text::S(page);
    EXPECT_EQ(page.substr(Heading(kTitle).size()), GetParam().lines);
}

// Inserts nickname and body unchanged, so callers pass them escaped. An empty time still leaves
// "()" and an empty nickname still leaves the colon, which is the form the fault cases expect.
Text Message(const Text& colour, const Text& time, const Text& nickname, const Text& body) {
    return u"<font color=\"" + colour + u"\"><font size=\"2\">(" + time + u")</font> <b>" + nickname +
           u":</b></font> <font sml=\"MSN\">" + body + u"</font><br/>\r\n";
}
// The attribute is in single quotes, which is why an apostrophe inside a style has to be written
// as &#39;. An empty style still gives the span, as expected for a style made of line breaks
// alone.
Text Styled(const Text& style, const Text& text) { return u"<span style='" + style + u"'>" + text + u"</span>"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, GaimLineTest,
    ::testing::Values(
        LineCase{"ColourByIdentity",
                 [](SessionFixture& f) {
                     f.Say(At(22, 15, 30), 1, u"Hello");
                     f.Say(At(22, 15, 42), 2, u"Hi there");
                 },
                 Message(u"#16569E", u"22:15:30", u"Alice", u"Hello") +
                     Message(u"#A82F2F", u"22:15:42", u"Bob", u"Hi there")},
        LineCase{"AnotherUserOfTheSameNameIsNotTheOwner",
                 [](SessionFixture& f) {
                     f.Say(At(22, 15, 30), 1, u"Hello");
                     // Has the owner's nickname and address but is a separate user object. The
                     // colour must go by the object, so this message gets #A82F2F although its
                     // line shows "Alice" as well.
                     auto twin = f.log->AddUser(ombrisk::NickNameList{u"Alice"}, u"alice@example.com");
                     f.session->AddMessage(At(22, 15, 31), twin, f.Others(1), u"Me too");
                 },
                 Message(u"#16569E", u"22:15:30", u"Alice", u"Hello") +
                     Message(u"#A82F2F", u"22:15:31", u"Alice", u"Me too")},
        LineCase{"StyleLosesItsLineBreaks",
                 [](SessionFixture& f) { f.Say(At(22, 15, 30), 2, u"Hi", u"font-family:Arial\r\ncolor:#000000"); },
                 Message(u"#A82F2F", u"22:15:30", u"Bob", Styled(u"font-family:Arialcolor:#000000", u"Hi"))},
        LineCase{"TextIsEscaped",
                 [](SessionFixture& f) {
                     f.Say(At(22, 15, 30), 1, u"a<b&c");
                     // Characters outside ASCII become decimal references just like the markup
                     // ones: U+00F8 gives 248. U+1F600 takes two UTF-16 units but has to come out
                     // as the single number 128512, not as one reference for each half.
                     f.Say(At(22, 15, 31), 1, u"\u00F8 \u20AC \uD55C \U0001F600 'q' \"d\" >");
                 },
                 Message(u"#16569E", u"22:15:30", u"Alice", u"a&#60;b&#38;c") +
                     Message(u"#16569E", u"22:15:31", u"Alice",
                             u"&#248; &#8364; &#54620; &#128512; &#39;q&#39; &#34;d&#34; &#62;")},
        // Written as it is, a NUL makes the page unreadable to the reader and to browsers.
        LineCase{"NulIsWrittenAsTheReplacementCharacter",
                 [](SessionFixture& f) {
                     // The length has to be given: built from the literal alone, the Text would
                     // end at the NUL and hold only "Al".
                     f.User(1)->SetNickName(Text(u"Al\0ice", 6));
                     // The length of 4 takes in the last NUL as well, so a NUL at the very end is
                     // tested along with one in the middle.
                     f.Say(At(22, 15, 30), 1, Text(u"a\0b\0", 4));
                 },
                 Message(u"#16569E", u"22:15:30", u"Al&#65533;ice", u"a&#65533;b&#65533;")},
        // A browser shows a raw line break as a space; each entry stays one line of the file.
        LineCase{"LineBreaksOfEveryKindBecomeBr",
                 [](SessionFixture& f) {
                     // CR LF counts as one break, and a lone LF or CR as one each, so the four
                     // breaks here give four br tags. The last one is kept although no text
                     // follows it.
                     f.Say(At(22, 15, 30), 1, u"one\r\ntwo\nthree\rfour\r\n");
                     // Event texts go through the same conversion, although their line has another
                     // form.
                     f.session->AddEvent(At(22, 15, 40), u"Bob\nleft", 4, f.User(2));
                 },
                 Message(u"#16569E", u"22:15:30", u"Alice", u"one<br/>two<br/>three<br/>four<br/>") +
                     u"<font size=\"2\">(22:15:40)</font><b> Bob<br/>left</b><br/>\r\n"},
        LineCase{"StyleOfLineBreaksAloneKeepsTheStyledForm",
                 [](SessionFixture& f) { f.Say(At(22, 15, 30), 2, u"Hi", u"\r\n"); },
                 Message(u"#A82F2F", u"22:15:30", u"Bob", Styled(u"", u"Hi"))},
        LineCase{"NicknameIsEscaped",
                 [](SessionFixture& f) {
                     // The nickname gets the same escaping as the message body; unescaped, this
                     // one would put a script element into the page.
                     f.User(2)->SetNickName(u"<script>B\u00F8b & 'co'</script>");
                     f.Say(At(22, 15, 30), 2, u"Hi");
                 },
                 Message(u"#A82F2F", u"22:15:30", u"&#60;script&#62;B&#248;b &#38; &#39;co&#39;&#60;/script&#62;",
                         u"Hi")},
        LineCase{"StyleIsEscaped",
                 [](SessionFixture& f) { f.Say(At(22, 15, 30), 2, u"Hi", u"font-family:'Tom & J\u00F8rg'><x"); },
                 Message(u"#A82F2F", u"22:15:30", u"Bob",
                         Styled(u"font-family:&#39;Tom &#38; J&#248;rg&#39;&#62;&#60;x", u"Hi"))},
        LineCase{"JoinEventIsTheBoldTextWithoutNickname",
                 [](SessionFixture& f) {
                     f.Say(At(22, 15, 30), 1, u"Hello");
                     // The event belongs to Bob, yet no nickname is put in front: the line holds
                     // just the time and the text, escaped as in a message.
                     f.session->AddEvent(At(22, 15, 40), u"Bob <bob@example.org> has joined", 3, f.User(2));
                 },
                 Message(u"#16569E", u"22:15:30", u"Alice", u"Hello") +
                     u"<font size=\"2\">(22:15:40)</font><b> Bob &#60;bob@example.org&#62; has joined</b><br/>\r\n"},
        LineCase{"LeaveEventBetweenMessages",
                 [](SessionFixture& f) {
                     f.Say(At(22, 15, 30), 1, u"Hello");
                     // Lies between two messages to show that events and messages share one
                     // sequence and are not written in separate groups.
                     f.session->AddEvent(At(22, 16, 0), u"Bob has left", 4, f.User(2));
                     f.Say(At(22, 16, 5), 1, u"Gone");
                 },
                 Message(u"#16569E", u"22:15:30", u"Alice", u"Hello") +
                     u"<font size=\"2\">(22:16:00)</font><b> Bob has left</b><br/>\r\n" +
                     Message(u"#16569E", u"22:16:05", u"Alice", u"Gone")}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole page of sessions whose title is out of the ordinary.
struct PageCase {
    const char* name;
    std::vector<ombrisk::ParticipantPair> participants;
    std::function<void(SessionFixture&)> fill;
    Text page;
};

class GaimPageTest : public GaimLogTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(GaimPageTest, Writes) {
    SessionFixture f(GetParam().participants);
    GetParam().fill(f);
    EXPECT_EQ(Export(f.session), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaimPageTest,
    ::testing::Values(
        PageCase{"AddressesOfTheTitleAreEscaped",
                 {{u"Alice", u"al&ce@example.com"}, {u"Bob", u"<b>\u00F8@example.org"}},
                 [](SessionFixture& f) { f.Say(At(22, 15, 30), 1, u"Hello"); },
                 Heading(u"Conversation with &#60;b&#62;&#248;@example.org at 31.12.2004 22:15:30 on "
                         u"al&#38;ce@example.com (msn)") +
                     Message(u"#16569E", u"22:15:30", u"Alice", u"Hello")},
        PageCase{"TheFirstMessageDatesTheSession",
                 kAliceBob,
                 [](SessionFixture& f) {
                     // This event is the first entry, at 22:15:00, but the heading must still say
                     // 22:15:30, since only messages date a session. A session with events alone
                     // has the zero date, which is printed as 00:00:00 without a day.
                     f.session->AddEvent(At(22, 15, 0), u"Bob has joined", 3, f.User(2));
                     f.Say(At(22, 15, 30), 1, u"Hello");
                 },
                 Heading(kTitle) + u"<font size=\"2\">(22:15:00)</font><b> Bob has joined</b><br/>\r\n" +
                     Message(u"#16569E", u"22:15:30", u"Alice", u"Hello")},
        PageCase{"NoMessageGivesTheMidnightTime",
                 kAliceBob,
                 [](SessionFixture& f) { f.session->AddEvent(At(22, 16, 0), u"Bob has left", 4, f.User(2)); },
                 Heading(u"Conversation with bob@example.org at 00:00:00 on alice@example.com (msn)") +
                     u"<font size=\"2\">(22:16:00)</font><b> Bob has left</b><br/>\r\n"},
        // The reader takes a page with an empty title for no conversation.
        PageCase{"OneParticipantIsBuddyAndAccount",
                 {{u"Alice", u"alice@example.com"}},
                 [](SessionFixture& f) { f.session->AddMessage(At(22, 15, 30), f.User(1), {}, u"Note to self"); },
                 Heading(u"Conversation with alice@example.com at 31.12.2004 22:15:30 on alice@example.com (msn)") +
                     Message(u"#16569E", u"22:15:30", u"Alice", u"Note to self")},
        // Beyond two people each message line names its sender's address, empty where there is none.
        PageCase{"ThreePeopleNameTheirAddresses",
                 {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}, {u"Li", u""}},
                 [](SessionFixture& f) {
                     // The heading still names Bob, the second participant, although Li speaks
                     // before him. The expected lines are written out because Message has no title
                     // attribute.
                     f.Say(At(22, 15, 30), 1, u"Hello");
                     f.Say(At(22, 15, 31), 3, u"Hi");
                     f.Say(At(22, 15, 32), 2, u"Yo");
                 },
                 Heading(kTitle) +
                     u"<font color=\"#16569E\" title=\"alice@example.com\"><font size=\"2\">(22:15:30)</font> "
                     u"<b>Alice:</b></font> <font sml=\"MSN\">Hello</font><br/>\r\n"
                     u"<font color=\"#A82F2F\" title=\"\"><font size=\"2\">(22:15:31)</font> <b>Li:</b></font> "
                     u"<font sml=\"MSN\">Hi</font><br/>\r\n"
                     u"<font color=\"#A82F2F\" title=\"bob@example.org\"><font size=\"2\">(22:15:32)</font> "
                     u"<b>Bob:</b></font> <font sml=\"MSN\">Yo</font><br/>\r\n"},
        PageCase{"NoParticipantsGiveAnEmptyTitle",
                 {},
                 [](SessionFixture& f) { f.session->AddEvent(At(22, 16, 0), u"Nobody here", 0); },
                 Heading(u"") + u"<font size=\"2\">(22:16:00)</font><b> Nobody here</b><br/>\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null session is no error here: the page is just the heading with an empty title. RetriveName,
// by contrast, raises error 424 for it.
TEST_F(GaimLogTest, NoSessionGivesTheEmptyHeading) { EXPECT_EQ(Export(nullptr), Heading(u"")); }

// Failing members of an event lose only what they would have given.
struct FaultCase {
    const char* name;
    std::function<void(test::FaultyEvent&)> fault;
    Text second;  // the faulty message's line
};

class GaimFaultTest : public GaimLogTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GaimFaultTest, SkipsTheFailingStep) {
    SessionFixture f(kAliceBob);
    f.Say(At(22, 15, 30), 1, u"Hello");
    // Starts out as a complete, styled message from Bob, so that each case breaks a single member
    // and the rest of the line shows what must survive.
    auto e = std::make_shared<test::FaultyEvent>();
    e->date = At(22, 15, 42);
    e->sender = f.User(2);
    e->text = u"Hi there";
    e->style = u"color:red";
    // Without a sender the line takes the colour of someone who is not the owner; without a date
    // the parentheses stay empty.
    GetParam().fault(*e);
    f.Say(At(22, 16, 0), 2, u"Bye");
    // Goes in between "Hello" and "Bye", although it is placed last. The lines around it must come
    // out whole, and they differ from it in time and text, so a value carried over from a
    // neighbour would show.
    f.PlaceAt(2, e);
    EXPECT_EQ(Export(f.session), Heading(kTitle) + Message(u"#16569E", u"22:15:30", u"Alice", u"Hello") +
                                     GetParam().second + Message(u"#A82F2F", u"22:16:00", u"Bob", u"Bye"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaimFaultTest,
    ::testing::Values(
        // Never a value of the entry before: that would put the message under another person or time.
        FaultCase{"UnreadableSenderGivesNoNickname", [](test::FaultyEvent& e) { e.failSender = true; },
                  Message(u"#A82F2F", u"22:15:42", u"", Styled(u"color:red", u"Hi there"))},
        FaultCase{"MissingSenderGivesNoNickname", [](test::FaultyEvent& e) { e.sender = nullptr; },
                  Message(u"#A82F2F", u"22:15:42", u"", Styled(u"color:red", u"Hi there"))},
        FaultCase{"UnreadableDateGivesNoTime", [](test::FaultyEvent& e) { e.failDate = true; },
                  Message(u"#A82F2F", u"", u"Bob", Styled(u"color:red", u"Hi there"))},
        FaultCase{"UnreadableStyleGivesThePlainForm", [](test::FaultyEvent& e) { e.failStyle = true; },
                  Message(u"#A82F2F", u"22:15:42", u"Bob", u"Hi there")},
        FaultCase{"UnreadableTextLeavesTheLineEmpty", [](test::FaultyEvent& e) { e.failText = true; },
                  Message(u"#A82F2F", u"22:15:42", u"Bob", Styled(u"color:red", u""))}),
    [](const auto& info) { return std::string(info.param.name); });

// A page is never replaced by one holding less: the same conversation takes the new entries and keeps
// those only the page has, in their places; another conversation under the same name stays.
struct MergeCase {
    const char* name;
    std::function<void(SessionFixture&)> first, second;  // the sessions exported one after the other
    Text page;
    std::string warning;  // "" when nothing is said
};

class GaimMergeTest : public GaimLogTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(GaimMergeTest, KeepsEveryEntry) {
    std::string said;
    // Collects the warnings in said and checks that each one names the page.
    const ombrisk::diag::Sink old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
        EXPECT_EQ(d.file, (dir / "log.html").string());
        said += ombrisk::text::S(d.what);
    });
    // Two separate sessions with equal participants, so the second export can recognise the
    // conversation only by its content, not by shared objects.
    SessionFixture first(kAliceBob), second(kAliceBob);
    GetParam().first(first);
    GetParam().second(second);
    Export(first.session);
    const Text page = Export(second.session);
    // Put back before the comparisons, because the sink above refers to local variables of this
    // test and must not outlive it.
    ombrisk::diag::SetSink(old);
    EXPECT_EQ(page, GetParam().page);
    EXPECT_EQ(said, GetParam().warning);
    // Only log.html may remain in the folder after both exports.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ""), {}), 1) << "no temporary file left";
}

void Says(SessionFixture& f, std::initializer_list<int> seconds) {
    for (int s : seconds) f.Say(At(22, 15, 30 + s), s % 2 + 1, u"line " + ombrisk::text::U(std::to_string(s)));
}
// Gives the expected lines for Says and has to follow the same rule for sender, time and text.
// Numbers must stay between 0 and 29, as 30 + s is used directly as the seconds.
Text Lines(std::initializer_list<int> seconds) {
    Text out;
    for (int s : seconds)
        out += Message(s % 2 ? u"#A82F2F" : u"#16569E", u"22:15:" + ombrisk::text::U(std::to_string(30 + s)),
                       s % 2 ? u"Bob" : u"Alice", u"line " + ombrisk::text::U(std::to_string(s)));
    return out;
}

// In EntriesOnlyThePageHasStayInTheirPlaces the page holds 0, 2, 3, 5 and the session 0, 1, 3, 4.
// Entries 2 and 5 are missing from the session, so the warning counts 2; 1 and 4 are new, and the
// page ends up with 0 to 5 in order. When the session holds everything on the page, as in the
// first two cases, nothing is said. A different conversation is added with an h3 heading only,
// since the page already has its head.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaimMergeTest,
    ::testing::Values(
        MergeCase{"SameSessionTwiceIsWrittenOnce", [](auto& f) { Says(f, {0, 1, 2}); }, [](auto& f) { Says(f, {0, 1, 2}); },
                  Heading(kTitle) + Lines({0, 1, 2}), ""},
        MergeCase{"GrownSessionReplacesThePage", [](auto& f) { Says(f, {0, 1}); }, [](auto& f) { Says(f, {0, 1, 2, 3}); },
                  Heading(kTitle) + Lines({0, 1, 2, 3}), ""},
        MergeCase{"PartialCopyLeavesTheFullPage", [](auto& f) { Says(f, {0, 1, 2, 3, 4, 5}); },
                  [](auto& f) { Says(f, {0, 1, 2, 3}); }, Heading(kTitle) + Lines({0, 1, 2, 3, 4, 5}),
                  "the page already holds this conversation with 2 entries more than the session; it is left as it was"},
        MergeCase{"EntriesOnlyThePageHasStayInTheirPlaces", [](auto& f) { Says(f, {0, 2, 3, 5}); },
                  [](auto& f) { Says(f, {0, 1, 3, 4}); }, Heading(kTitle) + Lines({0, 1, 2, 3, 4, 5}),
                  "the page holds 2 entries of this conversation that the session lacks; they are kept in their places"},
        // A partial copy ends in an entry cut short.
        MergeCase{"CutCopyLeavesTheFullPage",
                  [](auto& f) {
                      Says(f, {0, 1, 2});
                      f.Say(At(22, 15, 33), 2, u"line 3 whole");
                  },
                  [](auto& f) {
                      Says(f, {0, 1, 2});
                      // Same time and sender as the page's last entry, and the beginning of its
                      // text, so it counts as that entry cut short. The longer text stays, and the
                      // warning counts it as the 1 entry the page has more.
                      f.Say(At(22, 15, 33), 2, u"line 3 wh");
                  },
                  Heading(kTitle) + Lines({0, 1, 2, 3}).replace(Lines({0, 1, 2, 3}).rfind(u"line 3"), 6, u"line 3 whole"),
                  "the page already holds this conversation with 1 entry more than the session; it is left as it was"},
        MergeCase{"CutPageIsCompleted",
                  [](auto& f) {
                      Says(f, {0, 1});
                      f.Say(At(22, 15, 32), 1, u"lin");
                  },
                  [](auto& f) { Says(f, {0, 1, 2}); }, Heading(kTitle) + Lines({0, 1, 2}),
                  "an entry cut short on the page is replaced by the whole one"},
        MergeCase{"AnotherConversationUnderTheSameNameStays", [](auto& f) { Says(f, {0, 1}); },
                  [](auto& f) { f.Say(At(23, 0, 0), 2, u"Short"); },
                  Heading(kTitle) + Lines({0, 1}) +
                      u"<h3>Conversation with bob@example.org at 31.12.2004 23:00:00 on alice@example.com (msn)</h3>\r\n" +
                      Message(u"#A82F2F", u"23:00:00", u"Bob", u"Short"),
                  "the page holds another conversation under this name; the session is added after it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GaimLogTest, FileOfAnotherKindIsLeftAsItWas) {
    // Is HTML, but lacks the heading that the exporter writes, so it must be neither replaced nor
    // added to. This is an error for the caller, whereas another conversation under the same name
    // only gives a warning.
    test::WriteFile(dir / "log.html", "<html><body>my own notes</body></html>\n");
    SessionFixture f(kAliceBob);
    f.Say(At(22, 15, 30), 1, u"Hello");
    const Text path = test::PathText(dir / "log.html");
    test::ExpectError([&] { exporter.ExportLog(f.session, path, nullptr); }, clsGaimLog::kCannotWrite, u"Morvath",
                      u"\"" + path + u"\" holds something other than a conversation log written here; it is left as it was");
    EXPECT_EQ(test::ReadFile(dir / "log.html"), "<html><body>my own notes</body></html>\n");
}

struct WriteFailureCase {
    const char* name;
    std::string target;
    // Receives the full target path and sets up what stands there before the export: an old log,
    // nothing or a folder.
    std::function<void(const std::filesystem::path&)> prepare;
    // In bytes; RLIM_INFINITY for the cases that fail for another reason.
    rlim_t sizeLimit;
    Text reason;  // after the path of the platform's message
};

class GaimWriteFailureTest : public GaimLogTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(GaimWriteFailureTest, FailsNamingTheFileAndKeepsWhatWasThere) {
    const auto target = dir / GetParam().target;
    GetParam().prepare(target);
    const bool existed = std::filesystem::exists(target);
    // Stays empty for a folder or a missing target, neither of which can be read as a file; the
    // comparison at the end is skipped for them too.
    const std::string before = std::filesystem::is_regular_file(target) ? test::ReadFile(target) : "";
    SessionFixture f(kAliceBob);
    // The message texts alone come to 20 * 41 = 820 bytes, well past the limit of 512, while the
    // old log prepared for that case is much shorter.
    for (int i = 0; i < 20; ++i) f.Say(At(22, 15, i), 1, u"A line long enough to pass the size limit");
    const Text path = test::PathText(target);
    {
        // Set only after the old file has been written and lifted at the end of the block, so that
        // nothing but the export runs under it.
        ombrisk::testing::FileSizeLimit limit(GetParam().sizeLimit);
        test::ExpectError([&] { exporter.ExportLog(f.session, path, nullptr); }, clsGaimLog::kCannotWrite,
                          u"Morvath",
                          u"Cannot write the log to \"" + path + u"\": Path/File access error: " + path + GetParam().reason);
    }
    EXPECT_EQ(std::filesystem::exists(target), existed);
    if (std::filesystem::is_regular_file(target)) EXPECT_EQ(test::ReadFile(target), before);
    // Counts whatever stood there before, file or folder, and nothing else. With the missing
    // folder the count is 0, so that folder must not have been created either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ""), {}), existed ? 1 : 0)
        << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaimWriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"FileTooLarge", "log.html",
                         [](const auto& p) { test::WriteFile(p, ombrisk::text::ToUtf8(Heading(u"the old log"))); }, 512,
                         u" (File too large)"},
        WriteFailureCase{"FolderMissing", "missing/log.html", [](const auto&) {}, RLIM_INFINITY,
                         u" (No such file or directory)"},
        WriteFailureCase{"TargetIsAFolder", "log.html", [](const auto& p) { std::filesystem::create_directory(p); },
                         RLIM_INFINITY, u" (Is a directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    // Set separately for each case, because the date in the name is written in the locale's form.
    const char* locale;
    std::function<void(SessionFixture&)> fill;
    // Counts from 1 and selects the participant whose address becomes the folder: 1 is Alice, 2 is
    // Bob.
    std::int32_t userIndex;
    Text expected;
};

class GaimNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(GaimNameTest, FolderOfTheAddressFileOfTheStart) {
    test::ScopedLocale locale(GetParam().locale);
    SessionFixture f(kAliceBob);
    GetParam().fill(f);
    // The expected name is the address, a backslash, the date, a dot and the seconds since
    // midnight. For 22:15:30 that is 22 * 3600 + 15 * 60 + 30 = 80130.
    EXPECT_EQ(clsGaimLog().RetriveName(f.session, GetParam().userIndex), GetParam().expected);
}

// A message at midnight and a session without messages both end in second 0. They differ in the
// date part: 01.01.2005 for the first, and 00:00:00, the text of the zero date, for the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaimNameTest,
    ::testing::Values(
        NameCase{"DayAndSecondsOfTheFirstMessage", "de_DE",
                 [](SessionFixture& f) {
                     // Would give 79200 if events counted; the expected 80130 shows that the first
                     // message is used, as in the page's heading.
                     f.session->AddEvent(At(22, 0, 0), u"Bob has joined", 3, f.User(2));
                     f.Say(At(22, 15, 30), 1, u"Hello");
                     f.Say(At(22, 16, 0), 2, u"Hi");
                 },
                 2, u"bob@example.org\\31.12.2004.80130"},
        NameCase{"ChosenParticipant", "de_DE", [](SessionFixture& f) { f.Say(At(22, 15, 30), 2, u"Hi"); }, 1,
                 u"alice@example.com\\31.12.2004.80130"},
        NameCase{"DateTextOfTheLocale", "en_US", [](SessionFixture& f) { f.Say(At(22, 15, 30), 2, u"Hi"); }, 2,
                 u"bob@example.org\\12/31/2004.80130"},
        NameCase{"MidnightIsSecondZero", "de_DE",
                 [](SessionFixture& f) { f.Say(ombrisk::datetext::DateSerial(2005, 1, 1), 2, u"Happy new year"); }, 2,
                 u"bob@example.org\\01.01.2005.0"},
        NameCase{"NoMessageIsTheZeroDate", "de_DE",
                 [](SessionFixture& f) { f.session->AddEvent(At(22, 0, 0), u"Bob has joined", 3, f.User(2)); }, 2,
                 u"bob@example.org\\00:00:00.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(clsGaimLog, NamingFailuresReachTheCaller) {
    SessionFixture f(kAliceBob);
    clsGaimLog e;
    // With two participants, 3 is the first index out of range. The collection's own error comes
    // through unchanged, with "Collection" as its source.
    test::ExpectError([&] { e.RetriveName(f.session, 3); }, 9, u"Collection", u"Subscript out of range");
    test::ExpectError([&] { e.RetriveName(nullptr, 1); }, 424, u"Morvath", u"Object required");
    test::ExpectError([&] { e.GetSessionDate(nullptr); }, 424, u"Morvath", u"Object required");
}

}  // namespace
}  // namespace morvath
