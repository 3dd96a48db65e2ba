// Dates end to end: the real samples and generated logs read with no locale, their own and a wrong
// one give the right dates or a warning naming the file, never 1899 or day and month swapped quietly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Samples.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;
using ombrisk::testing::Ombrisk;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;
namespace fs = std::filesystem;

// The environment's locale for one run of the command.
class EnvLocale {
public:
    // The command finds its locale in LC_ALL, so an object of this class has to live across the
    // Ombrisk call that is to see the value. The tests hold it as a named local; an unnamed
    // temporary would restore the old value at once.
    explicit EnvLocale(const char* value) {
        // The old value is copied before setenv runs, because the pointer getenv returns may no
        // longer be valid once the variable is replaced.
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    // A variable that was set comes back with its value, even an empty one, and one that was
    // absent is removed again, so later tests in this process see the environment they would have
    // seen.
    ~EnvLocale() {
        if (old_) ::setenv("LC_ALL", old_->c_str(), 1);
        else ::unsetenv("LC_ALL");
    }

private:
    // Empty when LC_ALL was not set at all, which differs from being set to "".
    std::optional<std::string> old_;
};

// "session date | first entry date" of every session, ISO.
std::vector<std::string> Dates(const std::string& out) {
    // Sessions keep the order of the output, so comparing the result also checks their number and
    // sequence. Output that is not JSON makes parse throw, which is why the callers look at the
    // exit code first.
    std::vector<std::string> dates;
    const json all = json::parse(out);
    for (const auto& s : all["sessions"]) {
        std::string d = s["date"].get<std::string>();
        // The emptiness test has to come first, as indexing a const json array past its end is not
        // checked. A session without entries yields its own date and no " | ".
        if (!s["entries"].empty()) d += " | " + s["entries"][0]["date"].get<std::string>();
        dates.push_back(d);
    }
    return dates;
}

struct SampleCase {
    const char* name;
    const char* file;    // under the shared samples
    const char* locale;  // --locale; "auto" chooses per file
    // One text per session in output order, in the form Dates() builds.
    std::vector<std::string> dates;
    // Looked for as a substring, so a row can quote the telling part; "" demands that stderr is
    // empty, not just free of this text.
    const char* warning;  // part of stderr; "" for a quiet read
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case's name instead of the raw bytes of the struct.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

// TEST_P needs a plain identifier as its fixture, hence an alias for each case type rather than
// InDir<...> in the macro. GoogleTest builds a new fixture for each case, so no case works in
// another's directory.
template <class Case>
class InDir : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
};
using DatesOfSamples = InDir<SampleCase>;

// The run told `warning` on stderr, or nothing when it is empty.
void ExpectTold(const std::string& err, const char* warning) {
    // The pointer must not be null, as its first character decides the branch. The macros are
    // written to stand in an if/else without braces.
    if (*warning)
        EXPECT_NE(err.find(warning), std::string::npos) << err;
    else
        EXPECT_EQ(err, "");
}

// The tests' own zone is Europe/Berlin (the runner's TZ), an hour or two east of the UTC stamps.
TEST_P(DatesOfSamples, ReadRightOrNamedInAWarning) {
    // The row's locale goes to --locale while the environment stays the same for all rows, so
    // differences between rows of one sample come from that option alone.
    const SampleCase& c = GetParam();
    const fs::path file = fs::path(OMBRISK_SAMPLES) / c.file;
    OMBRISK_REQUIRE_SAMPLE(fs::exists(file), file);
    // C.UTF-8 names no language or country, so it gives no hint about the order of day and month.
    const EnvLocale env("C.UTF-8");
    auto r = Ombrisk(dir / "config", {"show", "--json", "--primary-email", "me@example.com", "--locale", c.locale, file.string()});
    // A wrong locale still has to end with exit code 0: it is told as a warning. The check is
    // fatal because the next line parses stdout.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Dates(r.out), c.dates) << r.err;
    // The path depends on where the samples lie, so the prefix naming the file is checked here and
    // the table holds just the text that follows.
    if (*c.warning) EXPECT_NE(r.err.find(file.string() + ": warning: "), std::string::npos) << r.err;
    ExpectTold(r.err, c.warning);
}

// Wrong locales show where a date came from. The British history read in en_US falls back to its
// UTC stamp: 22:46:40 becomes 23:46:40.076, an hour on in Berlin and with milliseconds. The
// American one in it_IT moves by nine hours, so 2023-10-09T15:30:45 lands on the next day at
// 00:30:45 and the session's date moves with it. Pidgin's 9/3/2011 is valid both ways, so de_DE
// gives 9 March where en_US gives 3 September, and the warning has to quote both.
INSTANTIATE_TEST_SUITE_P(
    Samples, DatesOfSamples,
    ::testing::Values(
        SampleCase{"FrenchTextLogAuto", "msnplus_txt/basic.txt", "auto",
                   {"2003-12-26T00:00:00 | 2003-12-26T23:00:21", "2003-12-27T00:00:00 | 2003-12-27T01:00:36"}, ""},
        SampleCase{"FrenchTextLogInFrench", "msnplus_txt/basic.txt", "fr_FR",
                   {"2003-12-26T00:00:00 | 2003-12-26T23:00:21", "2003-12-27T00:00:00 | 2003-12-27T01:00:36"}, ""},
        SampleCase{"FrenchTextLogInEnglish", "msnplus_txt/basic.txt", "en_US",
                   {"1899-12-30T00:00:00 | 1899-12-30T23:00:21", "1899-12-30T00:00:00 | 1899-12-30T01:00:36"},
                   "2 date texts do not read in en_US (the first: \"26 d\xC3\xA9" "cembre 2003\"); they read in fr_FR"},
        SampleCase{"BritishHistoryAuto", "msn_xml/test-log.xml", "auto",
                   {"2007-07-06T00:00:00 | 2007-07-06T22:46:40"}, ""},
        SampleCase{"BritishHistoryInBritish", "msn_xml/test-log.xml", "en_GB",
                   {"2007-07-06T00:00:00 | 2007-07-06T22:46:40"}, ""},
        SampleCase{"BritishHistoryInAmerican", "msn_xml/test-log.xml", "en_US",
                   {"2007-07-06T00:00:00 | 2007-07-06T23:46:40.076"},
                   "2 entries have a Date and Time that do not read or disagree with the DateTime (UTC) they carry"},
        SampleCase{"ItalianHistoryAuto", "msn_xml/structure.xml", "auto",
                   {"2010-11-26T00:00:00 | 2010-11-26T11:05:13", "2011-02-27T00:00:00 | 2011-02-27T16:13:07"}, ""},
        SampleCase{"ItalianHistoryInItalian", "msn_xml/structure.xml", "it_IT",
                   {"2010-11-26T00:00:00 | 2010-11-26T11:05:13", "2011-02-27T00:00:00 | 2011-02-27T16:13:07"}, ""},
        SampleCase{"ItalianHistoryInAmerican", "msn_xml/structure.xml", "en_US",
                   {"2010-11-26T00:00:00 | 2010-11-26T11:05:13.403", "2011-02-27T00:00:00 | 2011-02-27T16:13:07.021"},
                   "dated by DateTime in Europe/Berlin"},
        SampleCase{"AmericanHistoryAuto", "msn_xml/simple.xml", "auto",
                   {"2023-09-30T00:00:00 | 2023-09-30T14:15:37", "2023-10-09T00:00:00 | 2023-10-09T15:30:45",
                    "2023-10-09T00:00:00 | 2023-10-09T23:03:57", "2023-10-09T00:00:00 | 2023-10-09T23:04:05"},
                   ""},
        SampleCase{"AmericanHistoryInItalian", "msn_xml/simple.xml", "it_IT",
                   {"2023-09-30T00:00:00 | 2023-09-30T23:15:37", "2023-10-10T00:00:00 | 2023-10-10T00:30:45",
                    "2023-10-10T00:00:00 | 2023-10-10T08:03:57", "2023-10-10T00:00:00 | 2023-10-10T08:04:05"},
                   "11 entries have a Date and Time that do not read or disagree"},
        SampleCase{"PidginAuto", "gaim_html/chat.html", "auto",
                   {"2011-09-03T13:47:22 | 2011-09-03T11:29:07"}, "read in en_US"},
        SampleCase{"PidginInAmerican", "gaim_html/chat.html", "en_US",
                   {"2011-09-03T13:47:22 | 2011-09-03T11:29:07"}, ""},
        SampleCase{"PidginInGerman", "gaim_html/chat.html", "de_DE",
                   {"2011-03-09T13:47:22 | 2011-03-09T11:29:07"},
                   "the dates have the form of en_US (\"9/3/2011 1:47:22 PM\": en_US gives 2011-09-03T13:47:22, de_DE "
                   "gives 2011-03-09T13:47:22); read in de_DE as --locale asks"}),
    [](const ::testing::TestParamInfo<SampleCase>& i) { return std::string(i.param.name); });

// Each date becomes a complete session with the same two people and one message at 10:00:00, in
// the order given. The date text goes in untouched, so its form is what the reader has to judge.
std::string TextLog(const std::vector<std::string>& sessionDates) {
    std::string out;
    for (const std::string& d : sessionDates) {
        out += ".--------------------------------------------------------------------.\r\n"
               "| Session start: " + d + " |\r\n"
               "| Participants:                                                      |\r\n"
               "|    Anna (anna@example.org)                                         |\r\n"
               "|    Bob (bob@example.org)                                           |\r\n"
               ".--------------------------------------------------------------------.\r\n"
               "[10:00:00] Anna: hello\r\n\r\n";
    }
    return out;
}

struct GeneratedCase {
    const char* name;
    // The value of LC_ALL. It does not simply win: 03/04/2007 10:00:00 is expected as 3 April even
    // under en_US, with a warning.
    const char* env;
    std::vector<std::string> sessionDates;  // as written
    // Session dates alone, without the entry part that Dates() adds.
    std::vector<std::string> dates;         // session dates read, ISO
    const char* warning;
};

void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }

using DatesOfGeneratedLogs = InDir<GeneratedCase>;

// Here --locale is auto in each case and the environment varies, the reverse of the sample tests.
TEST_P(DatesOfGeneratedLogs, DecidedByTheTextsOrTold) {
    const GeneratedCase& c = GetParam();
    const EnvLocale env(c.env);
    WriteBytes(dir / "log.txt", TextLog(c.sessionDates));
    auto r = Ombrisk(dir / "config", {"show", "--json", "--locale", "auto", (dir / "log.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> got;
    const json all = json::parse(r.out);
    for (const auto& s : all["sessions"]) got.push_back(s["date"].get<std::string>());
    EXPECT_EQ(got, c.dates) << r.err;
    ExpectTold(r.err, c.warning);
}

// One text can settle a whole file. In DayAbove12Decides 13/03/2008 cannot have month 13, so
// 03/11/2007 is 3 November as well, against en_US. In ForwardInTimeDecides day first would give 1
// December, 2 January, 2 May 2007, which runs backwards; month first gives 12 January, 1 February,
// 5 February, so that reading holds against en_GB.
INSTANTIATE_TEST_SUITE_P(
    Generated, DatesOfGeneratedLogs,
    ::testing::Values(
        GeneratedCase{"AmbiguousOneSessionTold", "en_US.UTF-8", {"03/04/2007 10:00:00"}, {"2007-04-03T10:00:00"},
                      "the dates read in several locales alike"},
        GeneratedCase{"AmbiguousInTheEnvironmentsFormTold", "en_GB.UTF-8", {"03/04/2007 10:00:00"},
                      {"2007-04-03T10:00:00"}, "read in en_GB"},
        GeneratedCase{"DayAbove12Decides", "en_US.UTF-8",
                      {"03/11/2007 10:00:00", "03/12/2007 10:00:00", "13/03/2008 10:00:00"},
                      {"2007-11-03T10:00:00", "2007-12-03T10:00:00", "2008-03-13T10:00:00"}, ""},
        GeneratedCase{"ForwardInTimeDecides", "en_GB.UTF-8",
                      {"1/12/2007 9:00:00 AM", "2/1/2007 9:00:00 AM", "2/5/2007 9:00:00 AM"},
                      {"2007-01-12T09:00:00", "2007-02-01T09:00:00", "2007-02-05T09:00:00"}, ""},
        // Dots between day, month and year: the German form, told since it overrules the environment.
        GeneratedCase{"GermanFormInAmerica", "en_US.UTF-8", {"01.02.2007 10:00:00", "03.02.2007 10:00:00"},
                      {"2007-02-01T10:00:00", "2007-02-03T10:00:00"}, "whose form they have"}),
    [](const ::testing::TestParamInfo<GeneratedCase>& i) { return std::string(i.param.name); });

// The first file of a run whose dates have letters tries the locales in data cut down to the texts'
// characters, later files in the whole data: a file reads alike in either place, in both orders.
TEST(RunDates, LetteredFilesReadAloneAsInOneRun) {
    TempDir dir;
    const EnvLocale env("C.UTF-8");
    std::vector<std::string> files;
    for (const char* name : {"msnplus_txt/basic.txt", "gaim_html/chat.html", "msn_xml/structure.xml"}) {
        const fs::path file = fs::path(OMBRISK_SAMPLES) / name;
        OMBRISK_REQUIRE_SAMPLE(fs::exists(file), file);
        files.push_back(file.string());
    }
    // The same day in German, Spanish and English. The r of "März" ends the hex escape; the French
    // "décembre" in the table above is split into two literals because its c and e are hex digits.
    for (const char* date : {"3. M\xC3\xA4rz 2007 10:00:00", "3 de marzo de 2007 10:00:00", "Mar 3, 2007 10:00:00 AM"}) {
        // The list grows with each turn, so its size gives each log a name of its own.
        files.push_back((dir / ("log" + std::to_string(files.size()) + ".txt")).string());
        WriteBytes(files.back(), TextLog({date}));
    }
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this lambda
    // returns one.
    auto show = [&](std::vector<std::string> inputs) {
        std::vector<std::string> args = {"show", "--json", "--primary-email", "me@example.com", "--locale", "auto"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        auto r = Ombrisk(dir / "config", args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Dates(r.out);
    };
    std::vector<std::string> alone;
    for (const std::string& f : files) {
        const std::vector<std::string> d = show({f});
        // Without this check a file that yields nothing, both alone and in the common run, would
        // pass the comparison below.
        EXPECT_FALSE(d.empty()) << f;
        alone.insert(alone.end(), d.begin(), d.end());
    }
    EXPECT_EQ(show(files), alone);
    // The files are read alone again instead of reversing `alone`: that would also turn round the
    // sessions inside a file, and basic.txt has two.
    std::vector<std::string> reversed(files.rbegin(), files.rend()), aloneReversed;
    for (const std::string& f : reversed) {
        const std::vector<std::string> d = show({f});
        aloneReversed.insert(aloneReversed.end(), d.begin(), d.end());
    }
    EXPECT_EQ(show(reversed), aloneReversed);
}

TEST(CliNames, UnknownLocaleOrZoneIsAUsageError) {
    TempDir dir;
    // The complete stderr is compared, so any change of wording or a second message fails. The
    // command after the option is a valid one, which leaves the option's value as the sole cause
    // of exit code 2.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--locale", "xx_YY", "locales"}, "ombrisk: unknown locale \"xx_YY\" (ombrisk locales lists the names; auto chooses per file)\n"},
        {{"--locale", "french", "locales"}, "ombrisk: unknown locale \"french\" (ombrisk locales lists the names; auto chooses per file)\n"},
        {{"--timezone", "Mars/Olympus", "locales"}, "ombrisk: unknown time zone \"Mars/Olympus\" (IANA names such as Europe/Berlin or UTC)\n"},
    };
    for (const auto& c : cases) {
        auto r = Ombrisk(dir / "config", c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err);
    }
    // Accepted spellings: a hyphen for the underscore, and an encoding suffix in either case.
    for (const char* name : {"fr-FR", "fr_FR.UTF-8", "de_DE.utf8", "auto"}) {
        auto r = Ombrisk(dir / "config", {"--locale", name, "--timezone", "Asia/Kolkata", "plugins"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
    auto list = Ombrisk(dir / "config", {"locales"});
    ASSERT_EQ(list.exitCode, 0);
    // The leading line break ties the match to the start of a line. The moment shown, 22:15:30 on
    // the 31st, tells day from month and a 24-hour clock from AM and PM.
    EXPECT_NE(list.out.find("\nde_DE            31.12.2004 22:15:30\n"), std::string::npos);
    EXPECT_NE(list.out.find("\nen_US            12/31/2004 10:15:30 PM\n"), std::string::npos);
}

}  // namespace

namespace {

// Each file's sessions are written in the locale the file was read in: French pages are named by
// French dates (not "12:00:00 AM"), an American log's by American ones, in one run.
TEST(ConvertDates, WritesEachFileInTheLocaleItWasReadIn) {
    const fs::path french = fs::path(OMBRISK_SAMPLES) / "msnplus_txt/basic.txt";
    OMBRISK_REQUIRE_SAMPLE(fs::exists(french), french);
    TempDir dir;
    const EnvLocale env("C.UTF-8");
    WriteBytes(dir / "us.txt", TextLog({"12/31/2004 9:00:00 AM"}));
    // Both files go through one run, so a locale chosen once for the whole run would misname one
    // of the two pages.
    auto r = Ombrisk(dir / "config", {"convert", "--locale", "auto", "--to", "Gaim Chat-log", "--output",
                                      (dir / "out").string(), french.string(), (dir / "us.txt").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The number in the name is the first entry's time in seconds since midnight: 23:00:21 is 23 *
    // 3600 + 21 = 82821. For the American log it is 36000, from the message at 10:00:00, not 32400
    // from the header's 9:00:00 AM.
    EXPECT_TRUE(fs::exists(dir / "out" / "def@hotmail.com" / "26_12_2003.82821.html")) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "bob@example.org" / "12_31_2004.36000.html")) << r.err;
}

}  // namespace
