// Finding, for stored rows, the host user or session they describe: the first in collection order
// that matches, as a walk over the whole collection per row would find it, without that walk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "contract/model.hpp"

namespace cellaby::modRecognise {

struct StoredUser {
    std::vector<ombrisk::Text> nicknames;
    ombrisk::Text email;
};

// For every row, the 1-based position in `users` of the first user for which modGlobal::UserMatches
// holds, or 0. Costs about the length of all stored and all host nicknames together.
std::vector<std::int32_t> FirstMatchingUsers(const ombrisk::Users& users, const std::vector<StoredUser>& rows);

// The sessions with entries by the date-time of their first entry (sessions without entries have
// none and are passed over). A stored row and a loaded session are the same session when their
// first entries share the date-time and they share a participant, or either names none: two
// conversations that began in the same second among other people are two sessions, and taking the
// one for the other left the second unwritten on a merge. Each row claims the first such session
// in collection order that no earlier row claimed, so sessions of the same people that began in the
// same second are not taken twice either. Participants are compared by a key the caller chooses
// (a stored user ID, a user's identity), the same for both sides.
class SessionsByFirstEntry {
public:
    using Key = std::int64_t;
    using KeysOf = std::function<std::vector<Key>(ombrisk::Session&)>;

    SessionsByFirstEntry(const ombrisk::Collection<ombrisk::SessionPtr>& sessions, const KeysOf& participantKeys);
    // 1-based position; 0 when none is left.
    std::int32_t Claim(ombrisk::Date firstEntry, const std::vector<Key>& participants);

private:
    struct Candidate {
        std::int32_t position;
        std::vector<Key> participants;  // sorted
        bool claimed = false;
    };
    struct Slot {
        std::vector<Candidate> candidates;  // in collection order
        std::size_t firstFree = 0;          // all before it are claimed
    };
    std::unordered_map<double, Slot> byDate_;
};

// A stored ID as written: a plain decimal of up to 18 digits; anything else is none.
std::optional<std::int64_t> IdOf(const ombrisk::Text& s);
// The IDs of a stored list (Participants); an element that is not an ID is passed over.
std::vector<std::int64_t> StoredIds(const ombrisk::Variant& stored);

// Participants as keys of SessionsByFirstEntry: each user by its identity. A stored ID that names
// no loaded user (`userOf` gives none) keeps a key that matches no one, so a row whose people are
// not loaded still names participants.
std::vector<SessionsByFirstEntry::Key> KeysOf(const ombrisk::Users& users);
std::vector<SessionsByFirstEntry::Key> KeysOf(const std::vector<std::int64_t>& storedIds,
                                              const std::function<const ombrisk::LogUser*(std::int64_t)>& userOf);

}  // namespace cellaby::modRecognise
