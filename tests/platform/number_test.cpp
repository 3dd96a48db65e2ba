/*
 * Pins down how text becomes a number, how numbers round to 32 bits, how a Variant converts to
 * each basic type, and how a double is printed. The lenient Val and the strict TryParse are set
 * against each other, and the strict reading returns in the Variant conversions. Rounding and
 * overflow rules first checked on RoundToLong are met again through ToLong. Printing is closed
 * into a loop, since each formatted value is parsed back and compared. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "platform/datetext.hpp"
#include "platform/number.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::number;
using ombrisk::test::ExpectError;

namespace {

TEST(Number, ValTakesTheLeadingNumber) {
    // Val skips blanks even between digits, so "1 2" is 12, and stops at the first character that
    // cannot continue the number, so "1,000" is 1. Hexadecimal that fits 16 bits is read as
    // signed: FFFF is 65535 - 65536 = -1, while 10000 needs a 17th bit and stays 65536. An
    // exponent letter counts only with digits after it, and D means the same as E.
    const struct {
        const char* name;
        std::u16string text;
        double value;
    } cases[] = {
        {"digits then letters", u"12abc", 12},
        {"empty", u"", 0},
        {"negative", u"-1", -1},
        {"leading space and decimals", u" 3.5", 3.5},
        {"exponent", u"1e3", 1000},
        {"exponent with D", u"2D2", 200},
        {"negative exponent", u"25E-1", 2.5},
        {"exponent without digits is ignored", u"1e", 1},
        {"hexadecimal", u"&H1F", 31},
        {"hexadecimal lower case", u"&hff", 255},
        {"hexadecimal 16-bit wraps", u"&HFFFF", -1},
        {"hexadecimal 32-bit", u"&H10000", 65536},
        {"octal", u"&O17", 15},
        {"spaces inside digits", u"1 2", 12},
        {"tabs and spaces around the sign", u"\t-  4", -4},
        {"only the first decimal point", u"1.2.3", 1.2},
        {"leading point", u".5", 0.5},
        {"nothing numeric", u"abc", 0},
        {"prefix without digits", u"&H", 0},
        {"plus sign", u"+7x", 7},
        {"thousands separator stops", u"1,000", 1},
        {"underflow reads as zero", u"1e-400", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Doubles are compared exactly, without a tolerance, so the parser must give the same
        // double as the compiler does for the literal.
        EXPECT_EQ(Val(c.text), c.value);
    }
}

TEST(Number, ValOverflowIsAnError) {
    // 1e400 is above the largest double, about 1.8e308. Too large is an error, whereas too small,
    // 1e-400 above, quietly gives 0.
    ExpectError([] { Val(u"1e400"); }, err::Overflow, u"ombrisk", u"Overflow");
    // Nine hexadecimal digits starting with 1 need 33 bits, one more than the widest prefix number
    // allowed.
    ExpectError([] { Val(u"&H123456789"); }, err::Overflow, u"ombrisk", u"Overflow");
}

TEST(Number, RoundToLongHalfToEven) {
    // Ties go to the even neighbour. -2147483648.5 lies between -2147483648 and -2147483649; the
    // even one is also the one that fits, so it is no overflow. The expected value is written as
    // -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
    const struct {
        const char* name;
        double value;
        std::int32_t rounded;
    } cases[] = {
        {"2.5 to even 2", 2.5, 2},     {"3.5 to even 4", 3.5, 4},
        {"-2.5 to even -2", -2.5, -2}, {"0.5 to 0", 0.5, 0},
        {"1.5 to 2", 1.5, 2},          {"-1.5 to -2", -1.5, -2},
        {"below half", 2.4999, 2},     {"above half", 2.5001, 3},
        {"largest", 2147483647.4, 2147483647},
        {"smallest, half to even", -2147483648.5, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoundToLong(c.value), c.rounded);
    }
}

TEST(Number, RoundToLongOutsideThirtyTwoBitsOverflows) {
    // The range is judged after rounding: 2147483647.5 is a tie whose even neighbour is
    // 2147483648, one past the top, while 2147483647.4 above still fits. NaN compares false with
    // any bound, so it needs a check that does not let it slip through.
    for (double v : {2147483647.5, -2147483649.0, 1e20, std::nan("")}) {
        SCOPED_TRACE(v);
        ExpectError([v] { RoundToLong(v); }, err::Overflow, u"ombrisk", u"Overflow");
    }
}

// A narrow text or a raw pointer would otherwise become a Boolean, a character a Long.
static_assert(!std::is_convertible_v<const char*, Variant> && !std::is_constructible_v<Variant, const char*>);
static_assert(!std::is_constructible_v<Variant, Object*> && !std::is_constructible_v<Variant, const void*>);
static_assert(!std::is_constructible_v<Variant, char> && !std::is_constructible_v<Variant, char16_t>);
// UTF-16 text, bool and shared pointers must keep converting implicitly, so that they can be
// passed where a Variant is expected.
static_assert(std::is_convertible_v<const char16_t*, Variant> && std::is_convertible_v<Text, Variant>);
static_assert(std::is_convertible_v<bool, Variant> && std::is_convertible_v<std::shared_ptr<Object>, Variant>);

TEST(Number, TextsAreTextsAndPointersAreNotBooleans) {
    EXPECT_EQ(Variant(u"hello").kind(), Variant::Kind::Text);
    // The kind follows the static type, so an empty pointer still makes an Object and not an empty
    // Variant.
    EXPECT_EQ(Variant(std::shared_ptr<Object>()).kind(), Variant::Kind::Object);
    EXPECT_EQ(Variant(true).kind(), Variant::Kind::Boolean);
}

TEST(Number, VariantConversions) {
    // A default Variant is a usable blank: 0 as a number, False as a Boolean and no text. Null,
    // tested further down, is an error instead.
    EXPECT_EQ(ToDouble(Variant()), 0);
    // True is -1, all bits set, and not the 1 that a C++ bool would give.
    EXPECT_EQ(ToDouble(Variant(true)), -1);
    EXPECT_EQ(ToDouble(Variant(std::int32_t(7))), 7);
    EXPECT_EQ(ToDouble(Variant::FromDate(38352.5)), 38352.5);
    EXPECT_EQ(ToDouble(Variant(u" 3.5 ")), 3.5);
    EXPECT_EQ(ToDouble(Variant(u"&H1F")), 31);
    // Text is read as a double first and then rounded half to even, so "2.5" gives 2 and "3.5"
    // gives 4.
    EXPECT_EQ(ToLong(Variant(u"2.5")), 2);
    EXPECT_EQ(ToLong(Variant(u"3.5")), 4);
    EXPECT_EQ(ToLong(Variant(-2.5)), -2);
    EXPECT_EQ(ToLong(Variant(false)), 0);
    EXPECT_TRUE(ToBool(Variant(u"True")));
    EXPECT_FALSE(ToBool(Variant(u"false")));
    EXPECT_TRUE(ToBool(Variant(u"-1")));
    EXPECT_FALSE(ToBool(Variant(u"0")));
    // Truth is tested on the unrounded number; rounding 0.25 first would make it 0 and so False.
    EXPECT_TRUE(ToBool(Variant(0.25)));
    EXPECT_FALSE(ToBool(Variant()));
    EXPECT_EQ(ToText(Variant()), u"");
    EXPECT_EQ(ToText(Variant(true)), u"True");
    EXPECT_EQ(ToText(Variant(std::int32_t(-12))), u"-12");
    EXPECT_EQ(ToText(Variant(0.1)), u"0.1");
    EXPECT_EQ(ToText(Variant(u"as is")), u"as is");
    // A date is a count of days with the time as its fraction, so the two serials can be added.
    // Hour 22 prints on the twelve-hour clock as 10 PM.
    EXPECT_EQ(ToText(Variant::FromDate(datetext::DateSerial(2004, 12, 31) + datetext::TimeSerial(22, 15, 30))),
              u"12/31/2004 10:15:30 PM");
}

TEST(Number, VariantConversionErrors) {
    const Variant null = Variant::MakeNull();
    ExpectError([&] { ToDouble(null); }, err::InvalidUseOfNull, u"ombrisk", u"Invalid use of Null");
    ExpectError([&] { ToLong(null); }, err::InvalidUseOfNull, u"ombrisk", u"Invalid use of Null");
    ExpectError([&] { ToBool(null); }, err::InvalidUseOfNull, u"ombrisk", u"Invalid use of Null");
    ExpectError([&] { ToText(null); }, err::InvalidUseOfNull, u"ombrisk", u"Invalid use of Null");
    // Conversion of text is strict where Val is lenient: Val reads "12abc" and "1 2" as 12 and ""
    // as 0, but here each is a type mismatch.
    for (const char16_t* t : {u"12abc", u"", u"abc", u"1 2"}) {
        SCOPED_TRACE(text::S(t));
        ExpectError([&] { ToDouble(Variant(t)); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
        ExpectError([&] { ToLong(Variant(t)); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
    }
    ExpectError([] { ToBool(Variant(u"yes")); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
    // The text is a proper number, 3000000000, but above 2147483647, so the error is Overflow and
    // not Type mismatch.
    ExpectError([] { ToLong(Variant(u"3000000000")); }, err::Overflow, u"ombrisk", u"Overflow");
    ExpectError([] { ToText(Variant(std::make_shared<Object>())); }, err::TypeMismatch, u"ombrisk", u"Type mismatch");
}

TEST(Number, TryParseAcceptsOnlyAWholeNumber) {
    // TryParse reports failure by its result and does not throw, even for 1e999, where Val raises
    // Overflow. Blanks are allowed around the number but not inside it.
    const struct {
        const char* name;
        std::u16string text;
        bool ok;
        double value;
    } cases[] = {
        {"plain", u"42", true, 42},          {"spaces around", u"  -1.5  ", true, -1.5},
        {"exponent", u"1E3", true, 1000},    {"hexadecimal", u"&H10", true, 16},
        {"trailing letters", u"12abc", false, 0}, {"empty", u"", false, 0},
        {"inner space", u"1 2", false, 0},   {"only a sign", u"-", false, 0},
        {"overflowing", u"1e999", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -999, so a successful parse that left the output unwritten would be
        // noticed. After a failure the output is not checked.
        double v = -999;
        EXPECT_EQ(TryParse(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(Number, FormatShortestRoundTrip) {
    // The text is the shortest that reads back as the same double, hence seventeen digits for 0.1
    // + 0.2 but one for 0.1. Fifteen digits stay plain and 1E+15 switches to an exponent; on the
    // small side 0.00001 stays plain and 0.000001 becomes 1E-06, with at least two exponent
    // digits.
    const struct {
        const char* name;
        double value;
        std::u16string text;
    } cases[] = {
        {"one", 1, u"1"},
        {"half", 3.5, u"3.5"},
        {"negative quarter", -0.25, u"-0.25"},
        {"zero", 0, u"0"},
        {"negative zero", -0.0, u"0"},
        {"tenth", 0.1, u"0.1"},
        {"sum keeps its last digit", 0.1 + 0.2, u"0.30000000000000004"},
        {"whole number", 123456, u"123456"},
        {"fifteen digits stay plain", 123456789012345, u"123456789012345"},
        {"1E15 is exponential", 1e15, u"1E+15"},
        {"large", 1.5e300, u"1.5E+300"},
        {"small plain", 0.00001, u"0.00001"},
        {"smaller exponential", 0.000001, u"1E-06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::S(Format(c.value)), text::S(c.text));
        double back;
        // This has to be an ASSERT: back has no value unless the parse succeeded.
        ASSERT_TRUE(TryParse(Format(c.value), back));
        // -0.0 equals 0 in this comparison, so the negative zero row passes although its sign is
        // dropped in the text.
        EXPECT_EQ(back, c.value);
    }
}

}  // namespace
