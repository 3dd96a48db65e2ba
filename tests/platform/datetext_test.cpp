/*
 * Checks how date values turn into text and back, and the arithmetic beneath both. A date is a
 * double that counts days, with the time of day as its fraction. The DateText tests pick a locale
 * with SetLocale, state that outlives a single test, and then call Format or Parse. The
 * DateArithmetic tests work on plain numbers and ISO text without choosing a locale, though one of
 * them depends on the time zone of the test environment. Where two doubles may differ in their
 * last bits, both sides go through FormatIso and the texts are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "platform/datetext.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::datetext;

namespace {

// Each test picks its locale; the pinned en_US comes back afterwards.
class DateText : public ::testing::Test {
protected:
    // This also runs after a failed ASSERT, so a test that stops halfway does not leave its locale
    // to the next one. ParseOrThrowFailsWithTypeMismatch sets no locale itself and needs the
    // month-first reading.
    void TearDown() override { SetLocale("en_US"); }
};

// 38352 days plus 80130 / 86400 of a day. The day is above 12, so it cannot pass for a month, and
// the hour is above 12, so the 12-hour and 24-hour forms differ. kMorning has single-digit fields
// instead, which shows where a locale pads with zeros.
const Date kEvening = DateSerial(2004, 12, 31) + TimeSerial(22, 15, 30);
const Date kMorning = DateSerial(2005, 1, 1) + TimeSerial(9, 5, 7);

// The value decides which parts are written: a whole number gives the date alone, a value on day 0
// gives the time alone, and 0 itself gives midnight as a time. A midnight on any other day
// therefore shows no time.
TEST_F(DateText, FormatInTheLocale) {
    const struct {
        const char* locale;
        Date value;
        const char16_t* text;
    } cases[] = {
        {"de_DE", kEvening, u"31.12.2004 22:15:30"},
        {"de_DE", DateOnly(kEvening), u"31.12.2004"},
        {"de_DE", TimeOnly(kEvening), u"22:15:30"},
        {"de_DE", 0, u"00:00:00"},
        {"de_DE", kMorning, u"01.01.2005 09:05:07"},
        {"en_US", kEvening, u"12/31/2004 10:15:30 PM"},
        {"en_US", DateOnly(kEvening), u"12/31/2004"},
        {"en_US", TimeOnly(kEvening), u"10:15:30 PM"},
        {"en_US", 0, u"12:00:00 AM"},
        {"en_US", kMorning, u"1/1/2005 9:05:07 AM"},
        {"en_US", DateSerial(2004, 12, 31) + TimeSerial(12, 0, 0), u"12/31/2004 12:00:00 PM"},
        {"en_GB", kEvening, u"31/12/2004 22:15:30"},
        {"en_GB", kMorning, u"01/01/2005 09:05:07"},
        {"fr_FR", kEvening, u"31/12/2004 22:15:30"},
        {"it_IT", kEvening, u"31/12/2004 22:15:30"},
        {"it_IT", DateOnly(kMorning), u"01/01/2005"},
    };
    for (const auto& c : cases) {
        // The trace names the locale and the expected text, because a failure inside the loop
        // would otherwise point at the same line for each case.
        SCOPED_TRACE(std::string(c.locale) + " " + text::S(c.text));
        SetLocale(c.locale);
        EXPECT_EQ(text::S(Format(c.value)), text::S(c.text));
    }
}

TEST_F(DateText, FormatRoundsToTheSecond) {
    SetLocale("de_DE");
    // A day has 86400 seconds, so 0.4 / 86400 adds 0.4 seconds, which rounds down to :30, while
    // 0.6 seconds rounds up to :31.
    EXPECT_EQ(Format(kEvening + 0.4 / 86400), u"31.12.2004 22:15:30");
    EXPECT_EQ(Format(kEvening + 0.6 / 86400), u"31.12.2004 22:15:31");
    // The value is 23:59:59.8 on 31 December. Rounding has to carry into the date, and it has to
    // come before the choice of parts, or the text would end in a time of midnight.
    EXPECT_EQ(Format(DateSerial(2004, 12, 31) - 0.2 / 86400 + 1), u"01.01.2005");  // rounds to midnight
}

// Whatever Format writes, Parse reads back, in these and other locales.
TEST_F(DateText, ParseReadsBackWhatFormatWrites) {
    const char* locales[] = {"de_DE", "en_US", "en_GB", "fr_FR", "it_IT", "es_ES", "nl_NL", "fi_FI",
                             "da_DK", "fr_CA", "ko_KR", "ja_JP", "hu_HU", "bg_BG", "ar_EG", "sv_SE"};
    // Besides both parts together, the list holds a date alone, a time alone and zero, since
    // Format leaves parts out for these. 12:30:00 and 00:00:01 fall in the two hours that a
    // 12-hour clock writes as 12.
    const Date values[] = {kEvening, DateOnly(kEvening), TimeOnly(kEvening), 0, kMorning,
                           DateSerial(1999, 7, 4) + TimeSerial(12, 30, 0), DateSerial(2030, 2, 28) + TimeSerial(0, 0, 1)};
    for (const char* locale : locales) {
        SetLocale(locale);
        for (Date v : values) {
            Text t = Format(v);
            SCOPED_TRACE(std::string(locale) + " " + text::S(t));
            auto back = Parse(t);
            // ASSERT leaves the whole test here, so the empty optional is not dereferenced below.
            ASSERT_TRUE(back.has_value());
            // Adding a day and a fraction can change the last bits of a double, so the ISO texts
            // are compared, which agree to the millisecond.
            EXPECT_EQ(FormatIso(*back), FormatIso(v));
        }
    }
}

// An empty value means that Parse must refuse the text; otherwise it holds the date expected.
struct ParseCase {
    const char* name;
    const char* locale;
    const char16_t* text;
    std::optional<Date> value;
};

// The accepted texts show the limits of the leniency. English month names and AM/PM are read in
// other locales too, and a leading four-digit year overrides the locale's order. Two-digit years
// turn over between 29 and 30: 1/1/29 is 2029 and 1/1/30 is 1930. Weekdays, time zones and other
// leftover words or numbers make the whole text fail, as do fields out of range.
TEST_F(DateText, ParseIsLenient) {
    const Date dec31 = DateSerial(2004, 12, 31), dec26 = DateSerial(2003, 12, 26);
    const ParseCase cases[] = {
        {"French month name", "fr_FR", u"26 d\u00E9cembre 2003", dec26},
        {"French abbreviation with dot", "fr_FR", u"26 d\u00E9c. 2003", dec26},
        {"French upper case", "fr_FR", u"26 D\u00C9CEMBRE 2003", dec26},
        {"German month name after a dotted day", "de_DE", u"31. Dezember 2004", dec31},
        {"German abbreviation", "de_DE", u"31. Dez. 2004", dec31},
        {"English month name in a German locale", "de_DE", u"December 31, 2004", dec31},
        {"English month first", "en_US", u"December 31, 2004", dec31},
        {"English abbreviation", "en_US", u"Dec 31, 2004", dec31},
        {"English day first with time", "en_GB", u"31 December 2004 22:15:30", kEvening},
        {"Spanish filler words", "es_ES", u"31 de diciembre de 2004", dec31},
        {"Spanish month abbreviation that is also a weekday's", "es_ES", u"26 mar 2003", DateSerial(2003, 3, 26)},
        {"Spanish month first", "es_ES", u"mar 26 2003", DateSerial(2003, 3, 26)},
        {"ISO order", "de_DE", u"2004-12-31", dec31},
        {"ISO order with time", "en_US", u"2004-12-31 22:15:30", kEvening},
        {"dashes", "en_GB", u"31-12-2004", dec31},
        {"time first", "de_DE", u"22:15:30 31.12.2004", kEvening},
        {"time without seconds", "de_DE", u"31.12.2004 22:15", dec31 + TimeSerial(22, 15, 0)},
        {"single-digit fields", "de_DE", u"1.2.2005 9:05", DateSerial(2005, 2, 1) + TimeSerial(9, 5, 0)},
        {"two-digit year 04", "en_US", u"12/31/04", dec31},
        {"two-digit year 29", "en_US", u"1/1/29", DateSerial(2029, 1, 1)},
        {"two-digit year 30", "en_US", u"1/1/30", DateSerial(1930, 1, 1)},
        {"two-digit year 99", "de_DE", u"31.12.99", DateSerial(1999, 12, 31)},
        {"two-digit year with a month name", "en_US", u"Dec 31, 04", dec31},
        {"time alone", "de_DE", u"22:15:30", TimeSerial(22, 15, 30)},
        {"time alone with PM", "en_US", u"10:15:30 PM", TimeSerial(22, 15, 30)},
        {"lower-case pm without space", "en_US", u"10:15pm", TimeSerial(22, 15, 0)},
        {"English PM in a German locale", "de_DE", u"10:15:30 PM", TimeSerial(22, 15, 30)},
        {"12 AM is midnight", "en_US", u"12:00:00 AM", 0.0},
        {"12 PM is noon", "en_US", u"12:30 PM", TimeSerial(12, 30, 0)},
        {"fraction of a second", "en_GB", u"31/12/2004 22:15:30.250", kEvening + 0.25 / 86400},
        {"surrounding spaces", "en_GB", u"  31/12/2004  ", dec31},
        {"no-break spaces", "en_US", u"12/31/2004\u00A010:15:30\u202FPM", kEvening},
        // Read as 31 December, the file's other dates would go on in the wrong order unnoticed.
        {"day first in a month-first locale", "en_US", u"31/12/2004", std::nullopt},
        {"sample MSN date", "en_US", u"10/9/2023", DateSerial(2023, 10, 9)},
        {"sample MSN time", "en_US", u"3:30:45 PM", TimeSerial(15, 30, 45)},
        {"weekday in French", "fr_FR", u"vendredi 26 d\u00E9cembre 2003", std::nullopt},
        {"weekday abbreviation", "fr_FR", u"ven. 26 d\u00E9c. 2003", std::nullopt},
        {"weekday in English", "en_US", u"Friday, December 31, 2004", std::nullopt},
        {"English weekday in a French locale", "fr_FR", u"Friday 26 December 2003", std::nullopt},
        {"Gaim heading words", "en_US", u"Sat 20 Aug 2011 20:59:21 PDT", std::nullopt},
        {"trailing zone", "en_US", u"12/31/2004 10:15:30 PM PDT", std::nullopt},
        {"trailing letters", "de_DE", u"31.12.2004x", std::nullopt},
        {"trailing number", "de_DE", u"31.12.2004 5", std::nullopt},
        {"no such day", "en_US", u"2/30/2004", std::nullopt},
        {"no such month", "de_DE", u"31.13.2004", std::nullopt},
        {"hour 24", "de_DE", u"24:00:00", std::nullopt},
        {"minute 60", "de_DE", u"10:60", std::nullopt},
        {"hour 13 PM", "en_US", u"25:00 PM", std::nullopt},
        {"a year alone", "en_US", u"2004", std::nullopt},
        {"empty", "en_US", u"", std::nullopt},
        {"words", "en_US", u"Session start", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.locale + ")");
        SetLocale(c.locale);
        auto got = Parse(c.text);
        // Once both sides agree on whether there is a value, testing c.value below is enough to
        // dereference got as well.
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(FormatIso(*got), FormatIso(*c.value));
        }
    }
}

// A session date is tried whole, then after its first comma.
TEST_F(DateText, TextAfterTheWeekdayParses) {
    SetLocale("en_US");
    // The weekday makes the whole text fail. The second try passes what follows the comma, leading
    // space included, so Parse has to accept that space.
    EXPECT_FALSE(Parse(u"Friday, December 31, 2004"));
    // An optional equals a plain date only if it holds one, so this also checks that the parse
    // succeeded.
    EXPECT_EQ(Parse(u" December 31, 2004"), DateSerial(2004, 12, 31));
}

// The same text is 2 January in en_US and 1 February in en_GB. Going back to en_US at the end
// would reveal month and day order kept from the locale before.
TEST_F(DateText, ParseAnswersPerLocale) {
    SetLocale("en_US");
    EXPECT_EQ(Parse(u"01/02/2004"), DateSerial(2004, 1, 2));
    SetLocale("en_GB");
    EXPECT_EQ(Parse(u"01/02/2004"), DateSerial(2004, 2, 1));
    SetLocale("en_US");
    EXPECT_EQ(Parse(u"01/02/2004"), DateSerial(2004, 1, 2));
}

TEST_F(DateText, ParseOrThrowFailsWithTypeMismatch) {
    EXPECT_EQ(ParseOrThrow(u"12/31/2004"), DateSerial(2004, 12, 31));
    test::ExpectError([] { ParseOrThrow(u"not a date"); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
}

// An empty name makes the environment decide: LC_ALL comes before LC_TIME, and LC_TIME before
// LANG. The encoding after the dot and the modifier after the @ are dropped, and C, POSIX or
// nothing at all gives en_US.
TEST_F(DateText, LocaleChoice) {
    test::ScopedEnv env;
    const struct {
        const char* name;
        const char* set;
        // nullptr stands for a variable that is not set.
        const char *lcAll, *lcTime, *lang;
        const char* expected;
    } cases[] = {
        {"set name wins", "it_IT", "de_DE.UTF-8", nullptr, nullptr, "it_IT"},
        {"LC_ALL, encoding stripped", "", "de_DE.UTF-8", "fr_FR", "en_GB", "de_DE"},
        {"LC_TIME, modifier stripped", "", nullptr, "fr_FR.UTF-8@euro", "en_GB", "fr_FR"},
        {"LANG", "", nullptr, nullptr, "en_GB.utf8", "en_GB"},
        {"nothing set", "", nullptr, nullptr, nullptr, "en_US"},
        {"C", "", "C", nullptr, nullptr, "en_US"},
        {"C.UTF-8", "", "C.UTF-8", nullptr, nullptr, "en_US"},
        {"POSIX", "", nullptr, "POSIX", nullptr, "en_US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.Set("LC_ALL", c.lcAll);
        env.Set("LC_TIME", c.lcTime);
        env.Set("LANG", c.lang);
        SetLocale(c.set);
        EXPECT_EQ(CurrentLocale(), c.expected);
    }
    // The order matters here: the variable changes after SetLocale(""), and Format must still
    // follow it, so an empty name is resolved when the locale is used. LC_TIME is still POSIX from
    // the last case, and LC_ALL overrules it.
    SetLocale("");
    env.Set("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(Format(kEvening), u"31.12.2004 22:15:30");
}

// Day 0 is 30 December 1899. Months and days out of range carry over: month 13 of 2004 is January
// 2005, and day 0 of March 2005 is 28 February, 38353 + 31 + 27 = 38411. Years below 100 are
// completed, 5 to 2005 and 99 to 1999. 1 March 1900 is 2 + 31 + 28 = 61, which leaves no room for
// a 29 February.
TEST(DateArithmetic, DateSerialCountsFromTheOleEpoch) {
    const struct {
        const char* name;
        int y, m, d;
        Date value;
    } cases[] = {
        {"epoch", 1899, 12, 30, 0},
        {"day before the epoch", 1899, 12, 29, -1},
        {"new year 1900", 1900, 1, 1, 2},
        {"1900 is no leap year", 1900, 3, 1, 61},
        {"end of 2004", 2004, 12, 31, 38352},
        {"leap day 2000", 2000, 2, 29, 36585},
        {"month 13 is next January", 2004, 13, 1, 38353},
        {"month 0 is last December", 2005, 0, 31, 38352},
        {"day 0 is the last of the month before", 2005, 3, 0, 38411},
        {"two-digit year 5", 5, 1, 1, 38353},
        {"two-digit year 99", 99, 12, 31, 36525},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DateSerial(c.y, c.m, c.d), c.value);
    }
}

// Below zero the whole part and the fraction are read separately, and the fraction still counts
// forward from midnight: -1.25 is day -1 at 06:00, not 18:00 of the day before. Split rounds to
// the millisecond, and a value 0.1 ms before midnight carries through to the year.
TEST(DateArithmetic, SplitAndParts) {
    const struct {
        const char* name;
        Date value;
        Parts parts;
    } cases[] = {
        {"evening", kEvening, {2004, 12, 31, 22, 15, 30, 0}},
        {"zero", 0, {1899, 12, 30, 0, 0, 0, 0}},
        {"before the epoch the fraction counts forward", -1.25, {1899, 12, 29, 6, 0, 0, 0}},
        {"half a day before zero is noon of the epoch", -0.5, {1899, 12, 30, 12, 0, 0, 0}},
        {"milliseconds", kEvening + 0.123 / 86400, {2004, 12, 31, 22, 15, 30, 123}},
        {"rounds up into the next day", DateSerial(2004, 12, 31) + 1 - 0.0001 / 86400, {2005, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parts p = Split(c.value);
        EXPECT_EQ(p.year, c.parts.year);
        EXPECT_EQ(p.month, c.parts.month);
        EXPECT_EQ(p.day, c.parts.day);
        EXPECT_EQ(p.hour, c.parts.hour);
        EXPECT_EQ(p.minute, c.parts.minute);
        EXPECT_EQ(p.second, c.parts.second);
        EXPECT_EQ(p.millisecond, c.parts.millisecond);
    }
}

TEST(DateArithmetic, DateOnlyTimeOnlyNextDay) {
    EXPECT_EQ(DateOnly(kEvening), 38352);
    EXPECT_EQ(FormatIso(TimeOnly(kEvening)), "1899-12-30T22:15:30");
    // The whole part is cut towards zero; rounding down would give -2.
    EXPECT_EQ(DateOnly(-1.25), -1);
    EXPECT_EQ(TimeOnly(-1.25), 0.25);
    EXPECT_EQ(NextDay(DateSerial(2004, 12, 31)), DateSerial(2005, 1, 1));
    EXPECT_EQ(FormatIso(NextDay(kEvening)), "2005-01-01T22:15:30");
    // -0.25 is 06:00 on day 0, so the next day is 1.25. Adding 1 to the number would give 0.75,
    // which is 18:00.
    EXPECT_EQ(FormatIso(NextDay(-0.25)), "1899-12-31T06:00:00");
    EXPECT_EQ(FormatIso(NextDay(-1.25)), "1899-12-30T06:00:00");
    EXPECT_EQ(TimeSerial(22, 15, 30), 80130.0 / 86400);
    // 25 hours are not refused but carry into day 1 at 01:00.
    EXPECT_EQ(FormatIso(TimeSerial(25, 0, 0)), "1899-12-31T01:00:00");
}

// Every conversion of a date value refuses what no date can be, rather than casting it to an integer.
TEST(DateArithmetic, ValuesOutsideTheYears100To9999AreAnOverflow) {
    EXPECT_EQ(FormatIso(-657434.0), "0100-01-01T00:00:00");
    // This number is smaller than -657434 yet means noon of the same first day, so a lower bound
    // on the raw number would refuse a valid date.
    EXPECT_EQ(FormatIso(-657434.5), "0100-01-01T12:00:00");
    EXPECT_EQ(FormatIso(2958465.999988426), "9999-12-31T23:59:59");
    // The finite neighbours are one whole day beyond each end. NaN compares false with both
    // bounds, so a check that asks only whether a value is too small or too large would let it
    // through.
    const std::vector<std::pair<double, std::string>> outside{
        {1e20, "1e+20"}, {-1e20, "-1e+20"}, {-657435.0, "-657435"}, {2958466.0, "2958466"},
        {std::numeric_limits<double>::infinity(), "inf"}, {std::nan(""), "nan"}};
    for (const auto& [value, shown] : outside) {
        // Each conversion is wrapped in the same signature, its result dropped, so that one loop
        // holds them all to the same error number and text.
        for (const auto& convert : std::vector<std::function<void(Date)>>{
                 [](Date d) { Format(d); }, [](Date d) { Split(d); }, [](Date d) { DateOnly(d); },
                 [](Date d) { TimeOnly(d); }, [](Date d) { NextDay(d); }, [](Date d) { FormatIso(d); }}) {
            try {
                convert(value);
                // Reached only if the conversion returned instead of throwing.
                ADD_FAILURE() << shown << " converted";
            } catch (const Error& e) {
                EXPECT_EQ(e.number, err::Overflow);
                EXPECT_EQ(text::ToUtf8(e.description), "Overflow: the date value " + shown + " is outside the years 100 to 9999");
            }
        }
    }
}

// Berlin is one hour ahead of UTC in winter and two in summer. An offset is first taken off:
// 23:15:30+02:00 is 21:15:30 UTC, which is 22:15:30 local time. Digits beyond the millisecond
// round, so .1236 becomes .124.
TEST(DateArithmetic, IsoTextToLocalTime) {
    // The test environment pins TZ to Europe/Berlin.
    const struct {
        const char* name;
        const char16_t* text;
        const char* local;
    } cases[] = {
        {"winter UTC", u"2004-12-31T21:15:30.000Z", "2004-12-31T22:15:30"},
        {"summer UTC", u"2004-07-01T12:00:00Z", "2004-07-01T14:00:00"},
        {"milliseconds", u"2004-12-31T21:15:30.123Z", "2004-12-31T22:15:30.123"},
        {"more fraction digits round", u"2004-12-31T21:15:30.1236Z", "2004-12-31T22:15:30.124"},
        {"positive offset", u"2004-12-31T23:15:30+02:00", "2004-12-31T22:15:30"},
        {"negative offset without colon", u"2004-12-31T16:15:30-0500", "2004-12-31T22:15:30"},
        {"crossing the year", u"2004-12-31T23:30:00Z", "2005-01-01T00:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = ParseIsoUtcToLocal(c.text);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(FormatIso(*d), c.local);
    }
    // A text without a zone is refused rather than taken as UTC or local time, and so is anything
    // left over after the Z.
    for (const char16_t* bad : {u"2004-12-31T21:15:30", u"2004-12-31", u"31.12.2004 22:15:30", u"2004-13-01T00:00:00Z",
                                u"2004-12-31T21:15:30Zjunk", u""}) {
        SCOPED_TRACE(text::S(bad));
        EXPECT_FALSE(ParseIsoUtcToLocal(bad).has_value());
    }
}

TEST(DateArithmetic, FormatIsoShowsMillisecondsOnlyWhenThere) {
    EXPECT_EQ(FormatIso(kEvening), "2004-12-31T22:15:30");
    EXPECT_EQ(FormatIso(kEvening + 0.123 / 86400), "2004-12-31T22:15:30.123");
    // 0.0004 seconds is 0.4 ms, which rounds to 0 ms, so the fraction is left out. The decision is
    // made on the rounded value.
    EXPECT_EQ(FormatIso(kEvening + 0.0004 / 86400), "2004-12-31T22:15:30");
    EXPECT_EQ(FormatIso(0), "1899-12-30T00:00:00");
}

}  // namespace
