// Finding, for stored rows, the host user or session they describe: the first in collection order
// that matches, as a walk over the whole collection per row would find it, without that walk.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contract/model.hpp"
#include "platform/db.hpp"

namespace cellaby::modRecognise {

struct StoredUser {
    std::vector<ombrisk::Text> nicknames;
    ombrisk::Text email;
};

// For every row, the 1-based position in `users` of the person it describes, or 0: a user of the
// same identity (modGlobal::SameIdentity) when there is one, the k-th such row claiming the k-th
// such user, so that people stored and loaded twice stay apart; else the first user for which
// modGlobal::UserMatches holds. Costs about the length of all stored and all host nicknames together.
std::vector<std::int32_t> FirstMatchingUsers(const ombrisk::Users& users, const std::vector<StoredUser>& rows);

// A person as recognition compares people: a loaded user by its identity, 0 for no one.
using PersonKey = std::int64_t;
PersonKey KeyOf(const ombrisk::LogUser* user);

// An entry as the database compares entries: the same date-time, kind, sender (a person; none for
// an event, whose sender the model may not keep) and text. The text is compared by a 64-bit hash:
// two different texts of one sender in the same session and second that collide are not a concern.
struct EntryKey {
    ombrisk::Date date = 0;
    bool event = false;
    PersonKey sender = 0;
    std::uint64_t text = 0;
    bool operator==(const EntryKey&) const = default;
};
struct EntryKeyHash {
    std::size_t operator()(const EntryKey& k) const noexcept;
};
EntryKey KeyOfEntry(ombrisk::LogEvent& entry);
EntryKey KeyOfStored(ombrisk::Date date, bool event, PersonKey sender, std::u16string_view text);

// A multiset of entries: what one side of a session holds, to find what the other side adds.
class EntryCounts {
public:
    void Add(const EntryKey& k) { ++counts_[k]; }
    // Whether one such entry is there; it is taken, so each entry stands for one on the other side.
    bool Take(const EntryKey& k);

private:
    std::unordered_map<EntryKey, std::int32_t, EntryKeyHash> counts_;
};

// The sessions with entries by the date-time of their first entry (sessions without entries have
// none and are passed over). A stored row and a loaded session are the same conversation when their
// first entries share the date-time and either the first entries are the same (sender as the same
// person, text) or they have the same people apart from the log's owner (at most one person, the
// owner one side lists and the other not, differs, and they share someone). The owner is in every
// session of a log, so sharing one participant tells nothing.
// A row claims every unclaimed session whose first entry is its own (copies of one conversation,
// read from several logs, are one session) and the first other unclaimed session in collection
// order with its people (one only, so sessions of the same people that began in the same second
// are not all taken for one).
class SessionsByFirstEntry {
public:
    using Key = PersonKey;
    using KeysOf = std::function<std::vector<Key>(ombrisk::Session&)>;

    SessionsByFirstEntry(const ombrisk::Collection<ombrisk::SessionPtr>& sessions, const KeysOf& participantKeys);
    // 1-based positions in collection order; none when none is left. `firstStored` is the row's
    // first entry, when it has one.
    std::vector<std::int32_t> Claim(ombrisk::Date firstEntry, const std::vector<Key>& participants,
                                    const EntryKey* firstStored);
    // Whether some session has its first entry at this date-time: only such rows can be claimed.
    bool Knows(ombrisk::Date firstEntry) const { return byDate_.count(firstEntry) != 0; }

private:
    struct Candidate {
        std::int32_t position;
        std::vector<Key> participants;  // sorted, without repeats
        EntryKey first;
        bool claimed = false;
    };
    struct Slot {
        std::vector<Candidate> candidates;  // in collection order
        std::size_t firstFree = 0;          // all before it are claimed
    };
    std::unordered_map<double, Slot> byDate_;
};

// The sessions without entries, by their people: a stored row without a date (a session stored
// without entries) is the first such session with exactly its people that no earlier row claimed,
// so sessions without entries are not written or read again on every run.
class SessionsWithoutEntries {
public:
    explicit SessionsWithoutEntries(const ombrisk::Collection<ombrisk::SessionPtr>& sessions);
    // 1-based position; 0 when none is left.
    std::int32_t Claim(const std::vector<PersonKey>& participants);

private:
    std::map<std::vector<PersonKey>, std::deque<std::int32_t>> byPeople_;
};

// Whether two sorted lists of people without repeats are the same apart from one owner.
bool SamePeopleApartFromTheOwner(const std::vector<PersonKey>& a, const std::vector<PersonKey>& b);

// A stored ID as written: a plain decimal of up to 18 digits; anything else is none.
std::optional<std::int64_t> IdOf(std::u16string_view s);
// The IDs of a stored list (Participants); an element that is not an ID is passed over.
std::vector<std::int64_t> StoredIds(const ombrisk::Variant& stored);

// Participants as keys of SessionsByFirstEntry: each user by its identity. A stored ID that names
// no loaded user (`userOf` gives none) keeps a key of its own that matches no loaded person, so a
// row whose people are not loaded still names participants, and two of them stay two.
std::vector<PersonKey> KeysOf(const ombrisk::Users& users);
std::vector<PersonKey> KeysOf(const std::vector<std::int64_t>& storedIds,
                              const std::function<const ombrisk::LogUser*(std::int64_t)>& userOf);
// One stored person ID as a key, as KeysOf gives it.
PersonKey StoredPerson(std::int64_t storedId, const ombrisk::LogUser* user);

// The Users table as recognition reads it: every row's ID, nicknames and e-mail, in table order. A
// row without an ID or e-mail fails naming the row and the file.
struct StoredUsers {
    std::vector<std::int64_t> ids;
    std::vector<StoredUser> rows;
};
StoredUsers ReadStoredUsers(ombrisk::db::Recordset& users, const ombrisk::Text& sPath);

// The Sessions table as recognition reads it, in table order: each row's ID, its date (none for a
// session stored without entries) and its Participants list. A row without an ID, or whose date no
// date can be, fails naming the row and the file.
struct StoredSessionRow {
    std::int64_t id = 0;
    std::optional<ombrisk::Date> date;
    ombrisk::Text participants;
};
std::vector<StoredSessionRow> ReadStoredSessions(ombrisk::db::Recordset& sessions, const ombrisk::Text& sPath);

// The columns of Messages that recognition reads, looked up once; a missing one fails each read.
struct EntryColumns {
    ombrisk::db::Field *sessionId, *senderId, *date, *text, *isEvent;
    explicit EntryColumns(ombrisk::db::Recordset& messages);
    // The current row's session ID; none when it has no value.
    std::optional<std::int64_t> SessionOf() const;
    // The current row as an entry, its sender the person `personOf` gives for a stored user ID.
    EntryKey KeyOfRow(const std::function<PersonKey(std::int64_t)>& personOf) const;

private:
    mutable ombrisk::Text text_;  // the row's text, its storage kept from row to row
};

}  // namespace cellaby::modRecognise
