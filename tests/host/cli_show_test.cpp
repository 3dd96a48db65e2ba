// show's text form, end to end: each entry's stamp, sender and text exactly as printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using ::testing::HasSubstr;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;

// Builds logs in memory, writes them to a temporary folder, runs show on them and compares what is
// printed. StartLine and MessageLine make Trillian lines, with Percent escaping each byte of a
// message's text; TrillianLog joins them into a log of one session. Times are Unix seconds, so the
// tests that use them pass --timezone UTC to get the same stamps on any machine. The surrogate
// test writes a UTF-16 text log instead, since lone surrogates have no valid UTF-8 form.
std::string Percent(const std::string& bytes) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 is an index from 0 to 15: the byte C3 gives 12 and 3, hence "%C3".
    // As a signed char it could be negative and index outside the digits.
    for (unsigned char c : bytes) {
        // Plain letters are escaped as well, so quotes, line breaks and controls in a text cannot
        // break the XML attribute around it.
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Trillian log lines: a session's start, and a message from Bob at a Unix time.
std::string StartLine(long long time) {
    // "%40" is an escaped "@". The addresses are those in MessageLine swapped, since the session
    // starts from "me" and the messages come from Bob.
    return "<session type=\"start\" time=\"" + std::to_string(time) +
           "\" medium=\"MSN\" to=\"bob%40example.com\" from=\"me%40example.com\"/>\n";
}
std::string MessageLine(long long time, const std::string& text) {
    // Only the text is escaped here; the display name is written as it stands.
    return "<message type=\"incoming_privateMessage\" time=\"" + std::to_string(time) +
           "\" medium=\"MSN\" to=\"me%40example.com\" from=\"bob%40example.com\" from_display=\"Bob\" text=\"" +
           Percent(text) + "\"/>\n";
}

// A Trillian log of one session: messages from Bob, one a second from 2004-11-09 11:33:21 UTC on.
std::string TrillianLog(const std::vector<std::string>& texts, long long first = 1100000001) {
    // The session starts a second before the first message, at 11:33:20.
    std::string log = StartLine(1100000000);
    for (std::size_t i = 0; i < texts.size(); ++i) log += MessageLine(first + static_cast<long long>(i), texts[i]);
    return log;
}

// Repeats a whole string, for letters of several bytes that std::string(n, c) cannot repeat.
std::string Times(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// One message of the log and how show prints it.
struct TextCase {
    const char* name;
    std::string text;     // as the log holds it (UTF-8)
    std::string printed;  // "\n" a line break, continued under the text
};

// Lengths around the printer's steps of sixteen units, letters beyond ASCII at and across their
// edges, every kind of line break, controls, and characters that look like byte order marks.
TEST(ShowText, EachTextIsPrintedAsUtf8WithItsLineBreaksUnderIt) {
    // These take 2, 3 and 4 bytes in UTF-8 but 1, 1 and 2 units in UTF-16, so a count of units and
    // a count of bytes differ.
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    // In "PairAcrossAStep" 15 letters put the two units of the smile at places 16 and 17, on both
    // sides of a step's edge. "\r\n" is one break but "\n\r" is two, which gives an empty line
    // between.
    const std::vector<TextCase> cases = {
        {"Plain", "plain", "plain"},
        {"FifteenUnits", std::string(15, 'a'), std::string(15, 'a')},
        {"SixteenUnits", std::string(16, 'b'), std::string(16, 'b')},
        {"SeventeenUnits", std::string(17, 'c'), std::string(17, 'c')},
        {"LetterLastOfThirtyTwo", std::string(31, 'd') + e, std::string(31, 'd') + e},
        {"LetterAtAStepsEnd", std::string(15, 'e') + e + std::string(16, 'f'),
         std::string(15, 'e') + e + std::string(16, 'f')},
        {"PairAcrossAStep", std::string(15, 'g') + smile + "h", std::string(15, 'g') + smile + "h"},
        {"ThreeBytesInTheLastStep", std::string(20, 'i') + euro, std::string(20, 'i') + euro},
        {"LetterThenOneMore", std::string(40, 'j') + e + "x", std::string(40, 'j') + e + "x"},
        {"OnlyLetters", Times(e, 20), Times(e, 20)},
        {"CrLf", "a\r\nb", "a\nb"},
        {"Lf", "a\nb", "a\nb"},
        {"Cr", "a\rb", "a\nb"},
        {"LfCrIsTwoBreaks", "a\n\rb", "a\n\nb"},
        {"TwoCrLf", "a\r\n\r\nb", "a\n\nb"},
        {"BreakInsideAStep", std::string(13, 'k') + "\r\n" + std::string(30, 'l'),
         std::string(13, 'k') + "\n" + std::string(30, 'l')},
        {"ControlsAsTheyAre", "\x01\t\x1b\x7f", "\x01\t\x1b\x7f"},
        {"BomLikeAndSeparators", "x\xEF\xBB\xBFy\xEF\xBF\xBF\xE2\x80\xA8", "x\xEF\xBB\xBFy\xEF\xBF\xBF\xE2\x80\xA8"},
    };
    // The cases share one log, a message each, so the case at index i is the message stamped 21 +
    // i seconds.
    std::vector<std::string> texts;
    for (const auto& c : cases) texts.push_back(c.text);
    TempDir dir;
    WriteBytes(dir / "log.xml", TrillianLog(texts));
    const auto run = Ombrisk(dir / "config", {"show", "--timezone", "UTC", (dir / "log.xml").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The seconds are made by plain addition, so there is room for 39 cases before 59 is
        // passed.
        const std::string start = "  [11/9/2004 11:33:" + std::to_string(21 + i) + " AM] Bob: ";
        std::string expected = start;
        // A line break is followed by as many spaces as the start of the entry is long, here 31,
        // so that the next line begins under the text.
        for (char c : cases[i].printed)
            expected += c == '\n' ? "\n" + std::string(start.size(), ' ') : std::string(1, c);
        // The "\n" at the end matters: without it a text printed with something after it would
        // still match.
        EXPECT_THAT(run.out, HasSubstr(expected + "\n")) << cases[i].name;
    }
}

// Units that are no characters (lone surrogates) print as U+FFFD; a nickname's astral letter whole.
TEST(ShowText, LoneSurrogatesPrintAsTheReplacementCharacter) {
    // The byte order mark comes first because the units are written below as they lie in memory;
    // it tells the reader their order.
    std::u16string doc = u"\uFEFF"
                         u".--------------------------------------------------------------------.\r\n"
                         u"| Session start: 12/31/2004 10:15:30 PM                              |\r\n"
                         u"| Participants:                                                      |\r\n"
                         u"|    A\U0001F600 (a@example.com)                                           |\r\n"
                         u".--------------------------------------------------------------------.\r\n";
    doc += u"[10:15:31 PM] A\U0001F600: x";
    // Added as a number, since a string literal may not name a surrogate. This is a high one
    // followed by a letter instead of its low half.
    doc += char16_t(0xD800);
    doc += u"y\r\n[10:15:32 PM] A\U0001F600: ";
    // A low surrogate with no high one before it, as the first unit of the text.
    doc += char16_t(0xDC00);
    doc += std::u16string(20, u'z');
    // A high surrogate as the last unit of the text, with the line break right after it.
    doc += char16_t(0xD83D);
    doc += u"\r\n[10:15:33 PM] A\U0001F600: " + std::u16string(15, u'q');
    // A high surrogate at place 16, the end of a step, where its other half would be looked for in
    // the next one.
    doc += char16_t(0xDBFF);
    doc += u"\r\n";
    TempDir dir;
    // The length is passed in bytes, two to a unit, because the text holds zero bytes at which a
    // plain C string would end.
    WriteBytes(dir / "log.txt", std::string(reinterpret_cast<const char*>(doc.data()), doc.size() * 2));
    // No time zone is needed: the log has its times as text, and they are expected back as
    // written.
    const auto run = Ombrisk(dir / "config", {"show", (dir / "log.txt").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string a = "A\xF0\x9F\x98\x80", bad = "\xEF\xBF\xBD";
    EXPECT_THAT(run.out, HasSubstr("  Participants: " + a + " <a@example.com>\n"));
    // Each lone unit gives exactly one replacement character and its neighbours stay.
    EXPECT_THAT(run.out, HasSubstr("  [12/31/2004 10:15:31 PM] " + a + ": x" + bad + "y\n"));
    EXPECT_THAT(run.out, HasSubstr("  [12/31/2004 10:15:32 PM] " + a + ": " + bad + std::string(20, 'z') + bad + "\n"));
    EXPECT_THAT(run.out, HasSubstr("  [12/31/2004 10:15:33 PM] " + a + ": " + std::string(15, 'q') + bad + "\n"));
}

// A log large enough to be printed in parts on several threads comes out whole and in order: every
// session's header and every entry's line, as the same log printed in one go would give them.
TEST(ShowText, ALargeLogComesOutWholeAndInOrder) {
    std::string log, expected;
    long long t = 1100000000;
    int sessions = 0;
    for (int s = 0; s < 2600; ++s) {
        // More than an hour is put between sessions, by a varying amount, so that the stamps
        // differ in hour, minute and second.
        t += 3600 + s % 500;
        log += StartLine(t);
        ++sessions;
        // From 1 to 29 entries, so the sessions are of unequal length. Over 2600 sessions this
        // makes 38905 entries.
        for (int m = 0; m < 1 + s % 29; ++m) {
            // The step is 1 to 200 seconds, so time only moves forward and the log is in order.
            t += 1 + (s * 7 + m * 13) % 200;
            const std::time_t at = static_cast<std::time_t>(t);
            std::tm tm{};
            gmtime_r(&at, &tm);
            // Two entries in three have a letter beyond ASCII, which makes byte and character
            // counts differ throughout the log.
            const std::string text = "s" + std::to_string(s) + " m" + std::to_string(m) + (m % 3 ? " caf\xC3\xA9" : "");
            log += MessageLine(t, text);
            // tm_mon counts from 0 and tm_year from 1900.
            std::string stamp = std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday) + "/" +
                                std::to_string(tm.tm_year + 1900);
            // At exactly midnight the stamp is the date alone.
            if (tm.tm_hour || tm.tm_min || tm.tm_sec) {
                char time[32];
                // Hours 0 and 12 both have remainder 0 and are written as 12; 13 becomes 1.
                std::snprintf(time, sizeof time, " %d:%02d:%02d %s", tm.tm_hour % 12 ? tm.tm_hour % 12 : 12, tm.tm_min,
                              tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
                stamp += time;
            }
            expected += "  [" + stamp + "] Bob: " + text + "\n";
        }
    }
    // Guards the test's purpose: with fewer entries it would still pass, but without the printing
    // in parts.
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 32768);  // printed in parts from there on
    TempDir dir;
    WriteBytes(dir / "log.xml", log);
    const auto run = Ombrisk(dir / "config", {"show", "--timezone", "UTC", (dir / "log.xml").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string entries;
    int headers = 0;
    std::size_t at = 0;
    while (at < run.out.size()) {
        const std::size_t end = run.out.find('\n', at) + 1;
        const std::string line = run.out.substr(at, end - at);
        // Entries are known by their indented bracket. Other indented lines, such as the
        // participants, are passed over.
        if (line.rfind("  [", 0) == 0) entries += line;
        if (line.rfind("Session ", 0) == 0) {
            ++headers;
            // The headers must count up from 1 without a gap, which shows a lost, doubled or
            // misplaced part.
            EXPECT_EQ(line.rfind("Session " + std::to_string(headers) + ": ", 0), 0u) << line;
        }
        at = end;
    }
    EXPECT_EQ(headers, sessions);
    // Compared as a bool and not with EXPECT_EQ, which would print both long texts on failure.
    // Instead the place of the first difference is given; std::mismatch gets both ends, so the
    // lengths may differ.
    EXPECT_TRUE(entries == expected) << "the entries differ from byte " <<
        std::mismatch(entries.begin(), entries.end(), expected.begin(), expected.end()).first - entries.begin();
}

struct StampCase {
    const char* locale;
    // In the order of the offsets in the loop that writes the log.
    std::vector<std::string> stamps;  // of 00:00:00, 00:05:07, 09:05:07, 12:34:56, 13:00:00, 23:59:59 on 2004-11-10
};

// Stamps in locales that write the time in other forms: 12 and 24 hours, the day period before or
// after it, minutes and seconds without a leading zero, words longer than a stamp usually is.
TEST(ShowText, StampsAreTheLocalesDateAndTimeOfEachEntry) {
    // The first stamp of each row is the date alone, since that entry is at 00:00:00.
    const std::vector<StampCase> cases = {
        {"en_US", {"11/10/2004", "11/10/2004 12:05:07 AM", "11/10/2004 9:05:07 AM", "11/10/2004 12:34:56 PM",
                   "11/10/2004 1:00:00 PM", "11/10/2004 11:59:59 PM"}},
        {"de_DE", {"10.11.2004", "10.11.2004 00:05:07", "10.11.2004 09:05:07", "10.11.2004 12:34:56",
                   "10.11.2004 13:00:00", "10.11.2004 23:59:59"}},
        {"yo", {"10/11/2004", "10/11/2004 0:5:7", "10/11/2004 9:5:7", "10/11/2004 12:34:56", "10/11/2004 13:0:0",
                "10/11/2004 23:59:59"}},
        {"ko_KR", {"2004. 11. 10.", "2004. 11. 10. \xEC\x98\xA4\xEC\xA0\x84 12:05:07",
                   "2004. 11. 10. \xEC\x98\xA4\xEC\xA0\x84 9:05:07", "2004. 11. 10. \xEC\x98\xA4\xED\x9B\x84 12:34:56",
                   "2004. 11. 10. \xEC\x98\xA4\xED\x9B\x84 1:00:00", "2004. 11. 10. \xEC\x98\xA4\xED\x9B\x84 11:59:59"}},
    };
    // The first number is midnight UTC of 2004-11-09, so one day more is the 10th. The session's
    // start stays on the 9th, ahead of the entries.
    const long long day = 1099958400 + 86400;
    std::string log = StartLine(1100000000);
    // Seconds after midnight: 5 * 60 + 7 is 00:05:07.
    for (long long t : {0, 5 * 60 + 7, 9 * 3600 + 5 * 60 + 7, 12 * 3600 + 34 * 60 + 56, 13 * 3600,
                        23 * 3600 + 59 * 60 + 59})
        log += MessageLine(day + t, "x");
    TempDir dir;
    WriteBytes(dir / "log.xml", log);
    // One log serves each locale, so only --locale can change the stamps.
    for (const auto& c : cases) {
        const auto run = Ombrisk(dir / "config",
                                 {"show", "--locale", c.locale, "--timezone", "UTC", (dir / "log.xml").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string expected;
        // Joined to one text, so the six lines must also follow each other directly and in this
        // order.
        for (const auto& stamp : c.stamps) expected += "  [" + stamp + "] Bob: x\n";
        EXPECT_THAT(run.out, HasSubstr(expected)) << c.locale;
    }
}

// show --json keeps the layout and escapes of the JSON library it was first written with: two
// spaces a level, empty lists as [], quote, backslash and controls escaped, U+007F and U+2028 raw.
TEST(ShowJson, LayoutAndEscapesAreThoseOfTwoSpaceIndentedJson) {
    TempDir dir;
    const auto file = (dir / "log.xml").string();
    // One message with a character of each kind the escapes treat differently. The line break
    // stays "\r\n" in the JSON, whereas the text form turns it into a new line.
    WriteBytes(file, TrillianLog({"\"hi\" \\ a\r\nb\x01\t\x1b\x7f\b\f\xC3\xA9\xE2\x80\xA8"}));
    const auto run = Ombrisk(dir / "config", {"show", "--json", "--timezone", "UTC", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Compared whole, so keys, their order and the spaces count. The session's date has no time of
    // day although its start line has one, and "me" gets an empty nickname because the log gives
    // only an address. The file's path is put in unescaped, so it must not hold a quote or a
    // backslash.
    EXPECT_EQ(run.out, "{\n"
                       "  \"logs\": [\n"
                       "    {\n"
                       "      \"name\": \"" + file + "\",\n"
                       "      \"ignored\": false\n"
                       "    }\n"
                       "  ],\n"
                       "  \"users\": [\n"
                       "    {\n"
                       "      \"id\": 1,\n"
                       "      \"nickname\": \"\",\n"
                       "      \"nicknames\": [],\n"
                       "      \"email\": \"me@example.com\"\n"
                       "    },\n"
                       "    {\n"
                       "      \"id\": 2,\n"
                       "      \"nickname\": \"Bob\",\n"
                       "      \"nicknames\": [\n"
                       "        \"Bob\"\n"
                       "      ],\n"
                       "      \"email\": \"bob@example.com\"\n"
                       "    }\n"
                       "  ],\n"
                       "  \"sessions\": [\n"
                       "    {\n"
                       "      \"date\": \"2004-11-09T00:00:00\",\n"
                       "      \"participants\": [\n"
                       "        1,\n"
                       "        2\n"
                       "      ],\n"
                       "      \"nicknames\": [],\n"
                       "      \"entries\": [\n"
                       "        {\n"
                       "          \"message\": true,\n"
                       "          \"date\": \"2004-11-09T11:33:21\",\n"
                       "          \"sender\": 2,\n"
                       "          \"receivers\": [\n"
                       "            1\n"
                       "          ],\n"
                       "          \"text\": "
                       "\"\\\"hi\\\" \\\\ a\\r\\nb\\u0001\\t\\u001b\x7f\\b\\f\xC3\xA9\xE2\x80\xA8\",\n"
                       "          \"style\": \"\",\n"
                       "          \"type\": 0\n"
                       "        }\n"
                       "      ]\n"
                       "    }\n"
                       "  ]\n"
                       "}\n");
}

}  // namespace
