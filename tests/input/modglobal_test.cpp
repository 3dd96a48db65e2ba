// The library's shared text helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modGlobal.hpp"
#include "platform/text.hpp"

namespace {

using ombrisk::Bytes;
using ombrisk::Text;
using namespace quennix::modGlobal;

struct BytesCase {
    const char* name;
    Bytes bytes;
    std::uint32_t codePage;
    Text expected;
};

class BytesToStringCases : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BytesToStringCases, Decodes) {
    EXPECT_EQ(BytesToString(GetParam().bytes, GetParam().codePage), GetParam().expected);
}

// In UTF-8 (65001) C3 A9 is the two-byte form of U+00E9, so two bytes give one character. FF
// cannot occur in UTF-8: it becomes one U+FFFD and decoding goes on at 'b'. In code page 1252 the
// byte 80 is the euro sign. An unknown code page gives an empty text and no error.
INSTANTIATE_TEST_SUITE_P(
    CodePages, BytesToStringCases,
    ::testing::Values(BytesCase{"AsciiLetters", {'a', 'b', 'c'}, 65001, u"abc"},
                      BytesCase{"TwoByteSequenceIsOneCharacter", {0xC3, 0xA9}, 65001, u"\u00E9"},
                      BytesCase{"MalformedByteDoesNotStop", {'a', 0xFF, 'b'}, 65001, u"a\uFFFDb"},
                      BytesCase{"AnsiCodePage", {0x80, 'x'}, 1252, u"\u20ACx"},
                      BytesCase{"UnknownCodePageConvertsNothing", {'a'}, 4711, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BytesToString, EmptyArrayFails) {
    try {
        BytesToString(Bytes{}, 65001);
        // An empty array throws, unlike an unknown code page. FAIL returns from the test by
        // itself, so reaching it reports that no error came.
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::SubscriptOutOfRange);
        EXPECT_EQ(e.source, u"Quennix.modGlobal");
        EXPECT_EQ(e.description, u"BytesToString: the byte array holds no elements");
    }
}

Text Repeat(const Text& piece, int n) {
    Text out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

struct UnescapeCase {
    const char* name;
    Text in;
    Text expected;
};

class UrlUnescapeCases : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UrlUnescapeCases, Decodes) { EXPECT_EQ(UrlUnescapeText(GetParam().in, 0x08000000), GetParam().expected); }

// A percent sign without two hex digits after it stays as written, and escapes after '?' and '#'
// are still decoded. The two long rows would show a result cut off at a fixed size: 900 characters
// shrink to 300, and 4000 to 2000.
INSTANTIATE_TEST_SUITE_P(
    Values, UrlUnescapeCases,
    ::testing::Values(UnescapeCase{"EscapedSpace", u"%20", u" "}, UnescapeCase{"Empty", u"", u""},
                      UnescapeCase{"AfterQuestionAndNumberSign", u"a?b%3D1#%41", u"a?b=1#A"},
                      UnescapeCase{"BadEscapesStay", u"%zz%4%", u"%zz%4%"},
                      UnescapeCase{"PlusStaysPlus", u"a+b", u"a+b"},
                      UnescapeCase{"ByteThroughAnsiCodePage", u"%E9t%E9", u"\u00E9t\u00E9"},
                      UnescapeCase{"ThreeHundredBytesWhole", Repeat(u"%41", 300), Text(300, u'A')},
                      UnescapeCase{"TwoThousandBytesWhole", Repeat(u"x%2F", 1000), Repeat(u"x/", 1000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlUnescapeText, Utf8RoundTripThroughBytes) {
    // What the Trillian reader does with a percent-encoded UTF-8 attribute.
    const std::string ansi = ombrisk::text::ToAnsi(UrlUnescapeText(u"caf%C3%A9", 0x08000000));
    // C3 and A9 first come out as the two characters U+00C3 and U+00A9; ToAnsi turns them back
    // into those bytes, which then decode as the single U+00E9.
    EXPECT_EQ(BytesToString(Bytes(ansi.begin(), ansi.end()), 65001), u"caf\u00E9");
}

class ReadFileTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name is part of the path, so the tests of this fixture do not see one
        // another's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("quennix-modglobal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    Text Write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before a reader opens the path. Binary mode keeps CR LF as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return ombrisk::text::U(path.string());
    }
    std::filesystem::path dir_;
};

TEST_F(ReadFileTextTest, EmptyFileGivesEmptyText) { EXPECT_EQ(ReadFileText(Write("empty.xml", "")), u""); }

TEST_F(ReadFileTextTest, EveryByteThroughAnsiCodePage) {
    // C3 A9 gives two characters here, not one: the bytes are read in the ANSI code page even
    // where they would form valid UTF-8.
    EXPECT_EQ(ReadFileText(Write("bytes.xml", "a\xE9\x80\r\n\xC3\xA9")), u"a\u00E9\u20AC\r\n\u00C3\u00A9");
}

TEST_F(ReadFileTextTest, MissingFileFailsNamingIt) {
    const Text path = ombrisk::text::U((dir_ / "missing.xml").string());
    try {
        ReadFileText(path);
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::FileNotFound);
        EXPECT_NE(e.description.find(path), Text::npos) << ombrisk::text::S(e.description);
    }
}

}  // namespace
