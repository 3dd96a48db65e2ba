// Recognising stored rows finds what a walk over the whole collection per row finds.
#include <gtest/gtest.h>

#include <random>

#include "modGlobal.hpp"
#include "modRecognise.hpp"
#include "support.hpp"

namespace {

using cellaby::testing::Model;
using ombrisk::Text;
namespace modGlobal = cellaby::modGlobal;
namespace modRecognise = cellaby::modRecognise;

// The first user in collection order for which UserMatches holds, by the plain walk.
std::int32_t NaiveFirst(const ombrisk::Users& users, const modRecognise::StoredUser& row) {
    for (std::int32_t i = 1; i <= users.Count(); ++i)
        if (modGlobal::UserMatches(*users.Item(i), row.nicknames, row.email)) return i;
    return 0;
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
    static const std::vector<Text> kEmails{u"", u"", u"a@x", u"A@x", u"b@x", u"c@x", u"d@x"};
    return kEmails[std::uniform_int_distribution<std::size_t>(0, kEmails.size() - 1)(rng)];
}

struct RandomCase {
    const char* name;
    unsigned seed;
    int users, rows, nickLength;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class FirstMatchingUsers : public ::testing::TestWithParam<RandomCase> {};

TEST_P(FirstMatchingUsers, EqualsTheWalkOverEveryUserOnARandomTable) {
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
        ASSERT_EQ(found.size(), rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            ASSERT_EQ(found[r], NaiveFirst(users, rows[r])) << "round " << round << ", row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FirstMatchingUsers,
                         ::testing::Values(RandomCase{"NoUsers", 1, 0, 10, 6}, RandomCase{"NoRows", 2, 10, 0, 6},
                                           RandomCase{"FewLongNicknames", 3, 8, 8, 12},
                                           RandomCase{"ManyShortNicknames", 4, 60, 60, 4},
                                           RandomCase{"MoreRowsThanUsers", 5, 20, 80, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored session row as recognition sees it: its first-entry date-time and its participants
// (null for a stored person who is not loaded).
struct StoredSession {
    ombrisk::Date date;
    std::vector<const ombrisk::LogUser*> participants;
};

// For each stored row in turn, the first session with entries whose first entry has the row's
// date-time, that shares a participant with it (or one side names none) and that no earlier row
// claimed, by the plain walk.
std::vector<std::int32_t> NaiveSessions(const ombrisk::Collection<ombrisk::SessionPtr>& sessions,
                                        const std::vector<StoredSession>& stored) {
    std::vector<bool> claimed(static_cast<std::size_t>(sessions.Count()) + 1, false);
    std::vector<std::int32_t> out;
    for (const StoredSession& row : stored) {
        std::int32_t found = 0;
        for (std::int32_t i = 1; i <= sessions.Count() && !found; ++i) {
            auto& s = *sessions.Item(i);
            if (claimed[static_cast<std::size_t>(i)] || s.Events().Count() == 0 || modGlobal::FirstEntryDate(s) != row.date)
                continue;
            bool shared = row.participants.empty() || s.Participants().Count() == 0;
            for (const auto& u : s.Participants())
                for (const auto* p : row.participants) shared = shared || u.get() == p;
            if (shared) found = i;
        }
        if (found) claimed[static_cast<std::size_t>(found)] = true;
        out.push_back(found);
    }
    return out;
}

TEST(SessionsByFirstEntry, EqualsTheWalkOverEverySessionOnARandomTable) {
    for (unsigned round = 0; round < 60; ++round) {
        std::mt19937 rng(round);
        Model m;
        const std::vector<ombrisk::ParticipantPair> people{{u"A", u"a@x"}, {u"B", u"b@x"}, {u"C", u"c@x"}, {u"D", u"d@x"}};
        auto pick = [&] { return 38000.0 + std::uniform_int_distribution<int>(0, 6)(rng) / 4.0; };
        // Up to two of the four people; none at times.
        auto somePeople = [&] {
            std::vector<ombrisk::ParticipantPair> who;
            const int n = std::uniform_int_distribution<int>(0, 2)(rng);
            for (int k = 0; k < n; ++k) who.push_back(people[rng() % people.size()]);
            return who;
        };
        for (int i = 0; i < 30; ++i) {
            auto s = m.Session(38000.0, somePeople());
            const int entries = std::uniform_int_distribution<int>(0, 2)(rng);
            for (int k = 0; k < entries; ++k) {
                if (rng() % 2 || s->Participants().Count() == 0)
                    s->AddEvent(pick(), u"event");
                else
                    s->AddMessage(pick(), s->Participants().Item(1), ombrisk::Users(), u"message");
            }
        }
        const auto& users = m.container->Users();
        std::vector<StoredSession> stored;
        for (int k = 0; k < 40; ++k) {
            StoredSession row{pick(), {}};
            const int n = users.Count() == 0 ? 0 : std::uniform_int_distribution<int>(0, 2)(rng);
            for (int p = 0; p < n; ++p) {
                const int at = std::uniform_int_distribution<int>(0, users.Count())(rng);
                row.participants.push_back(at == 0 ? nullptr : users.Item(at).get());
            }
            stored.push_back(std::move(row));
        }
        modRecognise::SessionsByFirstEntry byDate(m.container->Sessions(),
                                                  [](ombrisk::Session& s) { return modRecognise::KeysOf(s.Participants()); });
        std::vector<std::int32_t> found;
        for (const StoredSession& row : stored) {
            // stored IDs are the positions in the row's list
            std::vector<std::int64_t> ids;
            for (std::size_t k = 0; k < row.participants.size(); ++k) ids.push_back(static_cast<std::int64_t>(k));
            found.push_back(byDate.Claim(row.date, modRecognise::KeysOf(ids, [&](std::int64_t k) {
                                             return row.participants[static_cast<std::size_t>(k)];
                                         })));
        }
        ASSERT_EQ(found, NaiveSessions(m.container->Sessions(), stored)) << "round " << round;
    }
}

}  // namespace
