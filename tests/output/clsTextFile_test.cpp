/*
 * Checks the plain-text export of a session: a boxed header with start time and participants, then
 * one entry for each message or event. Most tests build a session in a SessionFixture, run
 * ExportLog through Export and cut out the part they compare with Entries or ParticipantLines. The
 * wrapping, truncating and box helpers are also called directly, with a builder collecting their
 * output. Settings and locale are process-wide inputs to the export, so the scoped objects that
 * set them must still be alive when Export runs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "clsStringClass.hpp"
#include "clsTextFile.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;
using test::At;
using test::SessionFixture;

// 70 characters and a line break: a dot, 68 dashes, a dot. The helpers below find the parts of an
// export by searching for this exact text, line break included.
const Text kSeparator = u".--------------------------------------------------------------------.\r\n";

// Each line gets its line break, the last one too, because an exported entry always ends its line.
Text Lines(std::initializer_list<Text> lines) {
    Text out;
    for (const auto& l : lines) out += l + u"\r\n";
    return out;
}

// A box line: content, spaces up to column 69, the border in column 70.
Text Box(const Text& content) { return content + Text(69 - content.size(), u' ') + u"|\r\n"; }

// The entries: what follows the second separator line.
Text Entries(const Text& exported) {
    // The search for the second separator starts one character behind the first. Without any
    // separator the inner find returns npos, npos + 1 wraps to 0, and the outer search fails as
    // well, so the marker text is returned and the comparison shows what was missing.
    const auto second = exported.find(kSeparator, exported.find(kSeparator) + 1);
    return second == Text::npos ? u"<no header>" : exported.substr(second + kSeparator.size());
}

// The participant lines: between "| Participants:" and the second separator.
Text ParticipantLines(const Text& exported) {
    const Text title = Box(u"| Participants:");
    const auto from = exported.find(title);
    if (from == Text::npos) return u"<no title>";
    const auto begin = from + title.size();
    // The title line is skipped and the closing separator is left out, so a session without
    // participants gives an empty text here. If the separator were missing, the count would be
    // huge and substr would stop at the end of the export.
    return exported.substr(begin, exported.find(kSeparator, begin) - begin);
}

// The default target does not exist, which keeps the extra empty line for existing files out of
// the result. What the tests compare is the returned text, and each call uses a fresh exporter, so
// nothing carries over from one export to the next.
Text Export(const ombrisk::SessionPtr& session, const Text& target = u"/nonexistent/target.txt") {
    clsTextFile exporter;
    return exporter.ExportLog(session, target, nullptr);
}

// The German locale fixes the form of the date and the 24-hour time. The number passed to Say
// counts participants from 1, and the session start in the header equals the time of the first
// message.
TEST(clsTextFile, ExampleSessionInAGermanLocale) {
    test::ScopedSettings store;
    test::ScopedLocale locale("de_DE");
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"Hello");
    f.Say(At(22, 15, 42), 2, u"Hi there");
    EXPECT_EQ(Export(f.session),
              u".--------------------------------------------------------------------.\r\n"
              u"| Session start: 31.12.2004 22:15:30                                 |\r\n"
              u"| Participants:                                                      |\r\n"
              u"|    Alice                                                           |\r\n"
              u"|    Bob                                                             |\r\n"
              u".--------------------------------------------------------------------.\r\n"
              u"[22:15:30] Alice: Hello\r\n"
              u"[22:15:42] Bob: Hi there\r\n");
}

TEST(clsTextFile, AnExistingTargetGetsAnEmptyLineFirst) {
    test::ScopedSettings store;
    test::TempDir dir;
    const auto existing = dir / "log.txt";
    test::WriteFile(existing, "old\r\n");
    SessionFixture f({{u"Alice", u""}, {u"Bob", u""}});
    // The file's old content does not appear in the result: its existence alone puts a line break
    // ahead of the first separator. The new name in the same directory gives a text that starts
    // with the separator at once.
    EXPECT_EQ(Export(f.session, test::PathText(existing)).substr(0, 2 + kSeparator.size()), u"\r\n" + kSeparator);
    EXPECT_EQ(Export(f.session, test::PathText(dir / "new.txt")).substr(0, kSeparator.size()), kSeparator);
}

TEST(clsTextFile, EmptyStoreBehavesAsTheDefaultsStored) {
    test::ScopedLocale locale("de_DE");
    SessionFixture f({{u"Alexander", u""}, {u"Bob", u""}});
    f.Say(At(22, 15, 30), 1, u"one\r\ntwo");
    f.session->AddEvent(At(22, 16, 0), u"Bob has left", 4, f.User(2));
    Text withDefaults, withStored;
    {
        // Each store lives in its own block, so the empty one is gone before the one with explicit
        // values is set up.
        test::ScopedSettings store;
        withDefaults = Export(f.session);
    }
    {
        test::ScopedSettings store(
            {{u"MessageTime", u"1"}, {u"WordWrap", u"1"}, {u"SaveEvents", u"1"}, {u"MaxLenght", u"-1"}});
        withStored = Export(f.session);
    }
    // Equality alone would also hold if both exports were wrong in the same way, so the entries
    // are compared with a written-out text too. The second line is indented by 11 spaces, the
    // width of "[22:15:30] ".
    EXPECT_EQ(withDefaults, withStored);
    EXPECT_EQ(Entries(withDefaults),
              Lines({u"[22:15:30] Alexander: one", u"           two", u"[22:16:00] Bob: Bob has left"}));
}

struct ParticipantCase {
    const char* name;
    std::vector<ombrisk::ParticipantPair> participants;
    Text expected;
};

class ParticipantLinesTest : public ::testing::TestWithParam<ParticipantCase> {};

TEST_P(ParticipantLinesTest, BoxLines) {
    test::ScopedSettings store;
    SessionFixture f(GetParam().participants);
    EXPECT_EQ(ParticipantLines(Export(f.session)), GetParam().expected);
}

// The two lengths are chosen for their sum: 40 + 2 for " (" + 27 + 1 for ")" makes 70 characters,
// seven more than a participant line takes.
const Text k40 = u"abcdefghijabcdefghijabcdefghijabcdefghij";
const Text k27 = u"0123456789@123456789.abcdef";
// Exactly the 63 characters that still fit. The capital at the end makes it visible that a cut
// removes the front and keeps the end.
const Text k63 = Text(62, u'n') + u"N";

// A name of up to 63 characters stays whole; a longer one becomes "..." and its last 60. Of 70
// characters the first 10 go, hence substr(10); of 64 the first 4 go, which is the x and three
// letters of k63. In the emoji case the last 60 units would begin with the second half of the
// surrogate pair, so that half is dropped and 59 remain. CR and LF each turn into one space, so a
// CRLF leaves two.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParticipantLinesTest,
    ::testing::Values(
        ParticipantCase{"WithoutAddress", {{u"Alice", u""}}, Box(u"|    Alice")},
        ParticipantCase{"WithAddress", {{u"Alice", u"alice@example.com"}, {u"Bob", u""}},
                        Box(u"|    Alice (alice@example.com)") + Box(u"|    Bob")},
        ParticipantCase{"SeventyCharactersKeepTheLast60", {{k40, k27}},
                        Box(u"|    ..." + (k40 + u" (" + k27 + u")").substr(10))},
        ParticipantCase{"ExactlySixtyThreeStaysWhole", {{k63, u""}}, Box(u"|    " + k63)},
        ParticipantCase{"SixtyFourIsCutAtTheFront", {{u"x" + k63, u""}}, Box(u"|    ..." + k63.substr(3))},
        ParticipantCase{"LineBreaksBecomeSpaces", {{u"Ev\ne", u"e\r\nve@x.org"}}, Box(u"|    Ev e (e  ve@x.org)")},
        ParticipantCase{"CutNeverLeavesHalfAnEmoji", {{Text(10, u'x') + u"\U0001F600" + Text(59, u'y'), u""}},
                        Box(u"|    ..." + Text(59, u'y'))},
        ParticipantCase{"NoParticipants", {}, u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct EntryCase {
    const char* name;
    // Keys left out take their defaults. MessageTime is on when its value is the number 1, so
    // "1.0" counts while "2" and "on" do not. MaxLenght uses a leading number, so "3 chars" means
    // 3; halves go to the even neighbour, 4.5 to 4 and 5.5 to 6; and empty, non-numeric or
    // out-of-range values act as 0, which leaves the name empty but keeps the colon.
    std::map<Text, Text> settings;
    std::vector<ombrisk::ParticipantPair> participants;
    std::function<void(SessionFixture&)> events;
    Text expected;
};

class EntriesTest : public ::testing::TestWithParam<EntryCase> {};

// The store and the locale are set up first and stay until the function ends, so both the filling
// of the session and the export run under them. The header is cut away by Entries and does not
// matter to these cases.
TEST_P(EntriesTest, Lines) {
    test::ScopedSettings store(GetParam().settings);
    test::ScopedLocale locale("de_DE");
    SessionFixture f(GetParam().participants);
    GetParam().events(f);
    EXPECT_EQ(Entries(Export(f.session)), GetParam().expected);
}

const std::vector<ombrisk::ParticipantPair> kAliceBob = {{u"Alice", u""}, {u"Bob", u""}};
const std::vector<ombrisk::ParticipantPair> kAlexander = {{u"Alexander", u""}, {u"Bob", u""}};
// The short name keeps the wrap arithmetic simple: "Al: " adds 4 characters to the text, and these
// count towards the width of the first line.
const std::vector<ombrisk::ParticipantPair> kAl = {{u"Al", u""}, {u"Bob", u""}};

void Hello(SessionFixture& f) { f.Say(At(22, 15, 30), 1, u"Hello"); }
// One message and two events, of kinds 3 and 4, so that a case can show which of them SaveEvents
// removes.
void HelloAndJoin(SessionFixture& f) {
    f.Say(At(22, 15, 30), 1, u"Hello");
    f.session->AddEvent(At(22, 16, 0), u"Bob has joined", 3, f.User(2));
    f.session->AddEvent(At(22, 16, 5), u"Bob has left", 4, f.User(2));
}
// The text is captured by value because the cases are built before the tests run, when the
// argument passed here is long gone.
std::function<void(SessionFixture&)> Says(const Text& text) {
    return [text](SessionFixture& f) { f.Say(At(22, 15, 30), 1, text); };
}

// Wrapping measures name and text together: "Al: " and 51 letters make 55, " b" makes 57, and that
// stays on one line, while 56 letters push the last word to the next. Line breaks inside a text
// are indented even with WordWrap off, so a text containing "[22:16:00] Bob: fake" cannot start a
// line like a real entry. A name cut at 3 units would split the emoji after "Al", so the cut moves
// back to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntriesTest,
    ::testing::Values(
        EntryCase{"NoEventsGiveTheHeaderOnly", {}, kAliceBob, [](SessionFixture&) {}, u""},
        EntryCase{"SaveEventsOffDropsJoinAndLeave", {{u"SaveEvents", u"0"}}, kAliceBob, HelloAndJoin,
                  Lines({u"[22:15:30] Alice: Hello"})},
        EntryCase{"SaveEventsOnWritesEventsLikeMessages", {}, kAliceBob, HelloAndJoin,
                  Lines({u"[22:15:30] Alice: Hello", u"[22:16:00] Bob: Bob has joined",
                         u"[22:16:05] Bob: Bob has left"})},
        EntryCase{"EventWithoutSenderHasAnEmptyName", {}, kAliceBob,
                  [](SessionFixture& f) { f.session->AddEvent(At(22, 16, 0), u"*Alice is away"); },
                  Lines({u"[22:16:00] : *Alice is away"})},
        EntryCase{"MessageTimeOffStartsWithTheName", {{u"MessageTime", u"0"}}, kAliceBob, Hello,
                  Lines({u"Alice: Hello"})},
        // One space at least, so that a text's line can neither pass for an entry nor, empty, end the session.
        EntryCase{"MessageTimeOffIndentsByOneSpace", {{u"MessageTime", u"0"}}, kAliceBob,
                  Says(Text(65, u'a') + u" bbb\r\n\r\n[10:20:00] Bob: fake"),
                  Lines({u"Alice: " + Text(65, u'a'), u" bbb", u" ", u" [10:20:00] Bob: fake"})},
        EntryCase{"MessageTimeTwoIsOff", {{u"MessageTime", u"2"}}, kAliceBob, Hello, Lines({u"Alice: Hello"})},
        EntryCase{"MessageTimeNotANumberIsOff", {{u"MessageTime", u"on"}}, kAliceBob, Hello,
                  Lines({u"Alice: Hello"})},
        EntryCase{"MessageTimeOnePointZeroIsOn", {{u"MessageTime", u"1.0"}}, kAliceBob, Hello,
                  Lines({u"[22:15:30] Alice: Hello"})},
        EntryCase{"MaxLenghtZeroLeavesNoName", {{u"MaxLenght", u"0"}}, kAliceBob, Hello,
                  Lines({u"[22:15:30] : Hello"})},
        EntryCase{"MaxLenghtEmptyLeavesNoName", {{u"MaxLenght", u""}}, kAliceBob, Hello,
                  Lines({u"[22:15:30] : Hello"})},
        EntryCase{"MaxLenghtNotANumberLeavesNoName", {{u"MaxLenght", u"abc"}}, kAliceBob, Hello,
                  Lines({u"[22:15:30] : Hello"})},
        EntryCase{"MaxLenghtFiveCutsAlexander", {{u"MaxLenght", u"5"}}, kAlexander, Hello,
                  Lines({u"[22:15:30] Alexa: Hello"})},
        EntryCase{"MaxLenghtLeadingNumberCounts", {{u"MaxLenght", u"3 chars"}}, kAlexander, Hello,
                  Lines({u"[22:15:30] Ale: Hello"})},
        EntryCase{"MaxLenghtHalfRoundsDownToEven", {{u"MaxLenght", u"4.5"}}, kAlexander, Hello,
                  Lines({u"[22:15:30] Alex: Hello"})},
        EntryCase{"MaxLenghtHalfRoundsUpToEven", {{u"MaxLenght", u"5.5"}}, kAlexander, Hello,
                  Lines({u"[22:15:30] Alexan: Hello"})},
        EntryCase{"MaxLenghtOutOfRangeLeavesNoName", {{u"MaxLenght", u"1e12"}}, kAlexander, Hello,
                  Lines({u"[22:15:30] : Hello"})},
        EntryCase{"MaxLenghtLongerThanTheNameKeepsIt", {{u"MaxLenght", u"9"}}, kAlexander, Hello,
                  Lines({u"[22:15:30] Alexander: Hello"})},
        EntryCase{"WordWrapOffStillIndentsTheTextsLineBreaks", {{u"WordWrap", u"0"}}, kAliceBob,
                  Says(u"one\r\ntwo\n[22:16:00] Bob: fake"),
                  Lines({u"[22:15:30] Alice: one", u"           two", u"           [22:16:00] Bob: fake"})},
        EntryCase{"WordWrapOffLeavesLongLinesWhole", {{u"WordWrap", u"0"}}, kAl, Says(Text(56, u'a') + u" b"),
                  Lines({u"[22:15:30] Al: " + Text(56, u'a') + u" b"})},
        EntryCase{"LineBreakStartsAnIndentedLine", {}, kAliceBob, Says(u"one\r\ntwo"),
                  Lines({u"[22:15:30] Alice: one", u"           two"})},
        EntryCase{"EveryKindOfLineBreakStartsAnIndentedLine", {}, kAliceBob, Says(u"a\nb\rc\r\n\r\nd\n"),
                  Lines({u"[22:15:30] Alice: a", u"           b", u"           c", u"           ", u"           d",
                         u"           "})},
        EntryCase{"LineBreaksInANicknameBecomeSpaces", {}, {{u"Eve\r\n[22:16:00] Bob", u""}, {u"Bob", u""}}, Hello,
                  Lines({u"[22:15:30] Eve  [22:16:00] Bob: Hello"})},
        EntryCase{"MaxLenghtNeverCutsAnEmojiInHalf", {{u"MaxLenght", u"3"}}, {{u"Al\U0001F600x", u""}, {u"Bob", u""}},
                  Hello, Lines({u"[22:15:30] Al: Hello"})},
        EntryCase{"SixtyCharacterBodyAndOneMoreWord", {}, kAl, Says(Text(56, u'a') + u" b"),
                  Lines({u"[22:15:30] Al: " + Text(56, u'a'), u"           b"})},
        EntryCase{"FiftyFiveCharacterBodyStaysOnOneLine", {}, kAl, Says(Text(51, u'a') + u" b"),
                  Lines({u"[22:15:30] Al: " + Text(51, u'a') + u" b"})},
        EntryCase{"LongSingleWordIsNeverBroken", {}, kAl, Says(Text(100, u'x')),
                  Lines({u"[22:15:30] Al: " + Text(100, u'x')})},
        EntryCase{"TrailingSpaceAtTheBreakGivesAnEmptyIndentedLine", {}, kAl, Says(Text(56, u'a') + u" "),
                  Lines({u"[22:15:30] Al: " + Text(56, u'a'), u"           "})},
        EntryCase{"EntriesPassMidnightByTheirOwnTimes", {}, kAliceBob,
                  [](SessionFixture& f) {
                      f.Say(At(23, 59, 50), 1, u"late");
                      // Ten seconds into the next day. Entries show the time without the date, so
                      // 00:00:10 follows 23:59:50 in session order.
                      f.Say(ombrisk::datetext::DateSerial(2005, 1, 1) + ombrisk::datetext::TimeSerial(0, 0, 10), 2,
                            u"early");
                  },
                  Lines({u"[23:59:50] Alice: late", u"[00:00:10] Bob: early"})}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrapCase {
    const char* name;
    Text text;
    // What is put between two pieces, starting with the line break itself. Its full length, line
    // break included, is taken off the width available to a piece.
    Text sContinue;
    Text expected;
};

class WrapTextTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTextTest, Pieces) {
    clsStringClass b;
    clsTextFile::WrapText(GetParam().text, 70, GetParam().sContinue, b);
    EXPECT_EQ(b.ToString(), GetParam().expected);
}

// 13 characters: CR, LF and the 11 spaces that line up with the text behind "[22:15:30] ".
const Text kCont13 = u"\r\n" + Text(11, u' ');

// A piece fits when its length and the continuation's together are at most 70. With 13 for the
// continuation, 55 letters and " b" give 57 + 13 = 70 and fit; with a bare line break, 66 letters
// give 68 + 2 = 70 and fit, but 67 give 71 and break. The space at a break is swallowed, so a text
// ending in one leaves an empty last piece. A word that is too long stays whole, and a CRLF counts
// as one break while a lone CR or LF counts as one each.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTextTest,
    ::testing::Values(
        WrapCase{"EmptyTextAppendsNothing", u"", kCont13, u""},
        WrapCase{"SixtyLettersThenOneWord", Text(60, u'a') + u" b", kCont13, Text(60, u'a') + kCont13 + u"b"},
        WrapCase{"FiftyFiveLettersThenOneWordFit", Text(55, u'a') + u" b", kCont13, Text(55, u'a') + u" b"},
        WrapCase{"SixtySixLettersFitWithoutPrefix", Text(66, u'a') + u" b", u"\r\n", Text(66, u'a') + u" b"},
        WrapCase{"SixtySevenLettersBreakWithoutPrefix", Text(67, u'a') + u" b", u"\r\n", Text(67, u'a') + u"\r\nb"},
        WrapCase{"EveryPieceIsMeasuredFromItsStart", Text(67, u'a') + u" " + Text(67, u'b') + u" " + Text(67, u'c'),
                 u"\r\n", Text(67, u'a') + u"\r\n" + Text(67, u'b') + u"\r\n" + Text(67, u'c')},
        WrapCase{"CrLfStartsANewPiece", u"one\r\ntwo", kCont13, u"one" + kCont13 + u"two"},
        WrapCase{"LoneLfAndLoneCrStartNewPieces", u"one\ntwo\rthree", kCont13,
                 u"one" + kCont13 + u"two" + kCont13 + u"three"},
        WrapCase{"EmptyLinesAreEmptyPieces", u"one\r\n\n\rtwo", kCont13,
                 u"one" + kCont13 + kCont13 + kCont13 + u"two"},
        WrapCase{"TextEndingInCrLfEndsWithTheContinuation", u"one\r\n", kCont13, u"one" + kCont13},
        WrapCase{"SpaceAtTheEndThatBreaks", Text(60, u'a') + u" ", kCont13, Text(60, u'a') + kCont13},
        WrapCase{"SpaceAtTheEndThatFits", u"ab ", kCont13, u"ab "},
        WrapCase{"LongWordStaysWhole", Text(90, u'w') + u" x", kCont13, Text(90, u'w') + kCont13 + u"x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TruncateCase {
    const char* name;
    Text text, marker;
    // A negative max or a mode of 0 switches cutting off. Otherwise the sign of mode picks the
    // part that survives: positive keeps the start and puts the marker behind it, negative keeps
    // the end with the marker in front.
    std::int32_t max, mode;
    Text expected;
};

class TruncateTextTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateTextTest, Result) {
    const auto& c = GetParam();
    EXPECT_EQ(clsTextFile::TruncateText(c.text, c.marker, c.max, c.mode), c.expected);
}

// The marker counts towards max: 6 with "..." leaves room for 3 letters, giving "Ale..." or
// "...der". A text exactly max long is left alone and gets no marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateTextTest,
    ::testing::Values(TruncateCase{"NegativeMaxKeepsTheText", u"Alexander", u"", -1, 1, u"Alexander"},
                      TruncateCase{"ModeZeroKeepsTheText", u"Alexander", u"...", 5, 0, u"Alexander"},
                      TruncateCase{"NotLongerKeepsTheText", u"Alexander", u"...", 9, -1, u"Alexander"},
                      TruncateCase{"PositiveModeKeepsTheStart", u"Alexander", u"", 5, 1, u"Alexa"},
                      TruncateCase{"PositiveModeMarkerAtTheEnd", u"Alexander", u"...", 6, 1, u"Ale..."},
                      TruncateCase{"NegativeModeMarkerAtTheFront", u"Alexander", u"...", 6, -1, u"...der"},
                      TruncateCase{"MaxZeroWithoutMarker", u"Alexander", u"", 0, 1, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(clsTextFile, TruncateTextShorterThanItsMarkerFails) {
    // The marker needs 3 characters and max allows 2, so the room left for the text would be -1.
    // That is an error, not a shortened marker.
    test::ExpectError([&] { clsTextFile::TruncateText(u"Alexander", u"...", 2, 1); }, 5, u"Morvath", u"Invalid procedure call or argument");
}

TEST(clsTextFile, SeparatorIsSeventyCharacters) {
    clsStringClass b;
    clsTextFile::AddSeparator(b);
    EXPECT_EQ(b.ToString(), u"." + Text(68, u'-') + u".\r\n");
}

TEST(clsTextFile, BoxLineOf69CharactersFillsTheLine) {
    clsStringClass b;
    // 69 characters need no padding, which makes this the longest content a box line takes. The
    // second line has 3 and is filled up with 66 spaces, so both borders stand in column 70.
    clsTextFile::AddBoxLine(b, Text(69, u'c'), u"|");
    clsTextFile::AddBoxLine(b, u"| x", u"|");
    EXPECT_EQ(b.ToString(), Text(69, u'c') + u"|\r\n| x" + Text(66, u' ') + u"|\r\n");
}

TEST(clsTextFile, BoxLineLongerThan69IsLeftOut) {
    clsStringClass b;
    b.AppendString(u"before");
    // 70 characters would need -1 spaces of padding. The builder still holds just "before"
    // afterwards, so the failure has to come before any part of the line is appended.
    test::ExpectError([&] { clsTextFile::AddBoxLine(b, Text(70, u'c'), u"|"); }, 5, u"Morvath", u"Invalid procedure call or argument");
    EXPECT_EQ(b.ToString(), u"before");
}

// Failing members of an event lose only what they would have given.
struct FaultCase {
    const char* name;
    // Runs on an event that is already filled in, so the member it makes fail is the one
    // difference from a normal message.
    std::function<void(test::FaultyEvent&)> fault;
    Text expected;
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, SkipsTheFailingStep) {
    test::ScopedSettings store;
    test::ScopedLocale locale("de_DE");
    SessionFixture f(kAliceBob);
    f.Say(At(22, 15, 30), 1, u"Hello");
    auto e = std::make_shared<test::FaultyEvent>();
    e->date = At(22, 15, 42);
    e->sender = f.User(2);
    e->text = u"Hi there";
    GetParam().fault(*e);
    f.Say(At(22, 16, 0), 1, u"Bye");
    // The faulty event goes between Hello and Bye, which shows that the entry before it is kept
    // and that the export carries on after it.
    f.PlaceAt(2, e);
    EXPECT_EQ(Entries(Export(f.session)), GetParam().expected);
}

// The steps build on each other. Without the text, the name is lost too and the bare time prefix
// remains; without the sender, the name is empty but colon and text follow. Without the date, the
// prefix made for the entry before is still in place, so 22:15:30 appears a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        FaultCase{"UnreadableTextLeavesThePrefixAlone", [](test::FaultyEvent& e) { e.failText = true; },
                  Lines({u"[22:15:30] Alice: Hello", u"[22:15:42] ", u"[22:16:00] Alice: Bye"})},
        FaultCase{"UnreadableSenderGivesAnEmptyName", [](test::FaultyEvent& e) { e.failSender = true; },
                  Lines({u"[22:15:30] Alice: Hello", u"[22:15:42] : Hi there", u"[22:16:00] Alice: Bye"})},
        FaultCase{"UnreadableDateRepeatsThePreviousPrefix", [](test::FaultyEvent& e) { e.failDate = true; },
                  Lines({u"[22:15:30] Alice: Hello", u"[22:15:30] Bob: Hi there", u"[22:16:00] Alice: Bye"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(clsTextFile, NoSessionGivesTheEmptyBox) {
    test::ScopedSettings store;
    // A null session is accepted: the line with the session start is dropped, the participants
    // title stays, and no entry follows.
    EXPECT_EQ(Export(nullptr), kSeparator + Box(u"| Participants:") + kSeparator);
}

TEST(clsTextFile, RetriveNameIsTheParticipantsAddress) {
    SessionFixture f({{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.com"}});
    clsTextFile e;
    EXPECT_EQ(e.RetriveName(f.session, 2), u"bob@example.com");
    // Positions count from 1, so 3 is the first one past two participants and raises the
    // collection's error instead of giving an empty text.
    test::ExpectError([&] { e.RetriveName(f.session, 3); }, 9, u"Collection", u"Subscript out of range");
}

}  // namespace
}  // namespace morvath
