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

// For each stored date in turn, the first session with entries whose first entry has the date and
// that no earlier date claimed, by the plain walk.
std::vector<std::int32_t> NaiveSessions(const ombrisk::Collection<ombrisk::SessionPtr>& sessions,
                                        const std::vector<ombrisk::Date>& stored) {
    std::vector<bool> claimed(static_cast<std::size_t>(sessions.Count()) + 1, false);
    std::vector<std::int32_t> out;
    for (ombrisk::Date d : stored) {
        std::int32_t found = 0;
        for (std::int32_t i = 1; i <= sessions.Count() && !found; ++i)
            if (!claimed[static_cast<std::size_t>(i)] && sessions.Item(i)->Events().Count() > 0 &&
                modGlobal::FirstEntryDate(*sessions.Item(i)) == d)
                found = i;
        if (found) claimed[static_cast<std::size_t>(found)] = true;
        out.push_back(found);
    }
    return out;
}

TEST(SessionsByFirstEntry, EqualsTheWalkOverEverySessionOnARandomTable) {
    for (unsigned round = 0; round < 40; ++round) {
        std::mt19937 rng(round);
        Model m;
        auto pick = [&] { return 38000.0 + std::uniform_int_distribution<int>(0, 6)(rng) / 4.0; };
        for (int i = 0; i < 30; ++i) {
            auto s = m.Session(38000.0, {{u"A", u"a@x"}});
            const int entries = std::uniform_int_distribution<int>(0, 2)(rng);
            for (int k = 0; k < entries; ++k) {
                if (rng() % 2)
                    s->AddEvent(pick(), u"event");
                else
                    s->AddMessage(pick(), s->Participants().Item(1), ombrisk::Users(), u"message");
            }
        }
        std::vector<ombrisk::Date> stored;
        for (int k = 0; k < 40; ++k) stored.push_back(pick());
        modRecognise::SessionsByFirstEntry byDate(m.container->Sessions());
        std::vector<std::int32_t> found;
        for (ombrisk::Date d : stored) found.push_back(byDate.Claim(d));
        ASSERT_EQ(found, NaiveSessions(m.container->Sessions(), stored)) << "round " << round;
    }
}

}  // namespace
