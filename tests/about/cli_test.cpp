// `ombrisk about` end to end: the built command, the build's plug-ins, the display of the test run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support.hpp"

namespace {

using ombrisk::testing::Ombrisk;
using ombrisk::testing::TempDir;
using namespace starrow::testing;

// Sets or removes an environment variable for one scope.
class EnvironmentVariable {
public:
    // Copies the old value before changing anything, because the pointer from getenv may stop
    // being valid once the environment is modified. A null value removes the variable, and old_
    // stays empty if the variable was not set.
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Tells a variable that was unset from one that was set to an empty string: the first is
    // removed again, the second gets its empty value back.
    ~EnvironmentVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Holds the caller's pointer and not a copy, so the name must outlive this object; string
    // literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AboutCommand, DrawsTheYellowCrawlAndSavesTheLastFrame) {
    STARROW_REQUIRE_DISPLAY();
    TempDir dir;
    const auto png = (dir / "a.png").string();
    const auto r = Ombrisk(dir / "config", {"about", "--frames", "60", "--screenshot", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ombrisk::gdi::Frame f = ReadPng(png);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    int yellow = 0, grey = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const Pixel p = At(f, x, y);
            // Yellow is tested first, so a pixel is counted once. Grey means three equal channels
            // that are not black, which takes in white as well.
            if (Yellow(p)) ++yellow;
            else if (!Black(p) && p.r == p.g && p.g == p.b) ++grey;
        }
    EXPECT_GT(yellow, 200);
    EXPECT_GT(grey, 50) << "the stars";
}

TEST(AboutCommand, FullScreenDrawsTheWholeScreen) {
    STARROW_REQUIRE_DISPLAY();
    TempDir dir;
    const auto png = (dir / "full.png").string();
    const auto r = Ombrisk(dir / "config", {"about", "--frames", "3", "--fullscreen", "--screenshot", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ombrisk::gdi::Frame f = ReadPng(png);
    EXPECT_EQ(f.width, ombrisk::gdi::ScreenWidth());
    EXPECT_EQ(f.height, ombrisk::gdi::ScreenHeight());
}

TEST(AboutCommand, FailsClearlyWithoutADisplay) {
    // The variables stay removed until the test ends, including when it leaves early, and the
    // command is started while they are gone. This test draws nothing itself, so it does not ask
    // for a display.
    EnvironmentVariable display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
        platform("QT_QPA_PLATFORM", nullptr);
    TempDir dir;
    const auto png = (dir / "a.png").string();
    const auto r = Ombrisk(dir / "config", {"about", "--frames", "5", "--screenshot", png});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST(AboutCommand, AScreenshotThatCannotBeWrittenFailsNamingTheFile) {
    STARROW_REQUIRE_DISPLAY();
    TempDir dir;
    // The test never creates the directory "missing", so the path has no parent to write into
    // while the command's other arguments stay valid.
    const auto png = (dir / "missing" / "a.png").string();
    const auto r = Ombrisk(dir / "config", {"about", "--frames", "1", "--screenshot", png});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(png + ": the screenshot could not be saved"), std::string::npos) << r.err;
}

}  // namespace
