// How the command reports what the readers tell it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support.hpp"

namespace {

using ombrisk::testing::Ombrisk;
using ombrisk::testing::TempDir;
using ombrisk::testing::WriteBytes;

// The log has a sound header and then 50 entries whose hour, 99, cannot be read. Stderr is split
// into lines to count the warnings shown and to keep the last line, which has to be the summary.
TEST(CliDiagnostics, AFileWithAFaultOnEveryLineShowsTheFirstWarningsAndCountsTheRest) {
    TempDir dir;
    std::string log =
        ".--------------------------------------------------------------------.\r\n"
        "| Session start: 12/31/2004 10:15:30 PM                              |\r\n"
        "| Participants:                                                      |\r\n"
        "|    Alice (alice@example.com)                                       |\r\n"
        "|    Bob (bob@example.org)                                           |\r\n"
        ".--------------------------------------------------------------------.\r\n";
    // Minutes run from 10 to 59, so each stamp has two digits there and the hour is its one fault.
    for (int i = 0; i < 50; ++i) log += "[99:" + std::to_string(10 + i) + ":00 PM] Alice: stamp " + std::to_string(i) + "\r\n";
    const auto file = dir / "bad.txt";
    WriteBytes(file, log);
    const auto run = Ombrisk(dir / "config", {"show", file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;  // warnings: the file was read
    std::istringstream lines(run.err);
    int stampWarnings = 0;
    std::string last;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("does not convert") != std::string::npos) ++stampWarnings;
        last = l;
    }
    // 20 of the 50 are shown, leaving 30 to the summary.
    EXPECT_EQ(stampWarnings, 20) << run.err;
    // MatchesRegex has to match the whole line, so nothing may follow the summary's text.
    EXPECT_THAT(last, ::testing::MatchesRegex(file.string() + ": warning: [0-9]+ more warnings like these were not shown"));
}

}  // namespace
