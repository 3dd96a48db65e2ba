// The locale data of dates from the table the build made of ICU's (layout: datetext_table.hpp).
#include <algorithm>
#include <functional>

#include "platform/datetext_icu.hpp"
#include "platform/datetext_table.hpp"

namespace ombrisk::datetext::icudata {

namespace table {

namespace {

using namespace raw;

// Builds an owned copy: with a span pair of (10, 3) it takes the three units that start at kText +
// 10. ViewAt finds the same text without copying.
Text TextAt(std::uint32_t i) { return Text(kText + kSpans[2 * i], kSpans[2 * i + 1]); }

std::string NameAt(std::uint32_t i) {
    std::string out;
    // The narrowing to one byte loses nothing because names and languages are ASCII; a text
    // outside ASCII must go through TextAt.
    for (char16_t c : TextAt(i)) out += static_cast<char>(c);
    return out;
}

// The view points into the constant pool, so it stays valid for the whole run and lets ListAt ask
// `wanted` before a copy is made.
std::u16string_view ViewAt(std::uint32_t i) { return std::u16string_view(kText + kSpans[2 * i], kSpans[2 * i + 1]); }

// The texts of a list; those `wanted` refuses stay empty in their places.
std::vector<Text> ListAt(std::uint32_t at, const std::function<bool(std::u16string_view)>& wanted = {}) {
    std::vector<Text> out(kLists[at]);
    for (std::uint32_t k = 0; k < kLists[at]; ++k)
        if (const std::u16string_view t = ViewAt(kLists[at + 1 + k]); !wanted || wanted(t)) out[k].assign(t);
    return out;
}

// The row of a locale name, by the binary search the rows' order allows.
const Row* RowOf(const std::string& name) {
    if (!Usable()) return nullptr;
    const auto& names = Locales();
    auto it = std::lower_bound(names.begin(), names.end(), name);
    if (it == names.end() || *it != name) return nullptr;
    // Locales() is filled in row order, so a position in it is also the row number.
    return &kRows[it - names.begin()];
}

}  // namespace

// Compares the running ICU's version with the table's once. On a mismatch Locales() and Groups()
// are empty and the lookups by name give nullopt.
bool Usable() {
    static const bool usable = VersionTag() == kVersion;
    return usable;
}

// Built at the first call and kept, so the returned reference stays valid and RowOf can search it
// without building strings again.
const std::vector<std::string>& Locales() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        if (!Usable()) return out;
        out.reserve(kRowCount);
        for (std::uint32_t r = 0; r < kRowCount; ++r) out.push_back(NameAt(kRows[r].name));
        return out;
    }();
    return names;
}

// `wanted` filters the month and weekday names alone; the patterns, `more` and `ampm` come back
// whole. A name without a row gives nullopt.
std::optional<Source> SourceOf(const std::string& name, const std::function<bool(std::u16string_view)>& wanted) {
    const Row* row = RowOf(name);
    if (!row) return std::nullopt;
    Source s;
    s.shortDate = TextAt(row->shortDate);
    s.mediumTime = TextAt(row->mediumTime);
    s.more = ListAt(row->more);
    s.named = row->named != 0;
    for (int k = 0; k < 4; ++k) {
        s.months[k] = ListAt(row->months[k], wanted);
        s.weekdays[k] = ListAt(row->weekdays[k], wanted);
    }
    s.ampm = ListAt(row->ampm);
    return s;
}

std::optional<std::string> LanguageOf(const std::string& name) {
    const Row* row = RowOf(name);
    if (!row) return std::nullopt;
    return NameAt(row->language);
}

std::optional<int> UsualnessOf(const std::string& name) {
    const Row* row = RowOf(name);
    if (!row) return std::nullopt;
    return row->usualness;
}

const std::vector<Group>& Groups() {
    static const std::vector<Group> groups = [] {
        std::vector<Group> out;
        if (!Usable()) return out;
        out.reserve(kGroupCount);
        const auto& names = Locales();
        for (std::uint32_t g = 0; g < kGroupCount; ++g) {
            const std::uint32_t at = kGroups[g];
            Group group;
            // The list holds row numbers, which index Locales() directly.
            for (std::uint32_t k = 0; k < kLists[at]; ++k) group.members.push_back(names[kLists[at + 1 + k]]);
            // The first member's patterns stand for the whole group. It is read without a look at
            // the count, so a group needs at least one row.
            const Row& first = kRows[kLists[at + 1]];
            group.datePattern = TextAt(first.shortDate);
            group.timePattern = TextAt(first.mediumTime);
            out.push_back(std::move(group));
        }
        return out;
    }();
    return groups;
}

}  // namespace table

}  // namespace ombrisk::datetext::icudata
