/*
 * Checks how a text builder grows and that the text survives each growth. A growth adds the step
 * to the capacity and moves the step on, so a fresh builder goes from 128 to 256, then 1280, then
 * 9472. The append tests use a real builder, while the long schedule is walked with the static
 * GrowthFor, whose returned capacity and step are fed into the next call as a pair.
 */
#include <gtest/gtest.h>

#include "clsStringClass.hpp"

namespace morvath {
namespace {

using ombrisk::Text;

TEST(clsStringClass, NewBuilderIsEmptyWith128Characters) {
    clsStringClass b;
    EXPECT_EQ(b.ToString(), u"");
    EXPECT_EQ(b.Capacity(), 128);
    EXPECT_EQ(b.Step(), 128);
}

struct AppendCase {
    const char* name;
    std::vector<std::size_t> pieces;  // lengths of the appended texts
    std::int64_t capacity;
};

class AppendTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendTest, GrowsByTheScheduleAndKeepsTheText) {
    clsStringClass b;
    Text expected;
    // The letters run on from piece to piece instead of restarting at a, so a lost or misplaced
    // piece shows up in the comparison.
    char16_t next = u'a';
    for (std::size_t n : GetParam().pieces) {
        Text piece;
        for (std::size_t i = 0; i < n; ++i) {
            piece += next;
            next = next == u'z' ? u'a' : static_cast<char16_t>(next + 1);
        }
        b.AppendString(piece);
        expected += piece;
    }
    EXPECT_EQ(b.Capacity(), GetParam().capacity);
    EXPECT_EQ(b.ToString(), expected);
}

// 300 characters exceed 256 as well, so one append grows twice, to 1280. The 400 pieces of 3 make
// 1200 and stop there too, while 9473 is one more than 9472 holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendTest,
    ::testing::Values(AppendCase{"EmptyTextChangesNothing", {0}, 128},
                      AppendCase{"Exactly128FitsWithoutGrowth", {128}, 128},
                      AppendCase{"OneMoreThan128GrowsTo256", {128, 1}, 256},
                      AppendCase{"ThreeHundredAtOnceGrowsTwice", {300}, 1280},
                      AppendCase{"ManySmallPiecesKeepTheirOrder", std::vector<std::size_t>(400, 3), 1280},
                      AppendCase{"EmptyPiecesBetweenTexts", {5, 0, 7, 0}, 128},
                      AppendCase{"TenThousandReachesTheFifthCapacity", {9473}, 75008}),
    [](const auto& info) { return std::string(info.param.name); });

// Growth one character past each capacity: the ×8 schedule up to 38348032, doubling after it.
TEST(clsStringClass, CapacityScheduleAndTheGrowthPastIt) {
    // The last two capacities are above 2147483647, so the arithmetic needs 64 bits. No builder is
    // filled here.
    const std::vector<std::int64_t> capacities = {256,      1280,     9472,     75008,     599296,    4793600,
                                                  38348032, 76696064, 153392128, 306784256, 613568512,
                                                  1227137024, 2454274048, 4908548096};
    std::int64_t capacity = 128, step = 128;
    for (std::int64_t expected : capacities) {
        const auto g = clsStringClass::GrowthFor(capacity, step, capacity + 1);
        EXPECT_EQ(g.capacity, expected) << "growth after " << capacity;
        capacity = g.capacity;
        step = g.step;
    }
}

TEST(clsStringClass, StepsMultiplyByEightWithinTheSchedule) {
    std::vector<std::int64_t> steps;
    std::int64_t capacity = 128, step = 128;
    while (capacity < 38348032) {
        const auto g = clsStringClass::GrowthFor(capacity, step, capacity + 1);
        capacity = g.capacity;
        step = g.step;
        steps.push_back(step);
    }
    // The final step is the capacity reached, not 33554432 × 8, which turns the growths after it
    // into doublings.
    EXPECT_EQ(steps, (std::vector<std::int64_t>{1024, 8192, 65536, 524288, 4194304, 33554432, 38348032}));
}

TEST(clsStringClass, OneAppendWorksOutAllGrowthsAtOnce) {
    const auto g = clsStringClass::GrowthFor(128, 128, 600000);
    EXPECT_EQ(g.capacity, 4793600);
    EXPECT_EQ(g.step, 33554432);
}

// The append that the 32-bit schedule refused: one character past 38348032 is taken.
TEST(clsStringClass, AppendPastTheLastScheduledCapacityIsTaken) {
    clsStringClass b;
    Text big(38348032, u'x');
    big.front() = u'<';
    b.AppendString(big);
    EXPECT_EQ(b.Capacity(), 38348032);
    // Asks to give back the source's roughly 77 MB before the builder grows to 76696064
    // characters.
    big.clear();
    big.shrink_to_fit();
    b.AppendString(u">");
    EXPECT_EQ(b.Capacity(), 76696064);
    const Text all = b.ToString();
    ASSERT_EQ(all.size(), 38348033u);
    EXPECT_EQ(all.front(), u'<');
    EXPECT_EQ(all[all.size() - 2], u'x');
    EXPECT_EQ(all.back(), u'>');
}

}  // namespace
}  // namespace morvath
