// search, sessions and the session filters end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::Sample;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs search, sessions, show and convert on two sample logs and checks which sessions and entries
// come out. The fixture holds the paths of both logs as strings, because the program prints them
// back and the expected lines are built from them. The larger tests go through a local table of
// rows, naming the row on failure. Dates, addresses and counts are those of the samples, so a
// changed sample breaks the expectations here.
class Find : public ::testing::Test {
protected:
    TempDir dir;
    std::string en = Sample("messengerplus-en_US.txt").string(), de = Sample("messengerplus-de_DE.txt").string();
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return Ombrisk(dir / "config", args); }
};

TEST_F(Find, SearchPrintsEachHitWithFileDatesSenderAndExitsAsGrep) {
    // A printed hit has two times: after the file comes the session's start, in brackets the
    // entry's own. "ELEVEN" is found at 22:16:05 in a session begun at 22:15:30. Folding covers
    // more than case: "GRUSS DICH" finds "Grüß dich". The exit code is 0 with a hit and 1 without.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exit;
        // An empty list means that stdout has to be empty.
        std::vector<std::string> lines;  // each printed (on stdout)
    } rows[] = {
        {"case and accents folded (de_DE text: Grüß)",
         {"search", "--locale", "auto", "GRUSS DICH", de},
         0,
         {de + ": 2004-12-31 22:15:30  [22:15:30] Jörg <joerg@example.de>: Grüß dich, Anna!"}},
        {"a hit in a continuation line, several files",
         {"search", "ELEVEN", en, de},
         0,
         {en + ": 2004-12-31 22:15:30  [22:16:05] Alice <alice@example.com>: Great. See you at eleven then."}},
        {"events are searched too", {"search", "status", en}, 0, {"[23:59:58] * Bob has changed his status to Away"}},
        {"exact case", {"search", "--case-sensitive", "eleven", en}, 0, {"See you at eleven"}},
        {"exact case, no hit", {"search", "--case-sensitive", "ELEVEN", en}, 1, {}},
        {"regex", {"search", "--regex", "new year!$", en}, 0, {"Bob <bob@example.org>: Happy new year!"}},
        {"filtered by person", {"search", "--with", "carol", "party", en}, 0, {"Thanks for the photos from the party."}},
        {"no hit", {"search", "nothing like this", en}, 1, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto run = Run(r.args);
        // Not an ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(run.exitCode, r.exit) << run.err;
        for (const auto& l : r.lines) EXPECT_THAT(run.out, HasSubstr(l));
        // Without this a row that expects no hit would check its exit code alone.
        if (r.lines.empty()) EXPECT_EQ(run.out, "");
    }
    // --with: the party message of the Bob session is not among the hits.
    EXPECT_THAT(Run({"search", "--with", "carol@example.net", "party", en}).out, Not(HasSubstr("coming to the party")));
}

TEST_F(Find, SearchJsonGivesTheWholeTextTheMatchAndItsContext) {
    const auto run = Run({"search", "--json", "CAKE", en});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json hits = json::parse(run.out)["hits"];
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["file"], en);
    // The session's start, 12 seconds before the date of the entry itself.
    EXPECT_EQ(hits[0]["session"], "2004-12-31T22:15:30");
    EXPECT_EQ(hits[0]["date"], "2004-12-31T22:15:42");
    EXPECT_EQ(hits[0]["sender"]["email"], "bob@example.org");
    // The match is given as the log spells it, not as it was typed in the query.
    EXPECT_EQ(hits[0]["match"], "cake");
    EXPECT_EQ(hits[0]["text"], "Yes! I will bring the cake that my sister baked this afternoon.");
    EXPECT_TRUE(hits[0]["message"].get<bool>());
}

TEST_F(Find, OnTheChatDatabaseSearchAnswersFromItsTextIndex) {
    const std::string db = (dir / "archive.mdb").string();
    // Converting the log creates the database that the searches below run on.
    ASSERT_EQ(Run({"convert", "--to", "Access Database", "--output", db, en}).exitCode, 0);
    const auto run = Run({"search", "--json", "PARTY", db});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json hits = json::parse(run.out)["hits"];
    // One hit from each session: Alice's in 2004 and Carol's in 2005.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["text"], "Hi Bob, are you coming to the party tonight?");
    EXPECT_EQ(hits[0]["sender"]["email"], "alice@example.com");
    EXPECT_EQ(hits[0]["date"], "2004-12-31T22:15:30");
    EXPECT_EQ(hits[1]["match"], "party");
    // The index matches words; --since still chooses by the session's start.
    EXPECT_EQ(Run({"search", "--since", "2005-01-01", "party", db}).out,
              db + ": 2005-01-02 09:05:00  [09:05:00] Carol <carol@example.net>: Thanks for the photos from the party.\n");
    // The exit code for no hit is the same as with a log file.
    EXPECT_EQ(Run({"search", "nothing like this", db}).exitCode, 1);
}

TEST_F(Find, SessionsListsOneLinePerSessionAndTheFiltersChooseThem) {
    // --until with a day includes that whole day, but with a time it is exact: a session begun at
    // 22:15:30 lies after 22:15. A value with an "@" must be the full address, whereas a piece of
    // a nickname is enough and case does not matter. "1/2/2005" has to be 2 January, as 1 February
    // would leave no session.
    const struct {
        const char* name;
        std::vector<std::string> filter;
        std::vector<std::string> dates;  // the sessions listed, in order
    } rows[] = {
        {"all", {}, {"2004-12-31T22:15:30", "2005-01-02T09:05:00"}},
        {"with a nickname part", {"--with", "CAR"}, {"2005-01-02T09:05:00"}},
        {"with an address", {"--with", "bob@example.org"}, {"2004-12-31T22:15:30"}},
        {"an address names one person, not a part", {"--with", "ob@example.org"}, {}},
        {"since a day", {"--since", "2005-01-01"}, {"2005-01-02T09:05:00"}},
        {"until a day takes the whole day", {"--until", "2004-12-31"}, {"2004-12-31T22:15:30"}},
        {"until a time", {"--until", "2004-12-31 22:15"}, {}},
        {"the locale's date text", {"--since", "1/2/2005"}, {"2005-01-02T09:05:00"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = {"sessions", "--json"};
        args.insert(args.end(), r.filter.begin(), r.filter.end());
        args.push_back(en);
        const auto run = Run(args);
        // The exit code is 0 even for the rows that list no session, unlike a search without a
        // hit.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json listed = json::parse(run.out);
        std::vector<std::string> dates;
        for (const auto& s : listed["sessions"]) dates.push_back(s["date"]);
        EXPECT_EQ(dates, r.dates);
    }
    const auto text = Run({"sessions", en});
    // Only messages are counted in this column; the session's one event appears in the JSON alone.
    EXPECT_THAT(text.out, HasSubstr("2004-12-31 22:15:30      5 messages  Alice <alice@example.com>, Bob <bob@example.org>  " + en));
    const auto one = json::parse(Run({"sessions", "--json", en}).out)["sessions"][0];
    EXPECT_EQ(one["messages"], 5);
    EXPECT_EQ(one["events"], 1);
    EXPECT_EQ(one["participants"][1]["nickname"], "Bob");
}

TEST_F(Find, FiltersApplyToShowAndConvertAndBadValuesAreUsageErrors) {
    const auto shown = Run({"show", "--with", "carol", en});
    EXPECT_THAT(shown.out, HasSubstr("Carol"));
    // Only Carol's session is left, so no second header may be printed.
    EXPECT_THAT(shown.out, Not(HasSubstr("Session 2")));
    const auto converted = Run({"convert", "--to", "MessengerPlus", "--output", (dir / "out").string(), "--since",
                                "2005-01-01", en});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    // The file is named after the other person's address. Only the session of 2005 passes --since,
    // so Bob's file must not be there.
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "carol@example.net.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "bob@example.org.txt"));

    // Each row fails for its value and not for its log: month 13, a word that is no date, an
    // unclosed group.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"sessions", "--since", "2004-13-01", en}, "--since 2004-13-01: not a date"},
        {{"show", "--until", "someday", en}, "--until someday: not a date"},
        {{"search", "--regex", "(", en}, "the regular expression does not compile"},
    };
    for (const auto& b : bad) {
        const auto run = Run(b.args);
        // Exit code 2 sets a usage error apart from the 1 of a search without a hit.
        EXPECT_EQ(run.exitCode, 2) << b.message;
        EXPECT_THAT(run.err, HasSubstr(b.message));
        // Bad values are reported before anything is printed.
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
