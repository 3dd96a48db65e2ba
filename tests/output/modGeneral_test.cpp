/*
 * Checks the shared helpers for text and dates: escaping for markup, encoding to UTF-8 bytes,
 * writing dates in the locale's form, and building a file dialog filter. They are plain functions
 * without shared state, except that DateText depends on the current locale, which the date test
 * therefore sets for its duration. Most checks are tables of input and expected output.
 */
#include <gtest/gtest.h>

#include "clsStringClass.hpp"
#include "modGeneral.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;

struct EscapeCase {
    const char* name;
    Text input;
    Text expected;
};

class EscapeTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTextTest, AppendsEscapedBehindWhatTheBuilderHolds) {
    clsStringClass b;
    // The bracket is there first, so a function that replaced the builder's content instead of
    // adding to it would fail.
    b.AppendString(u"[");
    EscapeText(GetParam().input, b);
    EXPECT_EQ(b.ToString(), u"[" + GetParam().expected);
}

// Markup characters and all code units from 128 up become decimal references; 127 and line breaks
// pass through. A surrogate pair gives a single number, 128512 for U+1F600, while a lone half is
// written with its own value, 55296 for 0xD800. Numbers are unsigned, so 0xD55C is 54620 and not
// negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTextTest,
    ::testing::Values(EscapeCase{"EmptyAppendsNothing", u"", u""},
                      EscapeCase{"SingleCharacter", u"k", u"k"},
                      EscapeCase{"AmpersandAtTheEnd", u"x&", u"x&#38;"},
                      EscapeCase{"LoneAmpersand", u"&", u"&#38;"},
                      EscapeCase{"SecondToLastEscapedKeepsTheLast", u"a<b", u"a&#60;b"},
                      EscapeCase{"Apostrophe", u"Tom's", u"Tom&#39;s"},
                      EscapeCase{"AllMarkupCharacters", u"<>&\"'", u"&#60;&#62;&#38;&#34;&#39;"},
                      EscapeCase{"LatinSmallOWithStroke", u"ø", u"&#248;"},
                      EscapeCase{"EuroSign", u"5 €", u"5 &#8364;"},
                      EscapeCase{"HangulAbove32767IsUnsigned", u"\uD55C", u"&#54620;"},
                      EscapeCase{"LastBmpCharacter", u"\uFFFF", u"&#65535;"},
                      EscapeCase{"SurrogatePairIsOneCodePoint", u"a\U0001F600b", u"a&#128512;b"},
                      EscapeCase{"LoneHighSurrogate", Text(u"x") + char16_t(0xD800) + u"y", u"x&#55296;y"},
                      EscapeCase{"LoneLowSurrogate", Text(1, char16_t(0xDC00)), u"&#56320;"},
                      EscapeCase{"LineBreaksAndDeletePassUnchanged", u"a\r\nb\x7F", u"a\r\nb\x7F"},
                      EscapeCase{"FirstNonAsciiCharacter", u"\u0080", u"&#128;"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BytesCase {
    const char* name;
    Text input;
    std::vector<std::uint8_t> expected;
};

class StringToBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(StringToBytesTest, EncodesUtf8WithoutBomOrTerminator) {
    // 65001 is the Windows code page number for UTF-8.
    EXPECT_EQ(StringToBytes(GetParam().input, 65001), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringToBytesTest,
    ::testing::Values(BytesCase{"Ascii", u"Hi", {0x48, 0x69}},
                      BytesCase{"TwoByteCharacter", u"aé", {0x61, 0xC3, 0xA9}},
                      BytesCase{"CjkIsThreeBytesEach", u"中文字",
                                {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87, 0xE5, 0xAD, 0x97}},
                      BytesCase{"SurrogatePairIsFourBytes", u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DateTextCase {
    const char* name;
    const char* locale;
    ombrisk::Date value;
    Text full, timeOnly, dateOnly;
};

class DateTextTest : public ::testing::TestWithParam<DateTextCase> {};

// One function writes all three forms, depending on which parts the value has. At midnight the
// full form drops the time, yet TimeOnly of the same value still gives "00:00:00", because a value
// with neither part is written as a time.
TEST_P(DateTextTest, FullTimeOnlyAndDateOnly) {
    test::ScopedLocale locale(GetParam().locale);
    EXPECT_EQ(DateText(GetParam().value), GetParam().full);
    EXPECT_EQ(DateText(TimeOnly(GetParam().value)), GetParam().timeOnly);
    EXPECT_EQ(DateText(DateOnly(GetParam().value)), GetParam().dateOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTextTest,
    ::testing::Values(
        DateTextCase{"GermanEvening", "de_DE", test::At(22, 15, 30), u"31.12.2004 22:15:30", u"22:15:30", u"31.12.2004"},
        DateTextCase{"GermanMidnightHasNoTime", "de_DE", test::At(0, 0, 0), u"31.12.2004", u"00:00:00", u"31.12.2004"},
        DateTextCase{"AmericanEvening", "en_US", test::At(22, 15, 30), u"12/31/2004 10:15:30 PM", u"10:15:30 PM",
                     u"12/31/2004"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(modGeneral, FileFilterHasExactlyOneNul) {
    const Text filter = FileFilterOf(u"Messenger Plus (*.txt)", u"*.txt");
    // The NUL is added as a character of its own, since a literal containing it would be cut off
    // there when converted to a Text. It separates description and pattern, and none follows the
    // pattern.
    EXPECT_EQ(filter, Text(u"Messenger Plus (*.txt)") + char16_t(0) + u"*.txt");
    EXPECT_EQ(std::count(filter.begin(), filter.end(), u'\0'), 1);
}

}  // namespace
}  // namespace morvath
