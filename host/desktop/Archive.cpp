/*
 * Holds a container's contacts and sessions as rows and searches the text of all entries, ignoring
 * case and accents. The constructor sorts the sessions, lays the entries end to end and folds
 * their texts into one buffer, folded_. Search folds the query the same way, scans the buffer in
 * parallel and turns each position found back into session, entry and offset. That works because
 * folding keeps one unit per unit, and because starts_ and firstEntryOfSession_ are both
 * ascending. After construction the buffer and indexes are only read.
 */
#include "Archive.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

namespace ombrisk::desktop {

namespace {

// One folded unit per BMP unit: the base letter of its canonical decomposition, case-folded;
// 0 for a combining mark, which folding drops. Surrogates stay as they are.
const std::array<char16_t, 0x10000>& FoldTable() {
    // Filled once under call_once and only read afterwards, so threads can share it without a
    // lock.
    static std::array<char16_t, 0x10000> table;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            char16_t out = static_cast<char16_t>(c);
            // Characters beyond the BMP thus match only themselves, without folding of case or
            // accents.
            if (c >= 0xD800 && c <= 0xDFFF) {
                table[c] = out;
                continue;
            }
            if (c < 0x80) {
                table[c] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                continue;
            }
            if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK) {
                table[c] = 0;
                continue;
            }
            // For U+00C9 (É) the decomposition is E and a combining acute; the first character, E,
            // then folds to e. If normalizing fails, the character itself is folded.
            UChar32 base = static_cast<UChar32>(c);
            if (U_SUCCESS(status)) {
                icu::UnicodeString decomposed;
                UErrorCode s = U_ZERO_ERROR;
                nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), decomposed, s);
                if (U_SUCCESS(s) && decomposed.length() > 0) base = decomposed.char32At(0);
            }
            const UChar32 folded = u_foldCase(base, U_FOLD_CASE_DEFAULT);
            // A result that does not fit one unit is given up for the character itself, as each
            // entry must stay one unit wide.
            out = folded < 0x10000 ? static_cast<char16_t>(folded) : static_cast<char16_t>(c);
            table[c] = out ? out : static_cast<char16_t>(c);
        }
    });
    return table;
}

// A dropped mark becomes a filler (U+0001), so positions stay those of the original text.
void FoldInto(char16_t* o, std::u16string_view text) {
    // Writes exactly text.size() units, for which the caller has made room, and no terminator. It
    // never writes 0, which leaves 0 free to separate entries.
    const auto& table = FoldTable();
    for (char16_t c : text) {
        const char16_t f = table[c];
        *o++ = f ? f : u'\x01';
    }
}

void AppendFolded(std::u16string& out, std::u16string_view text) {
    const std::size_t at = out.size();
    out.resize(at + text.size());
    FoldInto(out.data() + at, text);
}

// hardware_concurrency may return 0 when the number is unknown; the lower bound makes that one
// worker.
std::size_t Workers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Runs `work(from, to)` over [0, n) cut into one range per worker.
template <class Work>
void ParallelOver(std::size_t n, Work work) {
    // The calling thread takes the first range itself. With n = 10 and 4 workers the ranges are
    // 0-2, 2-5, 5-7 and 7-10, with no gap or overlap. For n = 0 there is one call with an empty
    // range.
    const std::size_t workers = std::min(Workers(), std::max<std::size_t>(n, 1));
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back([&, w] { work(n * w / workers, n * (w + 1) / workers); });
    work(0, n / workers);
    for (auto& t : threads) t.join();
}

}  // namespace

// The result is as long as the input, so a position in one is a position in the other.
std::u16string FoldKeepingPlaces(std::u16string_view text) {
    std::u16string out;
    AppendFolded(out, text);
    return out;
}

std::u16string FoldForSearch(std::u16string_view text) {
    std::u16string out;
    AppendFolded(out, text);
    // A query's own marks are dropped for real.
    out.erase(std::remove(out.begin(), out.end(), u'\x01'), out.end());
    return out;
}

Archive::Archive(std::shared_ptr<host::Container> container) : container_(std::move(container)) {
    std::int32_t i = 0;
    for (const auto& u : container_->Users()) {
        ContactRow row;
        row.user = u;
        for (const auto& n : u->NickNames()) {
            if (!row.nicknames.empty()) row.nicknames += u", ";
            row.nicknames += n;
        }
        if (row.nicknames.empty()) row.nicknames = u->NickName();
        // The number is the row's index in contacts_. A user listed twice keeps the first number,
        // while i still advances with the rows.
        contactIndex_.try_emplace(u.get(), i++);
        contacts_.push_back(std::move(row));
    }
    for (const auto& s : container_->Sessions()) {
        SessionRow row;
        row.session = s;
        row.date = s->SessionDate();
        for (const auto& p : s->Participants()) {
            const std::int32_t c = ContactOf(p);
            // Somebody listed twice counts once as a contact, though the participants text names
            // each listing. A participant who is not among the users appears in that text only.
            if (c >= 0 && std::find(row.contacts.begin(), row.contacts.end(), c) == row.contacts.end())
                row.contacts.push_back(c);
            if (!row.participants.empty()) row.participants += u", ";
            row.participants += p ? (p->NickName().empty() ? p->Email() : p->NickName()) : Text(u"?");
        }
        sessions_.push_back(std::move(row));
    }
    // Newest first; sessions of one start keep the order they were read in.
    std::stable_sort(sessions_.begin(), sessions_.end(),
                     [](const SessionRow& a, const SessionRow& b) { return a.date > b.date; });
    // First the layout (entries settled, counted and placed), then the folding of the texts in
    // parallel into their own parts of one buffer.
    std::size_t chars = 0;
    std::vector<std::pair<std::size_t, std::size_t>> sessionRanges;  // [first, end) of starts_
    for (auto& row : sessions_) {
        // Must come after the sort, since the numbers follow the sorted sessions. A session
        // without entries gets the same number as the one after it.
        firstEntryOfSession_.push_back(static_cast<std::int32_t>(starts_.size()));
        const std::size_t first = starts_.size();
        for (const auto& e : row.session->Events()) {
            starts_.push_back(static_cast<std::uint32_t>(chars));
            // The extra unit stays 0 and separates the entries. A folded query holds no 0, so a
            // match cannot run from one entry into the next. Texts "Hi" and "Bob" start at 0 and
            // 3, and the buffer has 7 units.
            chars += e->Text().size() + 1;
            if (e->IsMessage()) {
                ++row.messages;
                const std::int32_t c = ContactOf(e->Sender());
                if (c >= 0) ++contacts_[static_cast<std::size_t>(c)].messages;
            } else {
                ++row.events;
            }
        }
        sessionRanges.emplace_back(first, starts_.size());
        for (std::int32_t c : row.contacts) ++contacts_[static_cast<std::size_t>(c)].sessions;
    }
    folded_.assign(chars, u'\0');
    // Built before the threads start, so they do not all wait for the first one to fill it.
    FoldTable();
    // Each session writes only its own stretch of the buffer, so no lock is needed. Events must
    // come in the same order as in the layout above, as k walks the starts recorded there.
    ParallelOver(sessions_.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            std::size_t k = sessionRanges[i].first;
            for (const auto& e : sessions_[i].session->Events()) FoldInto(folded_.data() + starts_[k++], e->Text());
        }
    });
}

std::int32_t Archive::ContactOf(const UserPtr& user) const {
    if (!user) return -1;
    auto it = contactIndex_.find(user.get());
    return it == contactIndex_.end() ? -1 : it->second;
}

// The total counts every entry that matches, even past the limit; the limit only caps the hits
// returned. They come in buffer order, so newest session first.
std::vector<Hit> Archive::Search(std::u16string_view rawQuery, std::size_t limit, std::size_t* total) const {
    std::vector<Hit> hits;
    const std::u16string query = FoldForSearch(rawQuery);
    // A query of nothing but combining marks folds to nothing and finds nothing.
    if (query.empty() || folded_.empty()) {
        if (total) *total = 0;
        return hits;
    }
    // The buffer in parts cut at entry starts, each scanned on its own thread; the entries found,
    // in order, one per entry.
    const std::size_t parts = Workers();
    std::vector<std::vector<std::uint32_t>> found(parts);
    ParallelOver(parts, [&](std::size_t from, std::size_t to) {
        for (std::size_t part = from; part < to; ++part) {
            const std::size_t firstEntry = starts_.size() * part / parts, endEntry = starts_.size() * (part + 1) / parts;
            // With fewer entries than parts some parts are empty: of 3 entries in 8 parts, part 0
            // covers 0 to 0.
            if (firstEntry >= endEntry) continue;
            const std::size_t begin = starts_[firstEntry];
            const std::size_t end = endEntry < starts_.size() ? starts_[endEntry] : folded_.size();
            EntriesHolding(query, begin, end, found[part]);
        }
    });
    std::size_t count = 0;
    for (const auto& f : found) count += f.size();
    if (total) *total = count;
    for (const auto& f : found) {
        for (std::uint32_t at : f) {
            if (hits.size() >= limit) return hits;
            // The entry is the last one starting at or before the position: with starts 0 and 3,
            // position 4 lies in entry 1 at offset 1. The session is found the same way, and where
            // empty sessions share a number, the last of them is the one that holds the entry.
            const std::size_t entry =
                static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
            const std::size_t session = static_cast<std::size_t>(
                std::upper_bound(firstEntryOfSession_.begin(), firstEntryOfSession_.end(), static_cast<std::int32_t>(entry)) -
                firstEntryOfSession_.begin()) - 1;
            hits.push_back({static_cast<std::int32_t>(session), static_cast<std::int32_t>(entry) - firstEntryOfSession_[session],
                            static_cast<std::int32_t>(at - starts_[entry])});
        }
    }
    return hits;
}

void Archive::EntriesHolding(const std::u16string& query, std::size_t begin, std::size_t end,
                             std::vector<std::uint32_t>& out) const {
    const char* const base = reinterpret_cast<const char*>(folded_.data());
    const std::size_t needleBytes = query.size() * sizeof(char16_t);
    std::size_t from = begin * sizeof(char16_t);
    const std::size_t stop = end * sizeof(char16_t);
    // Checked before the subtraction below; it also ends the scan when the jump to the next entry
    // reaches the part's end.
    while (from + needleBytes <= stop) {
        const void* hit = ::memmem(base + from, stop - from, query.data(), needleBytes);
        if (!hit) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        // The search runs over bytes, so it can hit across two units: on a little-endian machine
        // "a" is 61 00, which also appears inside U+6100 followed by 0. The scan goes on at the
        // next byte, which is a unit's start again.
        if (at % sizeof(char16_t)) {  // between two units: not a match of whole units
            from = at + 1;
            continue;
        }
        const std::uint32_t unit = static_cast<std::uint32_t>(at / sizeof(char16_t));
        out.push_back(unit);
        // On to the next entry: one hit per entry.
        const std::size_t entry =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), unit) - starts_.begin());
        from = (entry < starts_.size() ? starts_[entry] : folded_.size()) * sizeof(char16_t);
    }
}

}  // namespace ombrisk::desktop
