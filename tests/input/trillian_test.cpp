// Trillian XML logs read into the host's log model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clsTrillian.hpp"
#include "host/LogModel.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace quennix_test {
// Has to match the definition in msn_test.cpp, since no header ties the two together.
std::string Dump(ombrisk::host::Container& c);  // msn_test.cpp
}

namespace {

using ombrisk::Text;
using ombrisk::text::U;
using quennix_test::Dump;

// A log is handed as its text, or as the path of its file (to a host that knows OpensFileItself):
// both must read alike.
enum class Handed { AsText, AsPath };
// The loops over this array run each table row once per way of handing over, with the same
// expected result for both.
constexpr Handed kBothWays[] = {Handed::AsText, Handed::AsPath};

// Reads `doc` into a new log of `c`. An error of the parser passes through to the caller, and `c`
// keeps what was added up to then.
void Parse(const std::string& doc, Handed how, ombrisk::host::Container& c) {
    quennix::clsTrillian parser;
    // The log's name stays the same for both ways, even when the text really lies in a temporary
    // file. The error descriptions quote this name, so one expected text serves both.
    const auto log = c.NewLog(u"C:\\Logs\\MSN\\bob.xml");
    if (how == Handed::AsText) return parser.ParseDocument(ombrisk::LogData(U(doc)), log);
    static int counter = 0;  // tests run side by side
    // The process id separates processes, the counter the calls within one: the first file ends in
    // "-0.xml", the next in "-1.xml".
    const auto path = std::filesystem::temp_directory_path() /
                      ("ombrisk-trillian-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".xml");
    {
        // The inner block closes the stream, so the whole text is on disk before the parser opens
        // the file.
        std::ofstream f(path, std::ios::binary);
        f << doc;
    }
    // Deletes the file when the function is left, also by an exception, as happens in each row of
    // TrillianFails.
    struct Remove {
        std::filesystem::path p;
        ~Remove() { std::filesystem::remove(p); }
    } remove{path};
    parser.ParseDocument(ombrisk::LogPath{U(path.string())}, log);
}

// For documents expected to parse: an error is not caught here. Tests that need the container
// after a failure call Parse and Dump themselves.
std::string ParseToDump(const std::string& doc, Handed how = Handed::AsText) {
    auto c = ombrisk::host::NewContainer();
    Parse(doc, how, *c);
    return Dump(*c);
}

// A session start on a line of its own. The addresses have to be passed percent-encoded, and the
// newline at the end makes the line number in an error countable from the number of elements.
std::string Start(const std::string& time, const std::string& from = "me%40example.com",
                  const std::string& to = "bob%40example.com") {
    return "<session type=\"start\" time=\"" + time + "\" medium=\"MSN\" to=\"" + to + "\" from=\"" + from + "\"/>\n";
}
// The type says "outgoing" for every sender, so the direction in the expected dumps can come only
// from "from" and "to". An empty `display` leaves the attribute out altogether instead of writing
// an empty one.
std::string Message(const std::string& time, const std::string& from, const std::string& to,
                    const std::string& display, const std::string& text) {
    return "<message type=\"outgoing_privateMessage\" time=\"" + time + "\" medium=\"MSN\" to=\"" + to +
           "\" from=\"" + from + "\"" + (display.empty() ? "" : " from_display=\"" + display + "\"") + " text=\"" +
           text + "\"/>\n";
}

// The stamps are UTC instants read into the zone in use; these tables pin it to UTC.
class InUtc {
public:
    // Runs before the test body, when InUtc is a base of the fixture. It is needed because
    // tests/main.cpp sets TZ to Europe/Berlin, where 1100000000 reads as 12:33:20 instead of
    // 11:33:20.
    InUtc() { ombrisk::datetext::SetTimeZone("UTC"); }
    ~InUtc() { ombrisk::datetext::SetTimeZone(""); }
};

struct TimeCase {
    const char* name;
    std::int32_t seconds;
    // The full stamp of the message; the session's day is cut out of the same string.
    const char* iso;
};

class TrillianTimes : public InUtc, public ::testing::TestWithParam<TimeCase> {};

// Checks the conversion first by itself, then through a whole document in which session and
// message share one time.
TEST_P(TrillianTimes, SecondsSince1970) {
    EXPECT_EQ(ombrisk::datetext::FormatIso(quennix::clsTrillian::UnixTimeToDate(GetParam().seconds)), GetParam().iso);
    const std::string t = std::to_string(GetParam().seconds);
    // The first ten characters are the date. A session is stamped with the start of its day, so
    // 86399 gives a message at 1970-01-01T23:59:59 in a session at 1970-01-01T00:00:00.
    const std::string day = std::string(GetParam().iso).substr(0, 10) + "T00:00:00";
    EXPECT_EQ(ParseToDump(Start(t) + Message(t, "me%40example.com", "bob%40example.com", "me", "x")),
              "S " + day + " | me<me@example.com> <bob@example.com>\nM " + GetParam().iso +
                  " me<me@example.com> -> <bob@example.com> : x {}\n");
}

// 86399 and 86400 lie on either side of midnight. 1100000000 is 12731 whole days and 41600
// seconds, and 41600 seconds are 11:33:20.
INSTANTIATE_TEST_SUITE_P(Table, TrillianTimes,
                         ::testing::Values(TimeCase{"Epoch", 0, "1970-01-01T00:00:00"},
                                           TimeCase{"LastSecondOfDay", 86399, "1970-01-01T23:59:59"},
                                           TimeCase{"NextDay", 86400, "1970-01-02T00:00:00"},
                                           TimeCase{"LeapDay2000", 951782400, "2000-02-29T00:00:00"},
                                           TimeCase{"November2004", 1100000000, "2004-11-09T11:33:20"}),
                         [](const ::testing::TestParamInfo<TimeCase>& i) { return std::string(i.param.name); });

// The other test file has a Case of its own with different members. Both stand in unnamed
// namespaces, so they are separate types and do not clash when linked.
struct Case {
    const char* name;
    std::string doc;
    std::string expected;
};

class TrillianParse : public InUtc, public ::testing::TestWithParam<Case> {};

TEST_P(TrillianParse, GivesSessionsAndMessages) {
    // The streamed number tells which way failed: 0 for the text, 1 for the path.
    for (Handed how : kBothWays) EXPECT_EQ(ParseToDump(GetParam().doc, how), GetParam().expected) << int(how);
}

// With `n` at zero or below the result is empty. Repeat("%41%42", 1000) makes 6000 characters,
// which the reader has to decode to 2000.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The rows for the ANSI code page hold characters that were once single bytes: C3 83 C2 A9 is the
// UTF-8 of U+00C3 and U+00A9, which taken as the bytes C3 A9 give an é again. In the row for
// escaped bytes, %E0%80%80 and %ED%A0%80 are no valid UTF-8 and give three replacement characters
// each, while %F0%9F%98%80 is one character.
std::vector<Case> Cases() {
    // Encoded as they stand in a log. The reader decodes them, and the dumps show them with a
    // plain @.
    const std::string me = "me%40example.com", bob = "bob%40example.com";
    // A session element counts only if its type is exactly "start". "stop" does not close the
    // session and "Start" does not open one, so the message at 1100000300 still lands in the first
    // session, at 11:38:20.
    return {
        {"DecodesPercentEncodedUtf8",
         Start("1100000000") + Message("1100000001", me, bob, "M%C3%A9%20%26%20co", "caf%C3%A9%20%3C%3E%25"),
         "S 2004-11-09T00:00:00 | M\xC3\xA9 & co<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 M\xC3\xA9 & co<me@example.com> -> <bob@example.com> : caf\xC3\xA9 <>% {}\n"},
        // Escaped bytes that spell no letter are read as UTF-8 reads them, at any place in a long text.
        {"EscapedBytesBeyondAsciiAreReadAsUtf8",
         Start("1100000000") + Message("1100000001", me, bob, "me",
                                       "0123456789abcde%C3x%E0%80%80|%ED%A0%80|%F0%9F%98%80|%A9|%C3%A9%E2%82%AC%C3"),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> <bob@example.com> : 0123456789abcde\uFFFDx\uFFFD\uFFFD\uFFFD|"
         "\uFFFD\uFFFD\uFFFD|\U0001F600|\uFFFD|\u00E9\u20AC\uFFFD {}\n"},
        {"LongTextArrivesWhole", Start("1100000000") + Message("1100000001", me, bob, "me", Repeat("%41%42", 1000)),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> <bob@example.com> : " + Repeat("AB", 1000) + " {}\n"},
        {"OnlyStartSessionsCount",
         Start("1100000000") + Message("1100000001", me, bob, "me", "a") +
             "<session type=\"stop\" time=\"1100000100\" from=\"x\" to=\"y\"/>\n"
             "<session type=\"Start\" time=\"1100000200\" from=\"x\" to=\"y\"/>\n" +
             Message("1100000300", bob, me, "Bob", "b"),
         "S 2004-11-09T00:00:00 | me<me@example.com> Bob<bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> Bob<bob@example.com> : a {}\n"
         "M 2004-11-09T11:38:20 Bob<bob@example.com> -> me<me@example.com> : b {}\n"},
        {"MessagesGoToTheLastSession",
         Start("1100000000") + Message("1100000001", me, bob, "me", "a") + Start("1100090000", me, "ann%40example.com") +
             Message("1100090001", "ann%40example.com", me, "Ann", "b"),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> <bob@example.com> : a {}\n"
         "S 2004-11-10T00:00:00 | me<me@example.com> Ann<ann@example.com>\n"
         "M 2004-11-10T12:33:21 Ann<ann@example.com> -> me<me@example.com> : b {}\n"},
        {"MissingDisplayNameGivesNoNickname", Start("1100000000") + Message("1100000001", bob, me, "", "a"),
         "S 2004-11-09T00:00:00 | <me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 <bob@example.com> -> <me@example.com> : a {}\n"},
        {"UnknownReceiverIsAnEmptyReference", Start("1100000000") + Message("1100000001", me, "eve%40example.com", "me", "a"),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> - : a {}\n"},
        {"DeclarationAndBomAreRemoved",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Start("1100000000") +
             "<!-- written by hand -->\n" + Message("1100000001", me, bob, "me", "a"),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> <bob@example.com> : a {}\n"},
        {"BomReadThroughTheAnsiCodePage",
         "\xC3\xAF\xC2\xBB\xC2\xBF<?xml version=\"1.0\"?>" + Start("1100000000") + Message("1100000001", me, bob, "me", "a"),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> <bob@example.com> : a {}\n"},
        // Unencoded UTF-8 as the hand-over from the MSN reader delivers it: each byte as its ANSI character.
        {"RawUtf8ReadThroughTheAnsiCodePage",
         Start("1100000000") + Message("1100000001", me, bob, "\xC3\x83\xC2\xA9mile", "caf\xC3\x83\xC2\xA9%21"),
         "S 2004-11-09T00:00:00 | \xC3\xA9mile<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 \xC3\xA9mile<me@example.com> -> <bob@example.com> : caf\xC3\xA9! {}\n"},
        {"OtherElementsAreIgnored", Start("1100000000") + "<file name=\"x\"/>\n" + Message("1100000001", me, bob, "me", "a"),
         "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
         "M 2004-11-09T11:33:21 me<me@example.com> -> <bob@example.com> : a {}\n"},
        {"Empty", "", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Documents, TrillianParse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct FailCase {
    const char* name;
    std::string doc;
    std::int32_t number;
    // UTF-16, to be compared directly with the error's description. It contains the fixed log name
    // that Parse gives.
    const char16_t* description;
    std::string keptDump;  // what was added before the failure stays
};

class TrillianFails : public InUtc, public ::testing::TestWithParam<FailCase> {};

TEST_P(TrillianFails, EndsTheCallWithTheError) {
    for (Handed how : kBothWays) {
        SCOPED_TRACE(int(how));
        // A new container for each way, or the dump of the second would also hold what the first
        // had kept.
        auto c = ombrisk::host::NewContainer();
        try {
            Parse(GetParam().doc, how, *c);
            // Without this line a parse that raises no error would pass over all the checks in the
            // handler.
            ADD_FAILURE() << "no error";
        } catch (const ombrisk::Error& e) {
            EXPECT_EQ(e.number, GetParam().number);
            EXPECT_EQ(e.source, u"Quennix");
            EXPECT_EQ(e.description, GetParam().description);
        }
        // Stands after the handler, so that what the failed call left behind is checked.
        EXPECT_EQ(Dump(*c), GetParam().keptDump);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrillianFails,
    ::testing::Values(
        FailCase{"TimeMissing", "<session type=\"start\" from=\"a\" to=\"b\"/>", 13,
                 u"Type mismatch: the \"time\" of a session element in C:\\Logs\\MSN\\bob.xml is \"\", not a number of "
                 u"seconds",
                 ""},
        FailCase{"TimeNotANumber", Start("1100000000") + Message("soon", "me%40example.com", "x", "me", "a"), 13,
                 u"Type mismatch: the \"time\" of a message element in C:\\Logs\\MSN\\bob.xml is \"soon\", not a "
                 u"number of seconds",
                 "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"},
        FailCase{"NotWellFormed", "<session type=\"start\" time=\"1\">\n<message/>\n", -1072896659,
                 u"A parse error (-1072896659) occured in C:\\Logs\\MSN\\bob.xml at line 3, position 3: End tag 'log' "
                 u"does not match the start tag 'session'.",
                 ""},
        FailCase{"NotWellFormedOnTheFirstLine", "<a></b>", -1072896659,
                 u"A parse error (-1072896659) occured in C:\\Logs\\MSN\\bob.xml at line 1, position 6: End tag 'b' "
                 u"does not match the start tag 'a'.",
                 ""}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// An empty `reports` demands that no diagnostic is given at all.
struct PassedOverCase {
    const char* name;
    std::string doc;
    std::string dump;
    std::string reports;  // one line per diagnostic
};

class TrillianPassesOver : public InUtc, public ::testing::TestWithParam<PassedOverCase> {};

// Lines the log cannot take are left out with a warning that names them; the rest is read.
TEST_P(TrillianPassesOver, ReadsTheRestAndWarns) {
    for (Handed how : kBothWays) {
        SCOPED_TRACE(int(how));
        std::string reports;
        // SetSink hands back the sink in use before, which is kept to be put back. The lambda
        // writes to the local `reports`, so it must not stay installed beyond this round of the
        // loop.
        const ombrisk::diag::Sink old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
            EXPECT_EQ(d.severity, ombrisk::diag::Severity::Warning);
            // Entry and text are joined in the order of arrival, so the comparison covers the
            // number and order of the warnings as well as their wording.
            reports += ombrisk::text::S(d.entry) + ": " + ombrisk::text::S(d.what) + "\n";
        });
        EXPECT_EQ(ParseToDump(GetParam().doc, how), GetParam().dump);
        // Put back before `reports` goes out of scope. The expectation above does not leave the
        // function when it fails, so this line is still reached.
        ombrisk::diag::SetSink(old);
        EXPECT_EQ(reports, GetParam().reports);
    }
}

// Elements are counted from 1 and session elements count too, so a message right after the first
// session start is element 2. Stray text is reported by the element it follows and without its
// line end. Newlines between elements and the XML declaration give no warning.
INSTANTIATE_TEST_SUITE_P(
    Table, TrillianPassesOver,
    ::testing::Values(
        PassedOverCase{"InformationLineWithoutFromOrTo",
                       Start("1100000000") +
                           "<message type=\"information_standard\" time=\"1100000002\" medium=\"MSN\" "
                           "text=\"Bob%20is%20away\"/>\n" +
                           Message("1100000003", "bob%40example.com", "me%40example.com", "Bob", "back"),
                       "S 2004-11-09T00:00:00 | <me@example.com> Bob<bob@example.com>\n"
                       "M 2004-11-09T11:33:23 Bob<bob@example.com> -> <me@example.com> : back {}\n",
                       "element 2: a message without a sender (type \"information_standard\") is passed over\n"},
        PassedOverCase{"MessageBeforeAnySession", Message("1", "a", "b", "", "x") + Start("1100000000"),
                       "S 2004-11-09T00:00:00 | <me@example.com> <bob@example.com>\n",
                       "element 1: a message before any session start is passed over\n"},
        PassedOverCase{"SenderNotInTheSession",
                       Start("1100000000") + Message("1100000001", "eve%40example.com", "x", "Eve", "b") +
                           Message("1100000002", "me%40example.com", "x", "me", "a"),
                       "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
                       "M 2004-11-09T11:33:22 me<me@example.com> -> - : a {}\n",
                       "element 2: a message whose sender \"eve@example.com\" is not a participant of its session is "
                       "passed over\n"},
        PassedOverCase{"DeclarationIsNoText",
                       "<?xml version=\"1.0\"?>\n" + Start("1100000000") + Message("1100000001", "me%40example.com", "x", "me", "a"),
                       "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
                       "M 2004-11-09T11:33:21 me<me@example.com> -> - : a {}\n",
                       ""},
        PassedOverCase{"TextBetweenElements", Start("1100000000") + "stray\n" + Message("1100000001", "me%40example.com", "x", "me", "a"),
                       "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
                       "M 2004-11-09T11:33:21 me<me@example.com> -> - : a {}\n",
                       "after element 1: text between the elements, \"stray\", is passed over\n"}),
    [](const ::testing::TestParamInfo<PassedOverCase>& i) { return std::string(i.param.name); });


struct ZoneCase {
    const char* name;
    const char* zone;
    std::int32_t seconds;
    // The wall clock time that `seconds` has in `zone`.
    const char* local;
};

// The UTC set by the base is replaced in the test body. The base is here for its destructor, which
// resets the zone after each row.
class TrillianZones : public InUtc, public ::testing::TestWithParam<ZoneCase> {};

// A session's day and its messages' times are those of the zone the user reads in.
TEST_P(TrillianZones, StampsAreLocalTimesOfTheZone) {
    // An unknown zone ends the test here; the comparison below would mean nothing in another zone.
    ASSERT_TRUE(ombrisk::datetext::SetTimeZone(GetParam().zone));
    const std::string t = std::to_string(GetParam().seconds);
    // The day is taken from the local time, not from UTC. 1100043200 is 23:33:20 on 9 November in
    // UTC but 05:03:20 on the 10th in Kolkata, so the session belongs to the 10th.
    const std::string day = std::string(GetParam().local).substr(0, 10) + "T00:00:00";
    EXPECT_EQ(ParseToDump(Start(t) + Message(t, "me%40example.com", "bob%40example.com", "me", "x")),
              "S " + day + " | me<me@example.com> <bob@example.com>\nM " + GetParam().local +
                  " me<me@example.com> -> <bob@example.com> : x {}\n");
}

// The two Berlin rows of March 2007 are one second apart, yet their local times differ by an hour
// and a second. A fixed offset for the zone could not satisfy both.
INSTANTIATE_TEST_SUITE_P(
    Table, TrillianZones,
    ::testing::Values(ZoneCase{"Utc", "UTC", 1100000000, "2004-11-09T11:33:20"},
                      ZoneCase{"BerlinWinter", "Europe/Berlin", 1100000000, "2004-11-09T12:33:20"},
                      // 25 March 2007, 01:00 UTC: Berlin's clocks went from 02:00 to 03:00.
                      ZoneCase{"BerlinBeforeTheChange", "Europe/Berlin", 1174784399, "2007-03-25T01:59:59"},
                      ZoneCase{"BerlinAfterTheChange", "Europe/Berlin", 1174784400, "2007-03-25T03:00:00"},
                      ZoneCase{"KolkataNextDay", "Asia/Kolkata", 1100043200, "2004-11-10T05:03:20"}),
    [](const ::testing::TestParamInfo<ZoneCase>& i) { return std::string(i.param.name); });

TEST(Trillian, FixtureFile) {
    // A plain TEST has no fixture to derive from InUtc. The object needs a name: an unnamed
    // temporary would be destroyed at once and reset the zone before the parse.
    const InUtc utc;
    // OMBRISK_TEST_DATA is a macro, so the build has to define it as the folder of the test data.
    const auto path = std::filesystem::path(OMBRISK_TEST_DATA) / "trillian" / "bob.xml";
    auto c = ombrisk::host::NewContainer();
    quennix::clsTrillian parser;
    // The bytes are converted through the ANSI code page, not as UTF-8, so the parser gets one
    // character per byte.
    parser.ParseDocument(ombrisk::LogData(ombrisk::text::FromAnsi(ombrisk::files::ReadAll(path))),
                         c->NewLog(U(path.string())));
    EXPECT_EQ(Dump(*c),
              "S 2004-11-09T00:00:00 | Me \xE2\x98\x85<me@example.com> Bob (away)<bob@example.com>\n"
              "M 2004-11-09T11:33:25 Me \xE2\x98\x85<me@example.com> -> Bob (away)<bob@example.com> : hello, "
              "\xC3\xA9t\xC3\xA9 {}\n"
              "M 2004-11-09T11:34:00 Bob (away)<bob@example.com> -> Me \xE2\x98\x85<me@example.com> : 50% off? "
              "#tag {}\n"
              "S 2004-11-10T00:00:00 | Me \xE2\x98\x85<me@example.com> Bob (away)<bob@example.com>\n"
              "M 2004-11-10T09:00:00 Me \xE2\x98\x85<me@example.com> -> Bob (away)<bob@example.com> : again {}\n");
}

}  // namespace
