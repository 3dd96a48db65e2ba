// The progress line: always narrower than the terminal, long names cut in the middle.
#include <gtest/gtest.h>

#include "host/TerminalProgress.hpp"

namespace {

using ombrisk::host::TerminalProgress;

// Terminal columns of a UTF-8 text without wide characters.
std::size_t Columns(const std::string& s) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so each character
    // adds one: the ellipsis takes three bytes but one column.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

struct LineCase {
    const char* name;
    std::int64_t value, max;
    std::string description;
    int width;
    std::string expected;
};
// GoogleTest finds this by argument lookup and prints the case name where it would otherwise dump
// the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, FitsTheTerminal) {
    const auto& c = GetParam();
    const std::string line = TerminalProgress::Line(c.value, c.max, c.description, c.width);
    EXPECT_EQ(line, c.expected);
    // Strictly less, so the last column stays free. At width 80 the long name gives 27 columns of
    // bar and count, then 25 + 1 + 26 of name, 79 in all.
    EXPECT_LT(Columns(line), static_cast<std::size_t>(c.width));
}

const std::string kLong = "/home/someone/Documents/old chat logs/2004/messenger plus/alice@example.com.txt";

// The bar's filled part is rounded down: 3/10 of 19 cells is 5.7 and shows 5. Narrower terminals
// get 10 cells, and the narrowest only the count.
INSTANTIATE_TEST_SUITE_P(
    Widths, ProgressLine,
    ::testing::Values(
        LineCase{"ShortNameWhole", 3, 10, "a.txt", 80, "[#####..............] 3/10 a.txt"},
        LineCase{"LongNameCutInTheMiddleAt80", 5, 10, kLong, 80,
                 "[#########..........] 5/10 /home/someone/Documents/o\u2026plus/alice@example.com.txt"},
        LineCase{"LongNameCutInTheMiddleAt40", 10, 10, kLong, 40, "[##########] 10/10 /home/som\u2026le.com.txt"},
        LineCase{"WideCharactersCountTwice", 1, 2, "\u674E\u5C0F\u9F99\u674E\u5C0F\u9F99\u674E\u5C0F\u9F99.txt", 32,
                 "[#####.....] 1/2 \u674E\u5C0F\u9F99\u2026\u9F99.txt"},
        LineCase{"NoRoomForTheName", 1, 2, kLong, 20, "[#####.....] 1/2"},
        LineCase{"TinyTerminalCountOnly", 12, 345, kLong, 8, "12/345"},
        LineCase{"ControlCharactersAreDropped", 0, 1, "a\rb\x1b[2J.txt", 80, "[...................] 0/1 ab[2J.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
