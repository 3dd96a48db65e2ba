// The database for people and programs that open it: the views, and the text index with the search
// that answers through it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clsOutput.hpp"
#include "modGlobal.hpp"
#include "modSearch.hpp"
#include "platform/text.hpp"
#include "support.hpp"

namespace {

using cellaby::testing::At;
using cellaby::testing::Model;
using cellaby::testing::S;
using cellaby::testing::Sqlite;
using ombrisk::Text;
namespace fs = std::filesystem;
namespace modSearch = cellaby::modSearch;

// Gives a test its own temporary folder with the path of a database that does not exist until the
// first Export. Search and the sqlite3 command then work on that same file.
class Archive : public ::testing::Test {
protected:
    // The order of these three members matters: file is built from dir and path from file, and
    // members are initialised in the order they are declared.
    ombrisk::testing::TempDir dir;
    fs::path file = dir / "archive.mdb";
    Text path = ombrisk::text::U(file.string());

    // Uses a new writer with a new application object but the same path, so a second call writes
    // into the file the first one left. The index test relies on that to add a later session.
    void Export(Model& m) {
        cellaby::clsOutput out;
        out.SetMainObject(std::make_shared<ombrisk::host::HostMainObject>());
        out.ExportLog(m.container, path, nullptr);
    }
    // What a search finds: "SENDER: TEXT" per hit.
    std::vector<std::string> Find(const Text& pattern, std::int32_t limit = 0) {
        // An entry without a sender gives an empty name before the colon, as in ": Bob has changed
        // his status to Away". A limit of 0 does not cut the hits: the "Case" pattern finds two
        // with it.
        std::vector<std::string> out;
        for (const auto& h : modSearch::Search(path, pattern, limit)) out.push_back(S(h.sender) + ": " + S(h.text));
        return out;
    }
    // Looks for the very path that Edit runs, so a test asks this before its first Edit and skips
    // itself otherwise.
    bool SqliteThere() const { return fs::exists("/usr/bin/sqlite3"); }
    void Edit(const std::string& sql) {
        // The statement stands in double quotes on a shell command line, so it may use single
        // quotes for SQL text but no double quotes. A failed assertion ends Edit alone, and the
        // calling test goes on.
        ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + file.string() + "' \"" + sql + "\"").c_str()), 0) << sql;
    }
};

// Two sessions that share Alice, who is stored as one user. In the order of the stored rows Alice
// is user 1, Bob 2 and Carol 3, and the expected rows of the views count on these numbers.
Model Party() {
    Model m;
    auto s = m.Session(At(2004, 12, 31), {{u"Alice", u"alice@example.com"}, {u"Bob", u"bob@example.org"}});
    auto alice = s->Participants().Item(1), bob = s->Participants().Item(2);
    // A second nickname for Bob. The searches and views still expect him under "Bob", the name he
    // took part with.
    bob->AppendNickName(u"Bobby");
    s->AddMessage(At(2004, 12, 31, 22, 15, 30), alice, ombrisk::Users{bob}, u"Happy New Year, Bob!");
    // Accents and double quotes in one text, for the search that ignores accents and the pattern
    // that has quotes of its own.
    s->AddMessage(At(2004, 12, 31, 22, 15, 42), bob, ombrisk::Users{alice}, u"D\u00e9j\u00e0 vu: she said \"happy new year\" twice");
    s->AddEvent(At(2004, 12, 31, 22, 16, 0), u"Bob has changed his status to Away", 0);
    auto t = m.Session(At(2005, 1, 2), {{u"Alice", u"alice@example.com"}, {u"Carol", u"carol@example.net"}});
    t->AddMessage(At(2005, 1, 2, 9, 5, 0), t->Participants().Item(2), ombrisk::Users{alice}, u"year of the rooster");
    return m;
}

// One pattern with the hits expected for it. The lists are compared whole, so the order of the
// hits counts as well as their number.
struct SearchCase {
    const char* name;
    Text pattern;
    std::vector<std::string> found;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// Archive already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class Search : public Archive, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsThePhraseWithoutRegardToCaseOrAccents) {
    Model m = Party();
    Export(m);
    EXPECT_EQ(Find(GetParam().pattern), GetParam().found);
}

// In "WordsInOrderOnly" no text has "new" right after "year", although two texts hold both words.
// In "QuotesAndOperatorsAreText" the quotes, OR, NOT and the star must not act as query syntax:
// read as operators, the pattern could match the texts with "happy", while as a phrase it matches
// none.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Search,
    ::testing::Values(
        SearchCase{"Case", u"HAPPY new year",
                   {"Alice: Happy New Year, Bob!", "Bob: D\u00e9j\u00e0 vu: she said \"happy new year\" twice"}},
        SearchCase{"Accents", u"deja VU", {"Bob: D\u00e9j\u00e0 vu: she said \"happy new year\" twice"}},
        SearchCase{"WordsInOrderOnly", u"year new", {}},
        SearchCase{"Events", u"status", {": Bob has changed his status to Away"}},
        SearchCase{"QuotesAndOperatorsAreText", u"\"happy\" OR NOT year*", {}},
        SearchCase{"AnotherSession", u"rooster", {"Carol: year of the rooster"}},
        SearchCase{"Nothing", u"fireworks", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every export keeps the index in step; a file whose index went missing gets it again, from the
// writer or from a search; an edit in sqlite3 keeps it too (triggers). The index is not a table.
TEST_F(Archive, TheIndexFollowsEveryChangeAndComesBackWhenMissing) {
    Model m = Party();
    Export(m);
    // A second model with just the new session, exported to the same file. The searches after it
    // must find both the new text and those of the first export.
    Model later;
    auto s = later.Session(At(2005, 2, 1), {{u"Dave", u"dave@example.com"}});
    s->AddMessage(At(2005, 2, 1, 8, 0, 0), s->Participants().Item(1), ombrisk::Users{}, u"fireworks at last");
    Export(later);
    EXPECT_EQ(Find(u"fireworks"), (std::vector<std::string>{"Dave: fireworks at last"}));
    // Three stored texts contain "year"; a limit of 1 keeps the first of them.
    EXPECT_EQ(Find(u"year", 1), (std::vector<std::string>{"Alice: Happy New Year, Bob!"}));
    {
        // The inner block lets go of the database before the sqlite3 command writes to the file.
        auto db = cellaby::modGlobal::Engine().OpenDatabase(path);
        EXPECT_EQ(db->GetTableDefs().Names(), (std::vector<Text>{u"Sessions", u"Users", u"Messages"}));
    }
    if (!SqliteThere()) GTEST_SKIP() << "no sqlite3 command";
    // Changes the text behind the library's back. The old word must then be gone from the index
    // and the new one be found, which the next two searches check separately.
    Edit("UPDATE Messages SET Text = 'rockets at last' WHERE Text LIKE 'fireworks%'");
    EXPECT_EQ(Find(u"fireworks"), std::vector<std::string>{});
    EXPECT_EQ(Find(u"rockets"), (std::vector<std::string>{"Dave: rockets at last"}));
    // rows a run added without indexing them (it was killed, or a person added them) are found too
    Edit("INSERT INTO Messages (SessionID, SenderID, Date, Text, EventType, IsEvent) VALUES (1, 1, 38352.5, 'sparklers', 0, 0)");
    // The row was inserted with sender 1, so the hit carries Alice's name.
    EXPECT_EQ(Find(u"sparklers"), (std::vector<std::string>{"Alice: sparklers"}));
    // In the first round the search itself meets the missing index and has to rebuild it. In the
    // second round the export runs first, so the index is back before the search.
    for (bool bySearch : {true, false}) {
        Edit("DROP TABLE ombrisk_text");
        if (!bySearch) Export(later);
        EXPECT_EQ(Find(u"rockets"), (std::vector<std::string>{"Dave: rockets at last"})) << bySearch;
        Edit("INSERT INTO ombrisk_text(ombrisk_text, rank) VALUES ('integrity-check', 1)");  // fails on a stale index
    }
}

// The views a person opening the file in sqlite3 reads: dates as ISO text, people by name.
TEST_F(Archive, ViewsShowMessagesAndParticipantsReadably) {
    Model m = Party();
    Export(m);
    if (!SqliteThere()) GTEST_SKIP() << "no sqlite3 command";
    // Sqlite puts the statement in single quotes for the shell, so it cannot contain one itself.
    // char(34) is the double quote and char(39) the apostrophe that replaces it, which is why the
    // expected text has 'happy new year'.
    EXPECT_EQ(*Sqlite(file, "SELECT SessionDate, Date, SenderNickname, SenderEmail, IsEvent, replace(Text, char(34), char(39)) "
                            "FROM MessagesReadable ORDER BY ID"),
              "2004-12-31|2004-12-31T22:15:30|Alice|alice@example.com|0|Happy New Year, Bob!\n"
              "2004-12-31|2004-12-31T22:15:42|Bob|bob@example.org|0|D\u00e9j\u00e0 vu: she said 'happy new year' twice\n"
              "2004-12-31|2004-12-31T22:16:00|||1|Bob has changed his status to Away\n"
              "2005-01-02|2005-01-02T09:05:00|Carol|carol@example.net|0|year of the rooster\n");
    // Positions start again at 1 in each session, while user numbers run through the whole file:
    // Carol is at position 2 of session 2 but is user 3.
    EXPECT_EQ(*Sqlite(file, "SELECT SessionID, Position, UserID, Nickname, Email FROM SessionParticipants "
                            "ORDER BY SessionID, Position"),
              "1|1|1|Alice|alice@example.com\n1|2|2|Bob|bob@example.org\n2|1|1|Alice|alice@example.com\n"
              "2|2|3|Carol|carol@example.net\n");
}

}  // namespace
