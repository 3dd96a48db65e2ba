// A Trillian log handed from the MSN Messenger reader reads as the Trillian reader reads the file's
// text: whether the nodes of the one parse are taken or the text is wrapped and parsed again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clsMSNLog.hpp"
#include "clsTrillian.hpp"
#include "host/LogModel.hpp"
#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace quennix_test {
// Declared by hand rather than through a header, so this signature has to stay in step with the
// definition in msn_test.cpp.
std::string Dump(ombrisk::host::Container& c);  // msn_test.cpp
}

namespace {

using ombrisk::Text;
using ombrisk::text::S;
using ombrisk::text::U;
namespace fs = std::filesystem;

// A failed parse fills both members: the error, and the dump of whatever reached the container
// before it.
struct Outcome {
    std::string dump;
    std::optional<ombrisk::Error> error;
};

// Flattens an error into one line, so that a mismatch in number, source or description shows up in
// a single string comparison. A parse that ended normally gives "none".
std::string ErrorText(const std::optional<ombrisk::Error>& e) {
    return e ? std::to_string(e->number) + " " + S(e->source) + ": " + S(e->description) : "none";
}

// Runs one route on a container of its own, so nothing from one reading can show in the dump of
// the other. Only ombrisk::Error is caught; an exception of another type leaves this function and
// fails the test.
template <class Parse>
Outcome Parsed(const Text& logName, Parse parse) {
    auto c = ombrisk::host::NewContainer();
    Outcome o;
    try {
        parse(c->NewLog(logName));
    } catch (const ombrisk::Error& e) {
        o.error = e;
    }
    // Taken after the catch, so a parse that threw is dumped too and the routes are also compared
    // in what they added before the error.
    o.dump = quennix_test::Dump(*c);
    return o;
}

// 1100000000 is 2004-11-09 11:33:20 UTC, but the dump gives a session only its day, at midnight.
// The addresses are percent-encoded: %40 is read as @.
const std::string kSession =
    "<session type=\"start\" time=\"1100000000\" medium=\"MSN\" to=\"bob%40example.com\" from=\"me%40example.com\"/>";
// 90000 seconds, or 25 hours, after kSession, so this session falls on the next day and its line
// in the dump differs.
const std::string kLater =
    "<session type=\"start\" time=\"1100090000\" medium=\"MSN\" to=\"bob%40example.com\" from=\"me%40example.com\"/>";
// The arguments go into the markup as they are, without escaping. The cases use this to place raw
// bytes or percent escapes in the display name.
std::string Mine(const std::string& time, const std::string& text, const std::string& display = "me") {
    return "<message type=\"outgoing_privateMessage\" time=\"" + time +
           "\" medium=\"MSN\" to=\"bob%40example.com\" from=\"me%40example.com\" from_display=\"" + display +
           "\" text=\"" + text + "\"/>";
}
// The counterpart of Mine, with the addresses in "from" and "to" exchanged and a fixed display
// name.
std::string Bobs(const std::string& time, const std::string& text) {
    return "<message type=\"incoming_privateMessage\" time=\"" + time +
           "\" medium=\"MSN\" to=\"me%40example.com\" from=\"bob%40example.com\" from_display=\"Bob\" text=\"" + text +
           "\"/>";
}

// Two sessions, one line each element; `nl` ends the lines.
std::string TwoSessions(const std::string& nl = "\n") {
    return kSession + nl + Mine("1100000001", "hi") + nl + Bobs("1100000002", "yo") + nl + kLater + nl +
           Mine("1100090001", "again") + nl;
}
// The session elements carry addresses only; the nicknames come from from_display in the messages.
// Bob's stands in the second session as well, though he writes nothing there.
const std::string kTwoSessions =
    "S 2004-11-09T00:00:00 | me<me@example.com> Bob<bob@example.com>\n"
    "M 2004-11-09T11:33:21 me<me@example.com> -> Bob<bob@example.com> : hi {}\n"
    "M 2004-11-09T11:33:22 Bob<bob@example.com> -> me<me@example.com> : yo {}\n"
    "S 2004-11-10T00:00:00 | me<me@example.com> Bob<bob@example.com>\n"
    "M 2004-11-10T12:33:21 me<me@example.com> -> Bob<bob@example.com> : again {}\n";
const std::string kFirstSession =
    "S 2004-11-09T00:00:00 | me<me@example.com> Bob<bob@example.com>\n"
    "M 2004-11-09T11:33:21 me<me@example.com> -> Bob<bob@example.com> : hi {}\n"
    "M 2004-11-09T11:33:22 Bob<bob@example.com> -> me<me@example.com> : yo {}\n";
// What kSession and a single message of "me" give. Bob sends nothing in such a log, so no display
// name is known for him and his nickname stays empty.
std::string OneMessage(const std::string& display) {
    return "S 2004-11-09T00:00:00 | " + display + "<me@example.com> <bob@example.com>\n"
           "M 2004-11-09T11:33:21 " + display + "<me@example.com> -> <bob@example.com> : hi {}\n";
}

struct Case {
    const char* name;
    // Written to the file byte for byte, so it may hold a byte order mark or bytes that are not
    // valid UTF-8.
    std::string bytes;
    std::string dump;              // what both routes give
    std::int32_t number = 0;       // 0: no error
    std::string description = "";  // "@" stands for the log's name
};

class TrillianHandover : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ombrisk::datetext::SetLocale("en_US");
        ombrisk::datetext::SetTimeZone("UTC");  // the expected stamps are UTC
        // Both settings are emptied, so that a primary user saved earlier in the same process
        // cannot influence either reading.
        ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", Text());
        ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick", Text());
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("ombrisk-handover-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        ombrisk::datetext::SetTimeZone("");
        // A new toolkit takes the place of the test's own, whose recorded message boxes should not
        // reach a later test.
        ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_P(TrillianHandover, ReadsAsTheTrillianReaderReadsTheText) {
    const Case& c = GetParam();
    const fs::path path = dir_ / "bob123.xml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // either reader opens the file.
    std::ofstream(path, std::ios::binary) << c.bytes;
    const Text logName = U(path.string());

    // The MSN reader never waits for its form here: ParserInitialize is not called.
    auto toolkit = std::make_shared<ombrisk::ui::HeadlessToolkit>();
    // The test keeps its own pointer to the toolkit, to look at the recorded message boxes after
    // the parse.
    ombrisk::ui::SetCurrent(toolkit);
    const Outcome handed = Parsed(logName, [&](const std::shared_ptr<ombrisk::LogClass>& log) {
        quennix::clsMSNLog().ParseDocument(ombrisk::LogPath{logName}, log);
    });
    // The streamed operands are evaluated only when the expectation fails, so element 0 is read
    // only if there is one.
    EXPECT_TRUE(toolkit->messageBoxes.empty()) << "not handed on: " << S(toolkit->messageBoxes[0].prompt);
    // The reference route: the Trillian reader gets the text of the same file directly, under the
    // same log name, so that even the error descriptions can be compared.
    const Outcome text = Parsed(logName, [&](const std::shared_ptr<ombrisk::LogClass>& log) {
        quennix::clsTrillian().ParseDocument(ombrisk::LogData(quennix::modGlobal::ReadFileText(logName)), log);
    });

    EXPECT_EQ(handed.dump, text.dump);
    EXPECT_EQ(ErrorText(handed.error), ErrorText(text.error));

    // The two routes have been compared above, so checking one of them against the table is
    // enough.
    EXPECT_EQ(text.dump, c.dump);
    std::string expected = "none";
    if (c.number != 0) {
        std::string d = c.description;
        // The path contains the process id and cannot stand in the table, so it is put in for each
        // "@" here.
        for (std::size_t at; (at = d.find('@')) != std::string::npos;) d.replace(at, 1, path.string());
        expected = std::to_string(c.number) + " Quennix: " + d;
    }
    EXPECT_EQ(ErrorText(text.error), expected);
}

constexpr std::int32_t kNotSet = 91, kTypeMismatch = 13;

std::vector<Case> Cases() {
    const std::string body = TwoSessions();
    // Without its final newline the text ends exactly at the "/>" of the last element, or runs
    // straight on into "tail".
    std::string unended = body;
    unended.pop_back();
    // Lines and positions in the errors count from 1. In the row with the repeated attribute, the
    // second "text" starts at position 37 of the third line. Its dump is empty although two good
    // elements come before it: a document that is not well-formed adds nothing to the log.
    return {
        {"PlainTwoSessions", body, kTwoSessions},
        {"LeadingXmlDeclaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, kTwoSessions},
        {"Utf8Bom", "\xEF\xBB\xBF" + body, kTwoSessions},
        {"BomAndDeclaration", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body, kTwoSessions},
        // Parsed in place the last byte gives way to the terminator.
        {"TextAfterTheLastElement", unended + "tail", kTwoSessions},
        {"EndsRightAfterTheLastTag", unended, kTwoSessions},
        {"TrailingWhiteSpaceAndNewlines", body + " \t\n\n  \n", kTwoSessions},
        {"RepeatedAttributeInALaterElement",
         kSession + "\n" + Mine("1100000001", "hi") + "\n<message time=\"1100000002\" text=\"a\" text=\"b\"/>\n", "",
         -1072896684, "A parse error (-1072896684) occured in @ at line 3, position 37: Duplicate attribute."},
        {"Doctype", "<!DOCTYPE log>\n" + body, "", -1072896670,
         "A parse error (-1072896670) occured in @ at line 1, position 1: A declaration was not closed."},
        {"RawUtf8InAnAttribute", kSession + "\n" + Mine("1100000001", "hi", "Ren\xC3\xA9") + "\n",
         OneMessage("Ren\xC3\xA9")},
        {"RawWindows1252InAnAttribute", kSession + "\n" + Mine("1100000001", "hi", "Ren\xE9") + "\n", OneMessage("Ren\xEF\xBF\xBD")},
        {"PercentEncodedUtf8InAnAttribute", kSession + "\n" + Mine("1100000001", "hi", "Ren%C3%A9") + "\n",
         OneMessage("Ren\xC3\xA9")},
        {"CommentAndProcessingInstructionBetweenElements",
         kSession + "\n<!-- away -->\n" + Mine("1100000001", "hi") + "<?trillian skin?>\n", OneMessage("me")},
        {"MessageBeforeAnySession", Mine("1100000001", "hi") + "\n" + kSession + "\n",
         "S 2004-11-09T00:00:00 | <me@example.com> <bob@example.com>\n"},
        {"OtherElementIgnored", kSession + "\n<file name=\"x.txt\"/>\n" + Mine("1100000001", "hi") + "\n",
         OneMessage("me")},
        {"CrLfLineEnds", TwoSessions("\r\n"), kTwoSessions},
        // After the second element, so that the whole-file parse still tells several top-level elements.
        {"TextBetweenElements",
         kSession + "\n" + Mine("1100000001", "hi") + "\n" + Bobs("1100000002", "yo") + "\n stray \n" + kLater + "\n",
         kFirstSession + "S 2004-11-10T00:00:00 | me<me@example.com> Bob<bob@example.com>\n"},
        {"UpperCaseLeadingDeclaration", "<?XML version=\"1.0\"?>\n" + body, "", -1072896681,
         "A parse error (-1072896681) occured in @ at line 1, position 6: Invalid xml declaration."},
        {"MixedCaseDeclarationBetweenElements", kSession + "\n<?Xml version=\"1.0\"?>\n" + Mine("1100000001", "hi") + "\n",
         "", -1072896681, "A parse error (-1072896681) occured in @ at line 2, position 6: Invalid xml declaration."},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, TrillianHandover, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
