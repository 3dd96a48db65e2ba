/*
 * Checks the XML text that clsMSNLog returns when a chat session is exported to a new file or
 * merged into an existing history. Most tests build a session with SessionFixture, call Export on
 * a path in a temporary directory, and compare the whole returned document with one assembled from
 * kProlog, a Log start tag and MessageXml. Export leaves the target itself alone, so tests that
 * need a second export or a file on disk go through ExportInto, which writes the returned text
 * back. Parameterised suites derived from the same fixture cover session numbering, refused
 * targets, events with failing members and sample histories. Expected dates and times depend on
 * the German locale that the fixture sets and on the time zone in use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "Samples.hpp"
#include "xml_walk.hpp"
#include "HostFileOperation.hpp"
#include "MessageLogStylesheet.hpp"
#include "clsMSNLog.hpp"
#include "platform/datetext.hpp"
#include "platform/text.hpp"
#include "platform/xml.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;
using test::At;
using test::SessionFixture;

// Expected at the head of a new history. A merge keeps the head the file already has, so cases
// that start from a bare Log element expect no prolog in the result.
const Text kProlog = u"<?xml version=\"1.0\"?><?xml-stylesheet type='text/xsl' href='MessageLog.xsl'?>";
const Text kStyle = u"FN=Arial; EF=; CO=0; CS=0; PF=22";

// The DateTime the exporter writes beside a local date and time of the tests' zone, Europe/Berlin
// (an hour ahead of UTC in these winter dates).
Text Utc(const Text& date, const Text& time) {
    // The parse reads day.month.year, which relies on the German locale of the fixture. For
    // example, 31.12.2004 22:15:30 in Berlin becomes 2004-12-31T21:15:30.000Z.
    return ombrisk::text::U(ombrisk::datetext::FormatIsoUtc(ombrisk::datetext::ParseOrThrow(date + u" " + time)));
}

// One Message element as the exporter writes it.
Text MessageXml(const Text& date, const Text& time, const Text& session, const Text& from, const Text& to,
                const Text& text, const Text& style = kStyle) {
    // The values are pasted in without escaping, so a caller has to pass text that is already
    // valid XML, such as "Earlier &amp; older". It names one receiver and writes no LogonName, so
    // it fits only two-person sessions whose participants have no address; the other tests spell
    // their elements out.
    return u"<Message Date=\"" + date + u"\" Time=\"" + time + u"\" DateTime=\"" + Utc(date, time) + u"\" SessionID=\"" + session +
           u"\"><From><User FriendlyName=\"" + from + u"\"/></From><To><User FriendlyName=\"" + to +
           u"\"/></To><Text Style=\"" + style + u"\">" + text + u"</Text></Message>";
}

// Shared base of the tests. GoogleTest builds a fresh fixture for each test, so the directory
// starts empty and the reader's call count starts at zero. The locale comes first among the
// members and is therefore set before the others are built and restored after they are gone.
class MsnLogTest : public ::testing::Test {
protected:
    test::ScopedLocale locale{"de_DE"};
    test::TempDir dir;
    std::shared_ptr<test::FileReader> reader = std::make_shared<test::FileReader>();
    clsMSNLog exporter;

    // Returns the complete document and not just the added part. With no op given it uses the
    // shared reader, whose call count lets a test tell whether the old file was read.
    Text Export(const ombrisk::SessionPtr& session, const std::filesystem::path& target,
                std::shared_ptr<ombrisk::FileOperation> op = nullptr) {
        return exporter.ExportLog(session, test::PathText(target), op ? op : reader);
    }
    // Exports and writes the result over the target, as the host does.
    void ExportInto(const ombrisk::SessionPtr& session, const std::filesystem::path& target) {
        // The export is an argument of the write, so it has finished reading the old file before
        // that file is replaced. Since the result already contains the old messages, replacing the
        // file loses nothing.
        test::WriteFile(target, ombrisk::text::ToUtf8(Export(session, target)));
    }
};

TEST_F(MsnLogTest, NewFileLayout) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    f.Say(At(22, 15, 42), 2, u"Hi there", kStyle);
    EXPECT_EQ(Export(f.session, dir / "new.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\">" +
                  MessageXml(u"31.12.2004", u"22:15:30", u"1", u"Alice", u"Bob", u"Hello") +
                  MessageXml(u"31.12.2004", u"22:15:42", u"1", u"Bob", u"Alice", u"Hi there") + u"</Log>");
    // For a target that does not exist the exporter must not ask the reader at all.
    EXPECT_EQ(reader->calls, 0);
}

// A file of zero bytes has no root element to merge into, yet it must not be refused as bad XML:
// the result is the same as for a missing file, with prolog and session 1.
TEST_F(MsnLogTest, AnEmptyExistingFileCountsAsNew) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    test::WriteFile(dir / "empty.xml", "");
    EXPECT_EQ(Export(f.session, dir / "empty.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\">" +
                  MessageXml(u"31.12.2004", u"22:15:30", u"1", u"Alice", u"Bob", u"Hello") + u"</Log>");
}

// LastSessionID 7 makes the new session 8, and the same number goes into the header and the new
// message. FirstSessionID and the old message stay as they were, including the escaped ampersand,
// and the file is read exactly once.
TEST_F(MsnLogTest, ExistingFileGetsTheNextSessionBehindTheOldMessages) {
    const Text old = MessageXml(u"30.12.2004", u"10:00:00", u"7", u"Carol", u"Dave", u"Earlier &amp; older");
    test::WriteFile(dir / "log.xml",
                    ombrisk::text::ToUtf8(kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"7\">" + old + u"</Log>"));
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    EXPECT_EQ(Export(f.session, dir / "log.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"8\">" + old +
                  MessageXml(u"31.12.2004", u"22:15:30", u"8", u"Alice", u"Bob", u"Hello") + u"</Log>");
    EXPECT_EQ(reader->calls, 1);
}

// Both fixtures are independent sessions and the exporter object is shared, so the number 2 has to
// come from the header and messages that the first ExportInto left on disk. Bob sends the second
// message, which also swaps From and To.
TEST_F(MsnLogTest, SecondExportIntoTheSameFileIsSessionTwo) {
    SessionFixture first({{u"Alice", u""}, {u"Bob", u""}});
    first.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    SessionFixture second({{u"Alice", u""}, {u"Bob", u""}});
    second.Say(At(23, 0, 0), 2, u"Again", kStyle);
    ExportInto(first.session, dir / "log.xml");
    ExportInto(second.session, dir / "log.xml");
    EXPECT_EQ(ombrisk::text::FromUtf8(test::ReadFile(dir / "log.xml")),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"2\">" +
                  MessageXml(u"31.12.2004", u"22:15:30", u"1", u"Alice", u"Bob", u"Hello") +
                  MessageXml(u"31.12.2004", u"23:00:00", u"2", u"Bob", u"Alice", u"Again") + u"</Log>");
}

// One existing history and the numbering expected from it. The test puts logTag and closing
// together to form the file, and expects the new message between expectedTag and closing.
struct SessionNumberCase {
    const char* name;
    // May also carry entries behind the start tag, in which case expectedTag repeats them
    // unchanged.
    Text logTag;  // the existing file's Log start tag
    Text expectedTag;
    Text sessionId;
    // Replaced where Log is not the root, since the new message must land before the end tag of
    // Log and not before that of the outer element.
    Text closing = u"</Log>";
};

// More entries than are looked at on the calling thread, the largest number among the rest.
Text ManyEntries() {
    // The 5 stands last, behind 3000 entries numbered 1, so a scan that stops early would yield 2
    // where 6 is expected.
    Text body;
    for (int i = 0; i < 3000; ++i) body += u"<Message SessionID=\"1\"/>";
    return body + u"<Message SessionID=\"5\"/>";
}

// The fixture comes from MsnLogTest and the parameter from WithParamInterface. TestWithParam would
// bring in a second testing::Test base.
class SessionNumberTest : public MsnLogTest, public ::testing::WithParamInterface<SessionNumberCase> {};

TEST_P(SessionNumberTest, NumbersTheNewMessages) {
    test::WriteFile(dir / "log.xml", ombrisk::text::ToUtf8(GetParam().logTag + GetParam().closing));
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    EXPECT_EQ(Export(f.session, dir / "log.xml"),
              GetParam().expectedTag +
                  MessageXml(u"31.12.2004", u"22:15:30", GetParam().sessionId, u"Alice", u"Bob", u"Hello") +
                  GetParam().closing);
}

// The next number is one more than the larger of the header and the highest number among the
// entries: header 1 with entries 1, 2, 2 gives 3, while header 9 with entry 4 gives 10. Join
// elements count as well as messages, and an entry numbered "x" is passed over. With no usable
// number, or with 2147483647, the largest 32-bit signed value, the result is 0. A corrected
// LastSessionID keeps its place among the attributes; a missing one is added behind them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionNumberTest,
    ::testing::Values(
        SessionNumberCase{"SevenGivesEight", u"<Log FirstSessionID=\"1\" LastSessionID=\"7\">",
                          u"<Log FirstSessionID=\"1\" LastSessionID=\"8\">", u"8"},
        SessionNumberCase{"MissingGivesZero", u"<Log FirstSessionID=\"3\">",
                          u"<Log FirstSessionID=\"3\" LastSessionID=\"0\">", u"0"},
        SessionNumberCase{"NotANumberGivesZero", u"<Log LastSessionID=\"seven\" FirstSessionID=\"1\">",
                          u"<Log LastSessionID=\"0\" FirstSessionID=\"1\">", u"0"},
        SessionNumberCase{"SpacesAroundTheNumberAreRead", u"<Log LastSessionID=\" 41 \">",
                          u"<Log LastSessionID=\"42\">", u"42"},
        SessionNumberCase{"LargestNumberHasNoSuccessor", u"<Log LastSessionID=\"2147483647\">",
                          u"<Log LastSessionID=\"0\">", u"0"},
        SessionNumberCase{"StaleHeaderIsPassedAndCorrected",
                          u"<Log FirstSessionID=\"1\" LastSessionID=\"1\"><Message SessionID=\"1\"/><Message "
                          u"SessionID=\"2\"/><Message SessionID=\"2\"/>",
                          u"<Log FirstSessionID=\"1\" LastSessionID=\"3\"><Message SessionID=\"1\"/><Message "
                          u"SessionID=\"2\"/><Message SessionID=\"2\"/>",
                          u"3"},
        SessionNumberCase{"StaleHeaderPastManyEntries", u"<Log LastSessionID=\"1\">" + ManyEntries(),
                          u"<Log LastSessionID=\"6\">" + ManyEntries(), u"6"},
        SessionNumberCase{"HeaderAheadOfTheEntriesStays", u"<Log LastSessionID=\"9\"><Message SessionID=\"4\"/>",
                          u"<Log LastSessionID=\"10\"><Message SessionID=\"4\"/>", u"10"},
        SessionNumberCase{"NoHeaderButNumberedEntries", u"<Log><Join SessionID=\"5\"/><Message SessionID=\"x\"/>",
                          u"<Log LastSessionID=\"6\"><Join SessionID=\"5\"/><Message SessionID=\"x\"/>", u"6"},
        SessionNumberCase{"LogBelowAnotherRootIsFound", u"<History><Log LastSessionID=\"2\">",
                          u"<History><Log LastSessionID=\"3\">", u"3", u"</Log></History>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the event kinds 0 to 4 and one message between them, so that the order of the output is
// checked along with the element names.
TEST_F(MsnLogTest, EventsAreWrittenAsTheElementsTheirKindsReadBackFrom) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    // The third argument is the kind that selects the element: 3 gives Join, 4 Leave, 1
    // Invitation, 2 InvitationResponse and 0 Event. The user becomes the From element.
    f.session->AddEvent(At(22, 15, 0), u"Bob has joined", 3, f.User(2));
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    f.session->AddEvent(At(22, 16, 0), u"Bob has left", 4, f.User(2));
    f.session->AddEvent(At(22, 16, 5), u"Alice invites Bob", 1, f.User(1));
    f.session->AddEvent(At(22, 16, 6), u"Bob accepts", 2, f.User(2));
    f.session->AddEvent(At(22, 16, 7), u"Bob is away", 0, f.User(2));
    f.session->AddEvent(At(22, 16, 8), u"The connection was lost", 0, nullptr);
    // An empty who stands for an event without a user, which is written as an empty From. A
    // message without a sender differs: there From still holds an empty User, as the fault cases
    // below show. The Text of an event carries no Style attribute.
    auto event = [](const Text& name, const Text& time, const Text& who, const Text& text) {
        return u"<" + name + u" Date=\"31.12.2004\" Time=\"" + time + u"\" DateTime=\"" + Utc(u"31.12.2004", time) +
               u"\" SessionID=\"1\">" +
               (who.empty() ? Text(u"<From/>") : u"<From><User FriendlyName=\"" + who + u"\"/></From>") + u"<Text>" + text +
               u"</Text></" + name + u">";
    };
    EXPECT_EQ(Export(f.session, dir / "new.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\">" +
                  event(u"Join", u"22:15:00", u"Bob", u"Bob has joined") +
                  MessageXml(u"31.12.2004", u"22:15:30", u"1", u"Alice", u"Bob", u"Hello") +
                  event(u"Leave", u"22:16:00", u"Bob", u"Bob has left") +
                  event(u"Invitation", u"22:16:05", u"Alice", u"Alice invites Bob") +
                  event(u"InvitationResponse", u"22:16:06", u"Bob", u"Bob accepts") +
                  event(u"Event", u"22:16:07", u"Bob", u"Bob is away") +
                  event(u"Event", u"22:16:08", u"", u"The connection was lost") + u"</Log>");
}

// A session without entries still uses up a number: a new file starts at 1, and an existing 4
// becomes 5 although no element is added. Log stays a self-closing tag in both.
TEST_F(MsnLogTest, SessionWithoutEntries) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    EXPECT_EQ(Export(f.session, dir / "new.xml"), kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\"/>");
    test::WriteFile(dir / "log.xml", "<Log FirstSessionID=\"1\" LastSessionID=\"4\"/>");
    EXPECT_EQ(Export(f.session, dir / "log.xml"), u"<Log FirstSessionID=\"1\" LastSessionID=\"5\"/>");
}

// LogonName precedes FriendlyName and is left out when the address is empty, as for Dan. The
// address is not checked for its form: "bob" is written as it stands. The three participants other
// than the sender appear in To in session order.
TEST_F(MsnLogTest, EveryReceiverIsNamedAndAddressesGoWithTheNames) {
    SessionFixture f({{u"Alice", u"alice@example.com"}, {u"Bob", u"bob"}, {u"Carol", u"carol@example.com"}, {u"Dan", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello all", kStyle);
    EXPECT_EQ(Export(f.session, dir / "new.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\"><Message Date=\"31.12.2004\" "
                        u"Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User LogonName=\"alice@example.com\" "
                        u"FriendlyName=\"Alice\"/></From><To><User LogonName=\"bob\" FriendlyName=\"Bob\"/><User "
                        u"LogonName=\"carol@example.com\" FriendlyName=\"Carol\"/><User FriendlyName=\"Dan\"/></To>"
                        u"<Text Style=\"" +
                  kStyle + u"\">Hello all</Text></Message></Log>");
}

TEST_F(MsnLogTest, MidnightGivesTheDateAndAZeroTime) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    // At midnight the date value has no fraction for the time, and the exporter must still write
    // 00:00:00. The UTC value falls into the year before, 2004-12-31T23:00:00.000Z. The empty
    // style is written as an empty Style attribute and not dropped.
    f.session->AddMessage(ombrisk::datetext::DateSerial(2005, 1, 1), f.User(1), f.Others(1), u"Happy new year", u"");
    EXPECT_EQ(Export(f.session, dir / "new.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\">" +
                  MessageXml(u"01.01.2005", u"00:00:00", u"1", u"Alice", u"Bob", u"Happy new year", u"") + u"</Log>");
}

TEST_F(MsnLogTest, MarkupCharactersAreEscapedAndReadBackUnchanged) {
    SessionFixture f({{u"Tom & Jerry <TJ>", u""}, {u"Bob \"B\"", u""}});
    f.Say(At(22, 15, 30), 1, u"a < b & c > d 'e'", u"FN=\"Arial\"");
    const Text out = Export(f.session, dir / "new.xml");
    // Both searched strings end just before a closing angle bracket, so the test does not settle
    // whether that character is escaped; XML permits it either way. Reading the document back
    // below covers it, and the quotes too.
    EXPECT_NE(out.find(u"FriendlyName=\"Tom &amp; Jerry &lt;TJ"), Text::npos) << ombrisk::text::S(out);
    EXPECT_NE(out.find(u"a &lt; b &amp; c"), Text::npos) << ombrisk::text::S(out);

    // Parsing the output again proves that names, style and text come back as they went in,
    // whichever of the permitted escapes the writer picked.
    ombrisk::xml::Document doc;
    ASSERT_TRUE(doc.Load(ombrisk::xml::Source::FromText(out)));
    const auto message = doc.ElementsByName(u"Message").at(0);
    using ombrisk::test::ChildElements, ombrisk::test::FirstDescendant;
    EXPECT_EQ(ChildElements(FirstDescendant(message, u"From")).at(0).Attribute(u"FriendlyName"), u"Tom & Jerry <TJ>");
    EXPECT_EQ(ChildElements(FirstDescendant(message, u"To")).at(0).Attribute(u"FriendlyName"), u"Bob \"B\"");
    EXPECT_EQ(ombrisk::test::FirstDescendant(message, u"Text").Attribute(u"Style"), u"FN=\"Arial\"");
    EXPECT_EQ(ombrisk::test::InnerText(ombrisk::test::FirstDescendant(message, u"Text")), u"a < b & c > d 'e'");
}

// An existing target that cannot be merged is refused, so the host keeps it as it is.
struct RefusalCase {
    // One target that must be refused, with the error number and reason it leads to.
    const char* name;
    std::string content;
    // Swaps in a reader that fails, so the error comes from reading even though the content is a
    // valid Log.
    bool unreadable;
    std::int32_t number;
    Text reason;  // after "Cannot add the session to "<file>": "
};

class RefusalTest : public MsnLogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FailsNamingTheFileAndTheReason) {
    const auto target = dir / "log.xml";
    test::WriteFile(target, GetParam().content);
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    std::shared_ptr<ombrisk::FileOperation> op = reader;
    if (GetParam().unreadable) op = std::make_shared<test::FailingReader>();
    Text reason = GetParam().reason;
    if (const auto at = reason.find(u"<file>"); at != Text::npos) reason.replace(at, 6, test::PathText(target));
    test::ExpectError([&] { Export(f.session, target, op); }, GetParam().number, u"Morvath",
                      u"Cannot add the session to \"" + test::PathText(target) + u"\": " + reason);
    // A refused merge must leave the old history byte for byte as it was.
    EXPECT_EQ(test::ReadFile(target), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"CannotBeRead", "<Log/>", true, 31100, u"it cannot be read (Permission denied: <file>)"},
        RefusalCase{"NotXml", "Hello, this is text", false, 31101,
                    u"it is not an MSN Messenger log (parse error 0xC00CE556 at line 1, position 1: "
                    u"Invalid at the top level of the document.)"},
        RefusalCase{"MissingEndTag", "<Log>\r\n<Message>\r\n</Log>", false, 31101,
                    u"it is not an MSN Messenger log (parse error 0xC00CE56D at line 3, position 3: "
                    u"End tag 'Log' does not match the start tag 'Message'.)"},
        RefusalCase{"NoLogElement", "<History><Entry/></History>", false, 31102, u"it holds no Log element"}),
    [](const auto& info) { return std::string(info.param.name); });

// Failing members of a message lose only what they would have given.
struct MessageFaultCase {
    const char* name;
    // Runs on an event that is already complete and damages a single member, so a difference in
    // the output comes from that member.
    std::function<void(test::FaultyEvent&)> fault;
    Text expected;
};

class MessageFaultTest : public MsnLogTest, public ::testing::WithParamInterface<MessageFaultCase> {};

TEST_P(MessageFaultTest, KeepsWhatWasBuilt) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    auto e = std::make_shared<test::FaultyEvent>();
    e->date = At(22, 15, 30);
    e->sender = f.User(1);
    e->receivers = f.Others(1);
    e->text = u"Hello";
    e->style = kStyle;
    // Has to follow the assignments above, which would otherwise undo faults such as the missing
    // sender or the empty text.
    GetParam().fault(*e);
    // The event goes straight into the collection, since Say builds an ordinary event that cannot
    // be told to fail.
    f.session->Events().Add(e);
    EXPECT_EQ(Export(f.session, dir / "new.xml"),
              kProlog + u"<Log FirstSessionID=\"1\" LastSessionID=\"1\">" + GetParam().expected + u"</Log>");
}

// An unreadable date drops Date, Time and DateTime together but keeps SessionID. A missing sender,
// an unreadable one and an empty receiver list each leave one empty User. An unreadable style
// removes the attribute, whereas unreadable and empty text both give a self-closing Text that
// keeps its style.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFaultTest,
    ::testing::Values(
        MessageFaultCase{"UnreadableDate", [](test::FaultyEvent& e) { e.failDate = true; },
                         u"<Message SessionID=\"1\"><From><User FriendlyName=\"Alice\"/></From><To><User "
                         u"FriendlyName=\"Bob\"/></To><Text Style=\"" + kStyle + u"\">Hello</Text></Message>"},
        MessageFaultCase{"UnreadableSender", [](test::FaultyEvent& e) { e.failSender = true; },
                         u"<Message Date=\"31.12.2004\" Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User/></From><To><User "
                         u"FriendlyName=\"Bob\"/></To><Text Style=\"" + kStyle + u"\">Hello</Text></Message>"},
        MessageFaultCase{"NoSender", [](test::FaultyEvent& e) { e.sender = nullptr; },
                         u"<Message Date=\"31.12.2004\" Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User/></From><To><User "
                         u"FriendlyName=\"Bob\"/></To><Text Style=\"" + kStyle + u"\">Hello</Text></Message>"},
        MessageFaultCase{"NoReceiver", [](test::FaultyEvent& e) { e.receivers.Clear(); },
                         u"<Message Date=\"31.12.2004\" Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User "
                         u"FriendlyName=\"Alice\"/></From><To><User/></To><Text Style=\"" + kStyle +
                             u"\">Hello</Text></Message>"},
        MessageFaultCase{"UnreadableStyle", [](test::FaultyEvent& e) { e.failStyle = true; },
                         u"<Message Date=\"31.12.2004\" Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User "
                         u"FriendlyName=\"Alice\"/></From><To><User FriendlyName=\"Bob\"/></To><Text>Hello</Text></Message>"},
        MessageFaultCase{"UnreadableText", [](test::FaultyEvent& e) { e.failText = true; },
                         u"<Message Date=\"31.12.2004\" Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User "
                         u"FriendlyName=\"Alice\"/></From><To><User FriendlyName=\"Bob\"/></To><Text Style=\"" +
                             kStyle + u"\"/></Message>"},
        MessageFaultCase{"EmptyText", [](test::FaultyEvent& e) { e.text.clear(); },
                         u"<Message Date=\"31.12.2004\" Time=\"22:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\"><From><User "
                         u"FriendlyName=\"Alice\"/></From><To><User FriendlyName=\"Bob\"/></To><Text Style=\"" +
                             kStyle + u"\"/></Message>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that keeps the document between exports writes, once, the bytes that reading and writing
// the file for every session gives.
TEST_F(MsnLogTest, ManySessionsThroughAKeepingHostGiveTheBytesOfOneWritePerSession) {
    std::vector<SessionFixture> sessions;
    // Line ends, tabs, quotes, a character outside the 16-bit range and empty text are where a
    // document kept in memory could differ from one written out and parsed again, because XML
    // parsing normalises raw line ends.
    const Text texts[] = {u"plain", u"two\r\nlines", u"lone\rcarriage", u"<&> \"quoted\"\t'", u"\U0001F600 \u00E9",
                          u"", u"end\r\n"};
    // The remainders mix the variants: senders alternate, sessions 0, 3 and 6 get a style with a
    // line break and a tab, the event kinds run 0 to 4 and begin again, and sessions with an even
    // index have an event without a user.
    for (int i = 0; i < 7; ++i) {
        sessions.emplace_back(std::vector<ombrisk::ParticipantPair>{{u"Alice", u"alice@example.com"}, {u"Bob", u""}});
        sessions.back().Say(At(10, i, 0), 1 + i % 2, texts[i], i % 3 ? kStyle : u"a\r\nb\tc");
        sessions.back().session->AddEvent(At(10, i, 30), texts[(i + 1) % 7], i % 5, i % 2 ? sessions.back().User(2) : nullptr);
    }
    // In order: no file; an indented history whose entry 4 is ahead of its header 3, so the seven
    // sessions get 5 to 11; UTF-8 with a byte order mark; a declared windows-1252 encoding; and
    // UTF-16 little endian. The last needs its length of 14 bytes, two for the mark and twelve for
    // six characters, since a plain C string would end at the first zero byte.
    const std::string starts[] = {
        "",
        "<?xml version=\"1.0\"?>\n<Log FirstSessionID=\"1\" LastSessionID=\"3\">\n  <Message SessionID=\"4\">"
        "<Text Style=\"x\">old\r\ntext</Text></Message>\n</Log>\n",
        "\xEF\xBB\xBF<Log LastSessionID=\"2\"><Message SessionID=\"1\"><Text>caf\xC3\xA9</Text></Message></Log>",
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Log><Message SessionID=\"9\"><Text>caf\xE9</Text></Message></Log>",
        std::string("\xFF\xFE<\0L\0o\0g\0/\0>\0", 14)};
    for (const std::string& start : starts) {
        const auto once = dir / "once.xml", kept = dir / "kept.xml";
        // Both files are removed first so that an empty start means that no file exists, whatever
        // its place in the list.
        std::filesystem::remove(once);
        std::filesystem::remove(kept);
        if (!start.empty()) {
            test::WriteFile(once, start);
            test::WriteFile(kept, start);
        }
        // The reference: the history is read, merged and written once per session.
        for (auto& f : sessions) ExportInto(f.session, once);

        // The operation is handed a pointer to pending, so pending is declared outside it and
        // outlives it. It also has to last across the loop, as it is what carries the document
        // from one export to the next.
        ombrisk::host::PendingTargets pending;
        auto op = std::make_shared<ombrisk::host::HostFileOperation>(&pending);
        for (auto& f : sessions) {
            // When the host keeps the document, the exporter returns empty text: the merged result
            // waits in pending, and the caller has nothing to write.
            EXPECT_EQ(exporter.ExportLog(f.session, test::PathText(kept), op), u"");
            EXPECT_TRUE(pending.IsKept(kept));
        }
        // Before the flush the file may exist only if the test put it there itself.
        EXPECT_EQ(std::filesystem::exists(kept), !start.empty()) << "written before the flush";
        EXPECT_TRUE(pending.Flush().empty());
        EXPECT_EQ(test::ReadFile(kept), test::ReadFile(once)) << start;
    }
}

// ExportInto writes only the history, so the stylesheet beside it must come from the exporter. The
// name is the one that kProlog refers to.
TEST_F(MsnLogTest, ANewHistoryGetsTheStylesheetItNamesAndOneThereIsKept) {
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    ExportInto(f.session, dir / "new.xml");
    EXPECT_EQ(test::ReadFile(dir / "MessageLog.xsl"), kMessageLogStylesheet);
    ombrisk::xml::Document sheet;
    EXPECT_TRUE(sheet.Load(ombrisk::xml::Source::File(dir / "MessageLog.xsl"))) << ombrisk::text::S(sheet.Error().reason);

    // With a foreign stylesheet in place, one export starts a new history and the other merges
    // into an existing one; neither may overwrite it.
    test::WriteFile(dir / "MessageLog.xsl", "the user's own");
    ExportInto(f.session, dir / "other.xml");
    ExportInto(f.session, dir / "new.xml");
    EXPECT_EQ(test::ReadFile(dir / "MessageLog.xsl"), "the user's own");

    // Merging into an existing history writes none.
    const auto old = dir / "old";
    // A separate directory is needed because dir already holds a stylesheet.
    std::filesystem::create_directories(old);
    test::WriteFile(old / "log.xml", "<Log LastSessionID=\"1\"/>");
    ExportInto(f.session, old / "log.xml");
    EXPECT_FALSE(std::filesystem::exists(old / "MessageLog.xsl"));
}

// The history as a browser shows it, through the stylesheet (xsltproc does what the browser does).
TEST_F(MsnLogTest, TheStylesheetShowsTheConversation) {
    // A missing tool fails the test where the CI variable is set and skips it elsewhere, so a
    // build server cannot pass without having run it. Both macros return from the test.
    if (std::system("command -v xsltproc >/dev/null 2>&1") != 0) {
        if (std::getenv("CI")) FAIL() << "xsltproc is missing";
        GTEST_SKIP() << "xsltproc is missing";
    }
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}, {u"Carol", u""}});
    f.Say(At(22, 15, 30), 1, u"a < b\r\nand more", kStyle);
    f.session->AddEvent(At(22, 16, 0), u"Carol has left", 4, f.User(3));
    ExportInto(f.session, dir / "log.xml");
    // The single quotes keep a path with spaces together as one argument for the shell.
    const std::string command = "xsltproc '" + (dir / "MessageLog.xsl").string() + "' '" + (dir / "log.xml").string() + "'";
    std::string html;
    // If the process cannot be started, html stays empty and the searches below fail, so the
    // problem still shows. Reading to the end comes before pclose, which gives the exit status.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) html.append(buf, n);
        EXPECT_EQ(::pclose(p), 0);
    }
    // The expected pieces cover the session heading, the receivers joined by a comma, the escaped
    // text with its CR LF turned into a single line feed, and the row for an event. The escaped
    // bytes are the UTF-8 form of a dash.
    for (const char* shown : {"<h2>Session 1 \xE2\x80\x94 31.12.2004</h2>", "<td class=\"who\">Alice</td>",
                              "<td class=\"to\">to Bob, Carol</td>", "<td class=\"text\">a &lt; b\nand more</td>",
                              "<tr class=\"event\"><td class=\"when\">22:16:00</td><td class=\"who\">Carol</td>"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown << "\nin\n" << html;
}

// Positions count from 1, as in the participant collection; 0 is not clamped but raises the
// collection's error 9.
TEST_F(MsnLogTest, RetriveNameIsTheParticipantsAddress) {
    SessionFixture f({{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.com"}});
    EXPECT_EQ(exporter.RetriveName(f.session, 1), u"alice@example.com");
    test::ExpectError([&] { exporter.RetriveName(f.session, 0); }, 9, u"Collection", u"Subscript out of range");
}

}  // namespace
}  // namespace morvath

namespace morvath {
namespace {

// Real histories keep everything they held; only LastSessionID and the new messages change.
class RealHistoryTest : public MsnLogTest, public ::testing::WithParamInterface<const char*> {};

// The expected text is built from the parsed and serialised original instead of its raw bytes, so
// differences that come from serialising alone do not count against the merge.
TEST_P(RealHistoryTest, KeepsTheOldEntries) {
    const auto sample = std::filesystem::path(OMBRISK_SAMPLES) / "msn_xml" / GetParam();
    OMBRISK_REQUIRE_SAMPLE(std::filesystem::exists(sample), sample);
    const std::string bytes = test::ReadFile(sample);
    const auto target = dir / "history.xml";
    // The merge runs on a copy in the temporary directory, which leaves the sample as it is.
    test::WriteFile(target, bytes);

    ombrisk::xml::Document original;
    ASSERT_TRUE(original.Load(ombrisk::xml::Source::Bytes(bytes)));
    // A sample must have a Log with a numeric LastSessionID; without the attribute, value() throws
    // and the test fails.
    const auto last = original.ElementsByName(u"Log").at(0).Attribute(u"LastSessionID").value();
    const Text before = original.Serialize();

    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello", kStyle);
    const Text out = Export(f.session, target);

    // Adds one to the header alone, so a sample must not hold entries with numbers above its
    // header, which would push the exporter further.
    const Text next = ombrisk::text::U(std::to_string(std::stoi(ombrisk::text::S(last)) + 1));
    Text expected = before;
    const Text oldAttr = u"LastSessionID=\"" + last + u"\"";
    expected.replace(expected.find(oldAttr), oldAttr.size(), u"LastSessionID=\"" + next + u"\"");
    // The last end tag is searched for, so the new message is expected behind the old entries. A
    // sample whose Log is self-closing would not fit here.
    expected.insert(expected.rfind(u"</Log>"),
                    MessageXml(u"31.12.2004", u"22:15:30", next, u"Alice", u"Bob", u"Hello"));
    EXPECT_EQ(out, expected);
}

// GoogleTest accepts only letters, digits and underscores in these names, so the extension is cut
// off and the hyphen of test-log becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Samples, RealHistoryTest, ::testing::Values("simple.xml", "structure.xml", "test-log.xml"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.')) == "test-log" ? std::string("test_log")
                                                                           : n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace morvath

namespace morvath {
namespace {

// The DateTime written is the instant of the local date-time in the zone in use.
TEST_F(MsnLogTest, DateTimeIsTheInstantInTheZoneInUse) {
    // Berlin is one hour ahead before the change, so 01:30 gives 00:30 UTC, and two hours ahead
    // after it, so 03:30 gives 01:30 UTC. Kolkata is five and a half hours ahead, which moves
    // 03:30 to 22:00 on the day before.
    const struct {
        const char* zone;
        ombrisk::Date local;
        const char16_t* utc;
    } cases[] = {
        {"UTC", ombrisk::datetext::DateSerial(2007, 3, 25) + ombrisk::datetext::TimeSerial(3, 30, 0), u"2007-03-25T03:30:00.000Z"},
        // Berlin's clocks went from 02:00 to 03:00 on 25 March 2007.
        {"Europe/Berlin", ombrisk::datetext::DateSerial(2007, 3, 25) + ombrisk::datetext::TimeSerial(1, 30, 0), u"2007-03-25T00:30:00.000Z"},
        {"Europe/Berlin", ombrisk::datetext::DateSerial(2007, 3, 25) + ombrisk::datetext::TimeSerial(3, 30, 0), u"2007-03-25T01:30:00.000Z"},
        {"Asia/Kolkata", ombrisk::datetext::DateSerial(2007, 3, 25) + ombrisk::datetext::TimeSerial(3, 30, 0), u"2007-03-24T22:00:00.000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // The zone must be set before the export, which is where the local time is converted.
        ASSERT_TRUE(ombrisk::datetext::SetTimeZone(c.zone));
        SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
        f.Say(c.local, 1, u"Hello", kStyle);
        // Export does not create the target, so the same name is a new history in each round.
        const Text xml = Export(f.session, dir / "new.xml");
        EXPECT_NE(xml.find(u"DateTime=\"" + Text(c.utc) + u"\""), Text::npos) << ombrisk::text::S(xml);
    }
    ombrisk::datetext::SetTimeZone("");
}

}  // namespace
}  // namespace morvath
