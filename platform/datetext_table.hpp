// The layout of the locale table the build generates (platform/gen/datetext_table_gen.cpp writes it,
// platform/datetext_table.cpp reads it). Plain numbers into one text pool: the table needs no
// relocation when the library loads, and only the pages a start reads are touched.
#pragma once

#include <cstdint>

namespace ombrisk::datetext::icudata::table::raw {

// One locale. Texts are numbers into kSpans, lists offsets into kLists (a count, then the items).
struct Row {
    std::uint32_t name, language;     // texts, ASCII
    std::uint32_t shortDate, mediumTime;
    std::uint32_t more;               // list of texts
    std::uint32_t months[4], weekdays[4], ampm;  // lists of texts
    std::int8_t usualness;
    std::uint8_t named;
};

extern const char kVersion[];          // icudata::VersionTag() of the ICU it was made from
extern const char16_t kText[];         // every text, one after another
extern const std::uint32_t kSpans[];   // text i: offset kSpans[2i] into kText, length kSpans[2i+1]
extern const std::uint32_t kLists[];
extern const Row kRows[];              // by name, as AvailableLocales() orders them
extern const std::uint32_t kRowCount;
extern const std::uint32_t kGroups[];  // offsets into kLists: each a list of rows, the usual first
extern const std::uint32_t kGroupCount;

}  // namespace ombrisk::datetext::icudata::table::raw
