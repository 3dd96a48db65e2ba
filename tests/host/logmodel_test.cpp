/*
 * Exercises the in-memory chat log model: a container shares its users among logs, logs hold
 * sessions, and sessions hold participants and time-ordered events. Each test starts from a fresh
 * container with one log, adds sessions to it, and reads the result back through the session or
 * the container. A later session looks for its people among the users that earlier calls left
 * behind, so the order of calls inside a test is part of what it checks. Users are compared as
 * pointers, because being the same object is the point, and items are counted from 1.
 */
#include <gtest/gtest.h>

#include "LogModel.hpp"

using namespace ombrisk;

namespace {

// The log's initializer calls the container, and members are initialized in the order they are
// declared, so container must stay above log.
struct Fixture {
    std::shared_ptr<host::Container> container = host::NewContainer();
    std::shared_ptr<LogClass> log = container->NewLog(u"/logs/a.txt");
};

TEST(LogModel, ParticipantsReuseContainerUsersByEmailWithoutCaseElseByNickname) {
    Fixture f;
    auto s1 = f.log->AddSession(Variant::FromDate(38000), {{u"Anna", u"anna@example.com"}, {u"Bob", u""}});
    auto s2 = f.log->AddSession(Variant::FromDate(38001), {{u"Anna :)", u"ANNA@example.com"}, {u"Bob", u""}});
    auto other = f.container->NewLog(u"/logs/b.txt");
    auto s3 = other->AddSession(Variant::FromDate(38002), {{u"Bob", u"bob@example.com"}});

    // The first session creates Anna and Bob, the second finds both again, and the third adds a
    // Bob with an e-mail: 2 + 0 + 1 = 3. This is an assertion because the lines below index into
    // what those sessions made.
    ASSERT_EQ(f.container->Users().Count(), 3);
    EXPECT_EQ(s1->Participants().Item(1), s2->Participants().Item(1));
    EXPECT_EQ(s1->Participants().Item(2), s2->Participants().Item(2));
    EXPECT_NE(s3->Participants().Item(1), s1->Participants().Item(2)) << "an e-mail makes it another user";
    auto anna = s2->Participants().Item(1);
    EXPECT_EQ(anna->NickName(), u"Anna");
    // Being matched by e-mail under another nickname adds that nickname to the user, while
    // NickName() keeps answering the first one.
    EXPECT_EQ(anna->NickNames().Count(), 2);
    EXPECT_EQ(f.container->Sessions().Count(), 3);
    EXPECT_EQ(other->Parent(), f.log->Parent());
}

TEST(LogModel, AStandInEMailWithoutAtSignIsSharedByPeopleOfDifferentNames) {
    Fixture f;
    auto s1 = f.log->AddSession(Variant::FromDate(38000), std::vector<ParticipantPair>{});
    auto john = s1->AddParticipant(u"John", u"test-log");
    auto jeff = s1->AddParticipant(u"Jeff", u"test-log");
    EXPECT_NE(john, jeff) << "two people of one MSN log must not merge";
    EXPECT_EQ(s1->Participants().Count(), 2);
    // The key is nickname and e-mail run together without a separator. With an e-mail that has no
    // at sign, only this joined form or the nickname can tell the two people apart.
    EXPECT_EQ(s1->FindUser(u"Jefftest-log"), jeff);
    EXPECT_EQ(s1->FindUser(u"test-log"), nullptr) << "a stand-in e-mail alone names nobody in particular";

    // Both users carry this e-mail. The empty nickname gives nothing to choose by, so John, added
    // first, is taken; "Jeff" picks the second user although the e-mail is written in capitals. No
    // user is created, so the count below stays at 2.
    auto s2 = f.log->AddSession(Variant::FromDate(38001), {{u"", u"test-log"}, {u"Jeff", u"TEST-LOG"}});
    EXPECT_EQ(s2->Participants().Item(1), john) << "an unnamed participant takes the first user of that identity";
    EXPECT_EQ(s2->Participants().Item(2), jeff);
    EXPECT_EQ(f.container->Users().Count(), 2);
}

TEST(LogModel, AddUserAlwaysAppendsANewUser) {
    Fixture f;
    NickNameList none;
    auto a = f.log->AddUser(none, u"x@example.com");
    // The same e-mail again, which AddParticipant would resolve to the existing user. AddUser does
    // no such lookup, so callers that want reuse must not go through it.
    auto b = f.log->AddUser(none, u"x@example.com");
    EXPECT_NE(a, b);
    ASSERT_EQ(f.container->Users().Count(), 2);
    EXPECT_EQ(f.container->Users().Item(2), b);
}

TEST(LogModel, AddParticipantTwiceInOneSessionGivesOneParticipant) {
    Fixture f;
    auto s = f.log->AddSession(Variant::FromDate(38000), std::vector<ParticipantPair>{});
    auto a = s->AddParticipant(u"Kim", u"kim@example.com");
    auto b = s->AddParticipant(u"kim (away)", u"kim@example.com");
    EXPECT_EQ(a, b);
    EXPECT_EQ(s->Participants().Count(), 1);
    // The second call returned the existing participant but also recorded its nickname, so the
    // joined key works with the later name too. "Tom" was never given for this e-mail, so the
    // matching e-mail part alone is not enough.
    EXPECT_EQ(s->FindUser(u"kim (away)kim@example.com"), a);
    EXPECT_EQ(s->FindUser(u"Tomkim@example.com"), nullptr);
}

TEST(LogModel, FindUser) {
    Fixture f;
    // Two nicknames share the beginning "Alexand", so a short key fits both and a longer one only
    // the first: "Alex" must give nobody, "Alexander t" must give the first participant. The key
    // "bob" is also how an e-mail here begins, so its null result shows that beginnings are tried
    // on nicknames only.
    auto s = f.log->AddSession(Variant::FromDate(38000), {{u"Alexander the Great", u"alex@example.com"},
                                                          {u"Alexandra", u""},
                                                          {u"Bob", u"bob@example.com"}});
    auto alex = s->Participants().Item(1), alexandra = s->Participants().Item(2), bob = s->Participants().Item(3);
    struct Row {
        const char* name;
        Text key;
        UserPtr expected;
    } rows[] = {
        {"exact nickname", u"Bob", bob},
        {"e-mail", u"alex@example.com", alex},
        {"nickname followed by e-mail", u"Bobbob@example.com", bob},
        {"exact beats prefix", u"Alexandra", alexandra},
        {"unique prefix of a cut nickname", u"Alexander t", alex},
        {"ambiguous prefix", u"Alex", nullptr},
        {"unknown", u"Carol", nullptr},
        {"case matters", u"bob", nullptr},
        {"an empty key is nobody, though every nickname starts with it", u"", nullptr},
    };
    for (const auto& row : rows) EXPECT_EQ(s->FindUser(row.key), row.expected) << row.name;
}

// Messages given the same receivers share them until one is asked for its own: a change through one
// message's Receiver() is that message's alone, and the collection it gave stays where it is.
TEST(LogModel, AMessagesReceiversAreItsOwnToChange) {
    Fixture f;
    auto s = f.log->AddSession(Variant::FromDate(38000), {{u"Anna", u""}, {u"Bob", u""}, {u"Cy", u""}});
    const UserPtr anna = s->Participants().Item(1), bob = s->Participants().Item(2), cy = s->Participants().Item(3);
    Users toBob{bob};
    auto m1 = s->AddMessage(38000.1, anna, toBob, u"one");
    auto m2 = s->AddMessage(38000.2, anna, toBob, u"two");
    toBob.Add(cy);  // the caller's collection changes after the messages were added
    auto m3 = s->AddMessage(38000.3, anna, toBob, u"three");
    Users& first = m1->Receiver();
    first.Add(anna);
    // Asking again must return the same collection. A fresh copy for each call would leave the
    // caller's earlier reference behind and lose what was added through it.
    EXPECT_EQ(&m1->Receiver(), &first);
    // Joins the nicknames in collection order, each followed by a space, so one comparison covers
    // content and order, and an empty collection gives an empty string.
    auto names = [](LogEvent& e) {
        std::u16string out;
        for (const auto& u : e.Receiver()) out += u->NickName() + u" ";
        return out;
    };
    EXPECT_EQ(names(*m1), u"Bob Anna ");
    EXPECT_EQ(names(*m2), u"Bob ");
    EXPECT_EQ(names(*m3), u"Bob Cy ");
    m2->Receiver().Clear();
    EXPECT_EQ(names(*m2), u"");
    EXPECT_EQ(names(*m1), u"Bob Anna ");
    // receivers under keys are the message's own from the start, keys and all
    Users keyed;
    keyed.Add(bob, u"b");
    auto m4 = s->AddMessage(38000.4, anna, keyed, u"four");
    EXPECT_TRUE(m4->Receiver().HasKey(u"b"));
}

// Messages in one style share it: each still answers the style it was given, and setting one
// message's style changes no other's, nor the style the next message is given.
TEST(LogModel, AMessagesStyleIsItsOwnToChange) {
    Fixture f;
    auto s = f.log->AddSession(Variant::FromDate(38000), {{u"Anna", u""}});
    const UserPtr anna = s->Participants().Item(1);
    auto m1 = s->AddMessage(38000.1, anna, Users{}, u"one", u"color:#000000; ");
    auto m2 = s->AddMessage(38000.2, anna, Users{}, u"two", u"color:#000000; ");
    // An unstyled message between two of the same style: the one after it must still get its own
    // style, not the empty one of its neighbour.
    auto plain = s->AddMessage(38000.25, anna, Users{}, u"plain");
    auto m3 = s->AddMessage(38000.3, anna, Users{}, u"three", u"color:#000000; ");
    auto red = s->AddMessage(38000.4, anna, Users{}, u"four", u"color:#ff0000; ");
    auto event = s->AddEvent(38000.5, u"joined");
    EXPECT_EQ(plain->Style(), u"");
    EXPECT_EQ(event->Style(), u"");
    m1->SetStyle(u"font-weight:bold; ");
    EXPECT_EQ(m1->Style(), u"font-weight:bold; ");
    for (const EventPtr& e : {m2, m3}) EXPECT_EQ(e->Style(), u"color:#000000; ");
    // Setting an empty style is a change like any other. The message must answer empty afterwards
    // and not fall back to the style it shared.
    m3->SetStyle(u"");
    EXPECT_EQ(m3->Style(), u"");
    EXPECT_EQ(m2->Style(), u"color:#000000; ");
    red->SetStyle(u"color:#00ff00; ");
    // The style text first given to red is used again after red was changed. If SetStyle had
    // written into the shared style, this message would come out green.
    auto m5 = s->AddMessage(38000.6, anna, Users{}, u"five", u"color:#ff0000; ");
    EXPECT_EQ(m5->Style(), u"color:#ff0000; ");
    EXPECT_EQ(red->Style(), u"color:#00ff00; ");
    // A style of the message's own is set where it is: a reference to it stays good.
    const Text& own = m1->Style();
    // The first SetStyle above already gave m1 a style of its own, so this one must write into the
    // same Text object: the address stays and the reference shows the new value.
    m1->SetStyle(u"font-style:italic; ");
    EXPECT_EQ(&own, &m1->Style());
    EXPECT_EQ(own, u"font-style:italic; ");
    plain->SetStyle(u"x");
    EXPECT_EQ(plain->Style(), u"x");
}

TEST(LogModel, EventsStayInTimeOrder) {
    Fixture f;
    auto s = f.log->AddSession(Variant::FromDate(38000), {{u"A", u""}});
    auto a = s->Participants().Item(1);
    // Times are days with the time of day as a fraction, so 0.5 is noon and 0.25 is six in the
    // morning. The event added second therefore moves to the front, while the third, equal to the
    // first in time, stays behind it.
    s->AddMessage(38000.5, a, Users{}, u"second");
    s->AddEvent(38000.25, u"first");
    s->AddMessage(38000.5, a, Users{}, u"third", u"style");
    ASSERT_EQ(s->Events().Count(), 3);
    EXPECT_EQ(s->Events().Item(1)->Text(), u"first");
    EXPECT_EQ(s->Events().Item(2)->Text(), u"second");
    EXPECT_EQ(s->Events().Item(3)->Style(), u"style");
    EXPECT_FALSE(s->Events().Item(1)->IsMessage());
}

struct LateCase {
    const char* name;
    std::vector<std::pair<double, const char16_t*>> added;  // hours and text; text "?" reads Events()
    std::vector<std::u16string> expected;
};

class LateEvents : public ::testing::TestWithParam<LateCase> {};

// An event goes after every event of the same or an earlier time, whenever it is added and however
// often the list is read in between.
TEST_P(LateEvents, GoAfterEveryEventOfTheSameOrAnEarlierTime) {
    Fixture f;
    auto s = f.log->AddSession(Variant::FromDate(38000), {{u"A", u""}});
    for (const auto& [hours, text] : GetParam().added) {
        if (std::u16string_view(text) == u"?") {
            // The result is dropped on purpose; only the reading counts. Whatever ordering the
            // read brings about, events added later must still find their right place.
            s->Events().Count();
            continue;
        }
        // The sign only chooses the kind of entry, not the time: -2 gives 38000 + 2/24 as an
        // event, exactly the time that 2 gives as a message. Zero counts as a message.
        if (hours < 0)
            s->AddEvent(38000 - hours / 24, text);
        else
            s->AddMessage(38000 + hours / 24, s->Participants().Item(1), Users{}, text);
    }
    std::vector<std::u16string> seen;
    for (const auto& e : s->Events()) seen.push_back(e->Text());
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LateEvents,
    ::testing::Values(LateCase{"Reversed", {{3, u"c"}, {2, u"b"}, {1, u"a"}}, {u"a", u"b", u"c"}},
                      LateCase{"EqualTimesKeepTheOrderAdded",
                               {{5, u"5a"}, {3, u"3b"}, {5, u"5c"}, {3, u"3d"}, {4, u"4e"}},
                               {u"3b", u"3d", u"4e", u"5a", u"5c"}},
                      LateCase{"InOrderAfterALateOne", {{2, u"2a"}, {1, u"1b"}, {3, u"3c"}, {2, u"2d"}},
                               {u"1b", u"2a", u"2d", u"3c"}},
                      LateCase{"ReadInBetween",
                               {{2, u"2a"}, {1, u"1b"}, {0, u"?"}, {1, u"1c"}, {2, u"2d"}, {0, u"?"}, {0.5, u"0e"}},
                               {u"0e", u"1b", u"1c", u"2a", u"2d"}},
                      // events (negative hours: the same times as events) and messages in one order
                      LateCase{"EventsAndMessages", {{-2, u"event 2"}, {2, u"message 2"}, {-1, u"event 1"}},
                               {u"event 1", u"event 2", u"message 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogModel, SessionDateTextIsReadInTheCurrentLocaleAndJunkFails) {
    Fixture f;
    auto s = f.log->AddSession(Variant(Text(u"12/31/2004")), std::vector<ParticipantPair>{});
    // Day number 38352 is the last day of 2004, and without a time of day the fraction is zero.
    EXPECT_DOUBLE_EQ(s->SessionDate(), 38352.0);
    try {
        f.log->AddSession(Variant(Text(u"not a date")), std::vector<ParticipantPair>{});
        FAIL() << "expected a type mismatch";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, err::TypeMismatch);
    }
    // The session whose date could not be read must not stay in the container, so only the first
    // one counts.
    EXPECT_EQ(f.container->Sessions().Count(), 1);
}

}  // namespace
