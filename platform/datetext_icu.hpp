// What the date helper reads of ICU's locale data, in one place: read live from ICU, or from the
// table a build makes of it (platform/gen/datetext_table_gen.cpp), so that a start builds nothing from
// ICU until a date text needs a locale the table lacks.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::datetext::icudata {

// A locale's date patterns and names (Gregorian calendar), as ICU gives them.
struct Source {
    Text shortDate, mediumTime;
    // The full, long and medium date patterns and the patterns joining a date and a time, whose
    // literal words a date text may hold.
    std::vector<Text> more;
    bool named = false;  // ICU had date symbols for it; then:
    // By kind: format wide, format abbreviated, standalone wide, standalone abbreviated. Months
    // from January; weekdays as ICU numbers them (the first empty, then Sunday).
    std::vector<Text> months[4], weekdays[4];
    std::vector<Text> ampm;

    bool operator==(const Source&) const = default;
};

// One way date texts are written: the locales sharing a language and the short-date and
// medium-time patterns, the group's usual locale first, the others in name order.
struct Group {
    std::vector<std::string> members;
    Text datePattern, timePattern;

    bool operator==(const Group&) const = default;
};

// ---- live from ICU -----------------------------------------------------------------------------

Source SourceOf(const std::string& name);
// The short-date and medium-time patterns alone.
std::pair<Text, Text> PatternPairOf(const std::string& name);
std::string LanguageOf(const std::string& name);
// How plainly a name stands for its language: 0 its likely locale (en_US), 1 the country named like
// the language (fr_FR), 2 Great Britain's, 3 any other.
int UsualnessOf(const std::string& name);
// The locales ICU has, sorted, without repeats.
std::vector<std::string> AvailableLocales();
// Every group of `names`, in the order of (language, date pattern, time pattern).
std::vector<Group> GroupsOf(const std::vector<std::string>& names);
// ICU's version and its data's, which a table must have been made from to stand for them.
std::string VersionTag();

// ---- the table made at build time --------------------------------------------------------------

namespace table {

// The table was made from the ICU this process runs with (else every answer below is empty).
bool Usable();
const std::vector<std::string>& Locales();  // AvailableLocales() of that ICU
// With `wanted`, the month and weekday names it refuses are left empty in their places (cheaper
// for data that would leave them out).
std::optional<Source> SourceOf(const std::string& name, const std::function<bool(std::u16string_view)>& wanted = {});
std::optional<std::string> LanguageOf(const std::string& name);
std::optional<int> UsualnessOf(const std::string& name);
const std::vector<Group>& Groups();  // GroupsOf(Locales())

}  // namespace table

}  // namespace ombrisk::datetext::icudata
