// Helpers shared by the platform tests: exact error checks and private temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <cstdlib>
#include <unistd.h>

#include "contract/types.hpp"
#include "platform/text.hpp"

namespace ombrisk::test {

// The call fails with exactly this number, source and description.
inline void ExpectError(const std::function<void()>& call, std::int32_t number, std::u16string_view source,
                        std::u16string_view description) {
    // Only Error is caught; an exception of another type leaves this function and fails the test
    // in the framework. The three checks do not stop at the first difference, so one run shows all
    // that is wrong. Texts are compared as UTF-8 to be readable in the output.
    try {
        call();
        ADD_FAILURE() << "no error; expected " << number << " " << text::S(description);
    } catch (const Error& e) {
        EXPECT_EQ(e.number, number);
        EXPECT_EQ(text::S(e.source), text::S(source));
        EXPECT_EQ(text::S(e.description), text::S(description));
    }
}

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        // The process id separates test programs running at the same time, and the counter
        // separates folders within one.
        path_ = std::filesystem::temp_directory_path() /
                ("ombrisk-platform-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process ids are reused, so a folder left by an earlier run may bear the same name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken write permission from the folder, which would block the removal.
        // The error codes keep this destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    // The unnamed stream is closed at the end of the statement, so the bytes can be read back on
    // the next line.
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Environment variables changed by a test and put back at its end; nullptr unsets.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // A copy would put the old values back a second time, at the end of its own life.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) Apply(name.c_str(), value ? value->c_str() : nullptr);
    }
    void Set(const char* name, const char* value) {
        // Only the first change of a name records the old value. Setting HOME twice would
        // otherwise restore the first test value and not the original.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Apply(name, value);
    }

private:
    static void Apply(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty optional marks a variable that was not set, as distinct from one set to an empty
    // text.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The effective user id is what the kernel uses in permission checks.
inline bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace ombrisk::test
