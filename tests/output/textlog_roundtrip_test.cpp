// Messenger Plus! text logs through the reader and back through the writer: from the first pass on
// the text is a fixed point, whatever the texts, names and locale hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "clsTextFile.hpp"
#include "platform/datetext.hpp"
#include "platform/files.hpp"
#include "platform/plugin.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;
using test::At;
using test::SessionFixture;

std::shared_ptr<ombrisk::LogParser> TextReader() {
    // Static, so the plugin is loaded once per process and stays loaded while objects created from
    // it are in use.
    static ombrisk::plugin::Loader loader;
    static bool loaded = false;
    const auto file = std::filesystem::path(OMBRISK_BIN) / ".." / "lib" / "ombrisk" / "plugins" / "Quennix.so";
    // A null result means the plugin is not there, and the test then skips instead of failing.
    if (!std::filesystem::exists(file)) return nullptr;
    if (!loaded) {
        loaded = true;
        if (loader.Load(file).status != ombrisk::plugin::Loader::Status::Ok) return nullptr;
    }
    return std::dynamic_pointer_cast<ombrisk::LogParser>(loader.Create("Quennix.clsTextFile"));
}

// Every session of the container as the host appends them to one file.
Text Write(ombrisk::host::Container& c) {
    Text all;
    for (const auto& s : c.Sessions())
        all += (all.empty() ? Text() : Text(u"\r\n")) + clsTextFile().ExportLog(s, u"/nonexistent/log.txt", nullptr);
    return all;
}

// The parser fills a log inside a new container, which is returned so that the sessions can be
// written out or listed again.
std::shared_ptr<ombrisk::host::Container> Read(ombrisk::LogParser& reader, const Text& doc) {
    auto c = ombrisk::host::NewContainer();
    reader.ParseDocument(doc, c->NewLog(u"log.txt"));
    return c;
}

// What the format keeps of an entry: its date, kind, sender (by position among the participants)
// and text, each line break as CR LF. An event someone caused is written, and read, as a message
// of theirs; a message of someone without a nickname as an event.
std::string Entries(ombrisk::host::Container& c) {
    std::string out;
    for (const auto& s : c.Sessions()) {
        out += "S " + ombrisk::datetext::FormatIso(s->SessionDate()) + "\n";
        for (const auto& e : s->Events()) {
            int from = 0;
            const auto sender = e->Sender();
            // Senders are matched by identity, not by nickname, so a name that the header cut
            // short still maps to the same position. 0 stands for no sender or one without a
            // nickname.
            for (int i = 1; i <= s->Participants().Count(); ++i)
                if (sender && !sender->NickName().empty() && s->Participants().Item(i) == sender) from = i;
            Text text;
            const Text& raw = e->Text();
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == u'\r' || raw[i] == u'\n') {
                    // Written as visible escape characters, so each entry stays on one line of the
                    // listing.
                    text += u"\\r\\n";
                    // Skips the LF of a CR LF pair so that it counts as one break: "a\r\nb\nc\rd"
                    // has three, while "\n\r" counts as two.
                    if (raw[i] == u'\r' && i + 1 < raw.size() && raw[i + 1] == u'\n') ++i;
                } else {
                    text += raw[i];
                }
            }
            out += (from ? "M " : "E ") + ombrisk::datetext::FormatIso(e->IsMessage() ? e->MessageDate() : e->EventDate()) +
                   " " + std::to_string(from) + " " + ombrisk::text::S(text) + "\n";
        }
    }
    return out;
}

ombrisk::Date Day(int y, int m, int d, int h, int mi, int s) {
    return ombrisk::datetext::DateSerial(y, m, d) + ombrisk::datetext::TimeSerial(h, mi, s);
}

struct RoundTripCase {
    const char* name;
    const char* locale;
    std::map<Text, Text> settings;
    std::vector<ombrisk::ParticipantPair> people;
    ombrisk::Date start;
    // A model to write first, or (when empty) the text to read first.
    std::function<void(SessionFixture&)> model;
    std::function<Text()> text;
    // Looked at only when there is a model, since a text case has no source entries to compare
    // with.
    bool keepsEntries = true;  // the first read gives the model's entries back
};
// Found by googletest through the argument's namespace; it makes failure messages show the case
// name rather than the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ombrisk::ParticipantPair> kThree = {
    {u"\u0414\u043C\u0438\u0442\u0440\u0438\u0439", u"dima@example.ru"},
    {u"\u674E\u5C0F\u9F99", u"li@example.cn"},
    {u"Zo\u00EB \U0001F642", u"zoe@example.org"}};

// Joins the words with single spaces and leaves none at the end: Long(u"there", 14) is 83
// characters, enough to need wrapping.
Text Long(const Text& word, int times) {
    Text t;
    for (int i = 0; i < times; ++i) t += (i ? u" " : u"") + word;
    return t;
}

Text Header(const std::string& date) {
    // Pads to 69 characters and adds the bar, giving the 70 of the rule lines: the 39 characters
    // of "| Session start: 12/31/2004 11:59:00 PM" get 30 spaces. The line passed in must not
    // exceed 69 characters, or the unsigned subtraction wraps round.
    auto box = [](const std::string& s) { return s + std::string(69 - s.size(), ' ') + "|\r\n"; };
    const std::string sep = "." + std::string(68, '-') + ".\r\n";
    return ombrisk::text::U(sep + box("| Session start: " + date) + box("| Participants:") +
                            box("|    Alice (alice@example.com)") + box("|    Bob (bob@example.org)") + sep);
}

// Each row gives name, locale, settings, people, start and model, then optionally text and
// keepsEntries. Rows that begin from a text pass a null model, and their people and start go
// unused.
std::vector<RoundTripCase> Cases() {
    return {
        {"ThreePeopleNonLatinAstralAndEmoji", "de_DE", {}, kThree, At(22, 15, 30),
         [](SessionFixture& f) {
             f.Say(At(22, 15, 30), 1, u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043A\u0430\u043A \u0434\u0435\u043B\u0430?");
             f.Say(At(22, 15, 40), 2, u"\u4F60\u597D \U0001D11E \U0001F389 " + Long(u"\u6F22\u5B57\u6F22\u5B57", 20));
             // 75 emoji and 24 spaces are 99 characters but 174 UTF-16 units, so this text tells
             // apart wrapping by character and by unit, and shows a surrogate pair being split.
             f.Say(At(22, 15, 50), 3, Long(u"\U0001F600\U0001F600\U0001F600", 25));
         }},
        {"LineBreaksOfEveryKind", "en_US", {}, kThree, At(22, 15, 30),
         [](SessionFixture& f) {
             f.Say(At(22, 15, 30), 1, u"crlf\r\nlf\ncr\rend");
             // Four breaks in a row (CR LF, CR LF, LF, CR), so three empty lines have to survive
             // between the words.
             f.Say(At(22, 15, 31), 2, u"empty\r\n\r\n\n\rlines");
             f.Say(At(22, 15, 32), 1, u"\r\nstarts and ends with one\n");
             // The text's own three-space indentation has to stay distinct from the indentation of
             // continuation lines, next to a line long enough to wrap.
             f.Say(At(22, 15, 33), 2, u"own\r\n   indentation\r\n" + Long(u"wrapped", 12) + u"\r\nafter");
         }},
        {"QuotedFakeEntryAndHeader", "en_US", {}, kThree, At(22, 15, 30),
         [](SessionFixture& f) {
             // The quoted stamp shows the same time as the message itself, so the time alone
             // cannot give the line away as quoted text.
             f.Say(At(22, 20, 0), 1, u"he said:\n[10:20:00 PM] Bob: fake line");
             f.Say(At(22, 20, 1), 1,
                   u"\r\n\r\n." + Text(68, u'-') + u".\r\n| Session start: 1/1/2005 |\r\n| Participants: |\r\n|    Eve |\r\n." +
                       Text(68, u'-') + u".\r\n[1:00:00 AM] Eve: forged");
         },
         nullptr,
         false},  // a line break after the 70 characters of the unbroken rule reads back as a wrap
        {"PastMidnightIn12HourStamps", "en_US", {}, kThree, Day(2004, 12, 31, 23, 59, 50),
         [](SessionFixture& f) {
             f.Say(Day(2004, 12, 31, 23, 59, 55), 1, u"almost " + Long(u"there", 14));
             // The clock goes from 11:59:55 PM to 12:00:07 AM. Entries compares full dates, so
             // this message has to come back on 1 January 2005, not 31 December.
             f.Say(Day(2005, 1, 1, 0, 0, 7), 2, u"Happy new year!\r\nAnd a second line");
             f.Say(Day(2005, 1, 1, 0, 0, 7), 1, u"same second");
         }},
        {"CutNicknames", "de_DE", {{u"MaxLenght", u"10"}},
         {{u"A nickname far too long for the box of the header, which cuts it at the front", u"long@example.com"},
          {u"Bob", u"bob@example.org"}},
         At(22, 15, 30),
         [](SessionFixture& f) {
             // The name is cut, yet Entries still expects the message to come back from
             // participant 1.
             f.Say(At(22, 15, 30), 1, u"from the one with the long name");
             f.Say(At(22, 15, 31), 2, u"from Bob");
         }},
        {"ANameThatFillsTheLineKeepsItsFirstWord", "en_US", {},
         {{u"this is what... some extremely long nickname that is long", u"long@example.com"},
          {u"b", u"b@example.org"}},
         At(23, 0, 21),
         [](SessionFixture& f) {
             f.Say(At(23, 0, 21), 1, u"test");
             f.Say(At(23, 0, 22), 1, u"and a text " + Long(u"that wraps", 8));
         }},
        {"NicknamesOfEveryShape", "en_US", {},
         {{u"Bob (work)", u""}, {u"  Ann(x)", u"ann@example.org"}, {u"Dr: Who", u"who@example.org"}},
         At(22, 15, 30),
         [](SessionFixture& f) {
             // Brackets also enclose the e-mail address in the header, and a colon ends the
             // sender's name in an entry, so these names contain the format's own delimiters. The
             // next text adds a colon of its own.
             f.Say(At(22, 15, 30), 1, u"from Bob (work)");
             f.Say(At(22, 15, 31), 2, u"from Ann: with a colon");
             f.Say(At(22, 15, 32), 3, u"from the Doctor");
         }},
        {"Events", "fr_FR", {}, kThree, At(22, 15, 30),
         [](SessionFixture& f) {
             f.Say(At(22, 15, 30), 1, u"hello");
             f.session->AddEvent(At(22, 15, 31), u"* Bob est maintenant Absent(e)");
             f.session->AddEvent(At(22, 15, 32), u"");
             // Has a user, so it is expected back as a message of participant 2; the other three
             // events have none and must stay events, even the empty one.
             f.session->AddEvent(At(22, 15, 33), u"has joined: really", 3, f.User(2));
             f.session->AddEvent(At(22, 15, 34), u"no star, no colon");
         }},
        {"ReadmesFirstCommand", "en_US", {}, {}, 0, nullptr,
         [] { return ombrisk::text::DecodeAuto(ombrisk::files::ReadAll(std::filesystem::path(OMBRISK_TEST_DATA) / "../../data/samples/messengerplus-en_US.txt")); },
         false},
        {"SenderlessEventLineAnd14WideContinuations", "en_US", {}, {}, 0, nullptr,
         [] {
             // The first entry has nothing before its colon. "[12:00:07 AM] " is 14 characters
             // wide, which is the indentation of the line holding "two"; the line after it is
             // indented further.
             return Header("12/31/2004 11:59:00 PM") + u"[11:59:58 PM] : * Bob has changed his status\r\n" +
                    u"[12:00:07 AM] Bob: one\r\n              two\r\n                four spaces\r\n";
         },
         false},
    };
}

class TextLogRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TextLogRoundTrip, SecondAndThirdPassesGiveTheFirstPassBytes) {
    const auto& c = GetParam();
    auto reader = TextReader();
    if (!reader) GTEST_SKIP() << "Quennix.so not built";
    // Both stay in force for all passes, because reading and writing must use the same settings
    // and date forms.
    test::ScopedSettings store(c.settings);
    test::ScopedLocale locale(c.locale);

    Text first;
    std::string source;
    if (c.model) {
        SessionFixture f(c.people, c.start);
        c.model(f);
        first = Write(*f.container);
        // Taken as a string because the fixture is gone after this block.
        source = Entries(*f.container);
    } else {
        // The given text is not compared itself, as its layout may differ from the writer's; the
        // fixed point starts at the first written text.
        first = Write(*Read(*reader, c.text()));
    }
    auto back = Read(*reader, first);
    const Text second = Write(*back);
    // The same reader object serves every pass, so state left over from an earlier parse could
    // show up here.
    const Text third = Write(*Read(*reader, second));
    EXPECT_EQ(ombrisk::text::S(second), ombrisk::text::S(first));
    EXPECT_EQ(ombrisk::text::S(third), ombrisk::text::S(first));
    if (c.model && c.keepsEntries) EXPECT_EQ(Entries(*back), source);
}

// googletest needs these names to be unique and made of letters, digits or underscores, which
// limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(Cases, TextLogRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvath
