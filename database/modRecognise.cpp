#include "modRecognise.hpp"

#include <algorithm>
#include <climits>
#include <deque>

#include "modGlobal.hpp"
#include "platform/text.hpp"

namespace cellaby::modRecognise {

using ombrisk::Text;

namespace {

// An Aho-Corasick automaton over the case-folded stored nicknames. Host nicknames, case-folded and
// fed through it user by user in collection order, mark every stored nickname with the first user
// one of whose nicknames contains it. A node's chain of shorter stored nicknames that end where it
// ends is walked only until a node already marked: that node's chain was marked with it, by the
// same or an earlier user, so the walk costs each node once.
class Automaton {
public:
    Automaton() { AddNode(); }

    std::int32_t Insert(std::u16string_view pattern) {
        std::int32_t node = 0;
        for (char16_t c : pattern) {
            std::int32_t next = Child(node, c);
            if (next < 0) {
                next = AddNode();
                children_[static_cast<std::size_t>(node)].push_back(next);
                label_[static_cast<std::size_t>(next)] = c;
                goto_.emplace(Key(node, c), next);
            }
            node = next;
        }
        terminal_[static_cast<std::size_t>(node)] = true;
        return node;
    }

    // Failure links (longest proper suffix that is a path) and output links (nearest such suffix
    // that is a stored nickname), breadth first.
    void Link() {
        std::deque<std::int32_t> queue;
        for (std::int32_t v : children_[0]) {
            fail_[static_cast<std::size_t>(v)] = 0;
            output_[static_cast<std::size_t>(v)] = -1;
            queue.push_back(v);
        }
        while (!queue.empty()) {
            const std::int32_t u = queue.front();
            queue.pop_front();
            for (std::int32_t v : children_[static_cast<std::size_t>(u)]) {
                const char16_t c = label_[static_cast<std::size_t>(v)];
                std::int32_t f = fail_[static_cast<std::size_t>(u)];
                while (f != 0 && Child(f, c) < 0) f = fail_[static_cast<std::size_t>(f)];
                const std::int32_t to = Child(f, c);
                const std::int32_t fv = to >= 0 ? to : 0;
                fail_[static_cast<std::size_t>(v)] = fv;
                output_[static_cast<std::size_t>(v)] = terminal_[static_cast<std::size_t>(fv)] ? fv : output_[static_cast<std::size_t>(fv)];
                queue.push_back(v);
            }
        }
    }

    // Marks every stored nickname contained in `text` that has no mark yet with `position`.
    void Scan(std::u16string_view text, std::int32_t position) {
        std::int32_t state = 0;
        for (char16_t c : text) {
            std::int32_t next = Child(state, c);
            while (next < 0 && state != 0) {
                state = fail_[static_cast<std::size_t>(state)];
                next = Child(state, c);
            }
            state = next < 0 ? 0 : next;
            std::int32_t x = terminal_[static_cast<std::size_t>(state)] ? state : output_[static_cast<std::size_t>(state)];
            while (x > 0 && first_[static_cast<std::size_t>(x)] == 0) {
                first_[static_cast<std::size_t>(x)] = position;
                x = output_[static_cast<std::size_t>(x)];
            }
        }
    }

    std::int32_t First(std::int32_t node) const { return first_[static_cast<std::size_t>(node)]; }

private:
    static std::uint64_t Key(std::int32_t node, char16_t c) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 16) | c;
    }
    std::int32_t Child(std::int32_t node, char16_t c) const {
        auto it = goto_.find(Key(node, c));
        return it == goto_.end() ? -1 : it->second;
    }
    std::int32_t AddNode() {
        children_.emplace_back();
        label_.push_back(0);
        terminal_.push_back(false);
        fail_.push_back(0);
        output_.push_back(-1);
        first_.push_back(0);
        return static_cast<std::int32_t>(terminal_.size() - 1);
    }

    std::unordered_map<std::uint64_t, std::int32_t> goto_;
    std::vector<std::vector<std::int32_t>> children_;
    std::vector<char16_t> label_;
    std::vector<bool> terminal_;
    std::vector<std::int32_t> fail_, output_, first_;
};

}  // namespace

std::vector<std::int32_t> FirstMatchingUsers(const ombrisk::Users& users, const std::vector<StoredUser>& rows) {
    // The first user with each non-empty e-mail, compared exactly.
    std::unordered_map<Text, std::int32_t> byEmail;
    for (std::int32_t i = 1; i <= users.Count(); ++i) {
        const Text email = modGlobal::Required(users.Item(i)).Email();
        if (!email.empty()) byEmail.emplace(email, i);
    }

    Automaton automaton;
    std::vector<std::vector<std::int32_t>> nodes(rows.size());
    bool anyNickname = false;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const Text& nick : rows[r].nicknames)
            if (!nick.empty()) {
                nodes[r].push_back(automaton.Insert(ombrisk::text::Fold(nick)));
                anyNickname = true;
            }
    if (anyNickname) {
        automaton.Link();
        for (std::int32_t i = 1; i <= users.Count(); ++i)
            for (const Text& hostNick : modGlobal::Required(users.Item(i)).NickNames())
                automaton.Scan(ombrisk::text::Fold(hostNick), i);
    }

    std::vector<std::int32_t> found(rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::int32_t best = INT32_MAX;
        if (!rows[r].email.empty()) {
            auto it = byEmail.find(rows[r].email);
            if (it != byEmail.end()) best = it->second;
        }
        for (std::int32_t node : nodes[r])
            if (const std::int32_t at = automaton.First(node); at > 0) best = std::min(best, at);
        found[r] = best == INT32_MAX ? 0 : best;
    }
    return found;
}

std::optional<std::int64_t> IdOf(const Text& s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + (c - u'0');
    }
    return n;
}

std::vector<std::int64_t> StoredIds(const ombrisk::Variant& stored) {
    std::vector<std::int64_t> ids;
    for (const Text& element : modGlobal::SplitList(stored))
        if (auto id = IdOf(element)) ids.push_back(*id);
    return ids;
}

namespace {
SessionsByFirstEntry::Key KeyOf(const ombrisk::LogUser* user) {
    return static_cast<SessionsByFirstEntry::Key>(reinterpret_cast<std::intptr_t>(user));  // 0: no one
}
}  // namespace

std::vector<SessionsByFirstEntry::Key> KeysOf(const ombrisk::Users& users) {
    std::vector<SessionsByFirstEntry::Key> keys;
    keys.reserve(static_cast<std::size_t>(users.Count()));
    for (const auto& u : users) keys.push_back(KeyOf(&modGlobal::Required(u)));
    return keys;
}

std::vector<SessionsByFirstEntry::Key> KeysOf(const std::vector<std::int64_t>& storedIds,
                                              const std::function<const ombrisk::LogUser*(std::int64_t)>& userOf) {
    std::vector<SessionsByFirstEntry::Key> keys;
    keys.reserve(storedIds.size());
    for (std::int64_t id : storedIds) keys.push_back(KeyOf(userOf(id)));
    return keys;
}

SessionsByFirstEntry::SessionsByFirstEntry(const ombrisk::Collection<ombrisk::SessionPtr>& sessions,
                                           const KeysOf& participantKeys) {
    byDate_.reserve(static_cast<std::size_t>(sessions.Count()));
    for (std::int32_t i = 1; i <= sessions.Count(); ++i) {
        auto& session = modGlobal::Required(sessions.Item(i));
        if (session.Events().Count() == 0) continue;
        Candidate c{i, participantKeys(session)};
        std::sort(c.participants.begin(), c.participants.end());
        byDate_[modGlobal::FirstEntryDate(session)].candidates.push_back(std::move(c));
    }
}

std::int32_t SessionsByFirstEntry::Claim(ombrisk::Date firstEntry, const std::vector<Key>& participants) {
    auto it = byDate_.find(firstEntry);
    if (it == byDate_.end()) return 0;
    Slot& slot = it->second;
    while (slot.firstFree < slot.candidates.size() && slot.candidates[slot.firstFree].claimed) ++slot.firstFree;
    for (std::size_t k = slot.firstFree; k < slot.candidates.size(); ++k) {
        Candidate& c = slot.candidates[k];
        if (c.claimed) continue;
        bool shared = participants.empty() || c.participants.empty();
        for (std::size_t p = 0; !shared && p < participants.size(); ++p)
            shared = std::binary_search(c.participants.begin(), c.participants.end(), participants[p]);
        if (!shared) continue;
        c.claimed = true;
        return c.position;
    }
    return 0;
}

}  // namespace cellaby::modRecognise
