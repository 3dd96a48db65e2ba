// The database writer against the real host model and the real engine.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clsOutput.hpp"
#include "modGlobal.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"
#include "FailingDisk.hpp"
#include "support.hpp"

namespace {

using cellaby::clsOutput;
using cellaby::testing::At;
using cellaby::testing::Model;
using cellaby::testing::Rows;
using cellaby::testing::S;
using ombrisk::Text;
using Table = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;
namespace modGlobal = cellaby::modGlobal;

class Output : public ::testing::Test {
protected:
    ombrisk::testing::TempDir dir;
    fs::path file = dir / "archive.mdb";
    std::shared_ptr<ombrisk::host::HostMainObject> main = std::make_shared<ombrisk::host::HostMainObject>();
    std::shared_ptr<clsOutput> out = [this] {
        auto o = std::make_shared<clsOutput>();
        o->SetMainObject(main);
        return o;
    }();

    Text Export(Model& m) { return out->ExportLog(m.container, ombrisk::text::U(file.string()), nullptr); }
    std::int32_t Count(const Text& table) {
        auto db = modGlobal::Engine().OpenDatabase(ombrisk::text::U(file.string()));
        return modGlobal::CountRows(*db, table);
    }
};

// Alice and Bob talk, Carol joins; the second session has Alice alone.
Model Conversation() {
    Model m;
    auto s = m.Session(At(2004, 12, 31, 22, 0, 0), {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}});
    auto alice = s->Participants().Item(1), bob = s->Participants().Item(2);
    s->AddMessage(At(2004, 12, 31, 22, 15, 30), alice, ombrisk::Users{bob}, u"Hi Bob", u"font-weight:bold");
    s->AddMessage(At(2004, 12, 31, 22, 15, 42), bob, ombrisk::Users{alice}, u"Hi!\r\nSecond line");
    s->AddEvent(At(2004, 12, 31, 22, 16, 0), u"Carol has joined", 3);
    auto t = m.Session(At(2005, 1, 2, 9, 0, 0), {{u"Alice", u"alice@example.com"}});
    t->AddMessage(At(2005, 1, 2, 9, 5, 0), alice, ombrisk::Users{}, u"Anyone?");
    return m;
}

struct SchemaCase {
    const char* name;
    bool withSessions;
};

void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

class Schema : public Output, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(Schema, ANewFileHasTheThreeTablesWithTheirColumnsInOrder) {
    Model m = GetParam().withSessions ? Conversation() : Model();
    EXPECT_EQ(Export(m), u"");
    auto db = modGlobal::Engine().OpenDatabase(ombrisk::text::U(file.string()));
    db->GetTableDefs().Refresh();
    EXPECT_EQ(db->GetTableDefs().Names(), (std::vector<Text>{u"Sessions", u"Users", u"Messages"}));
    const std::vector<std::pair<Text, std::vector<std::pair<std::string, std::int32_t>>>> expected{
        {u"Sessions", {{"ID", 4}, {"Date", 8}, {"Participants", 10}}},
        {u"Users", {{"ID", 4}, {"Nicknames", 12}, {"Email", 10}}},
        {u"Messages",
         {{"ID", 4}, {"SessionID", 4}, {"SenderID", 4}, {"ReceiverID", 10}, {"Date", 8}, {"Text", 12}, {"Style", 10},
          {"EventType", 4}, {"IsEvent", 1}}}};
    for (const auto& [table, columns] : expected) {
        auto rs = db->OpenRecordset(table);
        std::vector<std::pair<std::string, std::int32_t>> seen;
        for (std::int32_t i = 0; i < rs->FieldCount(); ++i) seen.emplace_back(S(rs->Fields(i).Name()), rs->Fields(i).Type());
        EXPECT_EQ(seen, columns) << S(table);
    }
    db.reset();
    if (auto check = cellaby::testing::Sqlite(file, "PRAGMA integrity_check")) EXPECT_EQ(*check, "ok\n");
    // one file: no journal beside it
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Containers, Schema,
                         ::testing::Values(SchemaCase{"WithoutSessions", false}, SchemaCase{"WithSessions", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Output, StoresEveryUserSessionAndEntryWithListsSeparatedByCarriageReturns) {
    Model m = Conversation();
    m.container->Users().Item(1)->AppendNickName(u"Alice (away)");
    Export(m);
    EXPECT_EQ(Rows(file, u"Users"), (Table{{"1", "Alice\rAlice (away)", "alice@example.com"},
                                           {"2", "Bob", "bob@example.org"}}));
    // Date: the first entry's, not the session's start
    EXPECT_EQ(Rows(file, u"Sessions"), (Table{{"1", "2004-12-31T22:15:30", "1\r2"}, {"2", "2005-01-02T09:05:00", "1"}}));
    EXPECT_EQ(Rows(file, u"Messages"),
              (Table{{"1", "1", "1", "2", "2004-12-31T22:15:30", "Hi Bob", "font-weight:bold", "0", "False"},
                     {"2", "1", "2", "1", "2004-12-31T22:15:42", "Hi!\r\nSecond line", "<Null>", "0", "False"},
                     {"3", "1", "<Null>", "", "2004-12-31T22:16:00", "Carol has joined", "<Null>", "3", "True"},
                     {"4", "2", "1", "", "2005-01-02T09:05:00", "Anyone?", "<Null>", "0", "False"}}));
}

TEST_F(Output, EmptyListsAreStoredAsTheEmptyTextAndASessionWithoutEntriesHasNoDate) {
    Model m;
    auto s = m.Session(At(2005, 1, 1), {{u"", u"nobody@example.com"}});
    s->AddMessage(At(2005, 1, 1, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{}, u"to no one");
    m.Session(At(2005, 1, 2), {});
    Export(m);
    EXPECT_EQ(Rows(file, u"Users"), (Table{{"1", "", "nobody@example.com"}}));
    EXPECT_EQ(Rows(file, u"Sessions"), (Table{{"1", "2005-01-01T10:00:00", "1"}, {"2", "<Null>", ""}}));
    EXPECT_EQ(Rows(file, u"Messages"),
              (Table{{"1", "1", "1", "", "2005-01-01T10:00:00", "to no one", "<Null>", "0", "False"}}));
    // a session without entries is told by its people: the same export again writes nothing, and
    // another session without entries, of other people, is written
    EXPECT_EQ(Export(m), u"");
    EXPECT_EQ(Count(u"Users"), 1);
    EXPECT_EQ(Count(u"Sessions"), 2);
    EXPECT_EQ(Count(u"Messages"), 1);
    m.Session(At(2005, 1, 5), {{u"", u"nobody@example.com"}});
    EXPECT_EQ(Export(m), u"");
    EXPECT_EQ(Export(m), u"");
    EXPECT_EQ(Rows(file, u"Sessions").back(), (std::vector<std::string>{"3", "<Null>", "1"}));
    // and such rows do not stop the next merge
    Model again;
    auto t = again.Session(At(2005, 1, 3), {{u"Zed", u""}});
    t->AddEvent(At(2005, 1, 3, 8, 0, 0), u"Zed is here");
    EXPECT_EQ(Export(again), u"");
    EXPECT_EQ(Count(u"Users"), 2);
    EXPECT_EQ(Count(u"Sessions"), 4);
}

// A value the file cannot hold (a date past the year 9999) leaves its column without a value, and
// the export says so instead of passing it over.
TEST_F(Output, AnEntryStoredWithoutAValueItHoldsIsTold) {
    Model m;
    auto s = m.Session(At(2005, 1, 1), {{u"Ann", u"ann@example.com"}});
    s->AddMessage(At(2005, 1, 1, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{}, u"fine");
    s->AddMessage(3.0e6, s->Participants().Item(1), ombrisk::Users{}, u"far future");
    std::vector<std::string> told;
    auto old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) { told.push_back(ombrisk::diag::Format(d)); });
    Export(m);
    ombrisk::diag::SetSink(old);
    EXPECT_EQ(told, (std::vector<std::string>{
                        file.string() + ": session 1: a message was saved without a value it holds (Date: Data type "
                                        "conversion error: the Date column \"Date\" of the table \"Messages\" in \"" +
                        file.string() + "\" cannot hold the date value 3000000)"}));
    EXPECT_EQ(Count(u"Messages"), 2);
}

TEST_F(Output, ASecondExportOfTheSameLogsAddsNoUsersSessionsOrEntries) {
    Model m = Conversation();
    Export(m);
    const Table users = Rows(file, u"Users"), sessions = Rows(file, u"Sessions"), messages = Rows(file, u"Messages");
    Model same = Conversation();
    EXPECT_EQ(Export(same), u"");
    EXPECT_EQ(Rows(file, u"Users"), users);
    EXPECT_EQ(Rows(file, u"Sessions"), sessions);
    EXPECT_EQ(Rows(file, u"Messages"), messages);
    // the working marks are emptied at the end
    for (const auto& u : same.container->Users()) EXPECT_EQ(u->Tag(), u"");
    for (const auto& s : same.container->Sessions()) EXPECT_EQ(s->Tag(), u"");
}

TEST_F(Output, ANewSessionOfKnownUsersRefersToTheirStoredRows) {
    Model m = Conversation();
    Export(m);
    Model later;
    // Bob comes back with a status remark and without his address; Dave is new
    auto s = later.Session(At(2005, 2, 1, 12, 0, 0), {{u"BOB - at work", u""}, {u"Dave", u"dave@example.com"}});
    s->AddMessage(At(2005, 2, 1, 12, 0, 1), s->Participants().Item(1), ombrisk::Users{s->Participants().Item(2)}, u"Hey");
    Export(later);
    EXPECT_EQ(Rows(file, u"Users").back(), (std::vector<std::string>{"3", "Dave", "dave@example.com"}));
    EXPECT_EQ(Count(u"Users"), 3);
    EXPECT_EQ(Rows(file, u"Sessions").back(), (std::vector<std::string>{"3", "2005-02-01T12:00:01", "2\r3"}));
    EXPECT_EQ(Rows(file, u"Messages").back()[2], "2");
}

// Of two loaded sessions that may be one stored session, the first claims it (and gives it what it
// lacks); the second is written as a session of its own.
TEST_F(Output, OfTwoSessionsSharingAStoredFirstEntryOnlyTheFirstIsRecognised) {
    Model m;
    auto s = m.Session(At(2005, 1, 1), {{u"Alice", u"a@x"}});
    s->AddEvent(At(2005, 1, 1, 10, 0, 0), u"one");
    Export(m);
    Model both;
    for (const char16_t* text : {u"first", u"second"}) {
        auto t = both.Session(At(2005, 1, 1), {{u"Alice", u"a@x"}});
        t->AddEvent(At(2005, 1, 1, 10, 0, 0), text);
    }
    Export(both);
    const Table messages = Rows(file, u"Messages");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{messages[1][1], messages[1][5]}), (std::vector<std::string>{"1", "first"}));
    EXPECT_EQ((std::vector<std::string>{messages[2][1], messages[2][5]}), (std::vector<std::string>{"2", "second"}));
    // both are stored now: each stored row stands for one of them, so merging them again adds nothing
    Export(both);
    EXPECT_EQ(Count(u"Sessions"), 2);
    EXPECT_EQ(Rows(file, u"Messages"), messages);
}

// The same log exported again after it grew: the stored session gets exactly the new entries, and
// a third export adds nothing.
TEST_F(Output, AGrownSessionGetsExactlyItsNewEntries) {
    auto log = [](int entries) {
        Model m;
        auto s = m.Session(At(2005, 1, 1), {{u"Alice", u"a@x"}, {u"Bob", u"b@x"}});
        const auto a = s->Participants().Item(1), b = s->Participants().Item(2);
        for (int i = 0; i < entries; ++i)
            s->AddMessage(At(2005, 1, 1, 10, 0, i / 2), i % 2 ? b : a, ombrisk::Users{i % 2 ? a : b},
                          i == 3 ? Text(u"hi") : u"line " + ombrisk::text::U(std::to_string(i)));
        return m;
    };
    Model small = log(3), grown = log(6);
    Export(small);
    Export(grown);
    const Table messages = Rows(file, u"Messages");
    ASSERT_EQ(messages.size(), 6u);
    for (const auto& row : messages) EXPECT_EQ(row[1], "1") << "one session";
    EXPECT_EQ(messages[3][5], "hi");
    EXPECT_EQ(Count(u"Sessions"), 1);
    Export(grown);
    Export(small);
    EXPECT_EQ(Rows(file, u"Messages"), messages);
    // both copies read in one run into a new file are one session too
    fs::remove(file);
    Model together = log(3);
    auto s = together.Session(At(2005, 1, 1), {{u"Alice", u"a@x"}, {u"Bob", u"b@x"}});
    for (const auto& entry : grown.container->Sessions().Item(1)->Events())
        s->AddMessage(entry->MessageDate(), together.container->Users().Item(entry->Sender()->Email() == u"a@x" ? 1 : 2),
                      ombrisk::Users{}, entry->Text());
    Export(together);
    EXPECT_EQ(Count(u"Sessions"), 1);
    EXPECT_EQ(Count(u"Messages"), 6);
}

// A conversation among other people that began in the same second is another session: the merge
// writes it with its entries.
TEST_F(Output, ASessionOfOtherPeopleThatBeganInTheSameSecondIsWrittenOnAMerge) {
    Model m;
    auto s = m.Session(At(2004, 12, 31), {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}});
    s->AddMessage(At(2004, 12, 31, 22, 15, 30), s->Participants().Item(1), ombrisk::Users{s->Participants().Item(2)}, u"Hi Bob");
    Export(m);
    Model other;
    auto t = other.Session(At(2004, 12, 31), {{u"J\u00f6rg", u"joerg@example.de"}, {u"Anna", u"anna@example.at"}});
    t->AddMessage(At(2004, 12, 31, 22, 15, 30), t->Participants().Item(1), ombrisk::Users{t->Participants().Item(2)}, u"Hallo");
    EXPECT_EQ(Export(other), u"");
    EXPECT_EQ(Rows(file, u"Sessions"), (Table{{"1", "2004-12-31T22:15:30", "1\r2"}, {"2", "2004-12-31T22:15:30", "3\r4"}}));
    const Table messages = Rows(file, u"Messages");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{messages[1][1], messages[1][2], messages[1][3], messages[1][5]}),
              (std::vector<std::string>{"2", "3", "4", "Hallo"}));
    // and both are recognised from then on
    Export(m);
    Export(other);
    EXPECT_EQ(Count(u"Sessions"), 2);
    EXPECT_EQ(Count(u"Messages"), 2);
}

// Someone who joined after the conversation was stored becomes one of its participants.
TEST_F(Output, AGrownSessionGetsItsNewParticipants) {
    auto log = [](bool carol) {
        Model m;
        std::vector<ombrisk::ParticipantPair> people{{u"Alice", u"a@x"}, {u"Bob", u"b@x"}};
        if (carol) people.emplace_back(u"Carol", u"c@x");
        auto s = m.Session(At(2005, 1, 1), people);
        s->AddMessage(At(2005, 1, 1, 10, 0, 0), s->Participants().Item(1), ombrisk::Users{s->Participants().Item(2)}, u"hi");
        if (carol) s->AddMessage(At(2005, 1, 1, 10, 5, 0), s->Participants().Item(3), ombrisk::Users{}, u"me too");
        return m;
    };
    Model before = log(false), after = log(true);
    Export(before);
    Export(after);
    EXPECT_EQ(Rows(file, u"Sessions"), (Table{{"1", "2005-01-01T10:00:00", "1\r2\r3"}}));
    EXPECT_EQ(Count(u"Messages"), 2);
    Export(after);
    Export(before);
    EXPECT_EQ(Rows(file, u"Sessions"), (Table{{"1", "2005-01-01T10:00:00", "1\r2\r3"}}));
    EXPECT_EQ(Count(u"Messages"), 2);
}

// Two logs of one conversation whose first lines differ (one lost its sender) are one session by
// their people, and one run of both gives the rows that a run of each gives.
TEST_F(Output, OneRunOfTwoCopiesGivesWhatTwoRunsGive) {
    auto copy = [](Model& m, bool senderKnown) {
        auto s = m.Session(At(2003, 12, 26), {{u"a", u"abc@hotmail.com"}, {u"b", u"def@hotmail.com"}});
        const auto a = s->Participants().Item(1), b = s->Participants().Item(2);
        s->AddMessage(At(2003, 12, 26, 23, 0, 21), senderKnown ? a : nullptr, ombrisk::Users{b}, u"test");
        s->AddMessage(At(2003, 12, 26, 23, 0, 22), b, ombrisk::Users{a}, u"test");
    };
    Model first, second, both;
    copy(first, true);
    copy(second, false);
    copy(both, true);
    copy(both, false);
    Export(first);
    Export(second);
    const Table sessions = Rows(file, u"Sessions"), messages = Rows(file, u"Messages");
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(messages.size(), 3u);
    fs::remove(file);
    Export(both);
    EXPECT_EQ(Rows(file, u"Sessions"), sessions);
    EXPECT_EQ(Rows(file, u"Messages"), messages);
    Export(both);
    EXPECT_EQ(Rows(file, u"Messages"), messages);
}

// A file whose row numbers would run past 32 bits is refused before anything is written: rows
// numbered there could be neither saved nor read back.
TEST_F(Output, AMergeThatWouldNumberRowsPast32BitsIsRefusedBeforeWriting) {
    Model first;
    first.Session(At(2005, 1, 1), {{u"A", u"a@x"}})->AddEvent(At(2005, 1, 1, 9, 0, 0), u"stored");
    Export(first);
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 command";
    ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + file.string() + "' 'UPDATE Sessions SET ID = 2147483646'").c_str()), 0);
    const Table before = Rows(file, u"Sessions");
    Model m;
    m.Session(At(2005, 1, 2), {{u"A", u"a@x"}})->AddEvent(At(2005, 1, 2, 9, 0, 0), u"last number");
    m.Session(At(2005, 1, 3), {{u"A", u"a@x"}})->AddEvent(At(2005, 1, 3, 9, 0, 0), u"no number");
    try {
        Export(m);
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::Overflow);
        EXPECT_EQ(S(e.description), "Overflow: cannot merge into \"" + file.string() +
                                        "\": the Sessions table holds the ID 2147483646, and the rows to add would be "
                                        "numbered past 2147483647; nothing was written");
    }
    EXPECT_EQ(Rows(file, u"Sessions"), before);
    EXPECT_EQ(Count(u"Messages"), 1);
    EXPECT_EQ(Count(u"Users"), 1);
}

TEST_F(Output, EverySessionAdvancesTheProgressFormWhetherWrittenOrNot) {
    Model first;
    for (int i = 0; i < 2; ++i) first.Session(At(2005, 1, 1 + i), {{u"A", u"a@x"}})->AddEvent(At(2005, 1, 1 + i, 9, 0, 0), u"e");
    Export(first);
    Model m;
    for (int i = 0; i < 5; ++i) m.Session(At(2005, 1, 1 + i), {{u"A", u"a@x"}})->AddEvent(At(2005, 1, 1 + i, 9, 0, 0), u"e");
    std::vector<std::string> seen;
    main->Progress().Reset(5);
    main->Progress().OnChange = [&](ombrisk::host::HostProgressForm& f) {
        seen.push_back(std::to_string(f.progressbar().Value()) + " " + S(f.lblDescription().Caption()));
    };
    Export(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 ", "1 Adding session 1 of 5", "2 Adding session 1 of 5",
                                              "2 Adding session 2 of 5", "3 Adding session 2 of 5", "3 Adding session 3 of 5",
                                              "4 Adding session 3 of 5", "4 Adding session 4 of 5", "5 Adding session 4 of 5",
                                              "5 Adding session 5 of 5"}));
    EXPECT_EQ(Count(u"Sessions"), 5);
}

TEST_F(Output, WithoutAProgressFormTheExportRunsAll) {
    main->ActiveForms().Clear();
    Model m = Conversation();
    EXPECT_EQ(Export(m), u"");
    EXPECT_EQ(Count(u"Messages"), 4);
}

TEST_F(Output, RetriveNameIsTheParticipantsEmail) {
    Model m = Conversation();
    EXPECT_EQ(out->RetriveName(m.container->Sessions().Item(1), 2), u"bob@example.org");
}

// A failing engine call anywhere: the export fails or skips, and the file is always a whole
// database holding at least what it held before; a file the export was creating is not left half made.
TEST_F(Output, AFailingEngineCallLeavesAConsistentFile) {
    for (const bool existing : {false, true}) {
        for (std::int64_t n = 1; n < 400; ++n) {
            std::error_code ec;
            fs::remove(file, ec);
            std::int32_t usersBefore = 0;
            if (existing) {
                Model first = Conversation();
                Export(first);
                usersBefore = Count(u"Users");
            }
            Model m = Conversation();
            auto s = m.Session(At(2006, 1, 1), {{u"Eve", u"eve@example.com"}, {u"Alice", u"alice@example.com"}});
            s->AddMessage(At(2006, 1, 1, 1, 0, 0), s->Participants().Item(1), ombrisk::Users{s->Participants().Item(2)}, u"x");
            ombrisk::db::FailEngineCallAfter(n);
            bool failed = false;
            try {
                Export(m);
            } catch (const ombrisk::Error& e) {
                failed = true;
                EXPECT_EQ(e.number, ombrisk::db::dberr::EngineFailure) << n << " " << S(e.description);
            }
            ombrisk::db::FailEngineCallAfter(0);
            if (!fs::exists(file)) {
                EXPECT_FALSE(existing) << n;
                EXPECT_TRUE(failed) << n;
                continue;
            }
            if (auto check = cellaby::testing::Sqlite(file, "PRAGMA integrity_check")) EXPECT_EQ(*check, "ok\n") << n;
            EXPECT_GE(Count(u"Users"), usersBefore) << n;
            Rows(file, u"Messages");  // readable
            if (!failed && Count(u"Messages") == 5) break;
        }
    }
}

// The disk fills up while the second session's entries are saved and has room again for the third.
// SQLite meets the full disk either in a row's statement (that row is lost, the transaction goes on)
// or in a way that rolls the whole open transaction back; either way the export says what was lost
// instead of reporting success, and what was committed before stays in a sound file.
TEST_F(Output, AnExportThatLostSavedRowsFails) {
    Model first = Conversation();
    Export(first);
    Model m;
    m.Session(At(2006, 1, 1), {{u"Eve", u"eve@example.com"}})->AddEvent(At(2006, 1, 1, 1, 0, 0), u"before");
    auto s = m.Session(At(2006, 1, 2), {{u"Eve", u"eve@example.com"}});
    for (int i = 0; i < 9000; ++i) s->AddEvent(At(2006, 1, 2, 1, 0, 0), u"e");
    m.Session(At(2006, 1, 3), {{u"Eve", u"eve@example.com"}})->AddEvent(At(2006, 1, 3, 1, 0, 0), u"after");
    main->Progress().Reset(3);
    main->Progress().OnChange = [&](ombrisk::host::HostProgressForm& f) {
        ombrisk::testing::FailingDisk::FailWritesAfter(f.progressbar().Value() == 2 ? 1 : 0);
    };
    ombrisk::testing::FailingDisk::Install(/*asDefault=*/true);  // the library's engine opens through the default layer
    ombrisk::testing::FailingDisk::FailWritesAfter(0);
    std::vector<std::string> told;
    auto old = ombrisk::diag::SetSink([&](const ombrisk::diag::Diagnostic& d) {
        EXPECT_EQ(d.severity, ombrisk::diag::Severity::Error);
        told.push_back(ombrisk::diag::Format(d));
    });
    std::string thrown;
    try {
        Export(m);
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::db::dberr::EngineFailure);
        thrown = S(e.description);
    }
    ombrisk::diag::SetSink(old);
    ombrisk::testing::FailingDisk::FailWritesAfter(0);
    if (thrown.empty()) {
        ASSERT_FALSE(told.empty()) << "the export reported success";
        EXPECT_THAT(told.front(), ::testing::HasSubstr(": session 2: an event could not be saved (Cannot write \"" +
                                                        file.string() + "\": database or disk is full)"));
    } else {
        EXPECT_THAT(thrown, ::testing::HasSubstr(" saved rows were lost when a failed write rolled the transaction back"));
    }
    if (auto check = cellaby::testing::Sqlite(file, "PRAGMA integrity_check")) EXPECT_EQ(*check, "ok\n");
    EXPECT_GE(Count(u"Messages"), 4);
    EXPECT_LT(Count(u"Messages"), 4 + 9002);
}

}  // namespace
