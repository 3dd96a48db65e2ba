/*
 * Checks how plug-in modules are found, judged and loaded, using real and deliberately broken
 * files in a temporary folder. Two real ELF files serve as samples: the platform library, which
 * has no entry point, and this test program, which carries a traits mark. Loading one file gives a
 * status and a detail text, loading a folder gives such a result per tried file, and the traits
 * are read beforehand so that a filter can turn a module away. No test loads a module
 * successfully, so creating a class is tested only for its failure.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/plugin.hpp"
#include "platform/text.hpp"
#include "support.hpp"

using namespace ombrisk;
using namespace ombrisk::plugin;

namespace {

// The platform library: a real shared object without a plug-in entry.
std::filesystem::path PlatformLibrary() {
    // dladdr finds the loaded object that contains a given address, so the path is right wherever
    // the library was built or installed.
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&text::FromUtf8), &info);
    return info.dli_fname;
}

TEST(Loader, DistinguishesWhyAModuleDoesNotLoad) {
    test::TempDir dir;
    test::WriteFile(dir / "notes.so", "this is not a library");
    // An interrupted copy: the loader would fault on the pages that are not there.
    test::WriteFile(dir / "cut.so", test::ReadFile(PlatformLibrary()).substr(0, 8192));
    // Only the last row gets as far as being opened, so it alone reports a missing entry point;
    // the others fail before that and share one status.
    const struct {
        const char* name;
        std::filesystem::path file;
        Loader::Status status;
    } cases[] = {
        {"not a library", dir / "notes.so", Loader::Status::CannotOpen},
        {"a module cut short", dir / "cut.so", Loader::Status::CannotOpen},
        {"missing file", dir / "missing.so", Loader::Status::CannotOpen},
        {"library without the entry point", PlatformLibrary(), Loader::Status::NoEntryPoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new loader for each row keeps the check for an empty module list about this file
        // alone.
        Loader loader;
        auto r = loader.Load(c.file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.detail.empty());
        EXPECT_EQ(r.module, nullptr);
        EXPECT_TRUE(loader.Modules().empty());
    }
}

TEST(Loader, LoadFolderTakesSharedObjectsInNameOrder) {
    test::TempDir dir;
    // b.so is written before a.so so that creation order differs from the expected name order. The
    // folder c.so has the right ending but is no file and must be skipped. Files that fail to load
    // are still reported, which gives two results.
    test::WriteFile(dir / "b.so", "x");
    test::WriteFile(dir / "a.so", "x");
    test::WriteFile(dir / "readme.txt", "x");
    std::filesystem::create_directory(dir / "c.so");
    Loader loader;
    auto results = loader.LoadFolder(dir.path());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].first.filename(), "a.so");
    EXPECT_EQ(results[1].first.filename(), "b.so");
    EXPECT_EQ(results[0].second.status, Loader::Status::CannotOpen);
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(loader.LoadFolder(dir / "missing").empty());
}

}  // namespace

// This test program marks itself, so the traits are read from a real ELF file.
OMBRISK_PLUGIN_TRAITS("windows");

namespace {

TEST(Loader, TraitsAreReadFromTheFileWithoutLoadingIt) {
    test::TempDir dir;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // The first 4096 bytes keep the ELF header but lose what it points to further on, so the
    // reader must check offsets against the file size.
    test::WriteFile(dir / "cut.so", test::ReadFile(self).substr(0, 4096));
    test::WriteFile(dir / "notes.so", "this is not a library");
    const struct {
        const char* name;
        std::filesystem::path file;
        std::string traits;
    } cases[] = {
        {"marked", self, "windows"},
        {"library without traits", PlatformLibrary(), ""},
        {"cut short", dir / "cut.so", ""},
        {"not ELF", dir / "notes.so", ""},
        {"missing", dir / "missing.so", ""},
    };
    // Empty traits mean unmarked as well as unreadable; ReadTraits does not tell the two apart.
    for (const auto& c : cases) EXPECT_EQ(ReadTraits(c.file), c.traits) << c.name;

    // A module the host does not accept is neither loaded nor reported.
    std::filesystem::copy_file(self, dir / "window.so");
    Loader loader;
    // The filter sees the traits text and refuses "windows", which drops window.so. The two broken
    // files have empty traits, so they pass the filter, are tried and appear in the results.
    const auto results = loader.LoadFolder(dir.path(), [](std::string_view t) { return t != kTraitWindows; });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].first.filename(), "cut.so");
    EXPECT_EQ(results[1].first.filename(), "notes.so");
}

TEST(Loader, UnknownClassCannotBeCreated) {
    Loader loader;
    // With no module loaded, a well-formed name, one without a dot and an empty one all end in the
    // same error, with the name appended as given.
    for (const char* id : {"Lib.Class", "NoDot", ""}) {
        SCOPED_TRACE(id);
        test::ExpectError([&] { loader.Create(id); }, 429, u"ombrisk",
                          u"ActiveX component can't create object: " + text::U(id));
    }
}

}  // namespace
