// MSN Messenger XML history read into the host's log model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Samples.hpp"
#include "clsMSNLog.hpp"
#include "host/LogModel.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace quennix_test {

using ombrisk::text::S;

// A null user prints as "-", which lets Dump show an event without a sender. The brackets around
// the address are printed even when it is empty, so a user with no address can be told from no
// user.
std::string Who(const ombrisk::UserPtr& u) { return u ? S(u->NickName()) + "<" + S(u->Email()) + ">" : "-"; }

// The parsed log as text, shared by the XML readers' tests: "S date | participants", then
// "M date sender -> receivers : text {style}" or "E<kind> date sender : text", one line each.
std::string Dump(ombrisk::host::Container& c) {
    std::string out;
    // Sessions, participants and entries print in the order the containers hold them, so an
    // expected text also pins the order of creation and shows a participant added twice.
    for (const auto& s : c.Sessions()) {
        out += "S " + ombrisk::datetext::FormatIso(s->SessionDate()) + " |";
        for (const auto& u : s->Participants()) out += " " + Who(u);
        out += "\n";
        for (const auto& e : s->Events()) {
            if (e->IsMessage()) {
                out += "M " + ombrisk::datetext::FormatIso(e->MessageDate()) + " " + Who(e->Sender()) + " ->";
                for (const auto& r : e->Receiver()) out += " " + Who(r);
                out += " : " + S(e->Text()) + " {" + S(e->Style()) + "}\n";
            } else {
                // An event line carries neither receivers nor style, so a test that compares dumps
                // says nothing of an event's style.
                out += "E" + std::to_string(e->EventType()) + " " + ombrisk::datetext::FormatIso(e->EventDate()) + " " +
                       Who(e->Sender()) + " : " + S(e->Text()) + "\n";
            }
        }
    }
    return out;
}

}  // namespace quennix_test

namespace {

using ombrisk::Text;
using ombrisk::text::U;
using quennix_test::Dump;
namespace fs = std::filesystem;

// A temporary directory for one test's files, removed on destruction. The process id alone tells
// its name apart, so two objects alive at once share the directory and the first to go deletes the
// files of both. A test that holds a Scratch therefore calls Parse and not ParseText, which makes
// its own.
class Scratch {
public:
    Scratch() : dir_(fs::temp_directory_path() / ("ombrisk-msn-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        fs::path p = dir_ / name;
        // An existing file of that name is replaced, which lets a loop reuse one name. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // path is handed out.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    fs::path dir_;
};

struct Result {
    std::string dump;
    std::vector<ombrisk::ui::HeadlessToolkit::Shown> boxes;
    std::vector<std::string> reports;  // "LINE ENTRY W|E what" as the host's diagnostics heard them
};

// Stores the address and nickname of the primary user. Nothing here puts the old values back, so a
// test sets them before it parses; with an empty address or an empty nickname no name in the log
// is taken for the primary user.
void SetPrimary(const Text& email, const Text& nick) {
    ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail", email);
    ombrisk::settings::SaveSetting(u"Ombrisk", u"Settings", u"PrimaryUserNick", nick);
}

// What `read` puts into a new log named `logName`, with the message boxes and diagnostics of it.
Result Heard(const Text& logName, const std::function<void(const std::shared_ptr<ombrisk::LogClass>&)>& read) {
    auto toolkit = std::make_shared<ombrisk::ui::HeadlessToolkit>();
    ombrisk::ui::SetCurrent(toolkit);
    std::vector<std::string> reports;
    auto old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
        reports.push_back(std::to_string(d.line) + " " + ombrisk::text::S(d.entry) +
                          (d.severity == ombrisk::diag::Severity::Warning ? " W " : " E ") + ombrisk::text::S(d.what));
    });
    auto c = ombrisk::host::NewContainer();
    read(c->NewLog(logName));
    // The sink writes into the local `reports` by reference, so the old one has to be back in
    // place before `reports` is moved out and this function ends.
    ombrisk::diag::SetSink(std::move(old));
    ombrisk::ui::SetCurrent(std::make_shared<ombrisk::ui::HeadlessToolkit>());
    return {Dump(*c), toolkit->messageBoxes, std::move(reports)};
}

// The file to read and the name of the log are separate: the reader takes the owner's name, and
// the file name shown in a message box, from `logName`. A file stored as log.xml is thus reported
// as anna123.xml. The caller owns the parser, so one can be used for several readings.
Result Parse(quennix::clsMSNLog& parser, const fs::path& file, const Text& logName) {
    return Heard(logName, [&](const auto& log) { parser.ParseDocument(ombrisk::LogPath{U(file.string())}, log); });
}

// Reads `xml` through a real file with a new parser. The defaults make Kim the primary user and
// anna the owner of the log. The directory is deleted on return, after the result has been built.
Result ParseText(const std::string& xml, const Text& logName = u"C:\\Logs\\anna123.xml",
                 const Text& email = u"me@example.com", const Text& nick = u"Kim") {
    Scratch scratch;
    SetPrimary(email, nick);
    quennix::clsMSNLog parser;
    return Parse(parser, scratch.Write("log.xml", xml), logName);
}

// Builds one log entry whose element name is `kind`. The values go into the XML unescaped, so
// `from` must hold no quotes or markup, while `inner` is meant to be markup: an entry's To and
// Text elements go there.
std::string Entry(const std::string& kind, int session, const std::string& date, const std::string& time,
                  const std::string& from, const std::string& inner) {
    return "<" + kind + " Date=\"" + date + "\" Time=\"" + time + "\" SessionID=\"" + std::to_string(session) +
           "\"><From><User FriendlyName=\"" + from + "\"/></From>" + inner + "</" + kind + ">";
}
// A message on 1/2/2004, which en_US reads as January 2, so it dumps as 2004-01-02. The style ends
// in a space, and that space shows up in the dump before the closing brace.
std::string Msg(int session, const std::string& time, const std::string& from, const std::string& to,
                const std::string& text) {
    return Entry("Message", session, "1/2/2004", time, from,
                 "<To><User FriendlyName=\"" + to + "\"/></To><Text Style=\"color:#000000; \">" + text + "</Text>");
}
// Wraps the entries in a single root element; a file with several top-level elements would be
// handed to the Trillian reader.
std::string Log(const std::string& body) { return "<?xml version=\"1.0\"?>\n<Log>" + body + "</Log>"; }

// One document with the settings and log name it is read under. `logName` matters as much as the
// XML: users who have no LogonName and are not the primary user get their address from it.
struct Case {
    const char* name;
    std::string xml;
    Text email, nick;
    Text logName;
    std::string expected;
};

class MsnParse : public ::testing::TestWithParam<Case> {};

TEST_P(MsnParse, GivesSessionsAndEntries) {
    const Case& c = GetParam();
    Result r = ParseText(c.xml, c.logName, c.email, c.nick);
    EXPECT_EQ(r.dump, c.expected);
    EXPECT_TRUE(r.boxes.empty());
}

// Builds the table anew for a caller: MsnParse reads the documents from a file, and
// MsnParsedDocument reads the same ones both ways. A changed SessionID starts a new session dated
// by that entry, id 0 counts like any other, and an absent or unreadable id stays in the session
// at hand, even under another date.
std::vector<Case> Cases() {
    // This address goes to names without a LogonName that match the primary nickname. The match
    // ignores case and accepts more text behind it: with "Kim" set, "kim (away)" is the primary
    // user, and a later "Kim" is found to be that same participant. An empty nickname must match
    // nobody, since an empty text occurs in every name.
    const Text me = u"me@example.com";
    // The owner's name is the file name without folder, extension and the digits at its end:
    // anna123.xml gives "anna", bob7.xml "bob" and 2004.xml an empty name. It stands in as the
    // address of users who have neither a LogonName nor the primary nickname. Names that share it
    // are still separate participants, as users are told apart by nickname and address together.
    const Text anna = u"C:\\Logs\\anna123.xml";
    // The last sender and receivers carry over to a message without From and To. An empty To
    // clears the receivers, while an empty From leaves a message the last sender and an event
    // none. When Date and Time do not convert, DateTime is used in local time: 21:15:30Z becomes
    // 22:15:30 in Berlin, and 23:30Z on December 31 becomes 00:30 on January 1, still in the same
    // session. Without DateTime the entry is dropped. An empty Text is kept; an absent one, or one
    // holding just an element, drops the entry.
    return {
        {"SessionIds112GiveTwoSessions",
         Log(Msg(1, "10:00:00", "Kim", "Tom", "a") + Msg(1, "10:00:05", "Tom", "Kim", "b") +
             Entry("Message", 2, "1/3/2004", "09:00:00", "Kim",
                   "<To><User FriendlyName=\"Tom\"/></To><Text Style=\"s\">c</Text>")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:05 Tom<anna> -> Kim<me@example.com> : b {color:#000000; }\n"
         "S 2004-01-03T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-03T09:00:00 Kim<me@example.com> -> Tom<anna> : c {s}\n"},
        {"EventKindsByElementName",
         Log(Entry("Invitation", 1, "1/2/2004", "10:00:01", "Tom", "<Text>i</Text>") +
             Entry("InvitationResponse", 1, "1/2/2004", "10:00:02", "Tom", "<Text>r</Text>") +
             Entry("Join", 1, "1/2/2004", "10:00:03", "Tom", "<Text>j</Text>") +
             Entry("Leave", 1, "1/2/2004", "10:00:04", "Tom", "<Text>l</Text>") +
             Entry("join", 1, "1/2/2004", "10:00:05", "Tom", "<Text>u</Text>")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Tom<anna>\n"
         "E1 2004-01-02T10:00:01 Tom<anna> : i\n"
         "E2 2004-01-02T10:00:02 Tom<anna> : r\n"
         "E3 2004-01-02T10:00:03 Tom<anna> : j\n"
         "E4 2004-01-02T10:00:04 Tom<anna> : l\n"
         "E0 2004-01-02T10:00:05 Tom<anna> : u\n"},
        {"PrimaryNickMatchedWithoutCase",
         Log(Msg(1, "10:00:00", "kim (away)", "Tom", "a") + Msg(1, "10:00:01", "Kim", "Tom", "b")), me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | kim (away)<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 kim (away)<me@example.com> -> Tom<anna> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:01 kim (away)<me@example.com> -> Tom<anna> : b {color:#000000; }\n"},
        {"EmptyEmailMakesNobodyPrimary", Log(Msg(1, "10:00:00", "Kim", "Tom", "a")), u"", u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<anna> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<anna> -> Tom<anna> : a {color:#000000; }\n"},
        {"EmptyNickMakesNobodyPrimaryRatherThanOnePersonOfAll", Log(Msg(1, "10:00:00", "Kim", "Tom", "a")), me, u"",
         anna,
         "S 2004-01-02T00:00:00 | Kim<anna> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<anna> -> Tom<anna> : a {color:#000000; }\n"},
        {"LogonNameIsTheAddressAndBeatsEveryStandIn",
         Log("<Message Date=\"1/2/2004\" Time=\"10:00:00\" SessionID=\"1\"><From><User LogonName=\"kim@x.org\" "
             "FriendlyName=\"Kim\"/></From><To><User LogonName=\"tom@x.org\" FriendlyName=\"Tom\"/><User "
             "FriendlyName=\"Ann\"/><User LogonName=\"\" FriendlyName=\"Bo\"/></To><Text>a</Text></Message>" +
             Msg(1, "10:00:01", "Ann", "Kim", "b")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<kim@x.org> Tom<tom@x.org> Ann<anna> Bo<anna> Kim<me@example.com>\n"
         "M 2004-01-02T10:00:00 Kim<kim@x.org> -> Tom<tom@x.org> Ann<anna> Bo<anna> : a {}\n"
         "M 2004-01-02T10:00:01 Ann<anna> -> Kim<me@example.com> : b {color:#000000; }\n"},
        {"StandInsKeepDifferentNamesApart",
         Log(Msg(1, "10:00:00", "Tom", "Ann", "a") + Msg(1, "10:00:01", "Ann", "Bo", "b") +
             Msg(1, "10:00:02", "Bo", "Tom", "c")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Tom<anna> Ann<anna> Bo<anna>\n"
         "M 2004-01-02T10:00:00 Tom<anna> -> Ann<anna> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:01 Ann<anna> -> Bo<anna> : b {color:#000000; }\n"
         "M 2004-01-02T10:00:02 Bo<anna> -> Tom<anna> : c {color:#000000; }\n"},
        {"FirstEntryOfSessionZeroIsKept",
         Log(Msg(0, "10:00:00", "Kim", "Tom", "zero") + Msg(0, "10:00:01", "Tom", "Kim", "still zero") +
             Msg(1, "10:00:02", "Kim", "Tom", "one")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : zero {color:#000000; }\n"
         "M 2004-01-02T10:00:01 Tom<anna> -> Kim<me@example.com> : still zero {color:#000000; }\n"
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:02 Kim<me@example.com> -> Tom<anna> : one {color:#000000; }\n"},
        {"EventWithAnEmptyFromHasNoSender",
         Log(Msg(1, "10:00:00", "Tom", "Kim", "a") +
             "<Event Date=\"1/2/2004\" Time=\"10:00:01\" SessionID=\"1\"><From/><Text>lost</Text></Event>" +
             "<Leave Date=\"1/2/2004\" Time=\"10:00:02\" SessionID=\"1\"><Text>left</Text></Leave>"),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Tom<anna> Kim<me@example.com>\n"
         "M 2004-01-02T10:00:00 Tom<anna> -> Kim<me@example.com> : a {color:#000000; }\n"
         "E0 2004-01-02T10:00:01 - : lost\n"
         "E4 2004-01-02T10:00:02 Tom<anna> : left\n"},
        {"OwnerOfDigitsOnlyNameIsEmpty", Log(Msg(1, "10:00:00", "Kim", "Tom", "a")), me, u"Kim",
         u"C:\\Logs\\2004.xml",
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<> : a {color:#000000; }\n"},
        {"NameThatStartsAnotherIsAnotherUser",
         Log(Msg(1, "10:00:00", "Tommy", "Kim", "a") + Msg(1, "10:00:01", "Tom", "Kim", "b")), me, u"Kim",
         u"C:\\Logs\\2004.xml",
         "S 2004-01-02T00:00:00 | Tommy<> Kim<me@example.com> Tom<>\n"
         "M 2004-01-02T10:00:00 Tommy<> -> Kim<me@example.com> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:01 Tom<> -> Kim<me@example.com> : b {color:#000000; }\n"},
        {"OwnerFromSlashPath", Log(Msg(1, "10:00:00", "Kim", "Tom", "a")), me, u"Kim", u"/home/k/logs/bob7.xml",
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<bob>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<bob> : a {color:#000000; }\n"},
        {"UserCreatedOncePerSession",
         Log(Msg(1, "10:00:00", "Kim", "Tom", "a") + Msg(1, "10:00:01", "Kim", "Tom", "b") +
             Msg(1, "10:00:02", "Tom", "Kim", "c")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:01 Kim<me@example.com> -> Tom<anna> : b {color:#000000; }\n"
         "M 2004-01-02T10:00:02 Tom<anna> -> Kim<me@example.com> : c {color:#000000; }\n"},
        {"MissingStyleGivesEmptyStyle",
         Log(Entry("Message", 1, "1/2/2004", "10:00:00", "Kim", "<To><User FriendlyName=\"Tom\"/></To><Text>plain</Text>")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : plain {}\n"},
        {"DateTimeWhenDateTextDoesNotConvert",
         Log("<Message Date=\"31. Dezember 2004\" Time=\"21:15:30\" DateTime=\"2004-12-31T21:15:30.000Z\" SessionID=\"1\">"
             "<From><User FriendlyName=\"Kim\"/></From><To><User FriendlyName=\"Tom\"/></To>"
             "<Text Style=\"s\">late</Text></Message>"
             "<Message Date=\"1/1/2005\" Time=\"0.30 Uhr\" DateTime=\"2004-12-31T23:30:00.000Z\" SessionID=\"1\">"
             "<From><User FriendlyName=\"Tom\"/></From><To><User FriendlyName=\"Kim\"/></To>"
             "<Text Style=\"s\">next year here</Text></Message>"),
         me, u"Kim", anna,
         "S 2004-12-31T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-12-31T22:15:30 Kim<me@example.com> -> Tom<anna> : late {s}\n"
         "M 2005-01-01T00:30:00 Tom<anna> -> Kim<me@example.com> : next year here {s}\n"},
        {"UnconvertibleDateWithoutDateTimeIsDropped",
         Log(Msg(1, "10:00:00", "Kim", "Tom", "a") +
             Entry("Message", 1, "31. Dezember 2004", "10:00:01", "Kim",
                   "<To><User FriendlyName=\"Tom\"/></To><Text Style=\"s\">lost</Text>") +
             Msg(1, "junk", "Kim", "Tom", "lost too") + Msg(1, "10:00:03", "Kim", "Tom", "b")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:03 Kim<me@example.com> -> Tom<anna> : b {color:#000000; }\n"},
        {"MissingTextIsDroppedAnEmptyOneIsAnEmptyText",
         Log(Entry("Message", 1, "1/2/2004", "10:00:00", "Kim", "<To><User FriendlyName=\"Tom\"/></To>") +
             Entry("Join", 1, "1/2/2004", "10:00:01", "Tom", "<Text Style=\"s\"></Text>") +
             Entry("Message", 1, "1/2/2004", "10:00:02", "Kim", "<To><User FriendlyName=\"Tom\"/></To><Text Style=\"s\"/>") +
             Entry("Message", 1, "1/2/2004", "10:00:03", "Kim", "<To><User FriendlyName=\"Tom\"/></To><Text><b/></Text>") +
             Msg(1, "10:00:04", "Kim", "Tom", "kept")),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "E3 2004-01-02T10:00:01 Tom<anna> : \n"
         "M 2004-01-02T10:00:02 Kim<me@example.com> -> Tom<anna> :  {s}\n"
         "M 2004-01-02T10:00:04 Kim<me@example.com> -> Tom<anna> : kept {color:#000000; }\n"},
        {"MissingFromAndToKeepThePreviousOnes",
         Log(Msg(1, "10:00:00", "Tom", "Kim", "a") +
             "<Message Date=\"1/2/2004\" Time=\"10:00:01\" SessionID=\"1\"><Text>b</Text></Message>" +
             "<Message Date=\"1/2/2004\" Time=\"10:00:02\" SessionID=\"1\"><From/><To/><Text>c</Text></Message>"),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Tom<anna> Kim<me@example.com>\n"
         "M 2004-01-02T10:00:00 Tom<anna> -> Kim<me@example.com> : a {color:#000000; }\n"
         "M 2004-01-02T10:00:01 Tom<anna> -> Kim<me@example.com> : b {}\n"
         "M 2004-01-02T10:00:02 Tom<anna> -> : c {}\n"},
        {"UnreadableSessionIdStaysInTheSession",
         Log(Msg(1, "10:00:00", "Kim", "Tom", "a") +
             "<Message Date=\"1/3/2004\" Time=\"10:00:01\" SessionID=\"x\"><From><User FriendlyName=\"Kim\"/></From>"
             "<To><User FriendlyName=\"Tom\"/></To><Text>b</Text></Message>" +
             "<Message Date=\"1/3/2004\" Time=\"10:00:02\"><From><User FriendlyName=\"Kim\"/></From>"
             "<To><User FriendlyName=\"Tom\"/></To><Text>c</Text></Message>"),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
         "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {color:#000000; }\n"
         "M 2004-01-03T10:00:01 Kim<me@example.com> -> Tom<anna> : b {}\n"
         "M 2004-01-03T10:00:02 Kim<me@example.com> -> Tom<anna> : c {}\n"},
        {"DescendantsInDocumentOrderAndCommentsIgnored",
         Log("<!-- note --><Message Date=\"1/2/2004\" Time=\"10:00:00\" SessionID=\"1\"><Wrap><From><User "
             "FriendlyName=\"Tom\"/></From><Text>first</Text></Wrap><From><User FriendlyName=\"Kim\"/></From>"
             "<To><User FriendlyName=\"Kim\"/><User FriendlyName=\"Ann\"/></To><Text>second</Text></Message>"),
         me, u"Kim", anna,
         "S 2004-01-02T00:00:00 | Tom<anna> Kim<me@example.com> Ann<anna>\n"
         "M 2004-01-02T10:00:00 Tom<anna> -> Kim<me@example.com> Ann<anna> : first {}\n"},
    };
}

// gtest puts `name` into the test's name, so names must be unique in the table and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Documents, MsnParse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });


struct PathCase {
    const char* name;
    Text file, fileName, filePath;
};

class MsnPaths : public ::testing::TestWithParam<PathCase> {};

// A slash is no separator here, though the parse cases do get "bob" out of /home/k/logs/bob7.xml.
// With no backslash the whole text is the name; one at the end leaves the name empty and the whole
// text as the path.
TEST_P(MsnPaths, SplitAtTheLastBackslash) {
    quennix::clsMSNLog p;
    EXPECT_EQ(p.GetFileName(GetParam().file), GetParam().fileName);
    EXPECT_EQ(p.GetFilePath(GetParam().file), GetParam().filePath);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MsnPaths,
    ::testing::Values(PathCase{"Windows", u"C:\\Logs\\anna123.xml", u"anna123.xml", u"C:\\Logs\\"},
                      PathCase{"NoBackslash", u"anna123.xml", u"anna123.xml", u""},
                      PathCase{"SlashIsNoSeparator", u"/home/k/a.xml", u"/home/k/a.xml", u""},
                      PathCase{"TrailingBackslash", u"C:\\Logs\\", u"", u"C:\\Logs\\"}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

TEST(MsnLog, NoExtension) {
    quennix::clsMSNLog p;
    // The cut is at the last dot, so "a.b.xml" keeps "a.b". A name with no dot throws error 5
    // instead of coming back unchanged.
    EXPECT_EQ(p.GetNoExtension(u"a.b.xml"), u"a.b");
    try {
        p.GetNoExtension(u"anna");
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, 5);
        EXPECT_EQ(e.source, u"Quennix");
        EXPECT_EQ(e.description, u"Invalid procedure call or argument");
    }
}

// The same parser must serve both readings, as the owner's name is state it keeps. "noext" has no
// dot to cut at, so no new owner comes of it and "anna" from the first reading stays as Tom's
// address.
TEST(MsnLog, OwnerNameOfTheLastGoodParseStaysWhenTheNameHasNoDot) {
    Scratch scratch;
    SetPrimary(u"me@example.com", u"Kim");
    quennix::clsMSNLog parser;
    const fs::path file = scratch.Write("x.xml", Log(Msg(1, "10:00:00", "Kim", "Tom", "a")));
    Parse(parser, file, u"C:\\Logs\\anna123.xml");
    EXPECT_EQ(Parse(parser, file, u"C:\\Logs\\noext").dump,
              "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
              "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {color:#000000; }\n");
}

struct BrokenCase {
    const char* name;
    std::string xml;
    const char16_t* message;
};

class MsnBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(MsnBroken, ShowsTheParseErrorAndAddsNothing) {
    Result r = ParseText(GetParam().xml, u"C:\\Logs\\anna123.xml");
    EXPECT_EQ(r.dump, "");
    // The checks below read boxes[0], so the test must stop here when no box was shown.
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].prompt, GetParam().message);
    EXPECT_EQ(r.boxes[0].style, ombrisk::ui::vbCritical | ombrisk::ui::vbOKOnly);
    EXPECT_EQ(r.boxes[0].title, u"Quennix");
    // The host hears of it at the line the box names.
    const std::string box = ombrisk::text::S(GetParam().message);
    const std::size_t at = box.find(" at line ") + 9;
    EXPECT_EQ(r.reports, std::vector<std::string>{box.substr(at, box.find(',', at) - at) +
                                                  "  E the file could not be read as XML"});
}

TEST(MsnLog, EntriesPassedOverAreToldToTheHostByNumber) {
    const std::string noText = Entry("Message", 1, "1/2/2004", "10:00:01", "Kim", "<To><User FriendlyName=\"Tom\"/></To>");
    Result r = ParseText(Log(Msg(1, "10:00:00", "Kim", "Tom", "a") + noText + Msg(1, "1x:00:02", "Tom", "Kim", "c") +
                             Msg(1, "10:00:03", "Tom", "Kim", "d")));
    EXPECT_EQ(r.reports, (std::vector<std::string>{"0 entry 2 W the entry has no text and is passed over",
                                                   "0 entry 3 W the entry's date and time do not convert; it is passed over",
                                                   "0  W 1 date text does not read in en_US (the first: \"1/2/2004 1x:00:02\"); "
                                                   "they read in no locale known"}));
    // Messages 1 and 4 remain, and passing over the two between them does not break the session.
    EXPECT_EQ(r.dump, "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\n"
                      "M 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {color:#000000; }\n"
                      "M 2004-01-02T10:00:03 Tom<anna> -> Kim<me@example.com> : d {color:#000000; }\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MsnBroken,
    ::testing::Values(
        BrokenCase{"MissingClosingTag",
                   "<?xml version=\"1.0\"?>\n<Log>\n<Message Date=\"1/2/2004\" Time=\"10:00:00\" SessionID=\"1\">"
                   "<Text>a</Text>\n</Log>\n",
                   u"A parse error (-1072896659) occured in anna123.xml at line 4, position 3:\r\n"
                   u"End tag 'Log' does not match the start tag 'Message'."},
        BrokenCase{"UnclosedAtEnd", "<Log>\n<Message>\n",
                   u"A parse error (-1072896685) occured in anna123.xml at line 3, position 1:\r\n"
                   u"The following tags were not closed: Message, Log."},
        BrokenCase{"Empty", "",
                   u"A parse error (-1072896680) occured in anna123.xml at line 1, position 1:\r\n"
                   u"XML document must have a top level element."}),
    [](const ::testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

TEST(MsnLog, MissingFileIsReportedInTheMessageBox) {
    SetPrimary(u"", u"");
    quennix::clsMSNLog parser;
    // A file that cannot be found ends like a broken one, with a box and an empty log, but there
    // is no place in a text to name: line and position are 0.
    Result r = Parse(parser, "/nonexistent/ombrisk/none.xml", u"C:\\none.xml");
    EXPECT_EQ(r.dump, "");
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].prompt, u"A parse error (-2146697211) occured in none.xml at line 0, position 0:\r\n"
                                 u"The system cannot locate the resource specified.");
}

// A file from the test data folder, the name its log is given and the expected dump. The log name
// sets the owner, so tom42.xml makes "tom" the address of the other person whatever the file on
// disk is called.
struct FixtureCase {
    const char* name;
    const char* file;
    const char16_t* logName;
    std::string expected;
};

class MsnFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MsnFixtures, Read) {
    SetPrimary(u"me@example.com", u"Kim");
    quennix::clsMSNLog parser;
    Result r = Parse(parser, fs::path(OMBRISK_TEST_DATA) / "msn" / GetParam().file, GetParam().logName);
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(r.dump, GetParam().expected);
}

// An ampersand cannot stand bare in XML text, so "Hello & welcome" is the text after XML decoding.
// "Kim (working)" counts as the primary user Kim, and the second session lists Tom first because
// he writes first there.
INSTANTIATE_TEST_SUITE_P(
    Files, MsnFixtures,
    ::testing::Values(
        FixtureCase{"TwoSessionsPrettyPrintedCrLf", "two_sessions.xml", u"C:\\Logs\\tom42.xml",
                    "S 2005-03-01T00:00:00 | Kim (working)<me@example.com> Tom<tom>\n"
                    "M 2005-03-01T21:05:00 Kim (working)<me@example.com> -> Tom<tom> : Hello & welcome "
                    "{font-family:Arial; }\n"
                    "E3 2005-03-01T21:05:10 Tom<tom> : Tom has joined the conversation.\n"
                    "S 2005-03-02T00:00:00 | Tom<tom> Kim (working)<me@example.com>\n"
                    "M 2005-03-02T08:00:00 Tom<tom> -> Kim (working)<me@example.com> : <morning> {}\n"
                    "E4 2005-03-02T08:01:00 Tom<tom> : Tom has left the conversation.\n"},
        // Several top-level elements: a Trillian log, read by that reader, its UTC stamps in the tests' Berlin.
        FixtureCase{"SeveralTopLevelElementsAreTrillian", "trillian_handover.xml", u"C:\\Logs\\bob.xml",
                    "S 2004-11-09T00:00:00 | me<me@example.com> <bob@example.com>\n"
                    "M 2004-11-09T12:33:25 me<me@example.com> -> <bob@example.com> : hi \xC3\xA9 {}\n"}),
    [](const ::testing::TestParamInfo<FixtureCase>& i) { return std::string(i.param.name); });

struct Sample {
    const char* name;
    const char* file;
    const char* locale;
    std::string expected;
};

class MsnSamples : public ::testing::TestWithParam<Sample> {
protected:
    // The locale holds beyond one test. Left at en_GB, it would make a later test's 1/2/2004 the
    // first of February. TearDown runs even when the test body ends early.
    void TearDown() override { ombrisk::datetext::SetLocale("en_US"); }
};

TEST_P(MsnSamples, ReadInTheWritersLocale) {
    const fs::path path = fs::path(OMBRISK_SAMPLES) / "msn_xml" / GetParam().file;
    OMBRISK_REQUIRE_SAMPLE(fs::exists(path), path);
    ombrisk::datetext::SetLocale(GetParam().locale);
    // With no primary user set, the people in the sample get the file's name as their address,
    // such as test-log or structure.
    SetPrimary(u"", u"");
    quennix::clsMSNLog parser;
    Result r = Parse(parser, path, U(std::string("C:\\History\\") + GetParam().file));
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_EQ(r.dump, GetParam().expected);
}

// In the Italian sample A is in both sessions and is listed after B in the second, as participants
// are gathered per session in order of appearance.
INSTANTIATE_TEST_SUITE_P(
    Real, MsnSamples,
    ::testing::Values(
        Sample{"BritishDates", "test-log.xml", "en_GB",
               "S 2007-07-06T00:00:00 | John<test-log> Jeff<test-log>\n"
               "M 2007-07-06T22:46:40 John<test-log> -> Jeff<test-log> : Hello {font-family:MS Shell Dlg; color:#000000; }\n"
               "M 2007-07-06T22:46:41 Jeff<test-log> -> John<test-log> : I am part of a test {font-family:MS Shell Dlg; "
               "color:#000000; }\n"},
        Sample{"ItalianDates", "structure.xml", "it_IT",
               "S 2010-11-26T00:00:00 | A<structure>\n"
               "E1 2010-11-26T11:05:13 A<structure> : A sta inviando file.zip\n"
               "E2 2010-11-26T11:05:34 A<structure> : \xC3\x88 stato ricevuto il file C:\\Users\\fabio\\Documents\\File "
               "ricevuti\\file.zip inviato da A.\n"
               "S 2011-02-27T00:00:00 | B<structure> A<structure>\n"
               "M 2011-02-27T16:13:07 B<structure> -> A<structure> : Hi {font-family:Segoe UI; color:#000000; }\n"
               "M 2011-02-27T16:13:16 A<structure> -> B<structure> : hi {font-family:Segoe Print; font-weight:bold; "
               "font-style:italic; color:#000000; }\n"}),
    [](const ::testing::TestParamInfo<Sample>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Pretty-printed, US dates with AM/PM times; the texts keep their surrounding line breaks.
TEST(MsnSamplesUs, DatesKindsAndTexts) {
    const fs::path path = fs::path(OMBRISK_SAMPLES) / "msn_xml" / "simple.xml";
    OMBRISK_REQUIRE_SAMPLE(fs::exists(path), path);
    SetPrimary(u"", u"");
    auto c = ombrisk::host::NewContainer();
    quennix::clsMSNLog parser;
    // ParseDocument is called directly, without Heard, because the checks below reach into
    // sessions and events that a dump would flatten; `c` has to stay alive for them.
    parser.ParseDocument(ombrisk::LogPath{U(path.string())}, c->NewLog(u"C:\\History\\simple.xml"));
    std::string outline;
    // The outline leaves out names and texts to keep the check on kinds and dates. Three of the
    // four sessions share the date 2023-10-09, so the date alone does not make a session.
    for (const auto& s : c->Sessions()) {
        outline += "S " + ombrisk::datetext::FormatIso(s->SessionDate()) + "\n";
        for (const auto& e : s->Events())
            outline += (e->IsMessage() ? "M " : "E" + std::to_string(e->EventType()) + " ") +
                       ombrisk::datetext::FormatIso(e->MessageDate()) + "\n";
    }
    EXPECT_EQ(outline,
              "S 2023-09-30T00:00:00\n"
              "M 2023-09-30T14:15:37\nM 2023-09-30T14:15:37\nM 2023-09-30T14:15:37\n"
              "M 2023-09-30T14:15:37\nM 2023-09-30T14:15:37\nM 2023-09-30T14:15:37\n"
              "S 2023-10-09T00:00:00\nM 2023-10-09T15:30:45\nM 2023-10-09T15:30:45\n"
              "S 2023-10-09T00:00:00\nM 2023-10-09T23:03:57\n"
              "S 2023-10-09T00:00:00\nE1 2023-10-09T23:04:05\nE2 2023-10-09T23:04:32\n");
    const auto& first = c->Sessions().Item(1)->Events();
    // Item counts from 1, so this is the second entry. Line breaks and indentation around its text
    // are kept as written, as is the space at the end of the style.
    EXPECT_EQ(first.Item(2)->Text(), u"\n      hi\n    ");
    EXPECT_EQ(first.Item(2)->Style(), u"font-family:Microsoft Sans Serif; color:#000080; ");
    EXPECT_EQ(first.Item(1)->Sender()->NickName(), u"User 2");
    EXPECT_EQ(first.Item(1)->Sender()->Email(), u"user2@hotmail.com");  // its LogonName
    EXPECT_EQ(c->Sessions().Item(4)->Events().Item(1)->Text(),
              u"You have invited User 1 :D to start an audio conversation. Please wait for a response, or Cancel "
              u"(Alt+Q) the pending invitation.");
}

}  // namespace

namespace {

using ombrisk::text::S;

// Records the calls the reader makes on the log and its sessions.
class RecordingSession : public ombrisk::Session {
public:
    // The session writes into the list of the RecordingLog that made it and holds just a
    // reference, so the log must outlive its sessions.
    explicit RecordingSession(std::vector<std::string>& calls) : calls_(calls) {}
    ombrisk::Users& Participants() override { return participants_; }
    // The key is nickname and address run together with nothing between them: Tom with the address
    // anna is "Tomanna". Both outcomes are recorded, so the expected list shows when a user was
    // looked up in vain and had to be added.
    ombrisk::UserPtr FindUser(const Text& key) override {
        for (const auto& p : participants_)
            if (p->NickName() + p->Email() == key) {
                calls_.push_back("FindUser " + S(key) + " -> found");
                return p;
            }
        calls_.push_back("FindUser " + S(key) + " -> nothing");
        return nullptr;
    }
    // The user is really stored, unlike messages and events, since a later FindUser has to find it
    // for the reader's second lookup to succeed.
    ombrisk::UserPtr AddParticipant(const Text& nickname, const Text& email) override {
        calls_.push_back("AddParticipant " + S(nickname) + ", " + S(email));
        auto u = std::make_shared<ombrisk::host::User>(nickname, email);
        participants_.Add(u);
        return u;
    }
    // Records the call with the receivers' nicknames and hands back no event, so the reader has to
    // manage without the result. The sender is used unchecked: documents read through this class
    // need a sender for each message.
    ombrisk::EventPtr AddMessage(ombrisk::Date date, const ombrisk::UserPtr& sender, const ombrisk::Users& receivers,
                                 const Text& text, const Text& style) override {
        std::string r;
        for (const auto& u : receivers) r += " " + S(u->NickName());
        calls_.push_back("AddMessage " + ombrisk::datetext::FormatIso(date) + " " + S(sender->NickName()) + " ->" + r +
                         " : " + S(text) + " {" + S(style) + "}");
        return nullptr;
    }
    // As in AddMessage the user must not be null, so an event with an empty From cannot be
    // recorded here. The kind is written as its number, 3 for Join.
    ombrisk::EventPtr AddEvent(ombrisk::Date date, const Text& text, std::int32_t type,
                               const ombrisk::UserPtr& user) override {
        calls_.push_back("AddEvent " + ombrisk::datetext::FormatIso(date) + " " + S(text) + " " + std::to_string(type) +
                         " " + S(user->NickName()));
        return nullptr;
    }
    ombrisk::Collection<ombrisk::EventPtr>& Events() override { return events_; }
    ombrisk::Date SessionDate() const override { return 0; }
    ombrisk::NickNameList& NickNames() override { return nicknames_; }
    const Text& Tag() const override { return tag_; }
    void SetTag(const Text&) override {}

private:
    std::vector<std::string>& calls_;
    ombrisk::Users participants_;
    ombrisk::Collection<ombrisk::EventPtr> events_;
    ombrisk::NickNameList nicknames_;
    Text tag_;
};

// Stands in for the host's log and keeps one list for its own calls and those of its sessions,
// which preserves the order between the two.
class RecordingLog : public ombrisk::LogClass {
public:
    std::vector<std::string> calls;
    ombrisk::SessionPtr AddSession(const ombrisk::Variant& date,
                                   const std::vector<ombrisk::ParticipantPair>& participants) override {
        // A date passed as text is quoted and a converted one is printed in ISO form, so the list
        // shows in which form the reader handed it over.
        calls.push_back("AddSession " + (date.kind() == ombrisk::Variant::Kind::Text ? "\"" + S(date.AsText()) + "\""
                                                                                    : ombrisk::datetext::FormatIso(date.AsDate())) +
                        " with " + std::to_string(participants.size()));
        return std::make_shared<RecordingSession>(calls);
    }
    // Returns no session, but a call to this overload would stand out in the list, whereas one to
    // AddUser below leaves no trace.
    ombrisk::SessionPtr AddSession(const ombrisk::Variant&, const ombrisk::Users&) override {
        calls.push_back("AddSession with users");
        return nullptr;
    }
    ombrisk::UserPtr AddUser(const ombrisk::NickNameList&, const Text&) override { return nullptr; }
    // The name the reader derives the owner from: anna becomes the address of Tom and Ann.
    Text LogName() const override { return u"C:\\Logs\\anna123.xml"; }
    void SetLogName(const Text&) override {}
    bool LogIgnore() const override { return false; }
    void SetLogIgnore(bool) override {}
    std::shared_ptr<ombrisk::LogContainer> Parent() const override { return nullptr; }
};

TEST(MsnLog, CallsMadeOnTheLog) {
    Scratch scratch;
    SetPrimary(u"me@example.com", u"Kim");
    const fs::path file = scratch.Write(
        "calls.xml", Log(Msg(1, "10:00:00", "Kim", "Tom", "a") + Msg(1, "10:00:01", "Tom", "Kim", "b") +
                         Entry("Join", 2, "1/3/2004", "11:00:00", "Ann", "<Text>j</Text>")));
    auto log = std::make_shared<RecordingLog>();
    quennix::clsMSNLog parser;
    parser.ParseDocument(ombrisk::LogPath{U(file.string())}, log);
    // A session starts with no participants and gets its date as the text of its first entry.
    // Sender first, then receivers, a person is looked up and added if not found: the second
    // message finds both and adds nobody. Session 2 begins the search afresh, so users are kept
    // per session.
    EXPECT_EQ(log->calls, (std::vector<std::string>{
                              "AddSession \"1/2/2004\" with 0",
                              "FindUser Kimme@example.com -> nothing",
                              "AddParticipant Kim, me@example.com",
                              "FindUser Tomanna -> nothing",
                              "AddParticipant Tom, anna",
                              "AddMessage 2004-01-02T10:00:00 Kim -> Tom : a {color:#000000; }",
                              "FindUser Tomanna -> found",
                              "FindUser Kimme@example.com -> found",
                              "AddMessage 2004-01-02T10:00:01 Tom -> Kim : b {color:#000000; }",
                              "AddSession \"1/3/2004\" with 0",
                              "FindUser Annanna -> nothing",
                              "AddParticipant Ann, anna",
                              "AddEvent 2004-01-03T11:00:00 j 3 Ann",
                          }));
}

}  // namespace

namespace {

// Many distinct time texts, some repeated and one that is no time: every entry keeps its own time.
TEST(MsnLog, ManyDistinctTimes) {
    std::string body;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        // Integer division gives 0, 0, 1, 2, 3, 3 for i from 0 to 5. The last i, 4999, gives 3749
        // seconds, or 2:02:29, so the times stay in the morning and do not go backwards.
        const int s = i * 3 / 4;  // in order, every fourth time twice
        char t[16], iso[32];
        std::snprintf(t, sizeof t, "%d:%02d:%02d AM", 1 + s / 3600, s / 60 % 60, s % 60);
        std::snprintf(iso, sizeof iso, "2004-01-02T%02d:%02d:%02d", 1 + s / 3600, s / 60 % 60, s % 60);
        // Number 4321 would be 1:54:00, the same time as 4320. Its bad minutes make it drop out,
        // so a time wrongly taken from its neighbour would show up as an extra entry.
        body += Msg(1, i == 4321 ? "1:99:00 AM" : t, "Kim", "Tom", std::to_string(i));
        if (i != 4321) expected.push_back(std::string(iso) + " " + std::to_string(i));
    }
    Scratch scratch;
    SetPrimary(u"", u"");
    auto c = ombrisk::host::NewContainer();
    quennix::clsMSNLog parser;
    parser.ParseDocument(ombrisk::LogPath{U(scratch.Write("many.xml", Log(body)).string())},
                         c->NewLog(u"C:\\many.xml"));
    // Item(1) below needs a session to exist, so a wrong count ends the test here.
    ASSERT_EQ(c->Sessions().Count(), 1);
    std::vector<std::string> got;
    for (const auto& e : c->Sessions().Item(1)->Events())
        got.push_back(ombrisk::datetext::FormatIso(e->MessageDate()) + " " + ombrisk::text::S(e->Text()));
    EXPECT_EQ(got, expected);
}

}  // namespace

namespace {

// An entry whose Date and Time disagree with its DateTime is dated by DateTime in the zone in use,
// and so is the session it starts; one that agrees keeps its Date and Time.
TEST(MsnLog, DateTimeOverrulesADisagreeingDateInTheZoneInUse) {
    // `date` and `time` are the written local time, `instant` the UTC moment. In the first row
    // 2/1/2004 reads as February 1, a month off, so the instant wins. In Berlin the written time
    // is 14.5 hours before it; the clocks had just gone forward, so 01:30Z is 03:30. In Kolkata
    // 20:00Z plus 5:30 is 01:30 the next day. In the last row 11:00 is one hour ahead of the
    // instant and stands, although Kolkata's own time would be 15:30.
    const struct {
        const char* zone;
        const char* date;
        const char* time;
        const char* instant;
        const char* dump;
    } cases[] = {
        {"UTC", "2/1/2004", "10:00:00", "2004-01-02T10:00:00.000Z",
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\nM 2004-01-02T10:00:00 Kim<me@example.com> -> Tom<anna> : a {c}\n"},
        {"Europe/Berlin", "3/24/2007", "11:00:00", "2007-03-25T01:30:00.000Z",
         "S 2007-03-25T00:00:00 | Kim<me@example.com> Tom<anna>\nM 2007-03-25T03:30:00 Kim<me@example.com> -> Tom<anna> : a {c}\n"},
        {"Asia/Kolkata", "1/1/2004", "23:00:00", "2004-01-02T20:00:00.000Z",
         "S 2004-01-03T00:00:00 | Kim<me@example.com> Tom<anna>\nM 2004-01-03T01:30:00 Kim<me@example.com> -> Tom<anna> : a {c}\n"},
        // Within -12 h .. +14 h of the instant: the written local time stands.
        {"Asia/Kolkata", "1/2/2004", "11:00:00", "2004-01-02T10:00:00.000Z",
         "S 2004-01-02T00:00:00 | Kim<me@example.com> Tom<anna>\nM 2004-01-02T11:00:00 Kim<me@example.com> -> Tom<anna> : a {c}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
        // If the zone is refused, the expected local times mean nothing, so the test stops here.
        ASSERT_TRUE(ombrisk::datetext::SetTimeZone(c.zone));
        const std::string xml = Log(std::string("<Message Date=\"") + c.date + "\" Time=\"" + c.time + "\" DateTime=\"" +
                                    c.instant + "\" SessionID=\"1\"><From><User FriendlyName=\"Kim\"/></From><To><User "
                                    "FriendlyName=\"Tom\"/></To><Text Style=\"c\">a</Text></Message>");
        Result r = ParseText(xml);
        EXPECT_EQ(r.dump, c.dump);
    }
    // The zone lasts beyond this test, so the one of the last row must not stay in use.
    ombrisk::datetext::SetTimeZone("");
}

}  // namespace

namespace {

// A history handed as its stored UTF-8 (less a BOM) for the document to be kept reads as the file
// does, diagnostics and all, and the document comes back whole, as the exporter would parse that text.
Result ParseParsed(quennix::clsMSNLog& parser, const fs::path& file, const Text& logName) {
    std::string bytes = ombrisk::files::ReadAll(file);
    // rfind from position 0 can match just at the start, so this tests for a prefix; the same
    // bytes further on stay.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    ombrisk::xml::Document expected;
    // A second, independent parse of the same bytes is the yardstick for the document the reader
    // gives back.
    EXPECT_TRUE(expected.Load(ombrisk::xml::Source::Utf8Text(bytes)));
    std::shared_ptr<ombrisk::xml::Document> document;
    // ParseXml both fills the log and returns the document, or null when the text does not parse,
    // so the lambda stores the result outside.
    Result r = Heard(logName, [&](const auto& log) { document = parser.ParseXml(bytes, log); });
    EXPECT_TRUE(document);
    // Comparing the serialized text would reveal a document that lost entries while the log was
    // filled.
    if (document) EXPECT_EQ(document->SerializeUtf8(), expected.SerializeUtf8()) << "the document is not whole";
    return r;
}

void ExpectParsedReadsAsFile(const fs::path& file, const Text& logName) {
    // Two parsers, because one keeps its owner's name from an earlier reading and could hide a
    // failure of the second.
    quennix::clsMSNLog fromFile, fromDocument;
    const Result expected = Parse(fromFile, file, logName);
    // The file must be one that parses; a box here would make the comparison pointless. The ASSERT
    // leaves just this helper, so the calling test goes on to its next document.
    ASSERT_TRUE(expected.boxes.empty()) << file;
    const Result r = ParseParsed(fromDocument, file, logName);
    EXPECT_EQ(r.dump, expected.dump) << file;
    EXPECT_EQ(r.reports, expected.reports) << file;
    EXPECT_TRUE(r.boxes.empty());
}

TEST(MsnParsedDocument, ReadsAsTheFile) {
    Scratch scratch;
    // Under "auto" the order of day and month is worked out from the dates of the log itself, so
    // both ways of reading must see the same dates to agree.
    ombrisk::datetext::SetLocale("auto");
    for (const Case& c : Cases()) {
        SetPrimary(c.email, c.nick);
        ExpectParsedReadsAsFile(scratch.Write("case.xml", c.xml), c.logName);
        // A BOM, CR LF line ends and no line end at all read alike too.
        ExpectParsedReadsAsFile(scratch.Write("bom.xml", "\xEF\xBB\xBF" + c.xml), c.logName);
        std::string crlf;
        // The cases contain no CR of their own, so replacing the LF characters gives proper CR LF
        // pairs.
        for (char ch : c.xml) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        ExpectParsedReadsAsFile(scratch.Write("crlf.xml", crlf + "\r\n"), c.logName);
        // Padded past a megabyte, as a large history is.
        ExpectParsedReadsAsFile(scratch.Write("padded.xml", c.xml + std::string(std::size_t(1) << 20, '\n')), c.logName);
    }
    // The last case's primary user must not carry over to the documents below.
    SetPrimary(u"", u"");
    // Entries passed over, with what is told of them.
    const std::string odd = Log(Msg(1, "10:00:00 AM", "Tom", "Kim", "ok") +
                                "<Message Date=\"x\" Time=\"y\" SessionID=\"1\"><Text>no date</Text></Message>" +
                                "<Message Date=\"1/2/2004\" Time=\"10:01:00 AM\" SessionID=\"2\"/>" +
                                Entry("Leave", 2, "1/2/2004", "10:02:00 AM", "Tom", "<Text>left</Text>"));
    // The second entry has a Date and Time that do not convert and the third has no Text. The
    // third is also the first with SessionID 2, so the change of session falls on an entry that is
    // passed over.
    ExpectParsedReadsAsFile(scratch.Write("odd.xml", odd), u"C:\\Logs\\tom.xml");
    ExpectParsedReadsAsFile(scratch.Write("odd-padded.xml", odd + std::string(std::size_t(1) << 20, '\n')), u"C:\\Logs\\tom.xml");
    // More entries than the reader of a file gives back at a time.
    std::string many;
    // The SessionID changes every 500 entries, so 2100 entries make five sessions, the last with
    // 100.
    for (int i = 0; i < 2100; ++i) many += Msg(1 + i / 500, "10:00:00 AM", i % 2 ? "Tom" : "Kim", "Ann", std::to_string(i));
    ExpectParsedReadsAsFile(scratch.Write("many.xml", Log(many)), u"C:\\Logs\\tom.xml");
    // Past the first entries, their dates are gathered on workers: the last one still decides how
    // all of them read.
    const std::string late =
        "<Message Date=\"13/2/2004\" Time=\"10:00:00 AM\" DateTime=\"2004-02-13T09:00:00.000Z\" SessionID=\"99\">"
        "<From><User FriendlyName=\"Tom\"/></From><Text>late</Text></Message>";
    // 13 cannot be a month, so this last date settles that the day comes first, which bears on
    // 1/2/2004 in the 2100 entries before it.
    ExpectParsedReadsAsFile(scratch.Write("many-late.xml", Log(many + late)), u"C:\\Logs\\tom.xml");
    // A history large enough to be read a slice at a time: the dates of every slice count, in order.
    // Which of day and month comes first only the last entry tells (a DateTime, a day past 12); days
    // change within slices and across them. (Padded between the entries, so that fewer are shown when
    // this fails.)
    std::string large;
    // 5 << 19 is 2,621,440 bytes; with over 2,000 bytes an entry this makes some 1,200 entries.
    // The first number of the date runs from 1 to 12, so these dates could be read either way.
    // Dates change every 100 entries and sessions every 120: entries 100 to 119 have a new date in
    // the old session.
    for (int i = 0; large.size() < (std::size_t(5) << 19); ++i)
        large += Entry("Message", 1 + i / 120, std::to_string(1 + i / 100 % 12) + "/2/2004", "10:00:00 AM",
                       i % 2 ? "Tom" : "Kim", "<Text>" + std::to_string(i) + "</Text>") +
                 "\r\n" + std::string(2000, ' ');
    large += late;
    ExpectParsedReadsAsFile(scratch.Write("large.xml", Log(large)), u"C:\\Logs\\tom.xml");
    // A sample that is not there is passed over without a failure. The comparison needs no
    // expected text, since the file's own reading supplies it.
    for (const char* sample : {"test-log.xml", "structure.xml", "simple.xml"}) {
        const fs::path path = fs::path(OMBRISK_SAMPLES) / "msn_xml" / sample;
        if (fs::exists(path)) ExpectParsedReadsAsFile(path, U(std::string("C:\\History\\") + sample));
    }
    // The tests that expect month-first dates need en_US back.
    ombrisk::datetext::SetLocale("en_US");
}

// A text that does not parse as one document is left to the reading of the file: nothing is read
// and nothing is told.
TEST(MsnParsedDocument, ATextThatDoesNotParseReadsNothing) {
    // In turn: no element, two root elements, an attribute given twice, and an empty text. As a
    // file, several top-level elements go to the Trillian reader; ParseXml returns null for them.
    for (const std::string text : {std::string("just words"), Log(Msg(1, "10:00:00 AM", "Tom", "Kim", "hi")) + "<Log/>",
                                   std::string("<Log><Message A=\"1\" A=\"2\"/></Log>"), std::string()}) {
        quennix::clsMSNLog parser;
        std::shared_ptr<ombrisk::xml::Document> document;
        const Result r = Heard(u"C:\\Logs\\tom.xml", [&](const auto& log) { document = parser.ParseXml(text, log); });
        // A null document is the sign to read the file instead. With the log still empty and
        // nothing told, that second reading adds no entry and no report twice.
        EXPECT_EQ(document, nullptr) << text;
        EXPECT_EQ(r.dump, "") << text;
        EXPECT_TRUE(r.reports.empty()) << text;
        EXPECT_TRUE(r.boxes.empty()) << text;
    }
}

}  // namespace
