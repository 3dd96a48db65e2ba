/*
 * Checks the contact list file that the exporter writes and how it asks for the target.
 * ContactsFixture builds a container with one log, adds a user for each address and supplies a
 * recording dialog; ExportTo sets the dialog's answer and then runs ExportProc. File contents are
 * compared byte for byte with kHead, the contacts and kTail, except in one test that parses the
 * file and compares the addresses. The failure tests look at the error and at what is left on
 * disk.
 */
#include <gtest/gtest.h>

#include "xml_walk.hpp"
#include "clsContacts.hpp"
#include "platform/xml.hpp"
#include "support.hpp"

namespace morvath {
namespace {

using ombrisk::Text;

// Ends right after the opening contactlist tag, while kTail begins with a line break. Each contact
// therefore brings its own leading CR LF and six spaces, and an empty list still has separate
// opening and closing tags.
const std::string kHead =
    "<?xml version=\"1.0\"?><messenger>\r\n  <service name=\".NET Messenger Service\">\r\n    <contactlist>";
const std::string kTail = "\r\n    </contactlist>\r\n  </service>\r\n</messenger>";

struct ContactsFixture {
    // Declared before log, because members are initialised in declaration order and log is created
    // from the container.
    std::shared_ptr<ombrisk::host::Container> container = ombrisk::host::NewContainer();
    std::shared_ptr<ombrisk::LogClass> log = container->NewLog(u"contacts.ctt");
    std::shared_ptr<test::RecordingSaveDialog> dialog = std::make_shared<test::RecordingSaveDialog>();
    clsContacts exporter;

    explicit ContactsFixture(const std::vector<Text>& emails = {}) {
        // Every user gets the same nickname, which must not turn up in the file: only the address
        // is exported.
        for (const auto& e : emails) log->AddUser(ombrisk::NickNameList{u"nick"}, e);
    }
    void ExportTo(const std::filesystem::path& target) {
        dialog->answer = test::PathText(target);
        exporter.ExportProc(container, dialog);
    }
};

struct FileCase {
    const char* name;
    std::vector<Text> emails;
    std::string contacts;  // the bytes between <contactlist> and the tail
};

class ContactFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ContactFileTest, ExactBytes) {
    test::TempDir dir;
    ContactsFixture f(GetParam().emails);
    f.ExportTo(dir / "list.ctt");
    // Compares raw bytes, so the indentation, the CR LF line ends, the missing final line break
    // and the encoding all count. For example, ö has to come out as the two bytes C3 B6.
    EXPECT_EQ(test::ReadFile(dir / "list.ctt"), kHead + GetParam().contacts + kTail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactFileTest,
    ::testing::Values(
        FileCase{"NoUsers", {}, ""},
        FileCase{"TwoUsersInOrder", {u"bob@example.com", u"alice@example.com"},
                 "\r\n      <contact>bob@example.com</contact>\r\n      <contact>alice@example.com</contact>"},
        FileCase{"EmptyAddressGivesAnEmptyContact", {u"a@example.com", u""},
                 "\r\n      <contact>a@example.com</contact>\r\n      <contact/>"},
        FileCase{"DuplicatesAreAllWritten", {u"same@example.com", u"same@example.com"},
                 "\r\n      <contact>same@example.com</contact>\r\n      <contact>same@example.com</contact>"},
        FileCase{"MarkupIsEscaped", {u"a&b<c>@example.com"}, "\r\n      <contact>a&amp;b&lt;c&gt;@example.com</contact>"},
        FileCase{"NonAsciiAsUtf8", {u"jörg@example.de", u"€@example.de", u"中@example.de", u"дима@пример.рф"},
                 "\r\n      <contact>j\xC3\xB6rg@example.de</contact>\r\n      <contact>\xE2\x82\xAC@example.de</contact>"
                 "\r\n      <contact>\xE4\xB8\xAD@example.de</contact>\r\n      <contact>\xD0\xB4\xD0\xB8\xD0\xBC"
                 "\xD0\xB0@\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84</contact>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(clsContacts, AsksForTheTargetWithTheFilterAndTitle) {
    test::TempDir dir;
    ContactsFixture f;
    f.ExportTo(dir / "list.ctt");
    EXPECT_EQ(f.dialog->filter, f.exporter.FileFilter());
    // Holds one entry for each time the dialog was shown, so a size of 1 means the user is asked
    // just once.
    ASSERT_EQ(f.dialog->shown.size(), 1u);
    EXPECT_EQ(f.dialog->shown[0].first, 0);
    EXPECT_EQ(f.dialog->shown[0].second, u"Save contact");
}

TEST(clsContacts, CancelWritesNothing) {
    test::TempDir dir;
    test::WriteFile(dir / "old.ctt", "old contents");
    ContactsFixture f({u"a@example.com"});
    // An empty answer stands for a cancelled dialog.
    f.dialog->answer = u"";
    f.exporter.ExportProc(f.container, f.dialog);
    EXPECT_EQ(test::ReadFile(dir / "old.ctt"), "old contents");
    // Counts the folder's entries: old.ctt must remain the only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ""), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(f.exporter.LastDocument(), nullptr);
}

TEST(clsContacts, OverwritingALongerFileLeavesNoTrace) {
    test::TempDir dir;
    // Far longer than the new list, which stays under 300 bytes, so a write that failed to
    // truncate the file would leave a tail of x.
    test::WriteFile(dir / "list.ctt", std::string(5000, 'x'));
    ContactsFixture f({u"a@example.com"});
    f.ExportTo(dir / "list.ctt");
    EXPECT_EQ(test::ReadFile(dir / "list.ctt"), kHead + "\r\n      <contact>a@example.com</contact>" + kTail);
}

TEST(clsContacts, ReadsBackIntoTheSameAddressesInTheSameOrder) {
    test::TempDir dir;
    // One address occurs twice and the order is not alphabetical, so sorting or dropping
    // duplicates would show. The & needs escaping, and U+1F600 is a surrogate pair in UTF-16.
    const std::vector<Text> emails = {u"c@example.com", u"a@example.com", u"c@example.com", u"b&b@example.com",
                                      u"дима@пример.рф", u"\U0001F600@example.com"};
    ContactsFixture f(emails);
    f.ExportTo(dir / "list.ctt");
    ombrisk::xml::Document doc;
    ASSERT_TRUE(doc.Load(ombrisk::xml::Source::File(dir / "list.ctt")));
    EXPECT_EQ(doc.Root().Name(), u"messenger");
    const auto service = ombrisk::test::ChildElements(doc.Root()).at(0);
    EXPECT_EQ(service.Attribute(u"name"), u".NET Messenger Service");
    std::vector<Text> read;
    // The service's first child is the contact list. at(0) throws when an element is missing, so a
    // wrong tree fails the test instead of reading out of range.
    for (const auto& c : ombrisk::test::ChildElements(ombrisk::test::ChildElements(service).at(0)))
        read.push_back(ombrisk::test::InnerText(c));
    EXPECT_EQ(read, emails);
}

TEST(clsContacts, UnwritableTargetFailsNamingTheFile) {
    test::TempDir dir;
    ContactsFixture f({u"a@example.com"});
    // The folder "missing" is never created, and the exporter is expected to report that, not to
    // create it.
    const auto target = dir / "missing" / "list.ctt";
    test::ExpectError([&] { f.ExportTo(target); }, 75, u"ombrisk",
                      u"Path/File access error: " + test::PathText(target) + u" (No such file or directory)");
}

TEST(clsContacts, NoContainerFailsBeforeWriting) {
    test::TempDir dir;
    ContactsFixture f;
    // A usable target is set, so the null container is the only thing that can fail.
    f.dialog->answer = test::PathText(dir / "list.ctt");
    test::ExpectError([&] { f.exporter.ExportProc(nullptr, f.dialog); }, 424, u"Morvath", u"Object required");
    EXPECT_FALSE(std::filesystem::exists(dir / "list.ctt"));
}

}  // namespace
}  // namespace morvath
