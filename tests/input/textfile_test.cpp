// Messenger Plus! text logs read into the host's log model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Samples.hpp"
#include "clsTextFile.hpp"
#include "host/LogModel.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace {

using ombrisk::Text;
using ombrisk::text::S;
using ombrisk::text::U;

// One line per session ("S date | nick<mail>; ...") and per entry
// ("M date sender -> receivers : text" / "E date : text"); line breaks inside texts as \r and \n.
std::string Escape(const Text& t) {
    std::string out;
    for (char c : S(t)) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Dump(ombrisk::host::Container& c) {
    std::string out;
    for (const auto& s : c.Sessions()) {
        out += "S " + ombrisk::datetext::FormatIso(s->SessionDate()) + " |";
        for (const auto& u : s->Participants()) out += " " + S(u->NickName()) + "<" + S(u->Email()) + ">";
        out += "\n";
        for (const auto& e : s->Events()) {
            if (e->IsMessage()) {
                out += "M " + ombrisk::datetext::FormatIso(e->MessageDate()) + " " +
                       (e->Sender() ? S(e->Sender()->NickName()) : std::string("-")) + " ->";
                for (const auto& r : e->Receiver()) out += " " + S(r->NickName());
            } else {
                out += "E " + ombrisk::datetext::FormatIso(e->EventDate());
            }
            out += " : " + Escape(e->Text()) + "\n";
        }
    }
    return out;
}

// Reads UTF-8 as the host does, giving back what the reader is done with: here every byte before the
// offset it names is overwritten at once, so that a reader looking back reads what is not there.
bool ParseUtf8Releasing(const std::string& text, const std::shared_ptr<ombrisk::LogClass>& log) {
    std::string bytes = text;
    return quennix::clsTextFile().ParseUtf8(bytes, log, [&](std::size_t upTo) {
        for (std::size_t i = 0; i < upTo && i < bytes.size(); ++i) bytes[i] = "|\n]:"[i % 4];
    });
}

// The host hands a file stored as UTF-8 to the reader as such, any other as UTF-16: both must read
// the same, so every document here is read both ways.
std::string ParseToDump(const Text& doc) {
    auto c = ombrisk::host::NewContainer();
    quennix::clsTextFile parser;
    parser.ParseDocument(ombrisk::LogData(doc), c->NewLog(u"x.txt"));
    const std::string dump = Dump(*c);
    auto fromUtf8 = ombrisk::host::NewContainer();
    EXPECT_TRUE(ParseUtf8Releasing(S(doc), fromUtf8->NewLog(u"x.txt")));
    EXPECT_EQ(Dump(*fromUtf8), dump) << "read from UTF-8";
    return dump;
}

// The writer's box lines: 70 characters, "|" in the last column.
std::string Sep() { return "." + std::string(68, '-') + "."; }
std::string Box(const std::string& content) { return content + std::string(69 - content.size(), ' ') + "|"; }
std::vector<std::string> Header(const std::string& date, const std::vector<std::string>& participants) {
    std::vector<std::string> h{Sep(), Box("| Session start: " + date), Box("| Participants:")};
    for (const auto& p : participants) h.push_back(Box("|    " + p));
    h.push_back(Sep());
    return h;
}
std::vector<std::string> Cat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Text Join(const std::vector<std::string>& lines, const std::string& sep = "\r\n") {
    std::string all;
    for (std::size_t i = 0; i < lines.size(); ++i) all += (i ? sep : "") + lines[i];
    return U(all);
}

std::string Rep(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    const char* name;
    Text doc;
    std::string expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kAB{"Alice (alice@example.com)", "Bob (bob@example.com)"};
const std::string kSessionAB = " | Alice<alice@example.com> Bob<bob@example.com>\n";

std::vector<Case> Cases() {
    // 65 characters, so that a following first word of 5 letters would still have fitted.
    const std::string line65 = "[10:00:00] Alice: " + std::string(47, 'x');
    return {
        {"NoBarGivesNoSession", Join({"hello", "world", "", "[10:00:00] Alice: hi"}), ""},
        {"TwoBlocksEachWithOwnParticipantsAndDays",
         Join(Cat({Header("12/31/2004", kAB), {"[23:00:00] Alice: late", ""},
                   Header("1/5/2005", {"Carol (carol@example.com)", "Dave"}), {"[01:00:00] Dave: early"}})),
         "S 2004-12-31T00:00:00" + kSessionAB +
             "M 2004-12-31T23:00:00 Alice -> Bob : late\n"
             "S 2005-01-05T00:00:00 | Carol<carol@example.com> Dave<>\n"
             "M 2005-01-05T01:00:00 Dave -> Carol : early\n"},
        {"MidnightMovesToNextDayEqualTimeStays",
         Join(Cat({Header("12/31/2004", kAB),
                   {"[23:59:50] Alice: a", "[00:00:10] Bob: b", "[00:00:10] Alice: c", "[00:00:09] Bob: d"}})),
         "S 2004-12-31T00:00:00" + kSessionAB +
             "M 2004-12-31T23:59:50 Alice -> Bob : a\n"
             "M 2005-01-01T00:00:10 Bob -> Alice : b\n"
             "M 2005-01-01T00:00:10 Alice -> Bob : c\n"
             "M 2005-01-02T00:00:09 Bob -> Alice : d\n"},
        {"WeekdayNameBeforeDate", Join(Cat({Header("Friday, 12/31/2004", kAB), {"[10:00:00] Alice: hi"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : hi\n"},
        {"SessionDateWithTimeEntriesFromCalendarDate",
         Join(Cat({Header("12/31/2004 10:15:30 PM", kAB), {"[10:16:00 PM] Alice: hi", "[9:00:00 AM] Bob: ho"}})),
         "S 2004-12-31T22:15:30" + kSessionAB +
             "M 2004-12-31T22:16:00 Alice -> Bob : hi\n"
             "M 2005-01-01T09:00:00 Bob -> Alice : ho\n"},
        {"UndatableSessionKeepsDateOfSessionBefore",
         Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: a", ""}, Header("someday", kAB),
                   {"[09:00:00] Bob: b"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : a\n" +
             "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T09:00:00 Bob -> Alice : b\n"},
        {"ReceiversFirstParticipantToOthersEverybodyElseToFirst",
         Join(Cat({Header("12/31/2004", {"Alice", "Bob", "Carol"}),
                   {"[10:00:00] Alice: all", "[10:00:01] Carol: me", "[10:00:02] Zed: who"}})),
         "S 2004-12-31T00:00:00 | Alice<> Bob<> Carol<>\n"
         "M 2004-12-31T10:00:00 Alice -> Bob Carol : all\n"
         "M 2004-12-31T10:00:01 Carol -> Alice : me\n"
         "M 2004-12-31T10:00:02 - -> Alice : who\n"},
        {"EventsWithStarWithoutColonAndWithColon",
         Join(Cat({Header("12/31/2004", kAB),
                   {"[10:00:00] * Alice is away", "[10:00:01] Bob has left", "[10:00:02] * Note: read this"}})),
         "S 2004-12-31T00:00:00" + kSessionAB +
             "E 2004-12-31T10:00:00 : * Alice is away\n"
             "E 2004-12-31T10:00:01 : Bob has left\n"
             "E 2004-12-31T10:00:02 : * Note: read this\n"},
        // The writer breaks at the first space past 66 characters: a shorter line ended by itself.
        {"BreakAfterALineTheWriterWouldNotHaveBrokenIsOwnLineBreak",
         Join(Cat({Header("12/31/2004", kAB),
                   {line65, "           abcde rest", "[10:00:01] Bob: " + std::string(51, 'y'),
                    "           abcdef rest"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : " + std::string(47, 'x') +
             "\\r\\nabcde rest\n"
             "M 2004-12-31T10:00:01 Bob -> Alice : " +
             std::string(51, 'y') + " abcdef rest\n"},
        {"EachContinuationMeasuredAgainstLineBeforeIt",
         Join(Cat({Header("12/31/2004", kAB),
                   {"[10:00:00] Alice: " + std::string(50, 'a'), "           " + std::string(58, 'b'),
                    "           c", "           d"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : " + std::string(50, 'a') +
             " " + std::string(58, 'b') + " c\\r\\nd\n"},
        {"LongLineWithASpacePastTheLimitWasNotWrapped",
         Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: " + std::string(50, 'a') + " b", "           c"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : " + std::string(50, 'a') +
             " b\\r\\nc\n"},
        // A 12-hour stamp is 14 characters wide: its continuation lines are indented by 14, and
        // spaces of the text after them are the text's own.
        {"ContinuationLosesExactlyTheStampsIndentation",
         Join(Cat({Header("12/31/2004", kAB),
                   {"[12:00:07 AM] Alice: one", "                two", "           three", "x"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T00:00:07 Alice -> Bob : one\\r\\n  two\\r\\nthree\\r\\nx\n"},
        {"EmptySenderIsAnEvent",
         Join(Cat({Header("12/31/2004", kAB), {"[11:59:58 PM] : * Bob has changed his status", "[11:59:59 PM] : "}})),
         "S 2004-12-31T00:00:00" + kSessionAB +
             "E 2004-12-31T23:59:58 : * Bob has changed his status\n"
             "E 2004-12-31T23:59:59 : \n"},
        {"NicknamesWithColonStarOrBracket",
         Join(Cat({Header("12/31/2004", {"Dr: Who (who@example.com)", "*Star* (star@example.com)", "a]b"}),
                   {"[10:00:00] Dr: Who: hi: there", "[10:00:01] *Star*: twinkle", "[10:00:02] a]b: ok"}})),
         "S 2004-12-31T00:00:00 | Dr: Who<who@example.com> *Star*<star@example.com> a]b<>\n"
         "M 2004-12-31T10:00:00 Dr: Who -> *Star* a]b : hi: there\n"
         "M 2004-12-31T10:00:01 *Star* -> Dr: Who : twinkle\n"
         "M 2004-12-31T10:00:02 a]b -> Dr: Who : ok\n"},
        {"ParticipantWithoutSpaceBeforeParenthesisKeepsItsNickname",
         Join(Cat({Header("12/31/2004", {"Ann(ann@x.org)", "  Bo (bo@x.org)"}), {"[10:00:00] Ann: hi", "[10:00:01]   Bo: ho"}})),
         "S 2004-12-31T00:00:00 | Ann<ann@x.org>   Bo<bo@x.org>\n"
         "M 2004-12-31T10:00:00 Ann ->   Bo : hi\n"
         "M 2004-12-31T10:00:01   Bo -> Ann : ho\n"},
        {"NicknameWithParenthesesAndNoAddress",
         Join(Cat({Header("12/31/2004", {"Bob (work)", "Kim (kim)"}), {"[10:00:00] Bob (work): hi", "[10:00:01] Kim: ho", "[10:00:02] : * away"}})),
         "S 2004-12-31T00:00:00 | Bob (work)<> Kim<kim>\n"
         "M 2004-12-31T10:00:00 Bob (work) -> Kim : hi\n"
         "M 2004-12-31T10:00:01 Kim -> Bob (work) : ho\n"
         "E 2004-12-31T10:00:02 : * away\n"},
        {"SenderOfACutHeaderIsTheOneCutParticipant",
         Join(Cat({Header("12/31/2004", {"...ong nickname (a@x.org)", "Bob (b@x.org)"}),
                   {"[10:00:00] A very l: hi", "[10:00:01] Bo: ho"}})),
         // it keeps both ends of its nickname; a sender that is the whole nickname gives it whole
         "S 2004-12-31T00:00:00 | A very l...ong nickname<a@x.org> Bob<b@x.org>\n"
         "M 2004-12-31T10:00:00 A very l...ong nickname -> Bob : hi\n"
         "M 2004-12-31T10:00:01 Bob -> A very l...ong nickname : ho\n"},
        {"SenderThatIsTheWholeCutNickname",
         Join(Cat({Header("12/31/2004", {"...ong nickname (a@x.org)", "Bob (b@x.org)"}), {"[10:00:00] A long nickname: hi"}})),
         "S 2004-12-31T00:00:00 | A long nickname<a@x.org> Bob<b@x.org>\n"
         "M 2004-12-31T10:00:00 A long nickname -> Bob : hi\n"},
        {"TwoCutHeadersLeaveAnUnknownSenderUnknown",
         Join(Cat({Header("12/31/2004", {"...one (a@x.org)", "...two (b@x.org)"}), {"[10:00:00] Zed: hi"}})),
         "S 2004-12-31T00:00:00 | ...one<a@x.org> ...two<b@x.org>\n"
         "M 2004-12-31T10:00:00 - -> ...one : hi\n"},
        {"EntryBeforeTheSessionsStartTimeIsPastMidnight",
         Join(Cat({Header("12/31/2004 11:59:50 PM", kAB), {"[12:00:05 AM] Alice: late"}})),
         "S 2004-12-31T23:59:50" + kSessionAB + "M 2005-01-01T00:00:05 Alice -> Bob : late\n"},
        {"BoxAfterEntriesWithoutEmptyLineIsEntries",
         Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: hi"}, Header("1/1/2005", {"Carol"}),
                   {"[10:00:05] Carol: yo"}})),
         // The box continues the entry before it; the stamp is read from the next "[" line.
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : hi\\r\\n" + Sep() + " " +
             Box("| Session start: 1/1/2005") + "\\r\\n" + Box("| Participants:") + "\\r\\n" +
             Box("|    Carol") + "\\r\\n" + Sep() + "\n" + "M 2004-12-31T10:00:05 - -> Alice : yo\n"},
        {"ContinuationNeverFromBracketOrEmptyLine",
         Join(Cat({Header("12/31/2004", kAB),
                   {"[10:00:00] Alice: one", "[no stamp here", "", "           not a continuation"}})),
         "S 2004-12-31T00:00:00" + kSessionAB +
             "M 2004-12-31T10:00:00 Alice -> Bob : one\n"
             "E 2004-12-31T10:00:00 : no stamp here\n"},
        {"StampThatDoesNotConvertTakesLastTimeSeen",
         Join(Cat({Header("12/31/2004", kAB), {"[23:00:00] Alice: a", "[later] Bob: b", "[01:00:00] Alice: c"}})),
         "S 2004-12-31T00:00:00" + kSessionAB +
             "M 2004-12-31T23:00:00 Alice -> Bob : a\n"
             "M 2004-12-31T23:00:00 Bob -> Alice : b\n"
             "M 2005-01-01T01:00:00 Alice -> Bob : c\n"},
        {"ParticipantWithoutParenthesisIsWholeNickname",
         Join(Cat({Header("12/31/2004", {"Alice Liddell", "Bob (bob@example.com)"}), {"[10:00:00] Bob: hi"}})),
         "S 2004-12-31T00:00:00 | Alice Liddell<> Bob<bob@example.com>\n"
         "M 2004-12-31T10:00:00 Bob -> Alice Liddell : hi\n"},
        {"DocumentWithLineFeedsOnly",
         Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: one", "           two", "", "x"}}), "\n"),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : one\\r\\ntwo\n"},
        // Blocks of several origins in one file: each is read by the line end of its own header.
        {"BlocksWithLfCrAndCrLfEnds",
         Text(Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: lf", "           two", "", ""}}), "\n")) +
             Join(Cat({Header("1/1/2005", kAB), {"[10:00:00] Bob: cr", "", ""}}), "\r") +
             Join(Cat({Header("1/2/2005", kAB), {"[10:00:00] Alice: crlf\nstays"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : lf\\r\\ntwo\n" +
             "S 2005-01-01T00:00:00" + kSessionAB + "M 2005-01-01T10:00:00 Bob -> Alice : cr\n" +
             "S 2005-01-02T00:00:00" + kSessionAB + "M 2005-01-02T10:00:00 Alice -> Bob : crlf\\nstays\n"},
        {"LoneLineFeedInCrLfDocumentStaysInLine",
         Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: one\ntwo"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : one\\ntwo\n"},
        {"EntriesRunToEndOfDocument",
         Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: one", "           two"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : one\\r\\ntwo\n"},
        // Widths are counted in characters (UTF-16 units: a character outside the BMP counts two),
        // whatever the bytes of the file; and the character the format has as a bar or a space is
        // taken off whole.
        {"WrapsMeasuredInCharacters",
         Join(Cat({Header("12/31/2004", kAB),
                   {"[10:00:00] Alice: " + Rep("\u00e9", 48), "           abcde rest",
                    "[10:00:01] Bob: " + Rep("\U0001F600", 25) + "y", "           next",
                    "[10:00:02] Alice: " + Rep("\u00e9", 40) + " " + std::string(10, 'c'), "           more"}})),
         "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : " + Rep("\u00e9", 48) +
             "\\r\\nabcde rest\n"
             "M 2004-12-31T10:00:01 Bob -> Alice : " + Rep("\U0001F600", 25) + "y next\n"
             "M 2004-12-31T10:00:02 Alice -> Bob : " + Rep("\u00e9", 40) + " " + std::string(10, 'c') + " more\n"},
        {"OtherCharactersWhereTheFormatHasBarsAndSpaces",
         Join({Sep(), "| Session start: 12/31/2004 \u00e9", Box("| Participants:"), "\u00a6    Carol (c@x.org)",
               Box("|    Dan (d@x.org)"), Sep(), "\u00ab10:00:05] Carol: one", "[10:00:06]\u00e9Dan: two",
               "[10:00:07]\u00e9: three", "[10:00:08]\u00e9* four"}),
         "S 2004-12-31T00:00:00 | Carol<c@x.org> Dan<d@x.org>\n"
         "M 2004-12-31T10:00:05 Carol -> Dan : one\n"
         "M 2004-12-31T10:00:06 Dan -> Carol : two\n"
         "E 2004-12-31T10:00:07 : three\n"
         "E 2004-12-31T10:00:08 : * four\n"},
        {"HeaderCutOffGivesSessionWithoutEntries", Join({Sep(), Box("| Session start: 12/31/2004"),
                                                          Box("| Participants:"), Box("|    Alice")}),
         "S 2004-12-31T00:00:00 | Alice<>\n"},
    };
}

class TextFileParse : public ::testing::TestWithParam<Case> {};

TEST_P(TextFileParse, GivesSessionsAndEntries) { EXPECT_EQ(ParseToDump(GetParam().doc), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Documents, TextFileParse, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The UTF-16 reader takes one unit off where the format has a bar or a space: half of a character
// outside the BMP standing there, which UTF-8 cannot hold. Such a document is left to it whole.
TEST(TextFile, LeavesADocumentWithAHalvedCharacterToTheUtf16Reader) {
    const std::string emoji = "\U0001F600";
    for (const auto& lines : {Cat({Header("12/31/2004", kAB), {emoji + "[10:00:00] Alice: one"}}),
                              Cat({Header("12/31/2004", kAB), {"[10:00:00]" + emoji + "Alice: one"}}),
                              Cat({{Sep(), Box("| Session start: 12/31/2004"), Box("| Participants:"),
                                    emoji + "    Alice", Sep()}})}) {
        auto c = ombrisk::host::NewContainer();
        EXPECT_FALSE(quennix::clsTextFile().ParseUtf8(S(Join(lines)), c->NewLog(u"x.txt")));
        EXPECT_EQ(c->Sessions().Count(), 0);
    }
    // Anywhere else it is read from UTF-8 (ParseToDump reads both ways).
    EXPECT_EQ(ParseToDump(Join(Cat({Header("12/31/2004", kAB), {"[10:00:00] Alice: " + emoji + " x" + emoji}}))),
              "S 2004-12-31T00:00:00" + kSessionAB + "M 2004-12-31T10:00:00 Alice -> Bob : " + emoji + " x" + emoji + "\n");
}

// What the reader guessed reaches the host's diagnostics with the line an editor shows, in a CR LF
// document and in one whose lines end at LF alone.
TEST(TextFile, TellsTheHostWhatItGuessedAtItsLine) {
    const std::vector<std::string> lines = Cat({Header("no date", kAB),
                                                {"[10:00:00] Alice: first", "[1x:00:01] Bob: second", std::string(11, ' ') + "wrapped on",
                                                 "[10:00:02] Alice: third", "[bad] * Bob left"}});
    for (const auto& [sep, utf8] : {std::pair{"\r\n", false}, {"\n", false}, {"\r\n", true}, {"\n", true}}) {
        SCOPED_TRACE(std::string(sep == std::string("\n") ? "LF" : "CR LF") + (utf8 ? " from UTF-8" : ""));
        std::vector<std::string> seen;
        auto old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
            seen.push_back(std::to_string(d.line) + (d.severity == ombrisk::diag::Severity::Warning ? " W " : " E ") +
                           S(d.what));
        });
        const std::string dump = [&] {
            auto c = ombrisk::host::NewContainer();
            if (utf8)
                EXPECT_TRUE(ParseUtf8Releasing(S(Join(lines, sep)), c->NewLog(u"x.txt")));
            else
                quennix::clsTextFile().ParseDocument(ombrisk::LogData(Join(lines, sep)), c->NewLog(u"x.txt"));
            return Dump(*c);
        }();
        ombrisk::diag::SetSink(std::move(old));
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "2 W the session date \"no date\" does not convert; the session keeps the date of the one before",
                            "8 W the time \"1x:00:01\" does not convert; the entry is given the last time seen",
                            "11 W the time \"bad\" does not convert; the entry is given the last time seen",
                            "0 W 3 date texts do not read in en_US (the first: \"no date\"); they read in no locale known"}));
        EXPECT_EQ(dump, "S 1899-12-30T00:00:00" + kSessionAB +
                            "M 1899-12-30T10:00:00 Alice -> Bob : first\n"
                            "M 1899-12-30T10:00:00 Bob -> Alice : second\\r\\nwrapped on\n"
                            "M 1899-12-30T10:00:02 Alice -> Bob : third\n"
                            "E 1899-12-30T10:00:02 : * Bob left\n");
    }
}

// Lines are counted past the blocks whose bytes the reader gave back.
TEST(TextFile, CountsLinesPastWhatItGaveBack) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) lines = Cat({lines, Header("12/31/2004", kAB), {"[10:00:00] Alice: hi", ""}});
    lines = Cat({lines, Header("12/31/2004", kAB), {"[10:00:01] Alice: hi", "[1x:00:00] Bob: late"}});
    for (const char* sep : {"\r\n", "\n", "\r"}) {
        std::vector<std::int64_t> seen;
        auto old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
            if (S(d.what).starts_with("the time ")) seen.push_back(d.line);
        });
        auto c = ombrisk::host::NewContainer();
        EXPECT_TRUE(ParseUtf8Releasing(S(Join(lines, sep)), c->NewLog(u"x.txt")));
        ombrisk::diag::SetSink(std::move(old));
        EXPECT_EQ(seen, std::vector<std::int64_t>{32}) << (sep[0] == '\r' ? sep[1] ? "CR LF" : "CR" : "LF");
        EXPECT_EQ(c->Sessions().Count(), 4);
    }
}

// The exporter's own layout in a 24-hour locale: UTF-8, CR LF, names cut to ten characters, a
// participant cut at the front, sessions appended after an empty line. Beside it the expected dump.
TEST(TextFile, ExportedLogReadsBack) {
    const std::filesystem::path dir = std::filesystem::path(OMBRISK_TEST_DATA) / "messengerplus";
    ombrisk::datetext::SetLocale("de_DE");
    const std::string dump =
        ParseToDump(ombrisk::text::DecodeAuto(ombrisk::files::ReadAll(dir / "exported_de.txt")));
    ombrisk::datetext::SetLocale("en_US");
    EXPECT_EQ(dump, ombrisk::files::ReadAll(dir / "exported_de.dump"));
}

// Real logs: French dates, windows-1252, LF line ends, senders written with cut nicknames.
struct Sample {
    const char* file;
    std::string expected;
};
void PrintTo(const Sample& c, std::ostream* os) { *os << c.file; }

class TextFileSamples : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override { ombrisk::datetext::SetLocale("fr_FR"); }
    void TearDown() override { ombrisk::datetext::SetLocale("en_US"); }
};

TEST_P(TextFileSamples, ReadAsWritten) {
    const std::filesystem::path path = std::filesystem::path(OMBRISK_SAMPLES) / "msnplus_txt" / GetParam().file;
    OMBRISK_REQUIRE_SAMPLE(std::filesystem::exists(path), path);
    EXPECT_EQ(ParseToDump(ombrisk::text::FromAnsi(ombrisk::files::ReadAll(path))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    MessengerPlus, TextFileSamples,
    ::testing::Values(
        Sample{"basic.txt",
               "S 2003-12-26T00:00:00 | a1b2c3d4e5f6g7<abc@hotmail.com> b2c3d4e5f6g7h8<def@hotmail.com>\n"
               "M 2003-12-26T23:00:21 b2c3d4e5f6g7h8 -> a1b2c3d4e5f6g7 : test\n"
               "E 2003-12-26T23:00:32 : * b2c3d4e5f6g7h8\\r\\nest maintenant Absent(e)\n"
               "M 2003-12-26T23:01:35 a1b2c3d4e5f6g7 -> b2c3d4e5f6g7h8 : something funny\n"
               "E 2003-12-26T23:45:18 : * b2c3d4e5f6g7h8\\r\\nest maintenant Hors ligne\n"
               "S 2003-12-27T00:00:00 | a1b2c3d4e5f6g7<abc@hotmail.com> b2c3d4e5f6g7h8<def@hotmail.com>\n"
               "M 2003-12-27T01:00:36 a1b2c3d4e5f6g7 -> b2c3d4e5f6g7h8 : a?\n"
               "M 2003-12-27T01:00:47 b2c3d4e5f6g7h8 -> a1b2c3d4e5f6g7 : b\n"},
        Sample{"long-nick.txt",
               "S 2003-12-26T00:00:00 | this is what... some extremely long nickname that is long<abc@hotmail.com> "
               "b<def@hotmail.com>\n"
               "M 2003-12-26T23:00:21 this is what... some extremely long nickname that is long -> b : test\n"
               "M 2003-12-26T23:00:22 b -> this is what... some extremely long nickname that is long : test\n"},
        Sample{"partial-long-nick.txt",
               "S 2003-12-26T00:00:00 | this is some... some extremely long nickname that is long<abc@hotmail.com> "
               "b<def@hotmail.com>\n"
               "M 2003-12-26T23:00:21 this is some... some extremely long nickname that is long -> b : test\n"
               "M 2003-12-26T23:00:22 b -> this is some... some extremely long nickname that is long : test\n"},
        Sample{"simple-nick.txt",
               "S 2003-12-26T00:00:00 | a<abc@hotmail.com> b<def@hotmail.com>\n"
               "M 2003-12-26T23:00:21 a -> b : test\n"
               "M 2003-12-26T23:00:22 b -> a : test\n"}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
