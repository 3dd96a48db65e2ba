// Finding, for stored rows, the host user or session they describe: the first in collection order
// that matches, as a walk over the whole collection per row would find it, without that walk.
#pragma once

#include <cstdint>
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
// none and are passed over). Each stored row claims the first session of its date-time that no
// earlier row claimed: two stored sessions that began in the same second are two sessions, and
// taking both for the first one wrote the other again on every merge (and merged their entries on
// reading).
class SessionsByFirstEntry {
public:
    explicit SessionsByFirstEntry(const ombrisk::Collection<ombrisk::SessionPtr>& sessions);
    std::int32_t Claim(ombrisk::Date firstEntry);  // 1-based position; 0 when none is left

private:
    struct Slot {
        std::vector<std::int32_t> positions;  // in collection order
        std::size_t claimed = 0;
    };
    std::unordered_map<double, Slot> byDate_;
};

}  // namespace cellaby::modRecognise
