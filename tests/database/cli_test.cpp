// `ombrisk convert --to "Access Database"` and `ombrisk show FILE.mdb` end to end: the built binary,
// the build's plug-ins, a private settings folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Samples.hpp"
#include "support.hpp"


namespace {

using nlohmann::json;
using ombrisk::testing::Fill;
using ombrisk::testing::ReadBytes;
using ombrisk::testing::Sample;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

class DatabaseCli : public ::testing::Test {
public:
    TempDir dir;
    fs::path config = dir / "config";
    fs::path archive = dir / "archive.mdb";
    ombrisk::testing::Run Run(const std::vector<std::string>& args) { return ombrisk::testing::Ombrisk(config, args); }
    ombrisk::testing::Run Convert(const std::vector<std::string>& inputs, const std::string& locale = "en_US") {
        std::vector<std::string> args{"convert", "--locale", locale, "--to", "Access Database", "--output", archive.string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return Run(args);
    }
    json Show(const fs::path& file, const std::string& locale = "en_US") {
        auto r = Run({"show", "--json", "--locale", locale, file.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out);
    }
};

// Every entry of a shown model with its users by e-mail: what the database must keep. Events keep
// their date-time and text.
std::vector<json> Entries(const json& shown) {
    std::map<int, std::string> email;
    for (const auto& u : shown["users"]) email[u["id"].get<int>()] = u["email"];
    std::vector<json> out;
    for (const auto& s : shown["sessions"])
        for (const auto& e : s["entries"]) {
            if (!e["message"].get<bool>()) {
                out.push_back(json{{"event", e["text"]}, {"date", e["date"]}});
                continue;
            }
            json to = json::array();
            for (const auto& r : e["receivers"]) to.push_back(email[r.get<int>()]);
            out.push_back(json{{"date", e["date"]},
                               {"sender", e["sender"].is_null() ? json() : json(email[e["sender"].get<int>()])},
                               {"receivers", to},
                               {"text", e["text"]},
                               {"style", e["style"]}});
        }
    return out;
}

struct RoundTripCase {
    const char* name;
    fs::path log;
    const char* locale;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public DatabaseCli, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, MessengerPlusThroughTheDatabaseKeepsEveryMessageAndEvent) {
    const auto& c = GetParam();
    OMBRISK_REQUIRE_SAMPLE(fs::exists(c.log), c.log);
    const std::vector<json> before = Entries(Show(c.log, c.locale));
    ASSERT_FALSE(before.empty());
    auto r = Convert({c.log.string()}, c.locale);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Entries(Show(archive, c.locale)), before);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, RoundTrip,
    ::testing::Values(RoundTripCase{"English", Sample("messengerplus-en_US.txt"), "en_US"},
                      RoundTripCase{"German", Sample("messengerplus-de_DE.txt"), "de_DE"},
                      RoundTripCase{"FrenchWithStatusEvents", fs::path(OMBRISK_SAMPLES) / "msnplus_txt/basic.txt", "fr_FR"},
                      RoundTripCase{"SameNicknameTwice", fs::path(OMBRISK_SAMPLES) / "msnplus_txt/same-nick.txt", "fr_FR"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseCli, ConvertingTheSameLogsAgainAddsNothing) {
    const std::string log = Sample("messengerplus-en_US.txt").string();
    ASSERT_EQ(Convert({log}).exitCode, 0);
    const json once = Show(archive);
    auto again = Convert({log});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Show(archive), once);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path() == archive || entry.path() == config) << entry.path() << ": one file, no journal";
}

// The English and the German sample both begin at 22:15:30 on New Year's Eve.
TEST_F(DatabaseCli, ConvertingSessionsThatBeganInTheSameSecondAgainAddsNothing) {
    const std::vector<std::string> logs{Sample("messengerplus-en_US.txt").string(), Sample("messengerplus-de_DE.txt").string()};
    ASSERT_EQ(Convert(logs).exitCode, 0);
    const json once = Show(archive);
    auto again = Convert(logs);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Show(archive), once);
}

// The German conversation begins in the same second as the English one, among other people: merged
// into the English archive, it is written with all its messages.
TEST_F(DatabaseCli, MergingAConversationOfOtherPeopleThatBeganInTheSameSecondKeepsIt) {
    const fs::path en = Sample("messengerplus-en_US.txt"), de = Sample("messengerplus-de_DE.txt");
    ASSERT_EQ(Convert({en.string()}).exitCode, 0);
    auto r = Convert({de.string()}, "de_DE");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<json> expected = Entries(Show(en));
    for (json& e : Entries(Show(de, "de_DE"))) expected.push_back(std::move(e));
    EXPECT_EQ(Entries(Show(archive)), expected);
}

// A log of ours in the en_US text format: one session of `people` (nickname, address) with one
// message per line of `lines` ("SENDER: TEXT" at the given second after 10:15:30 PM).
std::string TextLog(const std::vector<std::pair<std::string, std::string>>& people, const std::vector<std::string>& lines) {
    auto boxed = [](const std::string& text) {
        std::string line = "| " + text;
        return line + std::string(line.size() < 69 ? 69 - line.size() : 0, ' ') + "|\r\n";
    };
    const std::string rule = ".--------------------------------------------------------------------.\r\n";
    std::string out = rule + boxed("Session start: 12/31/2004 10:15:30 PM") + boxed("Participants:");
    for (const auto& [nick, email] : people) out += boxed("   " + nick + " (" + email + ")");
    out += rule;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += "[10:15:" + std::to_string(30 + i) + " PM] " + lines[i] + "\r\n";
    return out;
}

// People whose real addresses differ are two people, even when a stored nickname is contained in
// theirs ("a" in "Alice"), and the archive keeps both.
TEST_F(DatabaseCli, PeopleWithDifferentAddressesAreNeverMergedByNickname) {
    WriteBytes(dir / "short.txt", TextLog({{"a", "abc@hotmail.com"}, {"b", "def@hotmail.com"}}, {"a: test", "b: test"}));
    WriteBytes(dir / "long.txt", TextLog({{"Alice", "alice@example.com"}, {"Bob", "bob@example.org"}},
                                         {"Alice: Hi Bob", "Bob: Hi Alice"}));
    ASSERT_EQ(Convert({(dir / "short.txt").string()}).exitCode, 0);
    auto r = Convert({(dir / "long.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json shown = Show(archive);
    std::vector<std::string> emails;
    for (const auto& u : shown["users"]) emails.push_back(u["email"]);
    EXPECT_EQ(emails, (std::vector<std::string>{"abc@hotmail.com", "def@hotmail.com", "alice@example.com", "bob@example.org"}));
    std::vector<json> expected = Entries(Show(dir / "short.txt"));
    for (json& e : Entries(Show(dir / "long.txt"))) expected.push_back(std::move(e));
    EXPECT_EQ(Entries(shown), expected);
    EXPECT_THAT(Run({"show", archive.string()}).out, ::testing::HasSubstr("Alice: Hi Bob"));
}

// A stored session is a loaded one only when it is the same conversation: Alice's chat with Dave
// that began in the same second as hers with Bob is kept, and the log of a chat that grew adds
// exactly its new messages. Converting everything again changes nothing.
TEST_F(DatabaseCli, ConversationsAreKeptWholeAndGrownOnesGetTheirNewMessages) {
    const std::vector<std::pair<std::string, std::string>> alice{{"Alice", "alice@example.com"}};
    auto with = [&](const std::string& nick, const std::string& email) {
        auto people = alice;
        people.emplace_back(nick, email);
        return people;
    };
    const std::vector<std::string> chat{"Alice: Hi Bob", "Bob: Hi", "Alice: Cake?", "Bob: Yes", "Alice: Hi Bob"};
    WriteBytes(dir / "bob-start.txt", TextLog(with("Bob", "bob@example.org"), {chat.begin(), chat.begin() + 3}));
    WriteBytes(dir / "bob.txt", TextLog(with("Bob", "bob@example.org"), chat));
    WriteBytes(dir / "dave.txt", TextLog(with("Dave", "dave@example.org"), {"Alice: Hi Dave", "Dave: Hello"}));
    const std::vector<std::string> all{(dir / "bob-start.txt").string(), (dir / "dave.txt").string(), (dir / "bob.txt").string()};
    for (const auto& log : all) {
        auto r = Convert({log});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "") << log;
    }
    std::vector<json> expected = Entries(Show(dir / "bob.txt"));
    for (json& e : Entries(Show(dir / "dave.txt"))) expected.push_back(std::move(e));
    const json once = Show(archive);
    EXPECT_EQ(once["sessions"].size(), 2u);
    EXPECT_EQ(Entries(once), expected);
    const std::string rows = *cellaby::testing::Sqlite(archive, "SELECT * FROM Messages ORDER BY ID");
    auto again = Convert(all);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(*cellaby::testing::Sqlite(archive, "SELECT * FROM Messages ORDER BY ID"), rows);
    EXPECT_EQ(Show(archive), once);
}

// What a merge may meet in a file is read, and told: a participant or sender the Users table does
// not hold, an ID past 32 bits, a date no date can be. The writer refuses what it could not number.
TEST_F(DatabaseCli, RowsThatCannotBeReadWholeArePassedOverWithALineOnStderr) {
    if (!cellaby::testing::Sqlite(archive, "x")) GTEST_SKIP() << "no sqlite3 command";
    const std::string log = Sample("messengerplus-en_US.txt").string();
    ASSERT_EQ(Convert({log}).exitCode, 0);
    auto sql = [&](const std::string& statements) {
        ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + archive.string() + "' \"" + statements + "\"").c_str()), 0);
    };
    sql("UPDATE Sessions SET Participants = Participants || char(13) || '9' WHERE ID = 1;"
        "UPDATE Messages SET SenderID = 8 WHERE ID = 2;"
        "UPDATE Messages SET Date = 1e20 WHERE ID = 3;"
        "UPDATE Sessions SET ID = 3000000000 WHERE ID = 2; UPDATE Messages SET SessionID = 3000000000 WHERE SessionID = 2");
    auto shown = Run({"show", archive.string()});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.err, Fill("{}: Sessions row with ID 1: warning: Participants names the user ID 9, which is not in the "
                              "Users table: passed over\n"
                              "{}: Messages row with ID 2: warning: the sender, the user ID 8, is not in the Users table: "
                              "passed over\n"
                              "{}: Messages row with ID 3: warning: passed over: Overflow: the date value 1e+20 is outside "
                              "the years 100 to 9999\n",
                              archive.string()));
    EXPECT_THAT(shown.out, ::testing::HasSubstr("Thanks for the photos from the party."));
    // the same logs merge into it and it still reads; a new session could not be numbered
    const std::string bytes = ReadBytes(archive);
    auto merged = Convert({log});
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(Run({"show", archive.string()}).exitCode, 0);
    auto refused = Convert({Sample("messengerplus-de_DE.txt").string()}, "de_DE");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, Fill("{}: Access Database export failed: error 6 (Cellaby): Overflow: cannot merge into \"{}\": "
                                "the Sessions table holds the ID 3000000000, and the rows to add would be numbered past "
                                "2147483647; nothing was written\n",
                                archive.string()));
    // the two damaged rows are not the log's entries: the merge wrote those again
    EXPECT_EQ(*cellaby::testing::Sqlite(archive, "SELECT count(*) FROM Messages"), "10\n");
    // a session's date that no date can be ends the read, naming the row and the file
    sql("UPDATE Sessions SET Date = -1e20 WHERE ID = 1");
    auto hostile = Run({"show", archive.string()});
    EXPECT_EQ(hostile.exitCode, 1);
    EXPECT_EQ(hostile.err, Fill("{}: Access Database failed: error 6 (ombrisk): Overflow: the date value -1e+20 is outside the "
                                "years 100 to 9999: Date of the Sessions row with ID 1 in \"{}\"\n",
                                archive.string()));
}

// The host keeps no copy to put back: what the exporter saved before it failed stays in the file.
TEST_F(DatabaseCli, AMergeThatFailsKeepsTheRowsSavedBeforeTheFailure) {
    ASSERT_EQ(Convert({Sample("messengerplus-en_US.txt").string()}).exitCode, 0);
    // a table that takes one more user and then refuses, as a full disk would
    if (!cellaby::testing::Sqlite(archive, "x")) GTEST_SKIP() << "no sqlite3 command";
    ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + archive.string() +
                           "' \"CREATE TRIGGER full BEFORE INSERT ON Users WHEN (SELECT COUNT(*) FROM Users) >= 4 "
                           "BEGIN SELECT RAISE(FAIL, 'disk full'); END\"")
                              .c_str()),
              0);
    auto r = Convert({Sample("messengerplus-de_DE.txt").string()}, "de_DE");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, archive.string() + ": Access Database export failed: error 3146 (DAO.Recordset): Cannot write \"" +
                         archive.string() + "\": disk full\n");
    EXPECT_EQ(cellaby::testing::Sqlite(archive, "SELECT ID, Email FROM Users"),
              "1|alice@example.com\n2|bob@example.org\n3|carol@example.net\n4|joerg@example.de\n");
    if (auto check = cellaby::testing::Sqlite(archive, "PRAGMA integrity_check")) EXPECT_EQ(*check, "ok\n");
    for (const char* suffix : {"-journal", "-wal"}) EXPECT_FALSE(fs::exists(archive.string() + suffix)) << suffix;
}

struct BadFileCase {
    const char* name;
    std::function<fs::path(const fs::path& dir, DatabaseCli& cli)> make;
    std::string error;  // "{}" is the file
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class BadFile : public DatabaseCli, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFile, IsRefusedByReaderAndWriterAndStaysAsItWas) {
    const auto& c = GetParam();
    const fs::path file = c.make(dir.path(), *this);
    OMBRISK_REQUIRE_SAMPLE(!file.empty(), "msnplus_txt");
    const std::string bytes = ReadBytes(file);
    // made to read it (a text file is no chat log to the content check), the reader says why not
    auto shown = Run({"show", "--from", "Access Database", file.string()});
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.err, Fill("{}: Access Database failed: " + c.error + "\n", file.string()));
    auto converted = Run({"convert", "--to", "Access Database", "--output", file.string(), Sample("messengerplus-en_US.txt").string()});
    EXPECT_EQ(converted.exitCode, 1);
    EXPECT_EQ(converted.err, Fill("{}: Access Database export failed: " + c.error + "\n", file.string()));
    EXPECT_EQ(ReadBytes(file), bytes);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(file.string() + suffix)) << suffix;
}

fs::path Written(const fs::path& dir, DatabaseCli& cli) {
    const fs::path file = dir / "archive.mdb";
    EXPECT_EQ(cli.Convert({Sample("messengerplus-en_US.txt").string()}).exitCode, 0);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    ::testing::Values(
        BadFileCase{"TextFileNamedMdb",
                    [](const fs::path& d, DatabaseCli&) {
                        WriteBytes(d / "x.mdb", "just some text\n");
                        return d / "x.mdb";
                    },
                    "error 3343 (DAO.DBEngine): Cannot open \"{}\": it is not a database of ours (a text file)"},
        BadFileCase{"TruncatedDatabase",
                    [](const fs::path& d, DatabaseCli& cli) {
                        const fs::path file = Written(d, cli);
                        WriteBytes(file, ReadBytes(file).substr(0, 3000));
                        return file;
                    },
                    "error 3049 (DAO.DBEngine): Cannot open \"{}\": the database is damaged (the file is truncated: it "
                    "holds 3000 of 40960 bytes)"},
        BadFileCase{"WithoutTheMessagesTable",
                    [](const fs::path& d, DatabaseCli& cli) {
                        const fs::path file = Written(d, cli);
                        auto dropped = cellaby::testing::Sqlite(file, "x");
                        if (!dropped) return fs::path();
                        std::system(("/usr/bin/sqlite3 '" + file.string() + "' 'DROP TABLE Messages'").c_str());
                        return file;
                    },
                    "error 3078 (DAO.Database): Cannot find the table \"Messages\" in \"{}\""},
        BadFileCase{"JetDatabase",
                    [](const fs::path& d, DatabaseCli&) {
                        const fs::path jet = fs::path(OMBRISK_SAMPLES) / "mdb/emptyJet4.mdb";
                        if (!fs::exists(jet)) return fs::path();
                        fs::copy_file(jet, d / "jet.mdb");
                        return d / "jet.mdb";
                    },
                    "error 3343 (DAO.DBEngine): Cannot open \"{}\": it is not a database of ours (a Microsoft "
                    "Access/Jet file)"}),
    [](const auto& info) { return std::string(info.param.name); });

// `ombrisk ARGS…` with stderr on a pseudo-terminal; what the terminal received, or nothing when the
// machine has no pseudo-terminals.
std::optional<std::string> OnTerminal(const fs::path& config, const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;  // the bar is drawn for the terminal's width
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return std::nullopt;
    pid_t pid = 0;
    try {
        pid = ombrisk::testing::StartOmbrisk(config, args, "/dev/null", "", slave, master);
    } catch (const std::exception& e) {
        ::close(slave);
        ::close(master);
        return std::string(e.what());
    }
    ::close(slave);
    std::string seen;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seen;
}

TEST_F(DatabaseCli, OnATerminalTheBarAdvancesOncePerSessionWithItsCaption) {
    // five sessions of one day each
    const std::string sample = ReadBytes(Sample("messengerplus-en_US.txt"));
    const std::string block = sample.substr(sample.find(".---", sample.find("1/2/2005") - 100));
    std::string five;
    for (int day = 2; day <= 6; ++day) {
        std::string b = block;
        for (std::size_t at = 0; (at = b.find("1/2/2005", at)) != std::string::npos; at += 8)
            b.replace(at, 8, "1/" + std::to_string(day) + "/2005");
        five += (five.empty() ? "" : "\r\n") + b;
    }
    WriteBytes(dir / "five.txt", five);
    ASSERT_EQ(Show(dir / "five.txt")["sessions"].size(), 5u);
    const auto terminal = OnTerminal(config, {"convert", "--to", "Access Database", "--output", archive.string(),
                                              "--summary", (dir / "five.txt").string()});
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal";
    const std::string& seen = *terminal;
    constexpr int kBar = 19;  // a quarter of the 79 columns a line of an 80-column terminal may take
    for (int i = 1; i <= 5; ++i) {
        const int filled = i * kBar / 5;
        EXPECT_THAT(seen, ::testing::HasSubstr("\r\x1b[K[" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] " +
                                               std::to_string(i) + "/5 Adding session " + std::to_string(i) + " of 5"));
    }
    EXPECT_THAT(seen, ::testing::Not(::testing::HasSubstr("6/5")));
    // the bar is cleared, and the summary of the conversion takes its line
    EXPECT_THAT(seen, ::testing::EndsWith("5/5 Adding session 5 of 5\r\x1b[Kread 1 file (5 sessions, 10 messages); wrote 1 "
                                          "target (1 new, 0 merged): 5 sessions added, 0 already there; 0 failures\r\n"));
}

}  // namespace
