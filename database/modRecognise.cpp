/*
 * Matches rows of the stored tables against the loaded users and sessions without comparing each
 * row with each object. Rows are first read into plain structures; people are then recognised by
 * exact address, exact identity or nickname, the nickname search being one automaton built from
 * the stored nicknames and fed the host's. The people found become integer keys, and those keys,
 * with the date-time and text of entries, are what sessions and entries are compared by. The
 * session indexes and entry counts are used up as they are asked, so the order in which rows claim
 * decides the result. A loaded person's key is an object's address, so keys mean something only
 * while those users stay alive.
 */
#include "modRecognise.hpp"

#include <algorithm>
#include <climits>
#include <deque>

#include "modGlobal.hpp"
#include "platform/datetext.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

namespace cellaby::modRecognise {

using ombrisk::Text;

namespace {

// An Aho-Corasick automaton over the case-folded stored nicknames. Host nicknames, case-folded and
// fed through it user by user in collection order, mark every stored nickname with the first user
// one of whose nicknames contains it, and with the first such user who has no real address. A
// node's chain of shorter stored nicknames that end where it ends is walked only until a node that
// holds the marks this user could set: that node's chain was marked with it, by the same or an
// earlier user, so the walk costs each node at most twice.
class Automaton {
public:
    // Node 0 is the root, the empty prefix. The rest of the class relies on that number: failure
    // links fall back to 0, and the chain walk in Scan stops at it.
    Automaton() { AddNode(); }

    // Returns the node where the pattern ends, which the caller keeps to ask for its marks later.
    // Equal patterns give the same node, and shared prefixes share nodes: after "ann", inserting
    // "anna" adds one node. Insertions must be finished before Link, which computes the links for
    // the nodes present at that time.
    std::int32_t Insert(std::u16string_view pattern) {
        std::int32_t node = 0;
        for (char16_t c : pattern) {
            std::int32_t next = Child(node, c);
            if (next < 0) {
                next = AddNode();
                // Indexed afresh after AddNode, which may have moved the vectors' storage; a
                // reference taken before that call could dangle.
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
        // Breadth first matters: a node's failure link points to a shorter path, so the links of
        // shallower nodes must be complete before they are followed. With "anna" and "na" stored,
        // the node for "anna" fails to the node for "na", as "nna" is no path, and its output link
        // is that node too.
        std::deque<std::int32_t> queue;
        // The root's children are set by hand. The general step below would look up the same
        // letter from the root, find the node itself and link it to itself, an endless loop for
        // Scan.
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
                // If the failure node is not itself a stored nickname, its own output link already
                // names the nearest shorter one, or -1 when there is none.
                output_[static_cast<std::size_t>(v)] = terminal_[static_cast<std::size_t>(fv)] ? fv : output_[static_cast<std::size_t>(fv)];
                queue.push_back(v);
            }
        }
    }

    // Marks every stored nickname contained in `text` that has no mark yet with `position`.
    void Scan(std::u16string_view text, std::int32_t position, bool withoutAddress) {
        // Links must have been built, and users must be scanned in ascending position, because a
        // mark once set is not replaced. The position must be at least 1, since 0 means unmarked.
        // Each host nickname starts again at the root, so a match cannot span two nicknames.
        std::int32_t state = 0;
        for (char16_t c : text) {
            std::int32_t next = Child(state, c);
            while (next < 0 && state != 0) {
                state = fail_[static_cast<std::size_t>(state)];
                next = Child(state, c);
            }
            // When even the root has no path for this character, it is dropped and matching
            // resumes with the next one.
            state = next < 0 ? 0 : next;
            // Starts at the longest stored nickname ending at this character; the output links
            // then lead to the shorter ones. The walk ends at -1.
            std::int32_t x = terminal_[static_cast<std::size_t>(state)] ? state : output_[static_cast<std::size_t>(state)];
            for (; x > 0; x = output_[static_cast<std::size_t>(x)]) {
                auto& any = first_[static_cast<std::size_t>(x)];
                auto& plain = firstWithoutAddress_[static_cast<std::size_t>(x)];
                // Stopping is right only if nothing further down the chain still needs a mark. If
                // user 1 has an address and user 2 has none, user 1 sets just the first mark, so
                // user 2 must still walk on to set the second.
                if (any != 0 && (!withoutAddress || plain != 0)) break;
                if (any == 0) any = position;
                if (withoutAddress && plain == 0) plain = position;
            }
        }
    }

    // 0 when no scanned user has a nickname containing this one; the same holds for the variant
    // below.
    std::int32_t First(std::int32_t node) const { return first_[static_cast<std::size_t>(node)]; }
    std::int32_t FirstWithoutAddress(std::int32_t node) const {
        return firstWithoutAddress_[static_cast<std::size_t>(node)];
    }

private:
    // The node sits above the 16 bits of the character, so distinct pairs never collide: node 3
    // with 'a' (0x61) gives 0x30061.
    static std::uint64_t Key(std::int32_t node, char16_t c) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 16) | c;
    }
    std::int32_t Child(std::int32_t node, char16_t c) const {
        auto it = goto_.find(Key(node, c));
        return it == goto_.end() ? -1 : it->second;
    }
    // The vectors are parallel, indexed by node number, so each must grow here. The starting
    // values are no output link (-1) and no mark (0).
    std::int32_t AddNode() {
        children_.emplace_back();
        label_.push_back(0);
        terminal_.push_back(false);
        fail_.push_back(0);
        output_.push_back(-1);
        first_.push_back(0);
        firstWithoutAddress_.push_back(0);
        return static_cast<std::int32_t>(terminal_.size() - 1);
    }

    std::unordered_map<std::uint64_t, std::int32_t> goto_;
    // The transitions in goto_ cannot be listed by parent, so the children are kept here as well
    // for the breadth-first pass in Link.
    std::vector<std::vector<std::int32_t>> children_;
    std::vector<char16_t> label_;
    std::vector<bool> terminal_;
    std::vector<std::int32_t> fail_, output_, first_, firstWithoutAddress_;
};

}  // namespace

namespace {

// Exact identities: the e-mail, then each nickname, NUL-separated, with their count first.
Text IdentityKey(const Text& email, const std::vector<Text>& nicknames) {
    // Neither the address nor the nicknames are folded here, as an identity is exact, with
    // nicknames in order. Address "x" with nicknames A and B gives 2, x, A, B with a NUL between
    // them; B before A is another key.
    Text key = ombrisk::text::U(std::to_string(nicknames.size()));
    key += u'\0';
    key += email;
    for (const Text& n : nicknames) {
        key += u'\0';
        key += n;
    }
    return key;
}

Text StandInKey(const Text& email, const Text& foldedNick) { return email + u'\0' + foldedNick; }

// emplace leaves an existing entry alone. As the caller goes through users in ascending order, the
// position kept is the lowest one.
void KeepFirst(std::unordered_map<Text, std::int32_t>& map, Text key, std::int32_t position) {
    map.emplace(std::move(key), position);
}

}  // namespace

// Works in three passes: index the host users, build the automaton from the rows' nicknames and
// scan the users' through it, then settle each row. A row without an identity match takes the
// lowest position offered by any applicable rule, which is what a walk in collection order would
// have met first.
std::vector<std::int32_t> FirstMatchingUsers(const ombrisk::Users& users, const std::vector<StoredUser>& rows) {
    const std::int32_t count = users.Count();
    // What the pairwise rules compare, gathered once per host user, each map keeping the first user.
    std::unordered_map<Text, std::int32_t> byRealAddress;     // exact address
    std::unordered_map<Text, std::int32_t> byStandIn;         // stand-in address, for rows without nicknames
    std::unordered_map<Text, std::int32_t> byStandInAlone;    // stand-in address of a user without nicknames
    std::unordered_map<Text, std::int32_t> byStandInNick;     // stand-in address + folded nickname
    std::unordered_map<Text, std::int32_t> byAddressedNick;   // folded whole nickname of a user with an address
    std::unordered_map<Text, std::vector<std::int32_t>> byIdentity;
    // Positions are 1-based, so one extra slot is allocated and slot 0 stays unused.
    std::vector<bool> real(static_cast<std::size_t>(count) + 1, false);
    std::vector<std::vector<Text>> folded(static_cast<std::size_t>(count) + 1);
    for (std::int32_t i = 1; i <= count; ++i) {
        auto& user = modGlobal::Required(users.Item(i));
        const Text email = user.Email();
        std::vector<Text> nicks;
        for (const Text& n : user.NickNames()) nicks.push_back(n);
        byIdentity[IdentityKey(email, nicks)].push_back(i);
        auto& f = folded[static_cast<std::size_t>(i)];
        // A list holding only empty nicknames counts as having none, just as empty nicknames are
        // left out of the indexes and of the automaton.
        bool anyNick = false;
        for (const Text& n : nicks) {
            f.push_back(ombrisk::text::Fold(n));
            anyNick = anyNick || !n.empty();
        }
        real[static_cast<std::size_t>(i)] = modGlobal::IsRealAddress(email);
        if (real[static_cast<std::size_t>(i)]) {
            KeepFirst(byRealAddress, email, i);
            for (const Text& n : f)
                if (!n.empty()) KeepFirst(byAddressedNick, n, i);
        } else if (!email.empty()) {
            KeepFirst(byStandIn, email, i);
            if (!anyNick) KeepFirst(byStandInAlone, email, i);
            for (const Text& n : f)
                if (!n.empty()) KeepFirst(byStandInNick, StandInKey(email, n), i);
        }
    }

    Automaton automaton;
    std::vector<std::vector<std::pair<std::int32_t, Text>>> nodes(rows.size());  // node, folded nickname
    bool anyNickname = false;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const Text& nick : rows[r].nicknames)
            if (!nick.empty()) {
                Text f = ombrisk::text::Fold(nick);
                const std::int32_t node = automaton.Insert(f);
                nodes[r].emplace_back(node, std::move(f));
                anyNickname = true;
            }
    if (anyNickname) {
        automaton.Link();
        // Ascending order is what makes the automaton's marks name the first user.
        for (std::int32_t i = 1; i <= count; ++i)
            for (const Text& hostNick : folded[static_cast<std::size_t>(i)])
                automaton.Scan(hostNick, i, !real[static_cast<std::size_t>(i)]);
    }

    std::unordered_map<Text, std::size_t> identityClaims;  // rows seen so far per identity
    std::vector<std::int32_t> found(rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const StoredUser& row = rows[r];
        // The same identity first, one row per user: a person stored twice and loaded twice keeps both.
        if (auto it = byIdentity.find(IdentityKey(row.email, row.nicknames)); it != byIdentity.end()) {
            // If users 2 and 5 share an identity, the first three rows with it get 2, 5 and 2:
            // once the users run out, further rows fall back to the first.
            const std::size_t k = identityClaims[it->first]++;
            found[r] = k < it->second.size() ? it->second[k] : it->second.front();
            continue;
        }
        std::int32_t best = INT32_MAX;
        auto consider = [&](const std::unordered_map<Text, std::int32_t>& map, const Text& key) {
            if (auto it = map.find(key); it != map.end()) best = std::min(best, it->second);
        };
        const bool rowReal = modGlobal::IsRealAddress(row.email);
        if (rowReal) {
            consider(byRealAddress, row.email);
        } else if (!row.email.empty()) {
            if (nodes[r].empty()) consider(byStandIn, row.email);
            consider(byStandInAlone, row.email);
            for (const auto& [node, nick] : nodes[r]) consider(byStandInNick, StandInKey(row.email, nick));
        }
        for (const auto& [node, nick] : nodes[r]) {
            std::int32_t at = 0;
            // A row with a real address can match by nickname only a user without one, because two
            // real addresses already decide by themselves.
            if (rowReal) {
                at = automaton.FirstWithoutAddress(node);
            } else if (nick.size() <= modGlobal::kShortNickname) {
                // Containment of a short nickname counts only for users without an address; those
                // with one must have it as a whole nickname, and the lower position wins. A stored
                // "jo" thus does not match an addressed "John", but does match an addressed "Jo".
                at = automaton.FirstWithoutAddress(node);
                if (auto it = byAddressedNick.find(nick); it != byAddressedNick.end() && (at == 0 || it->second < at))
                    at = it->second;
            } else {
                at = automaton.First(node);
            }
            if (at > 0) best = std::min(best, at);
        }
        found[r] = best == INT32_MAX ? 0 : best;
    }
    return found;
}

// Signs, spaces and the empty text are refused, while leading zeros are accepted, so "007" is 7.
// Eighteen nines are still below the 64-bit limit of about 9.2e18, so the multiplication cannot
// overflow.
std::optional<std::int64_t> IdOf(std::u16string_view s) {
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

// Two equal persons held in two objects have different keys. A key must not outlive the object,
// whose address could then be reused.
PersonKey KeyOf(const ombrisk::LogUser* user) {
    return static_cast<PersonKey>(reinterpret_cast<std::intptr_t>(user));  // 0: no one
}

// Stored ID 0 gives -1 and ID 7 gives -8, so a non-negative ID can never yield 0, the key for no
// one.
PersonKey StoredPerson(std::int64_t storedId, const ombrisk::LogUser* user) {
    // Below every address: a person who is not loaded, told apart by the stored ID.
    return user ? KeyOf(user) : -1 - storedId;
}

// The fields are mixed one after another so that their order counts. A collision here only costs
// time, since the map still compares whole keys.
std::size_t EntryKeyHash::operator()(const EntryKey& k) const noexcept {
    std::size_t h = std::hash<double>()(k.date);
    for (std::uint64_t v : {static_cast<std::uint64_t>(k.event), static_cast<std::uint64_t>(k.sender), k.text})
        h ^= std::hash<std::uint64_t>()(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Both the stored and the loaded side build their keys here, so an event's sender is dropped on
// both and events compare by date-time and text alone.
EntryKey KeyOfStored(ombrisk::Date date, bool event, PersonKey sender, std::u16string_view text) {
    return EntryKey{date, event, event ? 0 : sender, std::hash<std::u16string_view>()(text)};
}

EntryKey KeyOfEntry(ombrisk::LogEvent& entry) {
    const bool event = !entry.IsMessage();
    return KeyOfStored(event ? entry.EventDate() : entry.MessageDate(), event, KeyOf(entry.Sender().get()), entry.Text());
}

// With an entry added twice, two calls succeed and the third fails. The used-up count stays in the
// map as 0, hence the second test.
bool EntryCounts::Take(const EntryKey& k) {
    auto it = counts_.find(k);
    if (it == counts_.end() || it->second == 0) return false;
    --it->second;
    return true;
}

// Order and repeats are kept as they come; the session indexes sort and reduce the lists
// themselves. An unset user fails with error 91.
std::vector<PersonKey> KeysOf(const ombrisk::Users& users) {
    std::vector<PersonKey> keys;
    keys.reserve(static_cast<std::size_t>(users.Count()));
    for (const auto& u : users) keys.push_back(KeyOf(&modGlobal::Required(u)));
    return keys;
}

std::vector<PersonKey> KeysOf(const std::vector<std::int64_t>& storedIds,
                              const std::function<const ombrisk::LogUser*(std::int64_t)>& userOf) {
    std::vector<PersonKey> keys;
    keys.reserve(storedIds.size());
    for (std::int64_t id : storedIds) keys.push_back(StoredPerson(id, userOf(id)));
    return keys;
}

namespace {
// Gives the form that SamePeopleApartFromTheOwner requires and that makes a list usable as a map
// key.
void SortUnique(std::vector<PersonKey>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}
}  // namespace

// Walks both lists like a merge, which works only if they are sorted and without repeats. {1,2,9}
// and {1,2} differ by one and share two, so they match; {1,2} and {1,3} differ by two and do not.
bool SamePeopleApartFromTheOwner(const std::vector<PersonKey>& a, const std::vector<PersonKey>& b) {
    std::size_t i = 0, j = 0, differ = 0, shared = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
            ++differ, ++i;
        } else if (i == a.size() || b[j] < a[i]) {
            ++differ, ++j;
        } else {
            ++shared, ++i, ++j;
        }
        if (differ > 1) return false;
    }
    // One list empty and the other holding a single person also differ by just one, but share
    // nobody, and so are not the same.
    return shared > 0 || (a.empty() && b.empty());
}

SessionsWithoutEntries::SessionsWithoutEntries(const ombrisk::Collection<ombrisk::SessionPtr>& sessions) {
    for (std::int32_t i = 1; i <= sessions.Count(); ++i) {
        auto& session = modGlobal::Required(sessions.Item(i));
        if (session.Events().Count() != 0) continue;
        auto people = KeysOf(session.Participants());
        SortUnique(people);
        // Positions are appended in ascending order, so taking from the front in Claim gives the
        // earliest session left.
        byPeople_[std::move(people)].push_back(i);
    }
}

std::int32_t SessionsWithoutEntries::Claim(const std::vector<PersonKey>& participants) {
    // Sorted on a copy, because the keys of the map were reduced the same way; an unsorted list
    // would miss its match.
    auto people = participants;
    SortUnique(people);
    auto it = byPeople_.find(people);
    if (it == byPeople_.end() || it->second.empty()) return 0;
    const std::int32_t at = it->second.front();
    it->second.pop_front();
    return at;
}

SessionsByFirstEntry::SessionsByFirstEntry(const ombrisk::Collection<ombrisk::SessionPtr>& sessions,
                                           const KeysOf& participantKeys) {
    byDate_.reserve(static_cast<std::size_t>(sessions.Count()));
    for (std::int32_t i = 1; i <= sessions.Count(); ++i) {
        auto& session = modGlobal::Required(sessions.Item(i));
        if (session.Events().Count() == 0) continue;
        // Both the participants and the first entry are turned into keys once, here, so later
        // changes to a session are not seen by Claim.
        Candidate c{i, participantKeys(session), KeyOfEntry(modGlobal::Required(session.Events().Item(1)))};
        SortUnique(c.participants);
        byDate_[modGlobal::FirstEntryDate(session)].candidates.push_back(std::move(c));
    }
}

// Each claimed session is marked and not given out again, so an earlier row can take a session
// that a later one would also match. An empty result means that no session with this exact
// date-time is left that fits.
std::vector<std::int32_t> SessionsByFirstEntry::Claim(ombrisk::Date firstEntry, const std::vector<Key>& participants,
                                                      const EntryKey* firstStored) {
    std::vector<std::int32_t> claimed;
    auto it = byDate_.find(firstEntry);
    if (it == byDate_.end()) return claimed;
    Slot& slot = it->second;
    while (slot.firstFree < slot.candidates.size() && slot.candidates[slot.firstFree].claimed) ++slot.firstFree;
    // This pass does not stop at the first hit, as several copies may share the entry. It runs
    // before the comparison by people, so that a copy with the very same first entry is not left
    // over for the weaker rule.
    if (firstStored)
        for (std::size_t k = slot.firstFree; k < slot.candidates.size(); ++k) {
            Candidate& c = slot.candidates[k];
            if (c.claimed || !(c.first == *firstStored)) continue;
            c.claimed = true;
            claimed.push_back(c.position);
        }
    std::vector<Key> people = participants;
    SortUnique(people);
    // Takes at most one session, even when the pass above has already claimed some.
    for (std::size_t k = slot.firstFree; k < slot.candidates.size(); ++k) {
        Candidate& c = slot.candidates[k];
        if (c.claimed || !SamePeopleApartFromTheOwner(people, c.participants)) continue;
        c.claimed = true;
        claimed.push_back(c.position);
        break;
    }
    // The second pass may add a position lower than those of the first: 4 and then 2 becomes 2, 4.
    std::sort(claimed.begin(), claimed.end());
    return claimed;
}

// The two lists are parallel, so a position in the result of FirstMatchingUsers for these rows is
// also the position of the row's ID. The fields are looked up once and read the current row as the
// cursor moves.
StoredUsers ReadStoredUsers(ombrisk::db::Recordset& users, const Text& sPath) {
    StoredUsers out;
    ombrisk::db::Field& id = users.Fields(u"ID");
    ombrisk::db::Field& nicknames = users.Fields(u"NickNames");
    ombrisk::db::Field& email = users.Fields(u"Email");
    modGlobal::EachRow(users, [&] {
        // Read before the other columns so that their errors can name the row.
        const ombrisk::Variant rowId = id.Value();
        StoredUser row;
        row.nicknames = modGlobal::SplitList(nicknames.Value());
        row.email = modGlobal::StoredText(email, u"Users", rowId, sPath);
        out.ids.push_back(modGlobal::StoredId(id, u"Users", rowId, sPath));
        out.rows.push_back(std::move(row));
    });
    return out;
}

std::vector<StoredSessionRow> ReadStoredSessions(ombrisk::db::Recordset& sessions, const Text& sPath) {
    std::vector<StoredSessionRow> out;
    ombrisk::db::Field& id = sessions.Fields(u"ID");
    ombrisk::db::Field& date = sessions.Fields(u"Date");
    ombrisk::db::Field& participants = sessions.Fields(u"Participants");
    modGlobal::EachRow(sessions, [&] {
        const ombrisk::Variant rowId = id.Value();
        StoredSessionRow row;
        row.id = modGlobal::StoredId(id, u"Sessions", rowId, sPath);
        // A Null date leaves the optional empty, which is different from a stored date of 0.
        if (const ombrisk::Variant d = date.Value(); !d.IsNull()) {
            row.date = ombrisk::number::ToDouble(d);
            // Read as a date here, where the row can still be named.
            try {
                // The parts are not used; the call is made for the error it raises on a number
                // that is no date.
                ombrisk::datetext::Split(*row.date);
            } catch (ombrisk::Error& e) {
                // Assigning through the reference changes the exception in flight, so the bare
                // rethrow carries the longer description with the number and source unchanged.
                e = ombrisk::Error(e.number, e.source,
                                   e.description + u": Date of the Sessions row with ID " + ombrisk::number::ToText(rowId) +
                                       u" in \"" + sPath + u"\"");
                throw;
            }
        }
        const ombrisk::Variant list = participants.Value();
        if (!list.IsNull()) row.participants = ombrisk::number::ToText(list);
        out.push_back(std::move(row));
    });
    return out;
}

// A missing column is kept as null, so building this does not fail on it; the error 91 comes from
// Required when the column is read.
EntryColumns::EntryColumns(ombrisk::db::Recordset& messages)
    : sessionId(modGlobal::FieldOrNull(messages, u"SessionID")), senderId(modGlobal::FieldOrNull(messages, u"SenderID")),
      date(modGlobal::FieldOrNull(messages, u"Date")), text(modGlobal::FieldOrNull(messages, u"Text")),
      isEvent(modGlobal::FieldOrNull(messages, u"IsEvent")) {}

std::optional<std::int64_t> EntryColumns::SessionOf() const { return modGlobal::IdOrNone(modGlobal::Required(sessionId)); }

// The text goes into a shared buffer that the next row overwrites. That does no harm to keys
// already made, as they hold a hash and not the text, but one object must not be used by two
// threads at once.
EntryKey EntryColumns::KeyOfRow(const std::function<PersonKey(std::int64_t)>& personOf) const {
    // A Null sender becomes key 0 without asking personOf.
    const auto sender = modGlobal::IdOrNone(modGlobal::Required(senderId));
    modGlobal::TextInto(modGlobal::Required(text), text_);
    return KeyOfStored(modGlobal::NumberIn(modGlobal::Required(date)), modGlobal::TruthIn(modGlobal::Required(isEvent)),
                       sender ? personOf(*sender) : 0, text_);
}

}  // namespace cellaby::modRecognise
