/*
 * Checks a per-application store of named texts, grouped in sections and kept in an INI file. The
 * folder is process-wide state set by SetConfigDir, so the fixture points it at a temporary folder
 * before each test and sets it back afterwards. Most tests save through SaveSetting and read back
 * through GetSetting or GetAllSettings; others look at the file itself, its bytes, mode and inode.
 * The last test leaves the fixture aside, since it examines how the folder is chosen.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/settings.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::settings;

namespace {

// Each test gets its own store; the pinned folder of the test environment comes back afterwards.
class Settings : public ::testing::Test {
protected:
    // The folder "store" does not exist yet, so the first save in a test also has to create it.
    void SetUp() override { SetConfigDir(dir_ / "store"); }
    void TearDown() override {
        const char* pinned = std::getenv("OMBRISK_CONFIG_DIR");
        SetConfigDir(pinned ? pinned : "");
    }
    // The path is worked out anew on each call, so it follows the latest SetConfigDir.
    std::filesystem::path File() const { return ConfigFile(u"Ombrisk"); }
    test::TempDir dir_;
};

TEST_F(Settings, MissingStoreGivesDefaults) {
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"MaxLenght", u"-1"), u"-1");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"PrimaryUserEmail"), u"");
    EXPECT_TRUE(GetAllSettings(u"Ombrisk", u"Settings").empty());
    // Reading must leave no trace: asking for a missing value does not create the file.
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(Settings, OddTextsRoundTrip) {
    // The values hold what has a meaning in an INI file or in its escapes: equals signs, brackets,
    // semicolons, backslashes, line breaks and outer spaces. Written raw, a line break would end
    // the value early and outer spaces would be trimmed on reading. All rows use one key, so each
    // save also replaces the previous odd value.
    const struct {
        const char* name;
        std::u16string value;
    } cases[] = {
        {"empty", u""},
        {"leading and trailing spaces", u"  padded  "},
        {"equals signs", u"a=b=c"},
        {"backslashes", u"C:\\Logs\\n\\"},
        {"line breaks", u"line 1\r\nline 2\nline 3\r"},
        {"section-like text", u"[Settings]"},
        {"comment-like text", u"; not a comment"},
        {"hash", u"#1"},
        {"tab and control character", u"a\tb\x01" u"c"},
        {"escape-like text", u"\\x41 \\n"},
        {"non-ASCII", u"\u00FCn\u00EFc\u00F8d\u00E9 \u20AC \U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveSetting(u"Ombrisk", u"Settings", u"Value", c.value);
        // The default is a text no row uses, so a lost value shows up. It also proves that a
        // stored empty value differs from a missing one.
        EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"Value", u"default"), c.value);
    }
}

TEST_F(Settings, OddKeysAndSectionsRoundTrip) {
    const std::u16string keys[] = {u"a=b", u"[x]", u";k", u" spaced ", u"\u00C4rger"};
    // All keys are saved before any is read, so a key that damaged the file would spoil its
    // neighbours too. The bracket in the section name must not end the section header early.
    for (const auto& k : keys) SaveSetting(u"Ombrisk", u"Sec]tion", k, u"v" + k);
    for (const auto& k : keys) EXPECT_EQ(GetSetting(u"Ombrisk", u"Sec]tion", k), u"v" + k) << text::S(k);
}

TEST_F(Settings, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    SaveSetting(u"Ombrisk", u"Settings", u"MaxLenght", u"20");
    // Section and key differ from the first save only in case, so this replaces the value 20 with
    // 30 and adds no entry; the list below still shows the first spelling.
    SaveSetting(u"Ombrisk", u"settings", u"MAXLENGHT", u"30");
    SaveSetting(u"Ombrisk", u"Settings", u"\u00C4rger", u"1");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"SETTINGS", u"maxlenght"), u"30");
    // Case is ignored beyond ASCII as well: the capital and the small umlaut name the same key.
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"\u00E4RGER"), u"1");
    auto all = GetAllSettings(u"Ombrisk", u"Settings");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::pair<Text, Text>(u"MaxLenght", u"30")));
    EXPECT_EQ(all[1], (std::pair<Text, Text>(u"\u00C4rger", u"1")));
}

TEST_F(Settings, SectionsAreSeparate) {
    SaveSetting(u"Ombrisk", u"Settings", u"Key", u"one");
    SaveSetting(u"Ombrisk", u"Other", u"Key", u"two");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"Key"), u"one");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Other", u"Key"), u"two");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Third", u"Key", u"none"), u"none");
}

TEST_F(Settings, WrittenPrivatelyThroughATemporaryFile) {
    SaveSetting(u"Ombrisk", u"Settings", u"WordWrap", u"0");
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(File().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A loosened file is made private again by the next write.
    ::chmod(File().c_str(), 0644);
    SaveSetting(u"Ombrisk", u"Settings", u"WordWrap", u"1");
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(File().parent_path())) names.push_back(e.path().filename());
    // The listing proves that no temporary file is left beside the store after two saves.
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
    // The second save replaced the line in place; a second WordWrap line would show here.
    EXPECT_EQ(test::ReadFile(File()), "[Settings]\nWordWrap=1\n");
}

TEST_F(Settings, AValueSavedAgainRewritesNothingUnlessTheFileIsLoose) {
    SaveSetting(u"Ombrisk", u"Settings", u"Email", u"a@example.com");
    struct stat before {}, after {};
    ASSERT_EQ(::stat(File().c_str(), &before), 0);
    // The key is spelled differently but is the same name with the same value, so nothing needs
    // writing.
    SaveSetting(u"Ombrisk", u"Settings", u"email", u"a@example.com");
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // a write replaces the file
    ::chmod(File().c_str(), 0640);
    // The value is unchanged again, but mode 0640 lets the group read the file, so this save must
    // write to bring it back to 0600.
    SaveSetting(u"Ombrisk", u"Settings", u"Email", u"a@example.com");
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFile(File()), "[Settings]\nEmail=a@example.com\n");
}

TEST_F(Settings, ReadsAHandWrittenFile) {
    // The folder is made by hand because nothing has been saved yet.
    std::filesystem::create_directories(File().parent_path());
    // Covers what a person may type: carriage returns, a comment, indentation, spaces around the
    // equals sign and a line that is no pair. Outer spaces are trimmed here, which is why saved
    // values with such spaces need escaping.
    test::WriteFile(File(), "; comment\r\n[Settings]\r\n  MessageTime = 0  \r\nnot a pair\r\n[Other]\r\nX=1\r\n");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"MessageTime"), u"0");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Other", u"X"), u"1");
    // A save rewrites the whole file, so values it does not touch, also in other sections, must be
    // carried over.
    SaveSetting(u"Ombrisk", u"Settings", u"SaveEvents", u"1");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Other", u"X"), u"1");
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"MessageTime"), u"0");
}

TEST_F(Settings, WriteFailureNamesTheFile) {
    test::WriteFile(dir_ / "blocker", "a file where a folder should be");
    // A folder cannot be made below a regular file. This fails for root too, so the test needs no
    // skip, unlike the one based on permissions.
    SetConfigDir(dir_ / "blocker" / "sub");
    std::filesystem::path file = dir_ / "blocker" / "sub" / "settings.ini";
    test::ExpectError([] { SaveSetting(u"Ombrisk", u"Settings", u"K", u"V"); }, err::PathFileAccess, u"ombrisk",
                      u"Path/File access error: " + text::U(file.string()) + u" (cannot create folder " +
                          text::U((dir_ / "blocker" / "sub").string()) + u": Not a directory)");
    EXPECT_EQ(test::ReadFile(dir_ / "blocker"), "a file where a folder should be");
}

TEST_F(Settings, UnwritableFolderKeepsTheOldStore) {
    // Root ignores the mode bits, so the save would succeed and the expected error would never
    // come.
    if (test::RunningAsRoot()) GTEST_SKIP() << "permissions do not bind root";
    SaveSetting(u"Ombrisk", u"Settings", u"K", u"old");
    ::chmod(File().parent_path().c_str(), 0500);
    // The file itself is still writable by its owner; only the folder refuses new entries. The
    // error therefore shows that a save needs to create a file there and does not overwrite the
    // old one directly.
    test::ExpectError([] { SaveSetting(u"Ombrisk", u"Settings", u"K", u"new"); }, err::PermissionDenied, u"ombrisk",
                      u"Permission denied: " + text::U(File().string()) + u" (Permission denied)");
    ::chmod(File().parent_path().c_str(), 0700);
    EXPECT_EQ(GetSetting(u"Ombrisk", u"Settings", u"K"), u"old");
}

TEST(SettingsFolder, ChosenBySetterThenEnvironment) {
    const char* pinned = std::getenv("OMBRISK_CONFIG_DIR");
    // The value is copied because the pointer from getenv may become invalid once the variable is
    // changed.
    const std::string restore = pinned ? pinned : "";
    {
        // The inner block ends before the folder is set back, so the environment is already
        // restored by then.
        test::ScopedEnv env;
        // A null pointer unsets the variable. The set folder and OMBRISK_CONFIG_DIR are used as
        // they are, while the two general locations get an Ombrisk folder added.
        const struct {
            const char* name;
            const char* set;
            const char *ombrisk, *xdg, *home;
            const char* expected;
        } cases[] = {
            {"set folder wins", "/set", "/env", "/xdg", "/home/u", "/set/settings.ini"},
            {"OMBRISK_CONFIG_DIR", "", "/env", "/xdg", "/home/u", "/env/settings.ini"},
            {"XDG_CONFIG_HOME with the application", "", nullptr, "/xdg", "/home/u", "/xdg/Ombrisk/settings.ini"},
            {"HOME/.config", "", nullptr, nullptr, "/home/u", "/home/u/.config/Ombrisk/settings.ini"},
            {"relative XDG_CONFIG_HOME is ignored", "", nullptr, "rel", "/home/u", "/home/u/.config/Ombrisk/settings.ini"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            env.Set("OMBRISK_CONFIG_DIR", c.ombrisk);
            env.Set("XDG_CONFIG_HOME", c.xdg);
            env.Set("HOME", c.home);
            // The chosen folder outlasts a row, so each row sets it, also those that want the
            // environment to decide.
            SetConfigDir(c.set);
            EXPECT_EQ(ConfigFile(u"Ombrisk").string(), c.expected);
        }
    }
    SetConfigDir(restore);
}

}  // namespace
