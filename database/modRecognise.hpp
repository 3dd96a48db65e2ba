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

// The first session (1-based position) with entries for each first-entry date-time; sessions
// without entries have no such date and are passed over.
class SessionsByFirstEntry {
public:
    explicit SessionsByFirstEntry(const ombrisk::Collection<ombrisk::SessionPtr>& sessions);
    std::int32_t Find(ombrisk::Date firstEntry) const;  // 0 when none

private:
    std::unordered_map<double, std::int32_t> first_;
};

}  // namespace cellaby::modRecognise
