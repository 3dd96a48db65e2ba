// MSN Messenger contact lists read into the host's users.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "clsContacts.hpp"
#include "host/HostFileOperation.hpp"
#include "host/LogModel.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace {

using ombrisk::Text;
using ombrisk::text::S;
using ombrisk::text::U;

// The result of one parse as plain values, so a test can compare it after the container and log
// are gone.
struct Outcome {
    std::string users;  // "<e-mail>" per user, in order
    bool logIgnore = false;
};

// Each call reads into a container of its own, so the users found come from this document alone.
// An error from ParseDocument passes straight through and the Outcome is lost, so the failure test
// below does its own reading.
Outcome Read(const Text& doc, quennix::clsContacts& parser) {
    auto c = ombrisk::host::NewContainer();
    auto log = c->NewLog(u"C:\\Lists\\mine.ctt");
    parser.ParseDocument(ombrisk::LogData(doc), log);
    Outcome o;
    for (const auto& u : c->Users()) o.users += "<" + S(u->Email()) + ">";
    o.logIgnore = log->LogIgnore();
    return o;
}

std::string List(const std::string& contacts) {
    return "<?xml version=\"1.0\"?>\r\n<messenger>\r\n  <service name=\".NET Messenger Service\">\r\n    <contactlist>" +
           contacts + "\r\n    </contactlist>\r\n  </service>\r\n</messenger>";
}

struct Case {
    const char* name;
    std::string doc;
    std::string users;
};

class ContactsRead : public ::testing::TestWithParam<Case> {};

TEST_P(ContactsRead, AddsEveryContactThenSetsLogIgnore) {
    quennix::clsContacts parser;
    Outcome o = Read(U(GetParam().doc), parser);
    EXPECT_EQ(o.users, GetParam().users);
    // The flag is expected in the EmptyList row too, so it marks a list that was read through, not
    // one that gave users.
    EXPECT_TRUE(o.logIgnore);
}

// NamesAreNotLookedAt shows that the contacts are found by their place in the tree: from a to b to
// c, whose children x and y become the users. The siblings more and ignored add nobody.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsRead,
    ::testing::Values(
        Case{"ThreeInFileOrder",
             List("\r\n      <contact>c@x.com</contact>\r\n      <contact>a@x.com</contact>\r\n      "
                  "<contact>b@x.com</contact>"),
             "<c@x.com><a@x.com><b@x.com>"},
        Case{"EmptyList", List(""), ""},
        Case{"NamesAreNotLookedAt", "<a><b><c><x>one</x><y>two</y></c><more/></b><ignored/></a>", "<one><two>"},
        Case{"EmptyContactIsAUserWithoutAddress", List("<contact>a@x.com</contact><contact/><contact></contact>"),
             "<a@x.com><><>"},
        Case{"AddressTextUnchanged", List("<contact> Spaced &lt;x&gt; </contact>"), "< Spaced <x> >"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The repeated address stays a second user in its own place; reading does not merge duplicates.
TEST(Contacts, FixtureInFileOrderWithDuplicates) {
    const auto path = std::filesystem::path(OMBRISK_TEST_DATA) / "contacts" / "three.ctt";
    quennix::clsContacts parser;
    Outcome o = Read(ombrisk::text::FromAnsi(ombrisk::files::ReadAll(path)), parser);
    EXPECT_EQ(o.users, "<anna@example.com><bob&co@example.com><anna@example.com>");
    EXPECT_TRUE(o.logIgnore);
}

// Lists are UTF-8 now; those written before as windows-1252 bytes still read, through the host's
// decoding of text files.
TEST(Contacts, ListsInEitherEncodingReadThroughTheHost) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("ombrisk-ctt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The bytes F6 and 80 are ö and € in windows-1252 and do not form valid UTF-8 where they
    // stand. The second file holds the same characters as C3 B6 and E2 82 AC, so both must give
    // the same users.
    const std::pair<const char*, std::string> files[] = {
        {"old.ctt", List("\r\n      <contact>j\xF6rg@example.de</contact>\r\n      <contact>\x80@example.de</contact>")},
        {"new.ctt", List("\r\n      <contact>j\xC3\xB6rg@example.de</contact>\r\n      <contact>\xE2\x82\xAC@example.de</contact>")}};
    for (const auto& [name, bytes] : files) {
        ombrisk::files::ReplaceAtomically(dir / name, bytes);
        quennix::clsContacts parser;
        EXPECT_EQ(Read(ombrisk::host::ReadTextFile(dir / name), parser).users, "<jörg@example.de><€@example.de>") << name;
    }
    std::filesystem::remove_all(dir);
}

struct FailCase {
    const char* name;
    std::string doc;
    // The rows use 91 where an expected element is absent and 13 where a node of the wrong kind
    // stands in the list.
    std::int32_t number;
    const char16_t* description;
    // Contacts are added one by one, so those ahead of a wrong node stay. Malformed keeps none,
    // although its first contact is complete: the XML must parse as a whole before a user is
    // added.
    std::string keptUsers;
};

class ContactsFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(ContactsFail, EndsTheCallAndLeavesLogIgnoreUnset) {
    auto c = ombrisk::host::NewContainer();
    auto log = c->NewLog(u"C:\\Lists\\mine.ctt");
    quennix::clsContacts parser;
    try {
        parser.ParseDocument(ombrisk::LogData(U(GetParam().doc)), log);
        // FAIL returns from the test, so a parse that wrongly succeeds does not reach the checks
        // below.
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, GetParam().number);
        EXPECT_EQ(e.source, u"Quennix");
        EXPECT_EQ(e.description, GetParam().description);
    }
    std::string users;
    for (const auto& u : c->Users()) users += "<" + S(u->Email()) + ">";
    EXPECT_EQ(users, GetParam().keptUsers);
    EXPECT_FALSE(log->LogIgnore());
}

// Position 62 in Malformed is the name in the closing tag: 17 characters of wrapper, 26 for the
// first contact, 16 for the second and 2 for "</" make 61.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactsFail,
    ::testing::Values(
        FailCase{"Malformed", List("<contact>a@x.com</contact><contact>b@x.com</contactlist>"), -1072896659,
                 u"A parse error (-1072896659) occured in C:\\Lists\\mine.ctt at line 4, position 62: End tag "
                 u"'contactlist' does not match the start tag 'contact'.",
                 ""},
        FailCase{"NoService", "<messenger/>", 91, u"The contact list C:\\Lists\\mine.ctt has no service element", ""},
        FailCase{"NoContactList", "<messenger><service/></messenger>", 91,
                 u"The contact list C:\\Lists\\mine.ctt has no list of contacts", ""},
        FailCase{"TextInPlaceOfAContact", List("<contact>a@x.com</contact>b@x.com"), 13,
                 u"The list of contacts in C:\\Lists\\mine.ctt holds text where a contact belongs",
                 "<a@x.com>"},
        FailCase{"ContactHoldsAnElement", List("<contact>a@x.com</contact><contact><b>x</b></contact>"), 13,
                 u"A contact in C:\\Lists\\mine.ctt holds <b> instead of an e-mail address", "<a@x.com>"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });


}  // namespace
