#include "Archive.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace ombrisk::desktop {

namespace {

// One folded unit per BMP unit: the base letter of its canonical decomposition, case-folded;
// 0 for a combining mark, which folding drops. Surrogates stay as they are.
const std::array<char16_t, 0x10000>& FoldTable() {
    static std::array<char16_t, 0x10000> table;
    static std::once_flag once;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        for (std::uint32_t c = 0; c < 0x10000; ++c) {
            char16_t out = static_cast<char16_t>(c);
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
            UChar32 base = static_cast<UChar32>(c);
            if (U_SUCCESS(status)) {
                icu::UnicodeString decomposed;
                UErrorCode s = U_ZERO_ERROR;
                nfd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), decomposed, s);
                if (U_SUCCESS(s) && decomposed.length() > 0) base = decomposed.char32At(0);
            }
            const UChar32 folded = u_foldCase(base, U_FOLD_CASE_DEFAULT);
            out = folded < 0x10000 ? static_cast<char16_t>(folded) : static_cast<char16_t>(c);
            table[c] = out ? out : static_cast<char16_t>(c);
        }
    });
    return table;
}

void AppendFolded(std::u16string& out, std::u16string_view text) {
    const auto& table = FoldTable();
    const std::size_t at = out.size();
    out.resize(at + text.size());
    char16_t* o = out.data() + at;
    // A dropped mark becomes a space-like filler (U+0001), so positions stay those of the original
    // text; the filler is skipped when matching (see Search).
    for (char16_t c : text) {
        const char16_t f = table[c];
        *o++ = f ? f : u'\x01';
    }
}

}  // namespace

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
        contactIndex_.try_emplace(u.get(), i++);
        contacts_.push_back(std::move(row));
    }
    for (const auto& s : container_->Sessions()) {
        SessionRow row;
        row.session = s;
        row.date = s->SessionDate();
        for (const auto& p : s->Participants()) {
            const std::int32_t c = ContactOf(p);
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
    std::size_t chars = 0;
    for (auto& row : sessions_) {
        for (const auto& e : row.session->Events()) chars += e->Text().size() + 1;
    }
    folded_.reserve(chars);
    for (auto& row : sessions_) {
        firstEntryOfSession_.push_back(static_cast<std::int32_t>(starts_.size()));
        for (const auto& e : row.session->Events()) {
            starts_.push_back(static_cast<std::uint32_t>(folded_.size()));
            AppendFolded(folded_, e->Text());
            folded_.push_back(u'\0');
            if (e->IsMessage()) {
                ++row.messages;
                const std::int32_t c = ContactOf(e->Sender());
                if (c >= 0) ++contacts_[static_cast<std::size_t>(c)].messages;
            } else {
                ++row.events;
            }
        }
        for (std::int32_t c : row.contacts) ++contacts_[static_cast<std::size_t>(c)].sessions;
    }
}

std::int32_t Archive::ContactOf(const UserPtr& user) const {
    if (!user) return -1;
    auto it = contactIndex_.find(user.get());
    return it == contactIndex_.end() ? -1 : it->second;
}

std::vector<Hit> Archive::Search(std::u16string_view rawQuery, std::size_t limit, std::size_t* total) const {
    std::vector<Hit> hits;
    std::size_t count = 0;
    const std::u16string query = FoldForSearch(rawQuery);
    if (query.empty() || folded_.empty()) {
        if (total) *total = 0;
        return hits;
    }
    const char* const base = reinterpret_cast<const char*>(folded_.data());
    const std::size_t bytes = folded_.size() * sizeof(char16_t);
    const std::size_t needleBytes = query.size() * sizeof(char16_t);
    std::size_t from = 0;
    std::size_t lastEntry = SIZE_MAX;
    while (from + needleBytes <= bytes) {
        const void* found = ::memmem(base + from, bytes - from, query.data(), needleBytes);
        if (!found) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - base);
        if (at % sizeof(char16_t)) {  // between two units: not a match of whole units
            from = at + 1;
            continue;
        }
        const std::uint32_t unit = static_cast<std::uint32_t>(at / sizeof(char16_t));
        const std::size_t entry =
            static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), unit) - starts_.begin()) - 1;
        if (entry != lastEntry) {  // one hit per entry
            lastEntry = entry;
            ++count;
            if (hits.size() < limit) {
                const std::size_t session = static_cast<std::size_t>(
                    std::upper_bound(firstEntryOfSession_.begin(), firstEntryOfSession_.end(),
                                     static_cast<std::int32_t>(entry)) -
                    firstEntryOfSession_.begin()) - 1;
                hits.push_back({static_cast<std::int32_t>(session),
                                static_cast<std::int32_t>(entry) - firstEntryOfSession_[session],
                                static_cast<std::int32_t>(unit - starts_[entry])});
            }
            // On to the next entry.
            from = (entry + 1 < starts_.size() ? starts_[entry + 1] : folded_.size()) * sizeof(char16_t);
            continue;
        }
        from = at + sizeof(char16_t);
    }
    if (total) *total = count;
    return hits;
}

}  // namespace ombrisk::desktop
