/*
 * Checks conversion between byte encodings and UTF-16 text, detection of an unknown encoding, and
 * comparison and trimming of text. The strict check IsValidUtf8 and the forgiving FromUtf8 must
 * agree on what is malformed, and DecodeAuto relies on validity to choose between UTF-8 and ANSI.
 * Most conversions are tested in both directions. The functions are called without any setup, so
 * the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include "platform/text.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::text;

namespace {

// The expected text also tells whether the bytes are valid: a replacement character in it means
// they are not.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

TEST(Text, FromUtf8ReplacesEachMalformedSubpartAndGoesOn) {
    // Twenty plain letters push the bad byte beyond the first eight or sixteen, where a decoder
    // that takes ASCII in larger steps must still find it.
    const std::string longAscii(20, 'a');
    // One replacement stands for the longest start of a sequence that could have been valid. E2 82
    // before a letter is such a start and gives one. In E0 80 AF the 80 may not follow E0, so each
    // of the three bytes gives its own. Literals with a NUL need an explicit length, or they would
    // end there.
    const Utf8Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"two-byte letter", "\xC3\xA9", u"\u00E9"},
        {"three-byte euro", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte emoji as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"truncated two-byte at the end", "a\xC3", u"a\uFFFD"},
        {"truncated three-byte before ascii", "\xE2\x82" "a", u"\uFFFDa"},
        {"truncated four-byte at the end", "\xF0\x9F\x98", u"\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"high surrogate in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"low surrogate in UTF-8", "x\xED\xBF\xBFy", u"x\uFFFD\uFFFD\uFFFDy"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray continuation byte", "\x80x", u"\uFFFDx"},
        {"byte F5 and FF", "\xF5\xFF", u"\uFFFD\uFFFD"},
        {"bad byte after a long ascii run", longAscii + "\xFF" "b", Text(20, u'a') + u"\uFFFDb"},
        {"NUL is a character", std::string("a\0b", 3), Text(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromUtf8(c.bytes), c.expected);
        // This holds because no row contains a properly encoded U+FFFD, which would be valid and
        // yet appear in the text.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.expected.find(u'\uFFFD') == Text::npos);
    }
}

TEST(Text, IsValidUtf8) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii longer than eight", "abcdefghijklmnop", true},
        {"mixed", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"windows-1252 e acute", "caf\xE9", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"truncated at the end", "abc\xE2\x82", false},
        {"overlong two bytes", "\xC1\xBF", false},
        {"two-byte lead without its continuation", "\xC3x", false},
        {"continuation after a whole letter", "\xC3\xA9\xA9", false},
        {"letters of two bytes only", "\xC3\xA9\xC3\xBC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
        // the same at every place of a sixteen-byte step, letters of two bytes about it
        for (std::size_t before = 0; before < 18; ++before) {
            std::string around = std::string(before, 'x') + c.bytes + std::string(20, 'y');
            // An odd count also puts a two-byte letter in front, so 15 makes the case start at
            // byte 17, place 1 of the second step. Even counts give starts 0 to 16 and odd ones 3
            // to 19, which together reach all sixteen places. Truncated cases stay invalid because
            // the y after them is no continuation byte.
            if (before % 2) around = "\xC3\xA9" + around + "\xC3\xA9";
            EXPECT_EQ(IsValidUtf8(around), c.valid) << before;
        }
    }
}

TEST(Text, ToUtf8EncodesPairsAndReplacesLoneSurrogates) {
    // A pair is joined before encoding: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // four bytes in UTF-8. A lone half becomes EF BF BD, the encoding of U+FFFD, and the text
    // after it is kept. Lone halves are built by a cast since a literal may not name them.
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {"ascii", u"abc", "abc"},
        {"latin and euro", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", Text(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {"lone low surrogate", Text(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
        {"CJK takes three bytes each", u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf8(c.text), c.bytes);
    }
}

TEST(Text, Windows1252RoundTripsAllBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    Text t = FromAnsi(all);
    ASSERT_EQ(t.size(), 256u);
    EXPECT_EQ(ToAnsi(t), all);
    // Bytes 80 to 9F are where windows-1252 departs from Latin-1; elsewhere byte and character
    // number are equal.
    EXPECT_EQ(t[0x80], u'\u20AC');
    EXPECT_EQ(t[0x9F], u'\u0178');
    // These five bytes have no printable character in windows-1252. They map to the control
    // character of the same number, without which the round trip of all 256 bytes would lose them.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(t[b], char16_t(b)) << b;
    EXPECT_EQ(t[0xE9], u'\u00E9');
}

TEST(Text, ToAnsiWritesQuestionMarksForUnmappable) {
    // The expected literal is split because the b would otherwise be read as another digit of the
    // hexadecimal escape.
    EXPECT_EQ(ToAnsi(u"a\u4E2D\u20ACb"), "a?\x80" "b");
    // A surrogate pair is one character, so it gives one question mark and not two.
    EXPECT_EQ(ToAnsi(u"\U0001F600"), "?");
}

TEST(Text, CodePages) {
    // Each row is used both ways. Byte 80 tells the first two apart: the euro sign in
    // windows-1252, a control character in Latin-1.
    const struct {
        const char* name;
        std::uint32_t cp;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"windows-1252", CP_ANSI, "\x80\xE9", u"\u20AC\u00E9"},
        {"latin-1 keeps C1 controls", CP_LATIN1, "\x80\xE9", u"\u0080\u00E9"},
        {"UTF-16LE", CP_UTF16LE, std::string("A\0\xAC\x20", 4), u"A\u20AC"},
        {"UTF-16BE", CP_UTF16BE, std::string("\0A\x20\xAC", 4), u"A\u20AC"},
        {"UTF-8", CP_UTF8, "\xE2\x82\xAC", u"\u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromCodePage(c.bytes, c.cp), c.text);
        EXPECT_EQ(ToCodePage(c.text, c.cp), c.bytes);
    }
    EXPECT_EQ(ToCodePage(u"\u20AC", CP_LATIN1), "?");
    EXPECT_EQ(FromCodePage(std::string("A\0B", 3), CP_UTF16LE), u"A\uFFFD");  // dangling half unit
    // An unsupported code page is an error in both directions, with its number in the message; it
    // does not fall back to another one.
    test::ExpectError([] { FromCodePage("x", 932); }, err::InvalidProcedureCall, u"ombrisk",
                      u"Invalid procedure call or argument: unsupported code page 932");
    test::ExpectError([] { ToCodePage(u"x", 437); }, err::InvalidProcedureCall, u"ombrisk",
                      u"Invalid procedure call or argument: unsupported code page 437");
}

TEST(Text, DecodeAutoByBomThenValidityThenAnsi) {
    // A BOM decides first and is removed from the text. Without one, valid UTF-8 wins, which
    // includes plain ASCII and empty input. In "D\xE9but" the E9 would need two continuation bytes
    // but a b follows, so the bytes are read as ANSI.
    const struct {
        const char* name;
        std::string bytes;
        std::u16string text;
        Encoding encoding;
    } cases[] = {
        {"UTF-8 BOM", "\xEF\xBB\xBF" "\xC3\xA9", u"\u00E9", Encoding::Utf8Bom},
        {"UTF-16LE BOM", std::string("\xFF\xFE" "A\0", 4), u"A", Encoding::Utf16LE},
        {"UTF-16BE BOM", std::string("\xFE\xFF\0A", 4), u"A", Encoding::Utf16BE},
        {"valid UTF-8 without BOM", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9", Encoding::Utf8},
        {"plain ascii", "hello", u"hello", Encoding::Utf8},
        {"invalid UTF-8 is ANSI", "D\xE9" "but", u"D\u00E9but", Encoding::Ansi},
        {"empty", "", u"", Encoding::Utf8},
        {"BOM only", "\xEF\xBB\xBF", u"", Encoding::Utf8Bom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start value is one that only the ANSI row expects, so in the other rows a missing
        // result would be noticed.
        Encoding e = Encoding::Ansi;
        EXPECT_EQ(DecodeAuto(c.bytes, &e), c.text);
        EXPECT_EQ(e, c.encoding);
    }
}

TEST(Text, EncodeWritesBomOnlyWhenAsked) {
    EXPECT_EQ(Encode(u"A", Encoding::Utf8Bom, true), "\xEF\xBB\xBF" "A");
    // The flag decides and not the name of the encoding: Utf8Bom without the flag writes no BOM.
    EXPECT_EQ(Encode(u"A", Encoding::Utf8Bom, false), "A");
    EXPECT_EQ(Encode(u"A", Encoding::Utf16LE, true), std::string("\xFF\xFE" "A\0", 4));
    EXPECT_EQ(Encode(u"A", Encoding::Utf16BE, false), std::string("\0A", 2));
    // ANSI has no BOM, so the flag has no effect here.
    EXPECT_EQ(Encode(u"\u00E9", Encoding::Ansi, true), "\xE9");
    for (Encoding e : {Encoding::Utf8, Encoding::Utf8Bom, Encoding::Utf16LE, Encoding::Utf16BE}) {
        Encoding found;
        // The BOM is what lets UTF-16 be recognised again; without it the bytes would be judged as
        // UTF-8 or ANSI. Only the text is compared here, not the encoding found.
        EXPECT_EQ(DecodeAuto(Encode(u"Gr\u00FC\u00DFe \u20AC", e, true), &found), u"Gr\u00FC\u00DFe \u20AC");
    }
}

TEST(Text, CaseInsensitiveComparison) {
    // Folding maps one character to one, so sharp s does not equal ss, unlike in the folded search
    // mode. Both sigma forms and the Kelvin sign fold to a common letter. An empty needle is
    // contained in any text and starts it, but equals only an empty one.
    const struct {
        const char* name;
        std::u16string a, b;
        bool equal, contains, startsWith;
    } cases[] = {
        {"ascii", u"Hello World", u"hello world", true, true, true},
        {"ascii part", u"Hello World", u"WORLD", false, true, false},
        {"ascii prefix", u"Hello World", u"HELLO", false, true, true},
        {"umlaut", u"\u00C4RGER", u"\u00E4rger", true, true, true},
        {"umlaut inside", u"der \u00C4rger", u"\u00E4RG", false, true, false},
        {"greek final sigma folds to sigma", u"\u039F\u03A3", u"\u03BF\u03C2", true, true, true},
        {"kelvin sign is k", u"\u212Aelvin", u"kelvin", true, true, true},
        {"simple folding keeps sharp s", u"STRASSE", u"stra\u00DFe", false, false, false},
        {"empty needle", u"abc", u"", false, true, true},
        {"needle longer", u"ab", u"abc", false, false, false},
        {"not contained", u"Alice", u"bob", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
        // The order of arguments matters: b is looked for in a.
        EXPECT_EQ(ContainsNoCase(c.a, c.b), c.contains);
        EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.startsWith);
    }
}

TEST(Text, TrimRemovesSpacesOnly) {
    // Only the plain space U+0020 is removed, and only at the ends; tabs and the no-break space
    // count as content.
    EXPECT_EQ(Trim(u"  a b  "), u"a b");
    EXPECT_EQ(Trim(u"\ta\t"), u"\ta\t");
    EXPECT_EQ(Trim(u"   "), u"");
    EXPECT_EQ(Trim(u"\u00A0x"), u"\u00A0x");
}

}  // namespace
