// Choosing the locale a file's date texts are read in, locale names, and the zone of UTC stamps.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/datetext.hpp"
#include "platform/datetext_icu.hpp"
#include "platform/diagnostics.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::datetext;

namespace {

// Detection on, with the environment's locale given; the pinned en_US comes back afterwards.
class FileLocale : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = diag::SetSink([this](const diag::Diagnostic& d) { warnings_.push_back(text::S(d.what)); });
    }
    void TearDown() override {
        diag::SetSink(old_);
        SetLocale("en_US");
    }
    void Environment(const char* locale) {
        env_.Set("LC_ALL", locale);
        SetLocale("");
    }
    std::vector<std::string> warnings_;

private:
    diag::Sink old_;
    test::ScopedEnv env_;
};

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
}

TEST_F(FileLocale, ChoosesTheLocaleTheTextsFit) {
    const struct {
        const char* name;
        const char* env;
        std::vector<const char16_t*> texts;
        const char* firstDate;  // the first text as read, ISO
        const char* warning;    // a part of the one warning expected; "" for none
    } cases[] = {
        {"British dates in a US environment", "en_US.UTF-8",
         {u"03/11/2007 10:00:00", u"03/12/2007 09:00:00", u"13/03/2008 08:00:00"}, "2007-11-03T10:00:00", ""},
        {"US dates in a German environment", "de_DE.UTF-8",
         {u"1/2/2008 9:00:00 AM", u"1/15/2008 9:00:00 AM"}, "2008-01-02T09:00:00", ""},
        {"French month names in a US environment", "C.UTF-8",
         {u"26 d\u00E9cembre 2003", u"27 d\u00E9cembre 2003"}, "2003-12-26T00:00:00", ""},
        {"days up to 12 decided by the order of sessions", "en_US.UTF-8",
         {u"12/01/2007 10:00:00", u"01/02/2007 10:00:00", u"05/02/2007 10:00:00"}, "2007-01-12T10:00:00", ""},
        {"the environment wins where both run forward", "en_GB.UTF-8",
         {u"01/02/2007", u"03/04/2007"}, "2007-02-01T00:00:00", "read in en_GB"},
        // Padded fields and a 24-hour clock are the British form, not the American one.
        {"one ambiguous session in a US environment", "en_US.UTF-8", {u"06/07/2007 22:46:40"},
         "2007-07-06T22:46:40", "gives 2007-06-07T22:46:40"},
        // Australians write that form too, day first.
        {"one ambiguous session in its environment's own form", "en_US.UTF-8", {u"6/7/2007 10:46:40 PM"},
         "2007-06-07T22:46:40", "read in en_US (choose"},
        {"an American form in a German environment", "de_DE.UTF-8", {u"9/3/2011 1:47:22 PM"}, "2011-09-03T13:47:22",
         "read in en_US, whose form they have"},
        {"unambiguous text in its own locale", "en_US.UTF-8", {u"12/31/2004 10:15:30 PM"}, "2004-12-31T22:15:30", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings_.clear();
        Environment(c.env);
        Texts texts;
        for (const char16_t* t : c.texts) texts.Add(t);
        {
            Reading reading(texts);
            auto first = Parse(c.texts.front());
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(FormatIso(*first), c.firstDate);
            for (const char16_t* t : c.texts) EXPECT_TRUE(Parse(t).has_value()) << text::S(t);
        }
        if (*c.warning) {
            ASSERT_EQ(warnings_.size(), 1u) << Joined(warnings_);
            EXPECT_NE(warnings_[0].find(c.warning), std::string::npos) << warnings_[0];
        } else {
            EXPECT_TRUE(warnings_.empty()) << Joined(warnings_);
        }
    }
}

TEST_F(FileLocale, UtcInstantsChooseTheFieldOrder) {
    Environment("en_US.UTF-8");
    Texts texts;
    // 6 July 21:46 UTC: read as 7 June the date would be a month away from its instant.
    texts.Add(u"06/07/2007", *ParseIsoUtcMs(u"2007-07-06T21:46:40.076Z"));
    {
        Reading reading(texts);
        EXPECT_EQ(FormatIso(*Parse(u"06/07/2007")), "2007-07-06T00:00:00");
    }
    EXPECT_TRUE(warnings_.empty()) << Joined(warnings_);
}

TEST_F(FileLocale, AFixedLocaleIsKeptAndWhatDoesNotReadIsNamed) {
    SetLocale("en_US");
    Texts texts;
    texts.Add(u"26 d\u00E9cembre 2003");
    {
        Reading reading(texts);
        EXPECT_EQ(reading.Locale(), "en_US");
        EXPECT_FALSE(Parse(u"26 d\u00E9cembre 2003"));
        reading.NotRead(u"26 d\u00E9cembre 2003");
        reading.NotRead(u"27 d\u00E9cembre 2003");
    }
    ASSERT_EQ(warnings_.size(), 1u) << Joined(warnings_);
    EXPECT_NE(warnings_[0].find("2 date texts do not read in en_US (the first: \"26 d\u00E9cembre 2003\"); they read in "),
              std::string::npos)
        << warnings_[0];
    EXPECT_NE(warnings_[0].find("fr_FR"), std::string::npos) << warnings_[0];
    EXPECT_EQ(TakeFileLocale(), "en_US");
    EXPECT_EQ(TakeFileLocale(), "");
}

TEST_F(FileLocale, NothingFitsAndTheEnvironmentReads) {
    Environment("de_DE.UTF-8");
    Texts texts;
    texts.Add(u"no date at all");
    {
        Reading reading(texts);
        EXPECT_EQ(reading.Locale(), "de_DE");
        reading.NotRead(u"no date at all");
    }
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("1 date text does not read in de_DE (the first: \"no date at all\"); they read in no locale known"),
              std::string::npos)
        << warnings_[0];
}

TEST_F(FileLocale, TheChoiceEndsWithTheFile) {
    Environment("en_US.UTF-8");
    Texts texts;
    texts.Add(u"31/12/2004");
    {
        Reading reading(texts);
        EXPECT_EQ(CurrentLocale(), "en_GB");  // of the environment's language
        EXPECT_EQ(Parse(u"31/12/2004"), DateSerial(2004, 12, 31));
        EXPECT_EQ(Format(DateSerial(2004, 12, 31)), u"31/12/2004");
    }
    EXPECT_EQ(CurrentLocale(), "en_US");
    EXPECT_FALSE(Parse(u"31/12/2004"));
    EXPECT_EQ(TakeFileLocale(), "en_GB");
}

TEST(LocaleNames, IcuNamesInTheirUsualSpellings) {
    const struct {
        const char* given;
        std::optional<std::string> canonical;
    } cases[] = {
        {"fr_FR", "fr_FR"},      {"fr-FR", "fr_FR"},         {"fr_FR.UTF-8", "fr_FR"}, {"fr_FR.utf8", "fr_FR"},
        {"en_gb", "en_GB"},      {"de", "de"},               {"C", "en_US"},           {"C.UTF-8", "en_US"},
        {"xx_YY", std::nullopt}, {"french", std::nullopt},   {"", std::nullopt},       {"fr_FR.ISO-8859-1", std::nullopt},
        {"auto", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(CanonicalLocale(c.given), c.canonical);
    }
    EXPECT_GT(KnownLocales().size(), 100u);
}

// The table the build made of ICU's locale data must read as ICU itself does: every locale's
// patterns and names, its language and how usual it is, and the groups files are tried in.
TEST(LocaleNames, TheBuiltTableHoldsWhatIcuGives) {
    namespace icudata = datetext::icudata;
    ASSERT_TRUE(icudata::table::Usable()) << "the table was made from another ICU than " << icudata::VersionTag();
    const std::vector<std::string> names = icudata::AvailableLocales();
    ASSERT_EQ(icudata::table::Locales(), names);
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const std::optional<icudata::Source> kept = icudata::table::SourceOf(n);
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(*kept == icudata::SourceOf(n));
        EXPECT_EQ(icudata::table::LanguageOf(n), icudata::LanguageOf(n));
        EXPECT_EQ(icudata::table::UsualnessOf(n), icudata::UsualnessOf(n));
    }
    EXPECT_TRUE(icudata::table::Groups() == icudata::GroupsOf(names));
    EXPECT_FALSE(icudata::table::SourceOf("xx_YY").has_value());  // ICU is asked for what the table lacks
}

// Texts without a letter are tried in locale data made without the names that hold one: that relies
// on case folding keeping a letter a letter (in one UTF-16 unit).
TEST(LocaleNames, CaseFoldingKeepsLettersLetters) {
    for (UChar32 c = 0; c < 0x10000; ++c) {
        if (!u_isalpha(c)) continue;
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        EXPECT_TRUE(f < 0x10000 && u_isalpha(f)) << std::hex << c;
    }
}

class Zones : public ::testing::Test {
protected:
    void TearDown() override { SetTimeZone(""); }
};

TEST_F(Zones, UtcStampsBecomeLocalInTheZoneAndBack) {
    const struct {
        const char* zone;
        const char16_t* utc;
        const char* local;
    } cases[] = {
        {"UTC", u"2004-11-09T11:33:20Z", "2004-11-09T11:33:20"},
        {"Europe/Berlin", u"2004-11-09T11:33:20Z", "2004-11-09T12:33:20"},
        {"Europe/Berlin", u"2007-07-06T21:46:40.076Z", "2007-07-06T23:46:40.076"},
        // Summer time began at 01:00 UTC on 25 March 2007: 02:00 local became 03:00.
        {"Europe/Berlin", u"2007-03-25T00:59:59Z", "2007-03-25T01:59:59"},
        {"Europe/Berlin", u"2007-03-25T01:00:00Z", "2007-03-25T03:00:00"},
        {"Europe/Berlin", u"2007-10-28T00:30:00Z", "2007-10-28T02:30:00"},
        {"Europe/Berlin", u"2007-10-28T01:30:00Z", "2007-10-28T02:30:00"},
        {"Asia/Kolkata", u"2004-11-09T23:33:20Z", "2004-11-10T05:03:20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + text::S(c.utc));
        ASSERT_TRUE(SetTimeZone(c.zone));
        const std::optional<double> ms = ParseIsoUtcMs(c.utc);
        ASSERT_TRUE(ms.has_value());
        EXPECT_EQ(FormatIso(LocalFromUnixMs(*ms)), c.local);
        EXPECT_EQ(FormatIso(*ParseIsoUtcToLocal(c.utc)), c.local);
    }
    // Back: a local time that occurs twice is its first occurrence; one that a change skipped moves on.
    ASSERT_TRUE(SetTimeZone("Europe/Berlin"));
    EXPECT_EQ(FormatIsoUtc(DateSerial(2007, 7, 6) + TimeSerial(23, 46, 40)), "2007-07-06T21:46:40.000Z");
    EXPECT_EQ(FormatIsoUtc(DateSerial(2007, 10, 28) + TimeSerial(2, 30, 0)), "2007-10-28T00:30:00.000Z");
    EXPECT_EQ(FormatIsoUtc(DateSerial(2007, 3, 25) + TimeSerial(2, 30, 0)), "2007-03-25T01:30:00.000Z");
    ASSERT_TRUE(SetTimeZone("Asia/Kolkata"));
    EXPECT_EQ(FormatIsoUtc(DateSerial(2004, 11, 10) + TimeSerial(5, 3, 20)), "2004-11-09T23:33:20.000Z");
    ASSERT_TRUE(SetTimeZone("UTC"));
    EXPECT_EQ(FormatIsoUtc(DateSerial(9999, 12, 31) + TimeSerial(23, 59, 59) + 0.987 / 86400), "9999-12-31T23:59:59.987Z");
    EXPECT_EQ(FormatIsoUtc(DateSerial(2007, 7, 6) + TimeSerial(9, 8, 7) + 0.076 / 86400), "2007-07-06T09:08:07.076Z");
}

// The instant of a local time does not hang on the times asked before it: each answer, asked on a
// fresh zone, is the one given in a run forwards and in one backwards across changes of offset
// (summer time both ways, a half-hour change, a skipped day).
TEST_F(Zones, LocalTimesGiveTheirInstantWhateverCameBefore) {
    const struct {
        const char* zone;
        Date from;
    } cases[] = {
        {"Europe/Berlin", DateSerial(2007, 3, 20)},
        {"Europe/Berlin", DateSerial(2007, 10, 23)},
        {"Australia/Lord_Howe", DateSerial(2007, 10, 24)},
        {"Pacific/Apia", DateSerial(2011, 12, 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        std::vector<Date> times;
        for (int step = 0; step < 10 * 24 * 4; ++step) times.push_back(c.from + step / (24.0 * 4));
        std::vector<std::string> fresh;
        for (Date t : times) {
            ASSERT_TRUE(SetTimeZone(c.zone));
            fresh.push_back(FormatIsoUtc(t));
        }
        ASSERT_TRUE(SetTimeZone(c.zone));
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(FormatIsoUtc(times[i]), fresh[i]) << i;
        ASSERT_TRUE(SetTimeZone(c.zone));
        for (std::size_t i = times.size(); i-- > 0;) EXPECT_EQ(FormatIsoUtc(times[i]), fresh[i]) << i;
    }
}

TEST_F(Zones, UnknownZonesAreRefusedAndTzIsTheDefault) {
    EXPECT_FALSE(SetTimeZone("Mars/Olympus_Mons"));
    EXPECT_FALSE(SetTimeZone("berlin"));
    test::ScopedEnv env;
    env.Set("TZ", "Asia/Kolkata");
    ASSERT_TRUE(SetTimeZone(""));
    EXPECT_EQ(CurrentTimeZone(), "Asia/Kolkata");
    env.Set("TZ", ":UTC");
    EXPECT_EQ(CurrentTimeZone(), "UTC");
}

}  // namespace
