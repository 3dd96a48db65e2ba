// The locale data of dates, read from ICU (the table the build makes holds the same; see datetext_table.cpp).
#include "platform/datetext_icu.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/icudataver.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uloc.h>
#include <unicode/ures.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>


namespace ombrisk::datetext::icudata {

namespace {

// Gathers a locale's date patterns, month and weekday names and AM/PM strings from ICU as plain
// Text values. Locale names are first pinned to the Gregorian calendar, then the patterns come
// from the resource bundles, walking up parent locales, with real formatters as the fallback.
// Names come separately from ICU's date symbols. Grouping builds on the pattern lookup and the
// usualness rank to put locales that write dates alike together. The functions keep no state
// between calls, and results are copied out of ICU's buffers before their owners go away.
Text ToText(const icu::UnicodeString& s) {
    return Text(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

// Gives an empty text when the formatter is not a SimpleDateFormat, since only that class exposes
// its pattern.
Text Pattern(icu::DateFormat* f) {
    icu::UnicodeString p;
    if (auto* s = dynamic_cast<icu::SimpleDateFormat*>(f)) s->toPattern(p);
    return ToText(p);
}

// The patterns a locale's formatters are made from, read from ICU's data directly: making the
// formatters costs a hundred times more.
struct Patterns {
    Text shortDate, mediumTime;
    std::vector<Text> more;
};

// A level counts only if it yields both a short date and a medium time; a half-filled result is
// dropped before the parent is tried, so patterns of two levels never mix.
Patterns PatternsOf(const icu::Locale& loc, bool withMore) {
    Patterns p;
    // The locale's own data, else its parent's (the parent it names, else the one its name gives);
    // where that leads to the root, the formatters know better.
    std::string name = loc.getBaseName();
    bool found = false;
    for (int depth = 0; depth < 8 && !found; ++depth) {
        UErrorCode st = U_ZERO_ERROR;
        UResourceBundle* bundle = ures_open(nullptr, name.c_str(), &st);
        UResourceBundle* calendar = ures_getByKey(bundle, "calendar", nullptr, &st);
        UResourceBundle* gregorian = ures_getByKey(calendar, "gregorian", nullptr, &st);
        UResourceBundle* list = ures_getByKey(gregorian, "DateTimePatterns", nullptr, &st);
        // An entry that is not a plain string gives an empty text, which leaves found false and
        // sends the search on to the parent.
        auto at = [&](int32_t i) {
            int32_t len = 0;
            UErrorCode e = U_ZERO_ERROR;
            const UChar* s = ures_getStringByIndex(list, i, &len, &e);
            return U_SUCCESS(e) && s ? Text(reinterpret_cast<const char16_t*>(s), static_cast<std::size_t>(len)) : Text();
        };
        // One status runs through the whole chain of lookups, so a failure at any step ends here
        // as size 0.
        const int32_t size = U_SUCCESS(st) ? ures_getSize(list) : 0;
        if (size >= 9 && name != "root") {
            // ICU lists four times (0-3), then four dates (4-7), each from full to short: 7 is the
            // short date, 2 the medium time.
            p.shortDate = at(7);
            p.mediumTime = at(2);
            found = !p.shortDate.empty() && !p.mediumTime.empty();
            for (int32_t i : {4, 5, 6}) p.more.push_back(at(i));
            // With 13 or more entries, 9 to 11 are the full, long and medium joining patterns; a
            // shorter list has just the general one at 8.
            for (int32_t i = size >= 13 ? 9 : 8; i <= (size >= 13 ? 11 : 8); ++i) p.more.push_back(at(i));
        }
        std::string parent;
        int32_t len = 0;
        UErrorCode ps = U_ZERO_ERROR;
        // A named parent must win over cutting the name: en_GB leads to en_001, where cutting
        // would give en. The text is copied before the bundle closes.
        if (const UChar* named = ures_getStringByKey(bundle, "%%Parent", &len, &ps); U_SUCCESS(ps) && named) {
            icu::UnicodeString(named, len).toUTF8String(parent);
        } else {
            char buf[ULOC_FULLNAME_CAPACITY];
            UErrorCode e = U_ZERO_ERROR;
            const int32_t n = uloc_getParent(name.c_str(), buf, sizeof buf, &e);
            if (U_SUCCESS(e) && n > 0) parent.assign(buf, static_cast<std::size_t>(n));
        }
        ures_close(list);
        ures_close(gregorian);
        ures_close(calendar);
        ures_close(bundle);
        if (found || parent.empty() || parent == "root") break;
        p = Patterns();
        name = parent;
    }
    if (found) return p;
    p = Patterns();
    // A locale whose data lies elsewhere (an alias, a parent further off): from its formatters.
    std::unique_ptr<icu::DateFormat> d(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc));
    std::unique_ptr<icu::DateFormat> t(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, loc));
    p.shortDate = d ? Pattern(d.get()) : Text(u"M/d/yyyy");
    p.mediumTime = t ? Pattern(t.get()) : Text(u"h:mm:ss a");
    for (auto style : {icu::DateFormat::kFull, icu::DateFormat::kLong, icu::DateFormat::kMedium}) {
        // Building formatters is the costly part, so a caller that needs just the pair skips these
        // three.
        if (!withMore) break;
        std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(style, icu::DateFormat::kMedium, loc));
        if (f) p.more.push_back(Pattern(f.get()));
    }
    return p;
}

// Without the keyword, a locale such as th_TH would get formatters and symbols of its own default
// calendar.
icu::Locale Gregorian(const std::string& name) {
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale loc(name.c_str());
    loc.setKeywordValue("calendar", "gregorian", st);
    return loc;
}

}  // namespace

Source SourceOf(const std::string& name) {
    const icu::Locale loc = Gregorian(name);
    Patterns p = PatternsOf(loc, true);
    Source s;
    s.shortDate = std::move(p.shortDate);
    s.mediumTime = std::move(p.mediumTime);
    s.more = std::move(p.more);
    UErrorCode st = U_ZERO_ERROR;
    icu::DateFormatSymbols sym(loc, st);
    // The patterns found so far are still returned; named stays false to tell that the name lists
    // are empty.
    if (U_FAILURE(st)) return s;
    s.named = true;
    using S = icu::DateFormatSymbols;
    int kind = 0;
    // The loop order sets the index: format wide 0, format abbreviated 1, standalone wide 2,
    // standalone abbreviated 3. Swapping the loops would break the meaning of months and weekdays.
    for (auto ctx : {S::FORMAT, S::STANDALONE}) {
        for (auto width : {S::WIDE, S::ABBREVIATED}) {
            int32_t count = 0;
            const icu::UnicodeString* m = sym.getMonths(count, ctx, width);
            for (int32_t i = 0; i < std::min<int32_t>(count, 12); ++i) s.months[kind].push_back(ToText(m[i]));
            const icu::UnicodeString* w = sym.getWeekdays(count, ctx, width);
            for (int32_t i = 0; i < std::min<int32_t>(count, 8); ++i) s.weekdays[kind].push_back(ToText(w[i]));
            ++kind;
        }
    }
    int32_t count = 0;
    const icu::UnicodeString* ap = sym.getAmPmStrings(count);
    for (int32_t i = 0; i < count && i < 2; ++i) s.ampm.push_back(ToText(ap[i]));
    return s;
}

std::pair<Text, Text> PatternPairOf(const std::string& name) {
    Patterns p = PatternsOf(Gregorian(name), false);
    return {std::move(p.shortDate), std::move(p.mediumTime)};
}

std::string LanguageOf(const std::string& name) { return icu::Locale(name.c_str()).getLanguage(); }

int UsualnessOf(const std::string& name) {
    icu::Locale loc(name.c_str());
    const std::string lang = loc.getLanguage(), country = loc.getCountry();
    UErrorCode st = U_ZERO_ERROR;
    icu::Locale likely(lang.c_str());
    likely.addLikelySubtags(st);
    // The likely country is tested first: pt_BR gives 0, pt_PT 1, en_GB 2 and en_AU 3. A bare
    // language has no country and ends at 3.
    if (country == likely.getCountry()) return 0;
    std::string upper = lang;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return country == upper ? 1 : country == "GB" ? 2 : 3;
}

std::vector<std::string> AvailableLocales() {
    std::vector<std::string> out;
    int32_t n = 0;
    const icu::Locale* all = icu::Locale::getAvailableLocales(n);
    for (int32_t i = 0; i < n; ++i) out.emplace_back(all[i].getName());
    std::sort(out.begin(), out.end());
    // Removes only neighbouring repeats, so it relies on the sort above.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Group> GroupsOf(const std::vector<std::string>& names) {
    // The ordered key gives the groups their output order, while members keep the order of the
    // input names.
    std::map<std::tuple<std::string, Text, Text>, std::vector<std::string>> groups;
    for (const std::string& name : names) {
        auto [date, time] = PatternPairOf(name);
        groups[{LanguageOf(name), std::move(date), std::move(time)}].push_back(name);
    }
    std::vector<Group> out;
    out.reserve(groups.size());
    for (auto& [key, members] : groups) {
        // On equal rank the earliest member wins.
        auto pick = std::min_element(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
            return UsualnessOf(a) < UsualnessOf(b);
        });
        // Moves the pick to the front and shifts those before it by one, so A, B, C, D with C
        // picked becomes C, A, B, D; a swap would upset the order of the rest.
        std::rotate(members.begin(), pick, pick + 1);
        out.push_back(Group{std::move(members), std::get<1>(key), std::get<2>(key)});
    }
    return out;
}

std::string VersionTag() {
    UVersionInfo code, data;
    UErrorCode st = U_ZERO_ERROR;
    u_getVersion(code);
    // The data has its own version because ICU can load it separately from the library code.
    u_getDataVersion(data, &st);
    char a[U_MAX_VERSION_STRING_LENGTH], b[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(code, a);
    u_versionToString(data, b);
    return std::string("ICU ") + a + ", data " + (U_SUCCESS(st) ? b : "unknown");
}

}  // namespace ombrisk::datetext::icudata
