/*
 * These tests check reading whole files, replacing files atomically, locking a target, recognising
 * temporary names and allocating while heap pages are prepared. The file tests work in temporary
 * folders and compare contents, permission bits, folder listings and exact error texts.
 * Replacement is checked from both sides: what the target holds afterwards, and that nothing else
 * stays beside it, after failures as well as successes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::files;

namespace {

// Turns a path into the text type of the error descriptions, so that expected messages can be
// joined from it.
Text Shown(const std::filesystem::path& p) { return text::U(p.string()); }

TEST(Files, Exists) {
    test::TempDir dir;
    test::WriteFile(dir / "f.txt", "x");
    std::filesystem::create_directory(dir / "sub");
    EXPECT_TRUE(Exists(dir / "f.txt"));
    // A folder does not count as an existing file.
    EXPECT_FALSE(Exists(dir / "sub"));
    EXPECT_FALSE(Exists(dir / "missing.txt"));
}

TEST(Files, ReadAllReturnsEveryByte) {
    test::TempDir dir;
    // The length of 6 is given because the string contains a zero byte, at which a plain C string
    // would end after "a".
    const std::string bytes("a\0b\r\n\xFF", 6);
    test::WriteFile(dir / "bin", bytes);
    test::WriteFile(dir / "empty", "");
    EXPECT_EQ(ReadAll(dir / "bin"), bytes);
    EXPECT_EQ(ReadAll(dir / "empty"), "");
    const std::string big(1 << 20, 'z');
    test::WriteFile(dir / "big", big);
    EXPECT_EQ(ReadAll(dir / "big"), big);
    // The path also has to survive being turned into text and back by PathOf.
    EXPECT_EQ(ReadAll(PathOf(text::U((dir / "bin").string()))), bytes);
    // Large files are read in parts at once: every byte lands where it belongs, whatever the size's
    // remainder against the parts and pages.
    for (const std::size_t size : {std::size_t(16) << 20, (std::size_t(16) << 20) + 4096 * 3 + 7}) {
        // The second size is 16 MiB plus 12295 bytes, that is three more blocks of 4096 and 7
        // bytes, so the file does not end on a block boundary.
        std::string large(size, '\0');
        for (std::size_t i = 0; i < size; ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
        test::WriteFile(dir / "large", large);
        // Comparing inside EXPECT_TRUE makes a failure print the size instead of two strings of 16
        // MiB.
        EXPECT_TRUE(ReadAll(dir / "large") == large) << size;
    }
}

TEST(Files, ReadAllErrorsNameTheFileAndTheReason) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    test::WriteFile(dir / "plain", "x");
    // Each row pins the error number and the whole description, with the reason in brackets at its
    // end. A missing folder and a plain file in the middle of the path both count as "File not
    // found"; a folder or device that does exist gives a "Path/File access error".
    const struct {
        const char* name;
        std::filesystem::path path;
        std::int32_t number;
        Text description;
    } cases[] = {
        {"missing file", dir / "missing.txt", err::FileNotFound,
         u"File not found: " + Shown(dir / "missing.txt") + u" (No such file or directory)"},
        {"missing folder", dir / "nope" / "f.txt", err::FileNotFound,
         u"File not found: " + Shown(dir / "nope" / "f.txt") + u" (No such file or directory)"},
        {"a file used as a folder", dir / "plain" / "f.txt", err::FileNotFound,
         u"File not found: " + Shown(dir / "plain" / "f.txt") + u" (Not a directory)"},
        {"a folder", dir / "sub", err::PathFileAccess, u"Path/File access error: " + Shown(dir / "sub") + u" (Is a directory)"},
        {"a device", "/dev/null", err::PathFileAccess, u"Path/File access error: /dev/null (not a regular file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ExpectError([&] { ReadAll(c.path); }, c.number, u"ombrisk", c.description);
    }
}

TEST(Files, ReadAllOfAnUnreadableFileIsPermissionDenied) {
    if (test::RunningAsRoot()) GTEST_SKIP() << "permissions do not bind root";
    test::TempDir dir;
    test::WriteFile(dir / "secret", "x");
    ::chmod((dir / "secret").c_str(), 0);
    test::ExpectError([&] { ReadAll(dir / "secret"); }, err::PermissionDenied, u"ombrisk",
                      u"Permission denied: " + Shown(dir / "secret") + u" (Permission denied)");
}

// Lists the folder's entries, names starting with a dot included, so a forgotten temporary or lock
// file would show up. They are sorted because directory_iterator promises no order.
std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The mask drops the file type bits from st_mode and leaves the permission, set-id and sticky
// bits, so the result compares directly with values such as 0640.
mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Files, ReplaceAtomicallyCreatesAndReplaces) {
    test::TempDir dir;
    ReplaceAtomically(dir / "out.txt", "first");
    EXPECT_EQ(test::ReadFile(dir / "out.txt"), "first");
    ::chmod((dir / "out.txt").c_str(), 0640);
    ReplaceAtomically(dir / "out.txt", std::string("sec\0ond", 7));
    EXPECT_EQ(test::ReadFile(dir / "out.txt"), std::string("sec\0ond", 7));
    // No mode was passed, so the new content must take over the 0640 set on the file it replaced.
    EXPECT_EQ(ModeOf(dir / "out.txt"), 0640u);
    ReplaceAtomically(dir / "out.txt", "");
    EXPECT_EQ(test::ReadFile(dir / "out.txt"), "");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.txt"});  // no temporary file left
}

TEST(Files, ReplaceAtomicallyFromPiecesWritesThemAllOrLeavesTheOldFile) {
    test::TempDir dir;
    test::WriteFile(dir / "out.txt", "old");
    // Pieces small and large, so that gathered ones and ones written at once follow each other.
    const std::string large(3u << 20, 'x');
    ReplaceAtomically(dir / "out.txt", [&](const std::function<void(std::string_view)>& write) {
        write("a");
        write(large);
        write("b");
        write(std::string(700000, 'y'));
        write(std::string(700000, 'z'));
    });
    EXPECT_EQ(test::ReadFile(dir / "out.txt"), "a" + large + "b" + std::string(700000, 'y') + std::string(700000, 'z'));
    // The writer throws after handing over 3 MiB. The exception must reach the caller with its
    // type intact, and the target must not change.
    EXPECT_THROW(ReplaceAtomically(dir / "out.txt",
                                   [&](const std::function<void(std::string_view)>& write) {
                                       write(large);
                                       throw std::runtime_error("the writer failed");
                                   }),
                 std::runtime_error);
    // The size is still that of the earlier success, 1 + 3145728 + 1 + 1400000 = 4545730 bytes,
    // and not the 3145728 written before the throw.
    EXPECT_EQ(test::ReadFile(dir / "out.txt").size(), 1 + large.size() + 1 + 1400000);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.txt"});  // no temporary file left
}

TEST(Files, ReplaceAtomicallyWithAModeSetsExactlyThatMode) {
    test::TempDir dir;
    test::WriteFile(dir / "p", "old");
    ::chmod((dir / "p").c_str(), 0644);
    // An explicit mode wins over the old file's: 0644 becomes 0600, where a call without a mode
    // would keep 0644.
    ReplaceAtomically(dir / "p", "new", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ModeOf(dir / "p"), 0600u);
    EXPECT_EQ(test::ReadFile(dir / "p"), "new");
}

TEST(Files, ReplaceAtomicallyThroughALinkReplacesItsTarget) {
    test::TempDir dir;
    test::WriteFile(dir / "target", "old");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    ReplaceAtomically(dir / "link", "new");
    // Renaming a new file over the link's own path would turn the link into a plain file, so both
    // the link and its target are checked.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(test::ReadFile(dir / "target"), "new");
}

TEST(Files, ReplaceAtomicallyFailuresNameTheFile) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    // A missing folder is a "Path/File access error" when writing, although ReadAll reports the
    // same situation as "File not found".
    test::ExpectError([&] { ReplaceAtomically(dir / "nope" / "f.txt", "x"); }, err::PathFileAccess, u"ombrisk",
                      u"Path/File access error: " + Shown(dir / "nope" / "f.txt") + u" (No such file or directory)");
    test::ExpectError([&] { ReplaceAtomically(dir / "sub", "x"); }, err::PathFileAccess, u"ombrisk",
                      u"Path/File access error: " + Shown(dir / "sub") + u" (Is a directory)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"sub"});
}

TEST(Files, FailedReplaceKeepsTheOldFile) {
    if (test::RunningAsRoot()) GTEST_SKIP() << "permissions do not bind root";
    test::TempDir dir;
    std::filesystem::create_directory(dir / "ro");
    // The file itself stays writable. It is the folder's mode 0500 that refuses new entries, and
    // so the temporary file that a replacement needs.
    test::WriteFile(dir / "ro" / "f.txt", "old content");
    ::chmod((dir / "ro").c_str(), 0500);
    test::ExpectError([&] { ReplaceAtomically(dir / "ro" / "f.txt", "new"); }, err::PermissionDenied, u"ombrisk",
                      u"Permission denied: " + Shown(dir / "ro" / "f.txt") + u" (Permission denied)");
    ::chmod((dir / "ro").c_str(), 0700);
    // The folder was made writable again just before this, so that its entries can be removed when
    // the test ends.
    EXPECT_EQ(test::ReadFile(dir / "ro" / "f.txt"), "old content");
    EXPECT_EQ(Names(dir / "ro"), std::vector<std::string>{"f.txt"});
}

}  // namespace

namespace {

TEST(Files, ATargetLockExcludesEveryOtherHolderUntilItGoes) {
    test::TempDir dir;
    // Held in an optional so that reset() can release the lock in the middle of the test.
    std::optional<TargetLock> held(dir / "bob.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / ".bob.txt.lock"));
    // The second attempt comes from the same process, so the lock must exclude other holders there
    // too and not just other processes.
    EXPECT_FALSE(TargetLock::TryAcquire(dir / "bob.txt"));
    EXPECT_FALSE(TargetLock::TryAcquire(dir / "." / "bob.txt")) << "one lock whatever the path says";
    EXPECT_TRUE(TargetLock::TryAcquire(dir / "carol.txt"));
    held.reset();
    // Releasing the lock also removes its file, which leaves the folder as it was.
    EXPECT_FALSE(std::filesystem::exists(dir / ".bob.txt.lock"));
    EXPECT_TRUE(TargetLock::TryAcquire(dir / "bob.txt"));
}

TEST(Files, TemporaryNamesAreTheOnesReplaceAtomicallyGives) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // A temporary name needs a leading dot, then ".tmp-" after the target's name, then three
    // numbers joined by dashes and nothing behind them. The false rows each break one of these
    // rules or lack the ".tmp-" part altogether.
    for (const Case& c : {Case{".bob.txt.tmp-123-0-456", true}, Case{".a.tmp-1-2-3", true},
                          Case{"bob.txt.tmp-123-0-456", false}, Case{".bob.txt.tmp-123-0", false},
                          Case{".bob.txt.tmp-x-0-1", false}, Case{".bob.txt", false}, Case{".bob.txt.lock", false},
                          Case{".bob.txt.tmp-123-0-456.txt", false}})
        EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
}

}  // namespace

namespace {
// While the heap's pages are made ahead (also by a second one made while the first lives, which does
// nothing), what the program allocates and writes reads back, and each ends cleanly.
TEST(HeapAhead, AllocationsReadBackAndEachEndsCleanly) {
    // The second round checks that a new HeapAhead works after an earlier one has ended.
    for (int round = 0; round < 2; ++round) {
        memory::HeapAhead ahead;
        // Declared after "ahead", so the blocks are freed while it still lives. A round allocates
        // 8192 strings of 8000 characters, about 65 MB.
        std::vector<std::unique_ptr<std::string>> blocks;
        {
            memory::HeapAhead nested;
            for (int i = 0; i < 4096; ++i) blocks.push_back(std::make_unique<std::string>(8000, static_cast<char>('a' + i % 26)));
        }
        // The nested object is gone by now, and allocation must go on working under the outer one.
        for (int i = 0; i < 4096; ++i) blocks.push_back(std::make_unique<std::string>(8000, static_cast<char>('a' + i % 26)));
        // Both loops start again at 'a', hence the modulus 4096 first: block 4100 is number 4 of
        // the second loop and holds 'e', while 4100 % 26 alone would give 18, an 's'.
        for (std::size_t i = 0; i < blocks.size(); ++i)
            ASSERT_EQ(*blocks[i], std::string(8000, static_cast<char>('a' + i % 4096 % 26))) << i;
    }
}
}  // namespace
