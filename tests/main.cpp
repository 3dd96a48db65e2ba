// Every test starts from a pinned locale and a private settings folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/datetext.hpp"
#include "platform/settings.hpp"

namespace {
// Google Test calls SetUp before the first test and TearDown after the last, so the fixtures build
// on this state.
class PinnedEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id gives each test process settings of its own.
        dir_ = std::filesystem::temp_directory_path() / ("ombrisk-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("OMBRISK_CONFIG_DIR", dir_.c_str(), 1);
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
        ombrisk::settings::SetConfigDir(dir_);
        ombrisk::datetext::SetLocale("en_US");
    }
    void TearDown() override {
        std::error_code ec;
        // The error code overload does not throw if the folder cannot be removed.
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PinnedEnvironment);
    // Google Test owns the environment registered above and deletes it.
    return RUN_ALL_TESTS();
}
