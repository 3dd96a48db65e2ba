// What the window shows of the loaded logs: contacts and sessions with their counts, and a folded copy
// of every entry's text for searching. Built once after each read, on the reading thread, so the
// window's thread only ever reads the model when nothing writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "LogModel.hpp"

namespace ombrisk::desktop {

// Case and accents folded away ("Émile" → "emile"), one UTF-16 unit for one: positions in the folded
// text are positions in the original.
std::u16string FoldForSearch(std::u16string_view text);
// The same with every place kept (a dropped mark leaves a filler), to find where a query lies in a text.
std::u16string FoldKeepingPlaces(std::u16string_view text);

struct SessionRow {
    SessionPtr session;
    Date date = 0;
    std::int32_t messages = 0, events = 0;
    std::vector<std::int32_t> contacts;  // indexes into Archive::contacts of its participants
    Text participants;                   // "nick, nick"
};

struct ContactRow {
    UserPtr user;
    Text nicknames;  // every nickname, ", " between them
    std::int32_t sessions = 0, messages = 0;
};

struct Hit {
    std::int32_t session = 0;  // index into Archive::sessions
    std::int32_t entry = 0;    // 0-based index into the session's Events
    std::int32_t offset = 0;   // where in the entry's text the hit begins
};

class Archive {
public:
    // Settles every session's entries and indexes them; the container must not change meanwhile.
    explicit Archive(std::shared_ptr<host::Container> container);
    Archive() = default;

    const std::shared_ptr<host::Container>& Container() const { return container_; }
    const std::vector<SessionRow>& Sessions() const { return sessions_; }  // newest first
    const std::vector<ContactRow>& Contacts() const { return contacts_; }  // in the container's order
    std::int32_t ContactOf(const UserPtr& user) const;                     // -1 when not a contact
    std::int64_t Entries() const { return static_cast<std::int64_t>(starts_.size()); }

    // Entries whose text holds `query` (folded), in session order (newest first), then entry order;
    // at most `limit`, with the number of all hits in `total`.
    std::vector<Hit> Search(std::u16string_view query, std::size_t limit, std::size_t* total = nullptr) const;

private:
    void EntriesHolding(const std::u16string& query, std::size_t begin, std::size_t end,
                        std::vector<std::uint32_t>& out) const;

    std::shared_ptr<host::Container> container_;
    std::vector<SessionRow> sessions_;
    std::vector<ContactRow> contacts_;
    std::unordered_map<const LogUser*, std::int32_t> contactIndex_;
    std::u16string folded_;             // every entry's folded text, each followed by U+0000
    std::vector<std::uint32_t> starts_;  // where each entry begins in folded_
    std::vector<std::int32_t> firstEntryOfSession_;  // index into starts_ of each session's first entry
};

}  // namespace ombrisk::desktop
