// The database reader against the real host model and the real engine.
#include <gtest/gtest.h>

#include <functional>

#include "clsInput.hpp"
#include "clsOutput.hpp"
#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"
#include "support.hpp"

namespace {

using cellaby::clsInput;
using cellaby::clsOutput;
using cellaby::testing::At;
using cellaby::testing::Model;
using cellaby::testing::S;
using ombrisk::Text;
using ombrisk::Variant;
namespace fs = std::filesystem;
namespace modGlobal = cellaby::modGlobal;

// What a container holds, in a form that compares and prints.
std::vector<std::string> Dump(ombrisk::LogContainer& c) {
    std::vector<std::string> lines;
    auto position = [&](const ombrisk::UserPtr& u) {
        for (std::int32_t i = 1; i <= c.Users().Count(); ++i)
            if (c.Users().Item(i) == u) return std::to_string(i);
        return std::string(u ? "?" : "-");
    };
    for (const auto& u : c.Users()) {
        std::string nicks;
        for (const auto& n : u->NickNames()) nicks += (nicks.empty() ? "" : "|") + S(n);
        lines.push_back("user " + nicks + " <" + S(u->Email()) + ">");
    }
    for (const auto& s : c.Sessions()) {
        std::string who;
        for (const auto& p : s->Participants()) who += " " + position(p);
        lines.push_back("session " + ombrisk::datetext::FormatIso(s->SessionDate()) + who);
        for (const auto& e : s->Events()) {
            std::string to;
            for (const auto& r : e->Receiver()) to += " " + position(r);
            lines.push_back(std::string(e->IsMessage() ? "  message " : "  event ") +
                            ombrisk::datetext::FormatIso(e->MessageDate()) + " " + position(e->Sender()) + " ->" + to +
                            " [" + S(e->Text()) + "] {" + S(e->Style()) + "} " + std::to_string(e->EventType()));
        }
    }
    return lines;
}

class Input : public ::testing::Test {
protected:
    ombrisk::testing::TempDir dir;
    fs::path file = dir / "archive.mdb";
    clsInput in;

    void Write(Model& m) {
        clsOutput out;
        out.SetMainObject(std::make_shared<ombrisk::host::HostMainObject>());
        out.ExportLog(m.container, ombrisk::text::U(file.string()), nullptr);
    }
    void Read(Model& m) { in.ParseDocument(ombrisk::LogPath{ombrisk::text::U(file.string())}, m.container->NewLog(u"archive.mdb")); }
};

Model Conversation() {
    Model m;
    auto s = m.Session(At(2004, 12, 31, 22, 0, 0), {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}});
    auto alice = s->Participants().Item(1), bob = s->Participants().Item(2);
    bob->AppendNickName(u"Bobby");
    s->AddMessage(At(2004, 12, 31, 23, 59, 30), alice, ombrisk::Users{bob}, u"Hi Bob", u"color:red");
    s->AddEvent(At(2004, 12, 31, 23, 59, 40), u"Bob has joined", 3, bob);
    s->AddMessage(At(2005, 1, 1, 0, 0, 5), bob, ombrisk::Users{alice}, u"Happy new year!");
    auto t = m.Session(At(2005, 1, 2, 9, 0, 0), {});
    t->AddMessage(At(2005, 1, 2, 9, 5, 0), alice, ombrisk::Users{}, u"Anyone?");
    return m;
}

TEST_F(Input, IntoAnEmptyModelGivesOneUserSessionAndEntryPerRowInTableOrder) {
    Model written = Conversation();
    Write(written);
    Model m;
    Read(m);
    EXPECT_EQ(Dump(*m.container),
              (std::vector<std::string>{
                  "user Alice <alice@example.com>", "user Bob|Bobby <bob@example.org>",
                  // dated at midnight of the first entry's day
                  "session 2004-12-31T00:00:00 1 2",
                  "  message 2004-12-31T23:59:30 1 -> 2 [Hi Bob] {color:red} 0",
                  // events come back with their kind and the person they are about
                  "  event 2004-12-31T23:59:40 2 -> [Bob has joined] {} 3",
                  "  message 2005-01-01T00:00:05 2 -> 1 [Happy new year!] {} 0",
                  "session 2005-01-02T00:00:00",
                  "  message 2005-01-02T09:05:00 1 -> [Anyone?] {} 0"}));
}

// The model holds what the file holds after the first read: a second read adds nothing, and a
// loaded session that lacks stored entries gets exactly those.
TEST_F(Input, ReadingAgainAddsOnlyWhatTheModelLacks) {
    Model written = Conversation();
    Write(written);
    Model m;
    Read(m);
    const auto once = Dump(*m.container);
    Read(m);
    EXPECT_EQ(Dump(*m.container), once);

    Model part;
    auto s = part.Session(At(2004, 12, 31), {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}});
    s->Participants().Item(2)->AppendNickName(u"Bobby");
    s->AddMessage(At(2004, 12, 31, 23, 59, 30), s->Participants().Item(1), ombrisk::Users{s->Participants().Item(2)},
                  u"Hi Bob", u"color:red");
    Read(part);
    EXPECT_EQ(Dump(*part.container), once);
}

// A stored participant the loaded session lacks (someone who joined later) joins it on reading.
TEST_F(Input, ALoadedSessionGetsTheStoredParticipantsItLacks) {
    Model written;
    auto s = written.Session(At(2005, 1, 1), {{u"Ann", u"ann@x"}, {u"Bea", u"bea@x"}, {u"Cy", u"cy@x"}});
    s->AddMessage(At(2005, 1, 1, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{}, u"hi");
    Write(written);
    Model m;
    auto t = m.Session(At(2005, 1, 1), {{u"Ann", u"ann@x"}, {u"Bea", u"bea@x"}});
    t->AddMessage(At(2005, 1, 1, 10, 0, 0), t->Participants().Item(1), ombrisk::Users{}, u"hi");
    Read(m);
    Read(m);
    EXPECT_EQ(Dump(*m.container), (std::vector<std::string>{"user Ann <ann@x>", "user Bea <bea@x>", "user Cy <cy@x>",
                                                            "session 2005-01-01T00:00:00 1 2 3",
                                                            "  message 2005-01-01T10:00:00 1 -> [hi] {} 0"}));
}

// Two conversations that began in the same second are two stored sessions: reading them again
// gives each its own entries back, not both sets to the first, and none twice.
TEST_F(Input, SessionsSharingAFirstEntryDateAreRecognisedOneRowEach) {
    Model written;
    for (const char16_t* who : {u"Ann", u"Bea"}) {
        auto s = written.Session(At(2005, 1, 1), {{who, u""}});
        s->AddMessage(At(2005, 1, 1, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{}, who);
    }
    Write(written);
    Model m;
    Read(m);
    Read(m);
    EXPECT_EQ(Dump(*m.container), (std::vector<std::string>{"user Ann <>", "user Bea <>", "session 2005-01-01T00:00:00 1",
                                                            "  message 2005-01-01T10:00:00 1 -> [Ann] {} 0",
                                                            "session 2005-01-01T00:00:00 2",
                                                            "  message 2005-01-01T10:00:00 2 -> [Bea] {} 0"}));
}

// A loaded conversation among other people that began in the same second as a stored one is not
// that session: the stored one is added with its own entries.
TEST_F(Input, ALoadedSessionOfOtherPeopleThatBeganInTheSameSecondIsNotTheStoredOne) {
    Model written;
    auto s = written.Session(At(2005, 1, 1), {{u"Ann", u"ann@x"}});
    s->AddMessage(At(2005, 1, 1, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{}, u"stored");
    Write(written);
    Model m;
    auto t = m.Session(At(2005, 1, 1), {{u"Carl", u"carl@x"}});
    t->AddMessage(At(2005, 1, 1, 10, 0, 0), t->Participants().Item(1), ombrisk::Users{}, u"loaded");
    Read(m);
    EXPECT_EQ(Dump(*m.container), (std::vector<std::string>{"user Carl <carl@x>", "user Ann <ann@x>",
                                                            "session 2005-01-01T00:00:00 1",
                                                            "  message 2005-01-01T10:00:00 1 -> [loaded] {} 0",
                                                            "session 2005-01-01T00:00:00 2",
                                                            "  message 2005-01-01T10:00:00 2 -> [stored] {} 0"}));
}

// Two stored people the model would take for one (e-mails that differ only in case): a session
// read back has the stored participant itself, the one its messages come from.
TEST_F(Input, ASessionHasTheStoredParticipantsThemselves) {
    struct Person {
        const char16_t *nick, *email;
        int day;
    };
    // one export each: the second person's nickname and e-mail match no stored row
    for (const Person& p : {Person{u"Alice", u"alice@example.com", 1}, Person{u"Ally", u"ALICE@example.com", 2}}) {
        Model written;
        auto s = written.Session(At(2005, 1, p.day), {{p.nick, p.email}});
        s->AddMessage(At(2005, 1, p.day, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{}, p.nick);
        Write(written);
    }
    Model m;
    Read(m);
    EXPECT_EQ(Dump(*m.container),
              (std::vector<std::string>{"user Alice <alice@example.com>", "user Ally <ALICE@example.com>",
                                        "session 2005-01-01T00:00:00 1", "  message 2005-01-01T10:00:00 1 -> [Alice] {} 0",
                                        "session 2005-01-02T00:00:00 2", "  message 2005-01-02T10:00:00 2 -> [Ally] {} 0"}));
}

TEST_F(Input, AMissingFileChangesNothing) {
    Model m;
    in.ParseDocument(ombrisk::LogPath{ombrisk::text::U((dir / "none.mdb").string())}, m.log);
    EXPECT_EQ(m.container->Users().Count(), 0);
    EXPECT_EQ(m.container->Sessions().Count(), 0);
    EXPECT_FALSE(fs::exists(dir / "none.mdb"));
}

// Rows written straight through the engine: numbers burnt by rows never saved, Null list columns,
// a session without a date and references to nothing.
TEST_F(Input, GapsInTheNumberingNullListsAndDanglingReferencesStillRead) {
    {
        clsOutput out;
        auto t = out.CreateLogDatabase(ombrisk::text::U(file.string()));
        auto add = [](ombrisk::db::Recordset& rs, std::vector<std::pair<Text, Variant>> values, bool save = true) {
            rs.AddNew();
            for (auto& [name, v] : values) rs.Fields(name).SetValue(v);
            if (save)
                rs.Update();
            else
                rs.CancelUpdate();
        };
        add(*t.users, {{u"Nicknames", Variant(u"Lost")}}, false);  // burns ID 1
        add(*t.users, {{u"Nicknames", Variant(u"Ann")}, {u"Email", Variant(u"ann@x")}});  // 2
        add(*t.users, {{u"Email", Variant(u"nonick@x")}});                               // 3, Nicknames Null
        add(*t.sessions, {{u"Date", Variant::FromDate(At(2005, 3, 1, 8, 0, 0))}}, false);  // burns 1
        add(*t.sessions, {{u"Date", Variant::FromDate(At(2005, 3, 1, 8, 0, 0))}, {u"Participants", Variant(u"2\r4\r3")}});
        add(*t.sessions, {});  // 3: no date, Participants Null
        auto message = [&](std::int32_t session, Variant sender, Variant receivers, const char16_t* text) {
            add(*t.messages, {{u"SessionID", Variant(session)},
                              {u"SenderID", sender},
                              {u"ReceiverID", receivers},
                              {u"Date", Variant::FromDate(At(2005, 3, 1, 8, 0, 0))},
                              {u"Text", Variant(text)},
                              {u"EventType", Variant(std::int32_t{0})},
                              {u"IsEvent", Variant(false)}});
        };
        message(2, Variant(std::int32_t{2}), Variant(u"3"), u"fine");
        message(2, Variant(std::int32_t{9}), Variant(u"3\r9"), u"sender and a receiver unknown");
        message(2, Variant::MakeNull(), Variant::MakeNull(), u"no sender, Null receivers");
        message(7, Variant(std::int32_t{2}), Variant(u"3"), u"no such session: dropped");
        t.database->Close();
    }
    Model m;
    std::vector<std::string> told;
    auto old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) { told.push_back(ombrisk::diag::Format(d)); });
    Read(m);
    ombrisk::diag::SetSink(old);
    // what was passed over is told, row by row
    EXPECT_EQ(told, (std::vector<std::string>{
                        "(input): Sessions row with ID 2: warning: Participants names the user ID 4, which is not in the "
                        "Users table: passed over",
                        "(input): Messages row with ID 2: warning: the sender, the user ID 9, is not in the Users table: "
                        "passed over",
                        "(input): Messages row with ID 2: warning: ReceiverID names the user ID 9, which is not in the Users "
                        "table: passed over",
                        "(input): Messages row with ID 4: warning: passed over: Subscript out of range: no Sessions row "
                        "with ID 7"}));
    EXPECT_EQ(Dump(*m.container),
              (std::vector<std::string>{"user Ann <ann@x>", "user  <nonick@x>", "session 2005-03-01T00:00:00 1 2",
                                        "  message 2005-03-01T08:00:00 1 -> 2 [fine] {} 0",
                                        "  message 2005-03-01T08:00:00 - -> 2 [sender and a receiver unknown] {} 0",
                                        "  message 2005-03-01T08:00:00 - -> [no sender, Null receivers] {} 0",
                                        "session 1899-12-30T00:00:00"}));
}

struct StoredFaultCase {
    const char* name;
    std::function<void(cellaby::modGlobal::LogTables&)> store;
    std::int32_t number;
    std::string description;  // "{}" is the file
};

void PrintTo(const StoredFaultCase& c, std::ostream* os) { *os << c.name; }

class StoredFault : public Input, public ::testing::WithParamInterface<StoredFaultCase> {};

// Users and sessions that cannot be read end the read (and a merge into the file) with a clear error.
TEST_P(StoredFault, EndsTheReadAndTheMergeNamingTheRowAndTheFile) {
    const auto& c = GetParam();
    {
        clsOutput out;
        auto t = out.CreateLogDatabase(ombrisk::text::U(file.string()));
        c.store(t);
        t.database->Close();
    }
    const std::string expected = ombrisk::testing::Fill(c.description, file.string());
    Model m;
    try {
        Read(m);
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.source, u"Cellaby");
        EXPECT_EQ(S(e.description), expected);
    }
    if (c.number != ombrisk::err::InvalidUseOfNull) return;  // the writer does not read participants
    Model written = Conversation();
    try {
        Write(written);
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(S(e.description), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StoredFault,
    ::testing::Values(
        StoredFaultCase{"UserWithoutEmail",
                        [](cellaby::modGlobal::LogTables& t) {
                            t.users->AddNew();
                            t.users->Fields(u"Nicknames").SetValue(Variant(u"Ann"));
                            t.users->Update();
                        },
                        ombrisk::err::InvalidUseOfNull,
                        "Invalid use of Null: Email of the Users row with ID 1 in \"{}\" has no value"}),
    [](const auto& info) { return std::string(info.param.name); });

// A session stored without entries is told by its people: read twice, it is there once.
TEST_F(Input, ASessionWithoutEntriesIsReadOnce) {
    Model written;
    written.Session(At(2005, 1, 1), {{u"Ann", u"ann@x"}});
    written.Session(At(2005, 1, 2), {{u"Bea", u"bea@x"}});
    Write(written);
    Model m;
    Read(m);
    Read(m);
    EXPECT_EQ(Dump(*m.container), (std::vector<std::string>{"user Ann <ann@x>", "user Bea <bea@x>",
                                                            "session 1899-12-30T00:00:00 1", "session 1899-12-30T00:00:00 2"}));
}

TEST_F(Input, ADatabaseWithoutEntriesInAModelWithAnEmptySessionReads) {
    Model written = Conversation();
    Write(written);
    Model m;
    m.Session(At(2005, 1, 1), {{u"Zed", u""}});  // no entries: no first-entry date to compare
    Read(m);
    EXPECT_EQ(m.container->Sessions().Count(), 3);
}

}  // namespace
