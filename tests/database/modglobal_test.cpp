// The routines the database reader and writer share.
#include <gtest/gtest.h>

#include "modGlobal.hpp"
#include "support.hpp"

namespace {

using cellaby::testing::At;
using cellaby::testing::Model;
using ombrisk::Text;
using ombrisk::Variant;
namespace modGlobal = cellaby::modGlobal;

// One host user, as a loaded log gives it, set against one stored row. The two sides are not
// interchangeable: a stored nickname is looked for inside the host's nicknames and not the
// reverse, so stored "bob" matches "Bob (away for lunch)" while stored "Bob the builder" does not
// match "Bob".
struct MatchCase {
    // Becomes part of the GoogleTest test name, so it has to be unique in its table and made of
    // letters and digits only.
    const char* name;
    std::vector<Text> hostNicknames;
    Text hostEmail;
    std::vector<Text> storedNicknames;
    Text storedEmail;
    bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

// The fixture has the same name as the function under test, which is why the call in the test body
// must keep its modGlobal:: qualifier.
class UserMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UserMatches, DecidesWhetherAStoredRowDescribesTheHostUser) {
    const auto& c = GetParam();
    Model m;
    // The user starts with no nicknames and gets them one at a time, so a case with an empty list
    // leaves a user who has none.
    auto user = m.log->AddUser(ombrisk::NickNameList(), c.hostEmail);
    for (const auto& n : c.hostNicknames) user->AppendNickName(n);
    EXPECT_EQ(modGlobal::UserMatches(*user, c.storedNicknames, c.storedEmail), c.matches);
}

// Equal real addresses match whatever the nicknames say, and two different ones never do, with
// letter case counting. Where a side has no address, nicknames decide, ignoring case. If the host
// has an address, a very short stored nickname must equal the whole nickname: "AL" matches "Al",
// but "a" does not match "Alice".
INSTANTIATE_TEST_SUITE_P(
    Cases, UserMatches,
    ::testing::Values(
        MatchCase{"SameEmail", {u"Bob"}, u"bob@example.org", {u"Robert"}, u"bob@example.org", true},
        MatchCase{"EmailsDifferingInCaseOnly", {u"Bob"}, u"bob@example.org", {u"Robert"}, u"Bob@example.org", false},
        MatchCase{"BothEmailsEmptyIsNoEmailMatch", {u"Bob"}, u"", {u"Robert"}, u"", false},
        MatchCase{"BothEmailsEmptyStillMatchOnNickname", {u"Bob"}, u"", {u"Bob"}, u"", true},
        MatchCase{"StoredNicknameInsideALongerHostNickname", {u"Bob (away for lunch)"}, u"b@x", {u"bob"}, u"", true},
        MatchCase{"AnyHostNicknameAnyStoredNickname", {u"Alice", u"ALIce in Wonderland"}, u"", {u"Carol", u"wonder"}, u"",
                  true},
        MatchCase{"CaseFoldedBeyondAscii", {u"ÉLODIE"}, u"", {u"élodie"}, u"", true},
        MatchCase{"LongerStoredNicknameDoesNotMatchOneWay", {u"Bob"}, u"", {u"Bob the builder"}, u"", false},
        MatchCase{"EmptyStoredNicknameMatchesNobody", {u"Bob"}, u"", {u""}, u"", false},
        MatchCase{"EmptyStoredNicknameBesideARealOne", {u"Bob"}, u"", {u"", u"Bo"}, u"", true},
        MatchCase{"NoStoredNicknamesMatchOnEmailAlone", {u"Bob"}, u"bob@example.org", {}, u"bob@example.org", true},
        MatchCase{"NoStoredNicknamesNoEmail", {u"Bob"}, u"bob@example.org", {}, u"", false},
        MatchCase{"HostUserWithoutNicknames", {}, u"", {u"Bob"}, u"", false},
        // Two real addresses that differ are two people, whatever their nicknames say.
        MatchCase{"DifferentAddressesDespiteAContainedNickname", {u"Alice"}, u"alice@example.com", {u"a"},
                  u"abc@hotmail.com", false},
        MatchCase{"DifferentAddressesDespiteTheSameNickname", {u"Bob"}, u"bob@example.org", {u"Bob"}, u"bob@other.org",
                  false},
        MatchCase{"AddressOnOneSideOnlyStillMatchesOnNickname", {u"Bob (busy)"}, u"", {u"Bob"}, u"bob@example.org", true},
        MatchCase{"ShortStoredNicknameIsNotLookedForInsideAPersonWithAnAddress", {u"Alice"}, u"alice@example.com", {u"a"},
                  u"", false},
        MatchCase{"ShortStoredNicknameAsTheWholeNickname", {u"Al"}, u"al@example.com", {u"AL"}, u"", true},
        MatchCase{"ShortStoredNicknameInsideAPersonWithoutAnAddress", {u"Alice"}, u"", {u"a"}, u"", true},
        // A stand-in address (a log's owner name) is shared; with a nickname it tells people apart.
        MatchCase{"SameStandInDifferentNicknames", {u"Bob"}, u"owner", {u"Carol"}, u"owner", false},
        MatchCase{"SameStandInSameNickname", {u"Bob"}, u"owner", {u"BOB"}, u"owner", true},
        MatchCase{"SameStandInNoStoredNickname", {u"Bob"}, u"owner", {}, u"owner", true},
        MatchCase{"NobodyIsNobody", {}, u"", {}, u"", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct JoinCase {
    const char* name;
    std::vector<Text> items;
    // An empty list gives a Variant without a value, which is distinct from one holding the empty
    // text.
    Variant joined;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class Join : public ::testing::TestWithParam<JoinCase> {};

// The same texts go through both joiners, once as list items and once as user tags, so the two
// must agree on every case.
TEST_P(Join, ItemsAndTagsJoinWithTheSeparatorBetweenOnly) {
    const auto& c = GetParam();
    ombrisk::NickNameList texts;
    ombrisk::Users users;
    Model m;
    for (const auto& t : c.items) {
        texts.Add(t);
        // Created without nickname or address, so the tag is the only text the join can pick up.
        auto u = m.log->AddUser(ombrisk::NickNameList(), u"");
        u->SetTag(t);
        users.Add(u);
    }
    EXPECT_EQ(modGlobal::JoinItems(texts, u"\r"), c.joined);
    EXPECT_EQ(modGlobal::JoinTags(users, u"\r"), c.joined);
}

// Two empty items still give one "\r": the separator depends on the position of an item, not on
// whether it has text.
INSTANTIATE_TEST_SUITE_P(Cases, Join,
                         ::testing::Values(JoinCase{"NoneIsValueless", {}, Variant()},
                                           JoinCase{"OneAlone", {u"Bob"}, Variant(u"Bob")},
                                           JoinCase{"TwoWithOneCarriageReturn", {u"Bob", u"Rob"}, Variant(u"Bob\rRob")},
                                           JoinCase{"ThreeNoTrailingSeparator", {u"1", u"2", u"3"}, Variant(u"1\r2\r3")},
                                           JoinCase{"EmptyItemsKeepTheirPlace", {u"", u""}, Variant(u"\r")}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
    const char* name;
    // May be Null, as a column without a value reads.
    Variant stored;
    std::vector<Text> items;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class StoredList : public ::testing::TestWithParam<ListCase> {};

TEST_P(StoredList, SplitsAtCarriageReturnsAndNullIsTheEmptyList) {
    EXPECT_EQ(modGlobal::SplitList(GetParam().stored), GetParam().items);
}

// Only "\r" separates, so "a\r\nb" splits into "a" and "\nb". Empty text means no items rather
// than one empty item, yet an empty item between two separators is kept.
INSTANTIATE_TEST_SUITE_P(Cases, StoredList,
                         ::testing::Values(ListCase{"Null", Variant::MakeNull(), {}},
                                           ListCase{"EmptyText", Variant(u""), {}},
                                           ListCase{"One", Variant(u"Bob"), {u"Bob"}},
                                           ListCase{"Two", Variant(u"1\r12"), {u"1", u"12"}},
                                           ListCase{"LineFeedStaysInTheItem", Variant(u"a\r\nb"), {u"a", u"\nb"}},
                                           ListCase{"EmptyBetween", Variant(u"a\r\rb"), {u"a", u"", u"b"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closes the round trip for empty lists: joining nothing gives no value, this turns it into empty
// text, and SplitList reads that back as no items.
TEST(ListText, AnEmptyListIsStoredAsTheEmptyText) {
    EXPECT_EQ(modGlobal::ListText(Variant()), u"");
    EXPECT_EQ(modGlobal::ListText(Variant(u"1\r2")), u"1\r2");
}

// The session starts at 22:00:00 and its entries follow at 22:15:30 and 22:15:31, so returning the
// start or the last entry would fail. The first entry is an event, which shows that events count
// as well as messages.
TEST(FirstEntryDate, IsTheFirstEntrysDateNotTheSessionsStart) {
    Model m;
    auto s = m.Session(At(2004, 12, 31, 22, 0, 0), {{u"Alice", u"a@x"}, {u"Bob", u"b@x"}});
    s->AddEvent(At(2004, 12, 31, 22, 15, 30), u"Bob has joined", 3);
    s->AddMessage(At(2004, 12, 31, 22, 15, 31), s->Participants().Item(1), ombrisk::Users{s->Participants().Item(2)},
                  u"Hi");
    EXPECT_EQ(modGlobal::FirstEntryDate(*s), At(2004, 12, 31, 22, 15, 30));
}

// An empty session raises an error instead of returning some default date, so a caller has to
// expect it.
TEST(FirstEntryDate, ASessionWithoutEntriesHasNone) {
    Model m;
    auto s = m.Session(At(2004, 12, 31), {});
    try {
        modGlobal::FirstEntryDate(*s);
        // Reached only if the call returns normally; without it the test would pass when nothing
        // is thrown.
        FAIL() << "no error";
    } catch (const ombrisk::Error& e) {
        EXPECT_EQ(e.number, ombrisk::err::SubscriptOutOfRange);
        // To the caller this looks like an out-of-range collection index, not an error particular
        // to dates.
        EXPECT_EQ(e.source, u"Collection");
        EXPECT_EQ(e.description, u"Subscript out of range");
    }
}

}  // namespace
