// Recognising stored rows finds what a walk over the whole collection per row finds.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "modGlobal.hpp"
#include "modRecognise.hpp"
#include "support.hpp"

namespace {

using cellaby::testing::Model;
using ombrisk::Text;
namespace modGlobal = cellaby::modGlobal;
namespace modRecognise = cellaby::modRecognise;

// For each row in turn, by the plain walk: the k-th user of the row's exact identity when k earlier
// rows had it (the first such user when there are fewer), else the first user in collection order
// for which UserMatches holds.
std::vector<std::int32_t> NaiveMatches(const ombrisk::Users& users, const std::vector<modRecognise::StoredUser>& rows) {
    std::vector<std::int32_t> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        std::vector<std::int32_t> same;
        for (std::int32_t i = 1; i <= users.Count(); ++i)
            if (modGlobal::SameIdentity(*users.Item(i), row.nicknames, row.email)) same.push_back(i);
        if (!same.empty()) {
            std::size_t k = 0;
            for (std::size_t e = 0; e < r; ++e) k += rows[e].email == row.email && rows[e].nicknames == row.nicknames;
            out.push_back(k < same.size() ? same[k] : same.front());
            continue;
        }
        std::int32_t first = 0;
        for (std::int32_t i = 1; i <= users.Count() && !first; ++i)
            if (modGlobal::UserMatches(*users.Item(i), row.nicknames, row.email)) first = i;
        out.push_back(first);
    }
    return out;
}

// Short texts over a small alphabet, with letters in both cases and beyond ASCII, so that
// containments, overlaps and repeats are frequent.
Text RandomText(std::mt19937& rng, int maxLength) {
    static const Text kLetters = u"abAB\u00e9\u00c9\u03a3\u03c3\u03c2 ";
    const int length = std::uniform_int_distribution<int>(0, maxLength)(rng);
    Text t;
    for (int i = 0; i < length; ++i) t += kLetters[std::uniform_int_distribution<std::size_t>(0, kLetters.size() - 1)(rng)];
    return t;
}

Text RandomEmail(std::mt19937& rng) {
    static const std::vector<Text> kEmails{u"", u"", u"a@x", u"A@x", u"b@x", u"c@x", u"d@x", u"owner", u"Owner"};
    return kEmails[std::uniform_int_distribution<std::size_t>(0, kEmails.size() - 1)(rng)];
}

struct RandomCase {
    const char* name;
    unsigned seed;
    int users, rows, nickLength;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class FirstMatchingUsers : public ::testing::TestWithParam<RandomCase> {};

TEST_P(FirstMatchingUsers, EqualsThePlainWalkOnARandomTable) {
    const auto& c = GetParam();
    for (unsigned round = 0; round < 40; ++round) {
        std::mt19937 rng(c.seed * 1000 + round);
        Model m;
        for (int i = 0; i < c.users; ++i) {
            auto u = m.log->AddUser(ombrisk::NickNameList(), RandomEmail(rng));
            const int nicks = std::uniform_int_distribution<int>(0, 3)(rng);
            for (int k = 0; k < nicks; ++k) u->AppendNickName(RandomText(rng, c.nickLength));
        }
        std::vector<modRecognise::StoredUser> rows(static_cast<std::size_t>(c.rows));
        for (auto& row : rows) {
            row.email = RandomEmail(rng);
            const int nicks = std::uniform_int_distribution<int>(0, 3)(rng);
            for (int k = 0; k < nicks; ++k) row.nicknames.push_back(RandomText(rng, c.nickLength / 2 + 1));
        }
        const auto& users = m.container->Users();
        const auto found = modRecognise::FirstMatchingUsers(users, rows);
        const auto naive = NaiveMatches(users, rows);
        ASSERT_EQ(found.size(), rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(found[r], naive[r]) << "round " << round << ", row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FirstMatchingUsers,
                         ::testing::Values(RandomCase{"NoUsers", 1, 0, 10, 6}, RandomCase{"NoRows", 2, 10, 0, 6},
                                           RandomCase{"FewLongNicknames", 3, 8, 8, 12},
                                           RandomCase{"ManyShortNicknames", 4, 60, 60, 4},
                                           RandomCase{"MoreRowsThanUsers", 5, 20, 80, 8},
                                           RandomCase{"TinyNicknamesOftenTheSame", 6, 30, 40, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored session row as recognition sees it: its first-entry date-time, its participants (null
// for a stored person who is not loaded) and, at times, its first stored entry.
struct StoredEntry {
    bool event;
    const ombrisk::LogUser* sender;
    Text text;
};
struct StoredSession {
    ombrisk::Date date;
    std::vector<const ombrisk::LogUser*> participants;
    std::optional<StoredEntry> first;
};

// The same people apart from at most one (the log's owner), sharing someone; no one on both sides
// is the same too. A person who is not loaded is never shared.
bool NaiveSamePeople(ombrisk::Session& s, const StoredSession& row) {
    std::set<const ombrisk::LogUser*> stored, loaded;
    std::size_t differ = 0, shared = 0;
    for (const auto* p : row.participants)
        if (p)
            stored.insert(p);
        else
            ++differ;
    for (const auto& u : s.Participants()) loaded.insert(u.get());
    for (const auto* p : stored) loaded.count(p) ? ++shared : ++differ;
    for (const auto* p : loaded) differ += !stored.count(p);
    return differ <= 1 && (shared > 0 || (row.participants.empty() && loaded.empty()));
}

bool NaiveSameFirst(ombrisk::Session& s, const StoredSession& row) {
    if (!row.first) return false;
    auto& e = *s.Events().Item(1);
    return !e.IsMessage() == row.first->event && e.Text() == row.first->text &&
           (row.first->event || e.Sender().get() == row.first->sender);
}

// For each stored row in turn, by the plain walk over the sessions with entries whose first entry
// has the row's date-time and that no earlier row claimed: every one whose first entry is the
// row's, and the first other one with the same people apart from the owner.
std::vector<std::vector<std::int32_t>> NaiveSessions(const ombrisk::Collection<ombrisk::SessionPtr>& sessions,
                                        const std::vector<StoredSession>& stored) {
    std::vector<bool> claimed(static_cast<std::size_t>(sessions.Count()) + 1, false);
    std::vector<std::vector<std::int32_t>> out;
    for (const StoredSession& row : stored) {
        auto open = [&](std::int32_t i) {
            auto& s = *sessions.Item(i);
            return !claimed[static_cast<std::size_t>(i)] && s.Events().Count() > 0 && modGlobal::FirstEntryDate(s) == row.date;
        };
        std::vector<std::int32_t> found;
        for (std::int32_t i = 1; i <= sessions.Count(); ++i)
            if (open(i) && NaiveSameFirst(*sessions.Item(i), row)) found.push_back(i);
        for (std::int32_t i = 1; i <= sessions.Count(); ++i)
            if (open(i) && !NaiveSameFirst(*sessions.Item(i), row) && NaiveSamePeople(*sessions.Item(i), row)) {
                found.push_back(i);
                std::sort(found.begin(), found.end());
                break;
            }
        for (std::int32_t i : found) claimed[static_cast<std::size_t>(i)] = true;
        out.push_back(found);
    }
    return out;
}

TEST(SessionsByFirstEntry, EqualsThePlainWalkOnARandomTable) {
    const std::vector<Text> texts{u"message", u"event", u"other"};
    for (unsigned round = 0; round < 60; ++round) {
        std::mt19937 rng(round);
        Model m;
        const std::vector<ombrisk::ParticipantPair> people{{u"A", u"a@x"}, {u"B", u"b@x"}, {u"C", u"c@x"}, {u"D", u"d@x"}};
        auto pick = [&] { return 38000.0 + std::uniform_int_distribution<int>(0, 6)(rng) / 4.0; };
        auto text = [&] { return texts[rng() % texts.size()]; };
        // Up to three of the four people; none at times.
        auto somePeople = [&] {
            std::vector<ombrisk::ParticipantPair> who;
            const int n = std::uniform_int_distribution<int>(0, 3)(rng);
            for (int k = 0; k < n; ++k) who.push_back(people[rng() % people.size()]);
            return who;
        };
        for (int i = 0; i < 30; ++i) {
            auto s = m.Session(38000.0, somePeople());
            const int entries = std::uniform_int_distribution<int>(0, 2)(rng);
            for (int k = 0; k < entries; ++k) {
                if (rng() % 2 || s->Participants().Count() == 0)
                    s->AddEvent(pick(), text());
                else
                    s->AddMessage(pick(), s->Participants().Item(1 + rng() % s->Participants().Count()), ombrisk::Users(),
                                  text());
            }
        }
        const auto& users = m.container->Users();
        auto someone = [&]() -> const ombrisk::LogUser* {
            const int at = std::uniform_int_distribution<int>(0, users.Count())(rng);
            return at == 0 ? nullptr : users.Item(at).get();
        };
        std::vector<StoredSession> stored;
        for (int k = 0; k < 40; ++k) {
            StoredSession row{pick(), {}, std::nullopt};
            const int n = users.Count() == 0 ? 0 : std::uniform_int_distribution<int>(0, 3)(rng);
            for (int p = 0; p < n; ++p) row.participants.push_back(someone());
            if (rng() % 2) row.first = StoredEntry{rng() % 2 == 0, someone(), text()};
            stored.push_back(std::move(row));
        }
        modRecognise::SessionsByFirstEntry byDate(m.container->Sessions(),
                                                  [](ombrisk::Session& s) { return modRecognise::KeysOf(s.Participants()); });
        std::vector<std::vector<std::int32_t>> found;
        for (const StoredSession& row : stored) {
            // stored IDs are the positions in the row's list
            std::vector<std::int64_t> ids;
            for (std::size_t k = 0; k < row.participants.size(); ++k) ids.push_back(static_cast<std::int64_t>(k));
            std::optional<modRecognise::EntryKey> first;
            if (row.first)
                first = modRecognise::KeyOfStored(row.date, row.first->event, modRecognise::KeyOf(row.first->sender),
                                                  row.first->text);
            found.push_back(byDate.Claim(row.date,
                                         modRecognise::KeysOf(ids, [&](std::int64_t k) {
                                             return row.participants[static_cast<std::size_t>(k)];
                                         }),
                                         first ? &*first : nullptr));
        }
        ASSERT_EQ(found, NaiveSessions(m.container->Sessions(), stored)) << "round " << round;
    }
}

// Entries compare by date-time, kind, sender (a message's only) and text, each standing for one.
TEST(EntryCounts, FindWhatTheOtherSideAdds) {
    Model m;
    auto s = m.Session(38000.0, {{u"A", u"a@x"}, {u"B", u"b@x"}});
    auto a = s->Participants().Item(1), b = s->Participants().Item(2);
    auto hi = s->AddMessage(38000.5, a, ombrisk::Users(), u"hi");
    auto hiAgain = s->AddMessage(38000.5, a, ombrisk::Users(), u"hi");
    auto away = s->AddEvent(38000.6, u"A is away", 4, a);
    modRecognise::EntryCounts have;
    have.Add(modRecognise::KeyOfEntry(*hi));
    have.Add(modRecognise::KeyOfEntry(*away));
    EXPECT_FALSE(have.Take(modRecognise::KeyOfStored(38000.5, false, modRecognise::KeyOf(b.get()), u"hi"))) << "other sender";
    EXPECT_FALSE(have.Take(modRecognise::KeyOfStored(38000.5, false, modRecognise::KeyOf(a.get()), u"Hi"))) << "other text";
    EXPECT_FALSE(have.Take(modRecognise::KeyOfStored(38000.5, true, 0, u"hi"))) << "an event";
    EXPECT_TRUE(have.Take(modRecognise::KeyOfStored(38000.6, true, 0, u"A is away"))) << "an event's sender is not compared";
    EXPECT_TRUE(have.Take(modRecognise::KeyOfEntry(*hiAgain)));
    EXPECT_FALSE(have.Take(modRecognise::KeyOfEntry(*hiAgain))) << "each entry stands for one";
}

}  // namespace
