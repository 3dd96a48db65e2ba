// Date text in the user's locale and OLE date arithmetic. ICU supplies only the locale's patterns and
// names; the calendar arithmetic is our own, because these are wall-clock values without a zone.
#include "platform/datetext.hpp"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/uchar.h>
#include <unicode/ucal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/datetext_icu.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"

namespace ombrisk::datetext {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kOleEpochFromUnix = 25569;  // days from 1899-12-30 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

int DaysInMonth(int y, int m) {
    static const int k[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return k[m - 1];
}

// An OLE value split into its day number and the time of day in `units` per day. Before the epoch
// the fraction still counts forward from midnight: -1.25 is 29 Dec 1899 06:00.
struct DayTime {
    std::int64_t day;
    std::int64_t units;
};

// The values a date can hold: 1 January 100 00:00 up to the end of 31 December 9999. Anything
// else (a hostile stored value, infinity, NaN) is an overflow, never cast to an integer.
constexpr double kFirstDay = -657434.0, kPastLastDay = 2958466.0;

DayTime SplitValue(Date d, std::int64_t unitsPerDay) {
    // Before the epoch the fraction counts forward: -657434.5 is noon of the first day.
    if (!(d > kFirstDay - 1 && d < kPastLastDay)) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.17g", d);
        throw Error(err::Overflow, u"ombrisk",
                    u"Overflow: the date value " + text::U(shown) + u" is outside the years 100 to 9999");
    }
    double whole = std::trunc(d);
    double frac = std::fabs(d - whole);
    auto day = static_cast<std::int64_t>(whole);
    auto units = static_cast<std::int64_t>(std::llround(frac * static_cast<double>(unitsPerDay)));
    if (units >= unitsPerDay) {
        units -= unitsPerDay;
        ++day;
    }
    return {day, units};
}

Date Compose(std::int64_t day, double fraction) {
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

Date ComposeMs(std::int64_t day, std::int64_t ms) {
    return Compose(day, static_cast<double>(ms) / static_cast<double>(kMsPerDay));
}

std::int64_t OleDay(int y, int m, int d) { return DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kOleEpochFromUnix; }

int WindowYear(int y, int digits) {
    if (digits <= 2 && y < 100) return y < 30 ? 2000 + y : 1900 + y;
    return y;
}

// ---- locale data -------------------------------------------------------------------------------

struct Item {
    char16_t letter = 0;  // 0: literal
    int count = 0;
    Text literal;
};

// Spaces of every kind read and write as a plain space; direction marks are dropped.
Text Normalize(std::u16string_view s) {
    Text out;
    out.reserve(s.size());
    for (char16_t c : s) {
        if (c == 0x00A0 || c == 0x202F || c == 0x2009 || c == 0x2007 || c == u'\t') {
            out += u' ';
        } else if (c == 0x200E || c == 0x200F || c == 0x061C) {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<Item> Compile(const Text& pattern) {
    std::vector<Item> items;
    auto addLiteral = [&](char16_t c) {
        if (items.empty() || items.back().letter != 0) items.push_back(Item{});
        items.back().literal += c;
    };
    for (std::size_t i = 0; i < pattern.size();) {
        char16_t c = pattern[i];
        if (c == u'\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                addLiteral(u'\'');
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            for (; j < pattern.size(); ++j) {
                if (pattern[j] == u'\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == u'\'') {
                        addLiteral(u'\'');
                        ++j;
                        continue;
                    }
                    break;
                }
                addLiteral(pattern[j]);
            }
            i = j + 1;
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            items.push_back(Item{c, static_cast<int>(j - i), Text()});
            i = j;
        } else {
            addLiteral(c);
            ++i;
        }
    }
    for (auto& it : items)
        if (it.letter == 0) it.literal = Normalize(it.literal);
    return items;
}

// Folded, without dots, spaces normalised: the form names are compared in.
Text Key(std::u16string_view s) {
    Text f = text::Fold(Normalize(s));
    std::erase(f, u'.');
    const std::size_t b = f.find_first_not_of(u' ');
    if (b == Text::npos) return Text();
    f.erase(f.find_last_not_of(u' ') + 1);
    f.erase(0, b);
    return f;
}

struct Name {
    Text key;
    int value;
};

struct LocaleData {
    std::vector<Item> date, time;
    Text monthsFull[12], monthsAbbr[12], weekdaysFull[7], weekdaysAbbr[7];
    Text am = u"AM", pm = u"PM";
    std::vector<Name> months;    // 1..12
    std::vector<Name> weekdays;  // 1..7
    std::vector<Name> ampm;      // 0 am, 1 pm; raw folded forms (dots and inner spaces kept)
    std::vector<Text> fillers;   // literal words of the locale's patterns
    char order[3] = {'m', 'd', 'y'};

    std::mutex mutex;
    std::unordered_map<Text, std::optional<Date>> cache;
};

bool HasLetter(std::u16string_view s) {
    return std::any_of(s.begin(), s.end(), [](char16_t c) { return u_isalpha(c); });
}

// Which of a locale's names and words a file's date texts could meet, so that data made for trying
// the texts leaves out the rest (the texts read in it exactly as in the whole data, which costs most
// of its making in names). Every one, when neither is set.
struct NameFilter {
    // Texts without a letter, folded too: names whose keys hold a letter cannot match them.
    bool letterless = false;
    // Else the characters of the folded texts: a key with any other cannot match them.
    const std::vector<bool>* within = nullptr;

    bool Whole() const { return !letterless && !within; }
    // The key made of `raw` is left out: decided without making it. A letter stays a letter when
    // folded; only spaces, dots and direction marks leave a key.
    bool LeavesOut(std::u16string_view raw) const {
        if (letterless) return HasLetter(raw);
        if (!within) return false;
        for (char16_t c : raw) {
            if (c == u'.' || c == u' ' || c == 0x00A0 || c == 0x202F || c == 0x2009 || c == 0x2007 || c == u'\t' ||
                c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0xD800 && c <= 0xDFFF))
                continue;
            const UChar32 f = c < 0x80 ? (c >= u'A' && c <= u'Z' ? c + 32 : c) : u_foldCase(c, U_FOLD_CASE_DEFAULT);
            if (f >= 0x10000 || f == u'.' || f == u' ') continue;  // left to Keeps
            if (!(*within)[static_cast<std::size_t>(f)]) return true;
        }
        return false;
    }
    bool Keeps(std::u16string_view key) const {
        if (letterless) return !HasLetter(key);
        if (!within) return true;
        return std::all_of(key.begin(), key.end(), [&](char16_t c) { return (*within)[c]; });
    }
};

void AddNames(std::vector<Name>& to, const std::vector<Text>& names, int offset, const NameFilter& filter) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (filter.LeavesOut(names[i])) continue;
        Text k = Key(names[i]);
        const int value = static_cast<int>(i) + offset;
        if (!k.empty() && value >= 1 && filter.Keeps(k)) to.push_back({k, value});
    }
}

void AddFillers(std::vector<Text>& to, const std::vector<Item>& items) {
    for (const auto& it : items) {
        if (it.letter != 0) continue;
        Text word;
        auto flush = [&] {
            Text k = Key(word);
            if (!k.empty() && std::find(to.begin(), to.end(), k) == to.end()) to.push_back(k);
            word.clear();
        };
        for (char16_t c : it.literal) {
            if (u_isalpha(c))
                word += c;
            else
                flush();
        }
        flush();
    }
}

// Names by the length of their keys, longest first, in their order where equally long (as a stable
// sort, with one move of each).
void LongestFirst(std::vector<Name>& names) {
    std::vector<std::size_t> sizes;
    sizes.reserve(names.size());
    for (const Name& n : names) sizes.push_back(n.key.size());
    const std::size_t longest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    std::vector<Name> out;
    out.reserve(names.size());
    for (std::size_t len = longest + 1; len-- > 0;)
        for (std::size_t i = 0; i < names.size(); ++i)
            if (sizes[i] == len) out.push_back(std::move(names[i]));
    names = std::move(out);
}

// A locale's patterns and names: from the table the build made, unless it lacks the locale.
// With a filter, the month and weekday names it leaves out may be left empty.
icudata::Source SourceFor(const std::string& name, const NameFilter& filter = {}) {
    std::function<bool(std::u16string_view)> wanted;
    if (!filter.Whole()) wanted = [&filter](std::u16string_view raw) { return !filter.LeavesOut(raw); };
    if (std::optional<icudata::Source> s = icudata::table::SourceOf(name, wanted)) return std::move(*s);
    return icudata::SourceOf(name);
}

// The locale's data as a file's texts are read and written in it; with a filter, only the names
// and words the filter keeps (data to try texts in, not to write them).
std::shared_ptr<LocaleData> Build(const std::string& name, const NameFilter& filter = {}) {
    auto data = std::make_shared<LocaleData>();
    const icudata::Source source = SourceFor(name, filter);
    data->date = Compile(source.shortDate);
    data->time = Compile(source.mediumTime);
    for (auto& it : data->date)
        if ((it.letter == u'y' || it.letter == u'u' || it.letter == u'Y') && it.count <= 2) it.count = 4;

    int n = 0;
    for (const auto& it : data->date) {
        char f = it.letter == u'y' || it.letter == u'u' || it.letter == u'Y' ? 'y'
                 : it.letter == u'M' || it.letter == u'L'                    ? 'm'
                 : it.letter == u'd'                                         ? 'd'
                                                                             : 0;
        if (f && n < 3 && std::find(data->order, data->order + n, f) == data->order + n) data->order[n++] = f;
    }
    if (n != 3) std::copy_n("mdy", 3, data->order);

    auto fillNames = [](LocaleData& into, const icudata::Source& s, bool primary, const NameFilter& filter) {
        if (!s.named) return;
        for (int kind = 0; kind < 4; ++kind) {  // format wide, abbreviated, standalone wide, abbreviated
            const bool format = kind < 2, wide = kind % 2 == 0;
            const std::vector<Text>& m = s.months[kind];
            AddNames(into.months, m, 1, filter);
            if (primary && format)
                for (std::size_t i = 0; i < m.size(); ++i) (wide ? into.monthsFull : into.monthsAbbr)[i] = m[i];
            const std::vector<Text>& w = s.weekdays[kind];
            AddNames(into.weekdays, w, 0, filter);
            if (primary && format)
                for (std::size_t i = 1; i < w.size(); ++i) (wide ? into.weekdaysFull : into.weekdaysAbbr)[i - 1] = w[i];
        }
        for (std::size_t i = 0; i < s.ampm.size(); ++i) {
            if (primary) (i == 0 ? into.am : into.pm) = s.ampm[i];
            Text k = text::Fold(Normalize(s.ampm[i]));
            if (filter.Keeps(k)) into.ampm.push_back({std::move(k), static_cast<int>(i)});
        }
    };
    // English names are read in every locale: made once, not once per locale a file is tried in.
    static const std::shared_ptr<const LocaleData> english = [&] {
        auto names = std::make_shared<LocaleData>();
        fillNames(*names, SourceFor("en_US"), false, NameFilter());
        return std::shared_ptr<const LocaleData>(names);
    }();
    auto addAll = [&filter](std::vector<Name>& to, const std::vector<Name>& names) {
        for (const Name& nm : names)
            if (filter.Keeps(nm.key)) to.push_back(nm);
    };
    if (filter.Whole()) {
        std::size_t months = english->months.size(), weekdays = english->weekdays.size();
        for (int kind = 0; kind < 4; ++kind) months += source.months[kind].size(), weekdays += source.weekdays[kind].size();
        data->months.reserve(months);
        data->weekdays.reserve(weekdays);
        data->ampm.reserve(source.ampm.size() + english->ampm.size() + 6);
    }
    fillNames(*data, source, true, filter);
    addAll(data->months, english->months);
    addAll(data->weekdays, english->weekdays);
    addAll(data->ampm, english->ampm);
    for (const char16_t* a : {u"am", u"a.m.", u"a. m."})
        if (filter.Keeps(a)) data->ampm.push_back({a, 0});
    for (const char16_t* p : {u"pm", u"p.m.", u"p. m."})
        if (filter.Keeps(p)) data->ampm.push_back({p, 1});
    // Longest first, so "a.m." wins over "a".
    LongestFirst(data->ampm);
    LongestFirst(data->months);
    if (filter.letterless) return data;  // fillers are words of letters

    AddFillers(data->fillers, data->date);
    AddFillers(data->fillers, data->time);
    for (const Text& more : source.more) AddFillers(data->fillers, Compile(more));
    // A word the filter leaves out equals no name it keeps.
    std::erase_if(data->fillers, [&](const Text& w) { return !filter.Keeps(w); });
    // Words that are names must not be skipped as fillers.
    std::erase_if(data->fillers, [&](const Text& w) {
        auto is = [&](const std::vector<Name>& v) {
            return std::any_of(v.begin(), v.end(), [&](const Name& n) { return n.key == w; });
        };
        return is(data->months) || is(data->weekdays) || is(data->ampm);
    });
    return data;
}

std::mutex gMutex;
std::string gOverride;
std::shared_ptr<LocaleData> gOverrideData;  // resolved once per SetLocale: readers ask per entry
// Never freed: a file's locale choice builds a hundred of them, and exit would spend as long taking
// them apart.
std::map<std::string, std::shared_ptr<LocaleData>>& gLocales = *new std::map<std::string, std::shared_ptr<LocaleData>>;

std::string FromEnvironment() {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return std::string();
}

std::string Clean(std::string name) {
    if (auto at = name.find('@'); at != std::string::npos) name.erase(at);
    if (auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    if (name.empty() || name == "C" || name == "POSIX") return "en_US";
    return name;
}

// The locale chosen for the file being read (see Reading), over every other choice while it is read.
thread_local std::shared_ptr<LocaleData> tFileData;
thread_local std::string tFileLocale;

std::shared_ptr<LocaleData> Named(const std::string& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto& slot = gLocales[name];
    if (!slot) slot = Build(name);
    return slot;
}

std::shared_ptr<LocaleData> Current() {
    if (tFileData) return tFileData;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOverrideData) return gOverrideData;
    const bool overridden = !gOverride.empty();
    const std::string name = Clean(overridden ? gOverride : FromEnvironment());
    auto& slot = gLocales[name];
    if (!slot) slot = Build(name);
    if (overridden) gOverrideData = slot;
    return slot;
}

// ---- formatting --------------------------------------------------------------------------------

void Pad(Text& out, long v, int width) {
    char buf[24];
    if (v < 0) {
        std::snprintf(buf, sizeof buf, "%0*ld", width, v);
        for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
        return;
    }
    // As "%0*ld" writes it, without a formatted print per field of every date shown.
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int k = n; k < width; ++k) out += u'0';
    while (n > 0) out += static_cast<char16_t>(buf[--n]);
}

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;  // weekday 0 = Sunday
};

void Render(Text& out, const std::vector<Item>& items, const Fields& f, const LocaleData& L) {
    for (const auto& it : items) {
        int c = it.count;
        switch (it.letter) {
            case 0: out += it.literal; break;
            case u'y':
            case u'u':
            case u'Y': Pad(out, c == 2 ? f.year % 100 : f.year, c); break;
            case u'M':
            case u'L':
                if (c >= 4)
                    out += L.monthsFull[f.month - 1];
                else if (c == 3)
                    out += L.monthsAbbr[f.month - 1];
                else
                    Pad(out, f.month, c);
                break;
            case u'd': Pad(out, f.day, c); break;
            case u'H': Pad(out, f.hour, c); break;
            case u'k': Pad(out, f.hour == 0 ? 24 : f.hour, c); break;
            case u'h': Pad(out, f.hour % 12 == 0 ? 12 : f.hour % 12, c); break;
            case u'K': Pad(out, f.hour % 12, c); break;
            case u'm': Pad(out, f.minute, c); break;
            case u's': Pad(out, f.second, c); break;
            case u'S': Pad(out, 0, c); break;
            case u'a':
            case u'b':
            case u'B': out += f.hour < 12 ? L.am : L.pm; break;
            case u'E':
            case u'c':
            case u'e': out += (c >= 4 ? L.weekdaysFull : L.weekdaysAbbr)[f.weekday]; break;
            default: break;  // eras, zones: not part of a wall-clock value
        }
    }
}

// ---- parsing -----------------------------------------------------------------------------------

struct Parsed {
    int year = -1, yearDigits = 0, month = -1, day = -1;
    int hour = -1, minute = 0, second = 0, ms = 0;
    int ampm = -1;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int ReadNumber(std::u16string_view s, std::size_t& i, int maxDigits, int& digits) {
    int v = 0;
    digits = 0;
    while (i < s.size() && IsDigit(s[i]) && digits < maxDigits) {
        v = v * 10 + (s[i] - u'0');
        ++i;
        ++digits;
    }
    return v;
}

// Longest name of `names` at s[i] (s already folded), followed by an optional dot and not by a letter.
int MatchName(std::u16string_view folded, std::size_t& i, const std::vector<Name>& names, bool dotsAreOptional) {
    for (const auto& n : names) {
        if (dotsAreOptional) {
            // n.key has no dots: walk the text skipping dots.
            std::size_t j = i, k = 0;
            while (k < n.key.size() && j < folded.size()) {
                if (folded[j] == n.key[k]) {
                    ++j;
                    ++k;
                } else if (folded[j] == u'.') {
                    ++j;
                } else {
                    break;
                }
            }
            if (k != n.key.size()) continue;
            while (j < folded.size() && folded[j] == u'.') ++j;
            if (j < folded.size() && u_isalpha(folded[j])) continue;
            i = j;
            return n.value;
        }
        if (folded.substr(i, n.key.size()) == n.key) {
            std::size_t j = i + n.key.size();
            if (j < folded.size() && u_isalpha(folded[j]) && u_isalpha(folded[j - 1])) continue;
            i = j;
            return n.value;
        }
    }
    return -1;
}

bool Finish(const Parsed& p, Date& out) {
    bool hasDate = p.day >= 0 || p.month >= 0 || p.year >= 0;
    bool hasTime = p.hour >= 0;
    if (!hasDate && !hasTime) return false;
    std::int64_t day = 0;
    if (hasDate) {
        if (p.day < 0 || p.month < 0 || p.year < 0) return false;
        int y = WindowYear(p.year, p.yearDigits);
        if (y < 100 || y > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(y, p.month))
            return false;
        day = OleDay(y, p.month, p.day);
    }
    std::int64_t ms = 0;
    if (hasTime) {
        int h = p.hour;
        if (p.ampm >= 0) {
            if (h > 23) return false;
            if (h == 12) h = 0;
            if (p.ampm == 1 && h < 12) h += 12;
        }
        if (h > 23 || p.minute > 59 || p.second > 59) return false;
        ms = ((h * 60 + p.minute) * 60 + p.second) * 1000LL + p.ms;
    }
    out = ComposeMs(day, ms);
    return true;
}

// The text in exactly the shape of the locale's own patterns (with 1- or 2-digit numbers, any
// amount of space where the pattern has space).
bool MatchItems(std::u16string_view s, std::u16string_view folded, std::size_t& i, const std::vector<Item>& items,
                const LocaleData& L, Parsed& p) {
    for (std::size_t n = 0; n < items.size(); ++n) {
        const Item& it = items[n];
        const char16_t c = it.letter;
        if (c == 0) {
            for (char16_t ch : it.literal) {
                if (ch == u' ') {
                    while (i < s.size() && s[i] == u' ') ++i;
                } else if (i < s.size() && folded[i] == text::Fold(std::u16string_view(&ch, 1))[0]) {
                    ++i;
                } else {
                    return false;
                }
            }
            continue;
        }
        if (c == u'a' || c == u'b' || c == u'B') {
            p.ampm = MatchName(folded, i, L.ampm, false);
            if (p.ampm < 0) return false;
            continue;
        }
        if (c == u'E' || c == u'c' || c == u'e') return false;  // a weekday: the caller retries without it
        if ((c == u'M' || c == u'L') && it.count >= 3) {
            p.month = MatchName(folded, i, L.months, true);
            if (p.month < 0) return false;
            continue;
        }
        const bool isYear = c == u'y' || c == u'u' || c == u'Y';
        int* target = isYear                                          ? &p.year
                      : c == u'M' || c == u'L'                        ? &p.month
                      : c == u'd'                                     ? &p.day
                      : c == u'H' || c == u'k' || c == u'h' || c == u'K' ? &p.hour
                      : c == u'm'                                     ? &p.minute
                      : c == u's'                                     ? &p.second
                                                                      : nullptr;
        if (!target) continue;  // eras, zones: nothing to read
        // Adjacent numeric fields ("HHmm") are told apart by their width only.
        bool nextNumeric = n + 1 < items.size() && items[n + 1].letter != 0 && items[n + 1].letter != u'a';
        int width = nextNumeric ? it.count : (isYear ? 4 : 2);
        int digits = 0;
        *target = ReadNumber(s, i, width, digits);
        if (!digits) return false;
        if (isYear) p.yearDigits = digits;
        if (c == u'k' && p.hour == 24) p.hour = 0;
    }
    return true;
}

bool ParseByPatterns(std::u16string_view s, std::u16string_view folded, const LocaleData& L, Date& out) {
    auto attempt = [&](bool date, bool time) {
        Parsed p;
        std::size_t i = 0;
        if (date && !MatchItems(s, folded, i, L.date, L, p)) return false;
        if (date && time) {
            if (i >= s.size() || s[i] != u' ') return false;
            while (i < s.size() && s[i] == u' ') ++i;
        }
        if (time && !MatchItems(s, folded, i, L.time, L, p)) return false;
        return i == s.size() && Finish(p, out);
    };
    return attempt(true, true) || attempt(true, false) || attempt(false, true);
}

enum class Tok { Num, Month, AmPm, Colon, Sep };
struct Token {
    Tok kind;
    int value = 0;
    int digits = 0;
};

bool Tokenize(std::u16string_view s, std::u16string_view folded, const LocaleData& L, std::vector<Token>& out) {
    std::size_t i = 0;
    while (i < s.size()) {
        char16_t c = s[i];
        if (IsDigit(c)) {
            Token t{Tok::Num};
            std::size_t start = i;
            while (i < s.size() && IsDigit(s[i])) ++i;
            if (i - start > 4) return false;
            for (std::size_t k = start; k < i; ++k) t.value = t.value * 10 + (s[k] - u'0');
            t.digits = static_cast<int>(i - start);
            out.push_back(t);
        } else if (c == u':') {
            out.push_back({Tok::Colon});
            ++i;
        } else if (c == u' ' || c == u'.' || c == u'/' || c == u'-' || c == u',') {
            out.push_back({Tok::Sep, c});
            ++i;
        } else if (u_isalpha(c)) {
            int v = MatchName(folded, i, L.ampm, false);
            if (v >= 0) {
                out.push_back({Tok::AmPm, v});
                continue;
            }
            // Months first: some abbreviations are also a weekday's ("mar" in Spanish).
            v = MatchName(folded, i, L.months, true);
            if (v >= 0) {
                out.push_back({Tok::Month, v});
                continue;
            }
            if (MatchName(folded, i, L.weekdays, true) >= 0) return false;  // weekday names are refused
            std::size_t j = i;
            while (j < s.size() && u_isalpha(s[j])) ++j;
            Text word(folded.substr(i, j - i));
            if (std::find(L.fillers.begin(), L.fillers.end(), word) == L.fillers.end()) return false;
            i = j;
            while (i < s.size() && s[i] == u'.') ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool ParseLenient(std::u16string_view s, std::u16string_view folded, const LocaleData& L, Date& out) {
    std::vector<Token> toks;
    if (!Tokenize(s, folded, L, toks)) return false;
    Parsed p;
    std::vector<Token> dateNums;
    int month = -1;
    for (std::size_t k = 0; k < toks.size(); ++k) {
        const Token& t = toks[k];
        if (t.kind == Tok::Num && k + 2 < toks.size() && toks[k + 1].kind == Tok::Colon && toks[k + 2].kind == Tok::Num) {
            if (p.hour >= 0) return false;
            p.hour = t.value;
            p.minute = toks[k + 2].value;
            k += 2;
            if (k + 2 < toks.size() && toks[k + 1].kind == Tok::Colon && toks[k + 2].kind == Tok::Num) {
                p.second = toks[k + 2].value;
                k += 2;
                if (k + 2 < toks.size() && toks[k + 1].kind == Tok::Sep &&
                    (toks[k + 1].value == u'.' || toks[k + 1].value == u',') && toks[k + 2].kind == Tok::Num) {
                    const Token& f = toks[k + 2];
                    double frac = f.value / std::pow(10.0, f.digits);
                    p.ms = static_cast<int>(std::lround(frac * 1000));
                    if (p.ms >= 1000) return false;
                    k += 2;
                }
            }
            // An AM/PM word right after the time (spaces between allowed).
            std::size_t q = k + 1;
            while (q < toks.size() && toks[q].kind == Tok::Sep && toks[q].value == u' ') ++q;
            if (q < toks.size() && toks[q].kind == Tok::AmPm) {
                p.ampm = toks[q].value;
                k = q;
            }
            continue;
        }
        switch (t.kind) {
            case Tok::Num: dateNums.push_back(t); break;
            case Tok::Month:
                if (month >= 0) return false;
                month = t.value;
                break;
            case Tok::AmPm: {
                // Before the time, as some locales write it.
                if (p.ampm >= 0 || p.hour >= 0) return false;
                std::size_t q = k + 1;
                while (q < toks.size() && toks[q].kind == Tok::Sep && toks[q].value == u' ') ++q;
                if (!(q + 2 < toks.size() && toks[q].kind == Tok::Num && toks[q + 1].kind == Tok::Colon)) return false;
                p.ampm = t.value;
                break;
            }
            case Tok::Colon: return false;
            case Tok::Sep: break;
        }
    }
    if (p.ampm >= 0 && p.hour < 0) return false;
    auto assign = [&](const Token& y, int m, const Token& d) {
        p.year = y.value;
        p.yearDigits = y.digits;
        p.month = m;
        p.day = d.value;
    };
    auto bigYear = [](const Token& t) { return t.digits >= 3 || t.value > 31; };
    if (month >= 0) {
        if (dateNums.size() != 2) return false;
        const Token &a = dateNums[0], &b = dateNums[1];
        if (bigYear(a))
            assign(a, month, b);
        else if (bigYear(b))
            assign(b, month, a);
        else if (L.order[0] == 'y')
            assign(a, month, b);
        else
            assign(b, month, a);
    } else if (dateNums.size() == 3) {
        const Token &a = dateNums[0], &b = dateNums[1], &c = dateNums[2];
        Token m{Tok::Num}, d{Tok::Num};
        if (bigYear(a)) {
            p.year = a.value;
            p.yearDigits = a.digits;
            m = b;
            d = c;
        } else {
            const char* order = L.order;
            if (order[0] == 'y' && bigYear(c)) order = "dmy";  // 31/12/2004 in a year-first locale
            const Token* parts[3] = {&a, &b, &c};
            for (int k = 0; k < 3; ++k) {
                if (order[k] == 'y') {
                    p.year = parts[k]->value;
                    p.yearDigits = parts[k]->digits;
                } else if (order[k] == 'm') {
                    m = *parts[k];
                } else {
                    d = *parts[k];
                }
            }
        }
        // No swap of a month above 12 with the day: such a text was written in another field order, and
        // reading it as if it were not would date it silently wrong. It does not read here.
        p.month = m.value;
        p.day = d.value;
    } else if (!dateNums.empty()) {
        return false;
    }
    return Finish(p, out);
}

// `exact` (when given) tells whether the text has the very shape the locale writes.
std::optional<Date> ParseUncached(std::u16string_view text, const LocaleData& L, bool* exact = nullptr) {
    Text s = Normalize(text);
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == u' ') ++b;
    while (e > b && s[e - 1] == u' ') --e;
    s = s.substr(b, e - b);
    if (s.empty()) return std::nullopt;
    Text folded = text::Fold(s);
    if (folded.size() != s.size()) return std::nullopt;  // keeps positions aligned
    // A leading weekday name is refused so the caller can retry with the text after the comma.
    {
        std::size_t w = 0, m = 0;
        if (MatchName(folded, w, L.weekdays, true) >= 0 && (MatchName(folded, m, L.months, true) < 0 || m < w))
            return std::nullopt;
    }
    Date d;
    if (ParseByPatterns(s, folded, L, d)) {
        if (exact) *exact = true;
        return d;
    }
    if (ParseLenient(s, folded, L, d)) return d;
    return std::nullopt;
}

}  // namespace

void SetLocale(const std::string& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    gOverride = name == "auto" ? std::string() : name;
    gOverrideData.reset();
}

std::string CurrentLocale() {
    if (tFileData) return tFileLocale;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        name = gOverride;
    }
    if (name.empty()) name = FromEnvironment();
    return Clean(name);
}

Text Format(Date d) {
    auto L = Current();
    DayTime dt = SplitValue(d, 86400);
    Fields f;
    CivilFromDays(dt.day - kOleEpochFromUnix, f.year, f.month, f.day);
    f.weekday = static_cast<int>(((dt.day - kOleEpochFromUnix) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    f.hour = static_cast<int>(dt.units / 3600);
    f.minute = static_cast<int>(dt.units / 60 % 60);
    f.second = static_cast<int>(dt.units % 60);
    Text out;
    if (dt.day == 0) {
        Render(out, L->time, f, *L);
    } else if (dt.units == 0) {
        Render(out, L->date, f, *L);
    } else {
        Render(out, L->date, f, *L);
        out += u' ';
        Render(out, L->time, f, *L);
    }
    return Normalize(out);
}

std::optional<Date> Parse(std::u16string_view text) {
    auto L = Current();
    Text key(text);
    {
        std::lock_guard<std::mutex> lock(L->mutex);
        auto it = L->cache.find(key);
        if (it != L->cache.end()) return it->second;
    }
    std::optional<Date> r = ParseUncached(text, *L);
    std::lock_guard<std::mutex> lock(L->mutex);
    if (L->cache.size() >= 4096) L->cache.clear();
    L->cache.emplace(std::move(key), r);
    return r;
}

Date ParseOrThrow(std::u16string_view text) {
    if (auto d = Parse(text)) return *d;
    throw Error(err::TypeMismatch, u"ombrisk", u"Type mismatch");
}

Date DateSerial(int year, int month, int day) {
    if (year >= 0 && year < 100) year = WindowYear(year, 2);
    std::int64_t m0 = static_cast<std::int64_t>(month) - 1;
    std::int64_t y = year + (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
    auto m = static_cast<unsigned>(m0 - (y - year) * 12 + 1);
    std::int64_t days = DaysFromCivil(y, m, 1) + kOleEpochFromUnix + (static_cast<std::int64_t>(day) - 1);
    return static_cast<double>(days);
}

Date TimeSerial(int hour, int minute, int second) {
    std::int64_t total = static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
    std::int64_t day = total >= 0 ? total / 86400 : -((86399 - total) / 86400);
    std::int64_t rest = total - day * 86400;
    return Compose(day, static_cast<double>(rest) / 86400.0);
}

Parts Split(Date d) {
    DayTime dt = SplitValue(d, kMsPerDay);
    Parts p{};
    CivilFromDays(dt.day - kOleEpochFromUnix, p.year, p.month, p.day);
    p.hour = static_cast<int>(dt.units / 3600000);
    p.minute = static_cast<int>(dt.units / 60000 % 60);
    p.second = static_cast<int>(dt.units / 1000 % 60);
    p.millisecond = static_cast<int>(dt.units % 1000);
    return p;
}

Date DateOnly(Date d) { return static_cast<double>(SplitValue(d, kMsPerDay).day); }

Date TimeOnly(Date d) { return ComposeMs(0, SplitValue(d, kMsPerDay).units); }

Date NextDay(Date d) {
    DayTime dt = SplitValue(d, kMsPerDay);
    return ComposeMs(dt.day + 1, dt.units);
}

std::optional<double> ParseIsoUtcMs(std::u16string_view textIn) {
    // Leading and trailing spaces do not count (as text::Trim takes them, without its copy).
    std::u16string_view s = textIn;
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    std::size_t i = 0;
    auto num = [&](int n, int& v) {
        int digits;
        v = ReadNumber(s, i, n, digits);
        return digits == n;
    };
    auto lit = [&](char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y, mo, d, h, mi, se = 0;
    if (!num(4, y) || !lit(u'-') || !num(2, mo) || !lit(u'-') || !num(2, d)) return std::nullopt;
    if (!(lit(u'T') || lit(u't') || lit(u' '))) return std::nullopt;
    if (!num(2, h) || !lit(u':') || !num(2, mi)) return std::nullopt;
    if (lit(u':') && !num(2, se)) return std::nullopt;
    std::int64_t ms = 0;
    if (lit(u'.') || lit(u',')) {
        double frac = 0, scale = 0.1;
        std::size_t start = i;
        for (; i < s.size() && IsDigit(s[i]); ++i, scale /= 10) frac += (s[i] - u'0') * scale;
        if (i == start) return std::nullopt;
        ms = std::llround(frac * 1000);
    }
    long offset = 0;
    if (lit(u'Z') || lit(u'z')) {
    } else if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        int sign = s[i] == u'-' ? -1 : 1;
        ++i;
        int oh, om = 0;
        if (!num(2, oh)) return std::nullopt;
        if (lit(u':')) {
            if (!num(2, om)) return std::nullopt;
        } else if (i < s.size()) {
            if (!num(2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600L + om * 60L);
    } else {
        return std::nullopt;  // without a zone it is no instant
    }
    if (i != s.size()) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || se > 60) return std::nullopt;
    const std::int64_t day = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const std::int64_t secs = day * 86400 + h * 3600LL + mi * 60LL + se - offset;
    return static_cast<double>(secs * 1000 + ms);
}

std::optional<Date> ParseIsoUtcToLocal(std::u16string_view text) {
    if (std::optional<double> ms = ParseIsoUtcMs(text)) return LocalFromUnixMs(*ms);
    return std::nullopt;
}

std::string FormatIso(Date d) {
    Parts p = Split(d);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                          p.second);
    std::string out(buf, static_cast<std::size_t>(n));
    if (p.millisecond) {
        std::snprintf(buf, sizeof buf, ".%03d", p.millisecond);
        out += buf;
    }
    return out;
}

// ---- time zones ----------------------------------------------------------------------------------

namespace {

std::mutex gZoneMutex;
std::string gZoneSet;  // the name SetTimeZone was given; "" = TZ, else the system's
std::string gZoneKey;  // what gZone was made from
std::unique_ptr<icu::TimeZone> gZone;
// The span of instants over which the zone's offset is the same, so a log's stamps cost one lookup
// per change of offset.
double gSpanFrom = 1, gSpanTo = 0;
// Local times (ms) that stand for one instant each and all take the same offset, raw and daylight
// parts apart; empty when from > to. gZoneMutex held.
double gLocalFrom = 1, gLocalTo = 0;
std::int32_t gLocalRaw = 0, gLocalDst = 0;
std::int32_t gSpanOffset = 0;

std::unique_ptr<icu::TimeZone> MakeZone(const std::string& id) {
    if (id.empty()) return nullptr;
    std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    icu::UnicodeString got;
    if (!z || z->getID(got) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
    return z;
}

// The zone in use; gZoneMutex held.
icu::TimeZone& Zone() {
    // TZ may change under a running process (tests do): the default follows it.
    const char* tz = gZoneSet.empty() ? std::getenv("TZ") : nullptr;
    const bool same = gZone && (!gZoneSet.empty() || (tz ? gZoneKey == tz : gZoneKey == "\n"));
    if (!same) {
        const std::string key = gZoneSet.empty() ? (tz ? std::string(tz) : std::string("\n")) : gZoneSet;
        gZone = MakeZone(gZoneSet);
        if (!gZone) {
            std::string name = tz ? tz : "";
            if (!name.empty() && name[0] == ':') name.erase(0, 1);
            gZone = MakeZone(name);
        }
        if (!gZone) gZone.reset(icu::TimeZone::detectHostTimeZone());
        if (!gZone) gZone.reset(icu::TimeZone::getGMT()->clone());
        gZoneKey = key;
        gSpanFrom = 1;
        gSpanTo = 0;
        gLocalFrom = 1;
        gLocalTo = 0;
    }
    return *gZone;
}

// The zone's offset from UTC at an instant, in ms; gZoneMutex held.
std::int32_t OffsetAt(double utcMs) {
    icu::TimeZone& z = Zone();
    if (utcMs >= gSpanFrom && utcMs < gSpanTo) return gSpanOffset;
    UErrorCode st = U_ZERO_ERROR;
    std::int32_t raw = 0, dst = 0;
    z.getOffset(utcMs, false, raw, dst, st);
    if (U_FAILURE(st)) return 0;
    gSpanOffset = raw + dst;
    gSpanFrom = utcMs;
    gSpanTo = utcMs + 1;
    if (auto* b = dynamic_cast<icu::BasicTimeZone*>(&z)) {
        icu::TimeZoneTransition tr;
        gSpanFrom = b->getPreviousTransition(utcMs, true, tr) ? tr.getTime() : -8.64e15;
        gSpanTo = b->getNextTransition(utcMs, false, tr) ? tr.getTime() : 8.64e15;
    }
    return gSpanOffset;
}

Date OleFromMs(double ms) {
    const auto whole = static_cast<std::int64_t>(std::floor(ms));
    const std::int64_t day = whole >= 0 ? whole / kMsPerDay : -((kMsPerDay - 1 - whole) / kMsPerDay);
    return ComposeMs(day + kOleEpochFromUnix, whole - day * kMsPerDay);
}

double MsFromOle(Date d) {
    DayTime dt = SplitValue(d, kMsPerDay);
    return static_cast<double>((dt.day - kOleEpochFromUnix) * kMsPerDay + dt.units);
}

}  // namespace

bool SetTimeZone(const std::string& name) {
    if (!name.empty() && !MakeZone(name)) return false;
    std::lock_guard<std::mutex> lock(gZoneMutex);
    gZoneSet = name;
    gZone.reset();
    return true;
}

std::string CurrentTimeZone() {
    std::lock_guard<std::mutex> lock(gZoneMutex);
    icu::UnicodeString id;
    Zone().getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

Date LocalFromUnixMs(double ms) {
    std::int32_t offset;
    {
        std::lock_guard<std::mutex> lock(gZoneMutex);
        offset = OffsetAt(ms);
    }
    return OleFromMs(ms + offset);
}

Date LocalClock::FromUnixMs(double ms) {
    if (!(ms >= from_ && ms < to_)) {
        std::lock_guard<std::mutex> lock(gZoneMutex);
        offset_ = OffsetAt(ms);
        const bool spanned = ms >= gSpanFrom && ms < gSpanTo;  // not when the zone failed to answer
        from_ = spanned ? gSpanFrom : 1;
        to_ = spanned ? gSpanTo : 0;
    }
    return OleFromMs(ms + offset_);
}

double UnixMsFromLocal(Date local) {
    const double localMs = MsFromOle(local);
    std::lock_guard<std::mutex> lock(gZoneMutex);
    icu::TimeZone& z = Zone();
    // A log's entries fall mostly between the same two changes of offset: asking the zone for each
    // was a tenth of an export.
    if (localMs >= gLocalFrom && localMs < gLocalTo) return localMs - gLocalRaw - gLocalDst;
    UErrorCode st = U_ZERO_ERROR;
    std::int32_t raw = 0, dst = 0;
    if (auto* b = dynamic_cast<icu::BasicTimeZone*>(&z)) {
        // A time that a change of offset skipped is read with the offset before it, so it moves on by
        // the gap; a time that occurs twice is its first occurrence.
        b->getOffsetFromLocal(localMs, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, st);
        if (U_FAILURE(st)) return localMs;
        // The local times of the instants between the changes around this one, less two days at
        // each end (no change moves the clock that far), occur once each: there the rule above has
        // nothing to choose and every one takes this span's offset.
        const double utc = localMs - raw - dst;
        std::int32_t spanRaw = 0, spanDst = 0;
        UErrorCode spanSt = U_ZERO_ERROR;
        z.getOffset(utc, false, spanRaw, spanDst, spanSt);
        icu::TimeZoneTransition tr;
        const double from = b->getPreviousTransition(utc, true, tr) ? tr.getTime() : -8.64e15;
        const double to = b->getNextTransition(utc, false, tr) ? tr.getTime() : 8.64e15;
        constexpr double kMargin = 2.0 * kMsPerDay;
        if (U_SUCCESS(spanSt) && spanRaw + spanDst == raw + dst) {
            gLocalFrom = from + spanRaw + spanDst + kMargin;
            gLocalTo = to + spanRaw + spanDst - kMargin;
            gLocalRaw = spanRaw;
            gLocalDst = spanDst;
        }
    } else {
        z.getOffset(localMs, true, raw, dst, st);
    }
    if (U_FAILURE(st)) return localMs;
    return localMs - raw - dst;
}

std::string FormatIsoUtc(Date local) {
    const double ms = UnixMsFromLocal(local);
    Parts p = Split(OleFromMs(ms));
    if (p.year < 0 || p.year > 9999) {
        char buf[48];
        int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day, p.hour,
                              p.minute, p.second, p.millisecond);
        return std::string(buf, static_cast<std::size_t>(n));
    }
    // An export writes one per entry: the digits by hand, as the format above gives them.
    std::string out = "0000-00-00T00:00:00.000Z";
    auto put = [&](std::size_t at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, p.year, 4);
    put(5, p.month, 2);
    put(8, p.day, 2);
    put(11, p.hour, 2);
    put(14, p.minute, 2);
    put(17, p.second, 2);
    put(20, p.millisecond, 3);
    return out;
}

// ---- locale names ----------------------------------------------------------------------------------

const std::vector<std::string>& KnownLocales() {
    static const std::vector<std::string> names =
        icudata::table::Usable() ? icudata::table::Locales() : icudata::AvailableLocales();
    return names;
}

std::optional<std::string> CanonicalLocale(std::string_view nameIn) {
    std::string name(nameIn);
    if (auto at = name.find('@'); at != std::string::npos) name.erase(at);
    if (auto dot = name.find('.'); dot != std::string::npos) {
        std::string enc = name.substr(dot + 1);
        for (char& c : enc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (enc != "utf-8" && enc != "utf8") return std::nullopt;
        name.erase(dot);
    }
    if (name == "C" || name == "POSIX") return std::string("en_US");
    std::replace(name.begin(), name.end(), '-', '_');
    const auto& known = KnownLocales();
    for (const std::string& k : known)
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return k;
    return std::nullopt;
}

bool Detecting() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gOverride.empty();
}

// ---- choosing a file's locale ----------------------------------------------------------------------

namespace {

// How plainly a name stands for its language (see icudata::UsualnessOf), and the language.
int Usualness(const std::string& name) {
    if (std::optional<int> u = icudata::table::UsualnessOf(name)) return *u;
    return icudata::UsualnessOf(name);
}

std::string Language(const std::string& name) {
    if (std::optional<std::string> l = icudata::table::LanguageOf(name)) return std::move(*l);
    return icudata::LanguageOf(name);
}

// One way date texts are written: the locales sharing a language and the short-date and medium-time
// patterns read every text alike, so each such group is tried once.
struct Candidate {
    std::string name;                 // the group's usual locale (the language's likely one when in it)
    std::vector<std::string> members;  // every locale of the group, name first
    Text datePattern, timePattern;
    mutable std::shared_ptr<LocaleData> data;  // made when first tried (DataOf)
    mutable std::shared_ptr<LocaleData> letterless;  // the part of it texts without a letter can meet
};

std::mutex gCandidateMutex;

const std::shared_ptr<LocaleData>& DataOf(const Candidate& c, bool letterless = false) {
    std::lock_guard<std::mutex> lock(gCandidateMutex);
    if (letterless) {
        if (!c.letterless) c.letterless = Build(c.name, NameFilter{true, nullptr});
        return c.letterless;
    }
    if (!c.data) c.data = Named(c.name);
    return c.data;
}

// The candidate's whole data when it was made already, else nothing.
std::shared_ptr<LocaleData> WholeOrNull(const Candidate& c) {
    std::lock_guard<std::mutex> lock(gCandidateMutex);
    return c.data;
}

std::atomic<int> gFilesTriedInPart{0};

const std::vector<Candidate>& Candidates() {
    // Never freed, as the locales they are built into.
    static const std::vector<Candidate>& all = *new std::vector<Candidate>([] {
        const std::vector<icudata::Group> groups =
            icudata::table::Usable() ? icudata::table::Groups() : icudata::GroupsOf(KnownLocales());
        std::vector<Candidate> out;
        out.reserve(groups.size());
        for (const icudata::Group& g : groups)
            out.push_back(Candidate{g.members.front(), g.members, g.datePattern, g.timePattern, nullptr, nullptr});
        return out;
    }());
    return all;
}

// The locale's data read in another field order, to see whether its texts could mean other dates.
std::shared_ptr<LocaleData> WithOrder(const std::string& name, const LocaleData& L, const char* order) {
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<LocaleData>> made;
    std::lock_guard<std::mutex> lock(m);
    auto& slot = made[name + "/" + order];
    if (!slot) {
        auto d = std::make_shared<LocaleData>();
        std::copy(std::begin(L.monthsFull), std::end(L.monthsFull), std::begin(d->monthsFull));
        std::copy(std::begin(L.monthsAbbr), std::end(L.monthsAbbr), std::begin(d->monthsAbbr));
        std::copy(std::begin(L.weekdaysFull), std::end(L.weekdaysFull), std::begin(d->weekdaysFull));
        std::copy(std::begin(L.weekdaysAbbr), std::end(L.weekdaysAbbr), std::begin(d->weekdaysAbbr));
        d->am = L.am;
        d->pm = L.pm;
        d->months = L.months;
        d->weekdays = L.weekdays;
        d->ampm = L.ampm;
        d->fillers = L.fillers;
        // Its patterns stay empty: they would still read the first order; only the lenient reading is asked.
        std::copy_n(order, 3, d->order);
        slot = d;
    }
    return slot;
}

constexpr std::size_t kLongest = 100;     // longer texts are no date in any locale
constexpr std::size_t kSample = 24;         // texts every candidate is tried on
constexpr std::size_t kListed = 6;          // locales named in a message
const double kEarliest = -(1.0 + 12.0 / 24);  // a local day against its UTC instant: -12 h ... +14 h
const double kLatest = 14.0 / 24;

struct Trial {
    const Candidate* c;
    std::shared_ptr<LocaleData> data;
    std::string name;
    std::vector<std::optional<Date>> values;
    std::int64_t unread = 0, disagree = 0, backwards = 0;
    std::int64_t exact = 0;  // texts in the very shape the locale writes
};

void Extend(Trial& t, const std::vector<Text>& texts, const std::vector<double>& utc, std::size_t upTo) {
    for (std::size_t i = t.values.size(); i < upTo; ++i) {
        bool exact = false;
        std::optional<Date> v = ParseUncached(texts[i], *t.data, &exact);
        t.exact += exact;
        if (!v) {
            ++t.unread;
        } else if (!std::isnan(utc[i])) {
            const double diff = DateOnly(*v) - OleFromMs(utc[i]);
            if (diff < kEarliest || diff > kLatest) ++t.disagree;
        }
        t.values.push_back(v);
    }
}

std::int64_t Backwards(const Trial& t, const std::vector<std::uint32_t>& order) {
    std::int64_t n = 0;
    std::optional<Date> prev;
    for (std::uint32_t i : order) {
        if (i >= t.values.size() || !t.values[i]) continue;
        if (prev && *t.values[i] < *prev) ++n;
        prev = t.values[i];
    }
    return n;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kListed; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > kListed) out += " and " + std::to_string(names.size() - kListed) + " more";
    return out;
}

// The locales (by group) in which every one of `texts` reads.
// The usual locale of each group first, then the others.
std::vector<std::string> ReadingIn(const std::vector<Text>& texts) {
    std::vector<std::string> usual, others;
    if (std::any_of(texts.begin(), texts.end(), [](const Text& t) { return t.size() > kLongest; })) return {};
    for (const Candidate& c : Candidates()) {
        if (!std::all_of(texts.begin(), texts.end(), [&](const Text& t) { return ParseUncached(t, *DataOf(c)).has_value(); }))
            continue;
        usual.push_back(c.members.front());
        others.insert(others.end(), c.members.begin() + 1, c.members.end());
    }
    auto key = [](const std::string& n) { return std::make_tuple(n.rfind("en", 0) == 0 ? 0 : 1, Usualness(n), n); };
    std::sort(usual.begin(), usual.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::sort(others.begin(), others.end());
    usual.insert(usual.end(), others.begin(), others.end());
    return usual;
}

Text Quote(std::u16string_view t) {
    constexpr std::size_t kMax = 80;
    Text out = u"\"";
    out += t.substr(0, kMax);
    if (t.size() > kMax) out += u"\u2026";
    return out + u"\"";
}

std::mutex gLastMutex;
std::string gLastFileLocale;

}  // namespace

void Texts::Add(std::u16string_view text, std::optional<double> utcMs) {
    if (text.size() > kLongest) return;  // no locale writes such a date: it only costs every trial a pass
    std::uint32_t i;
    if (hasLast_ && text == lastText_) {
        i = order_.back();
    } else {
        lastText_.assign(text);
        hasLast_ = true;
        auto [it, added] = index_.try_emplace(lastText_, static_cast<std::uint32_t>(distinct_.size()));
        if (added) {
            distinct_.push_back(lastText_);
            utc_.push_back(std::nan(""));
        }
        i = it->second;
        order_.push_back(i);
    }
    if (utcMs && std::isnan(utc_[i])) utc_[i] = *utcMs;
}

Reading::Reading(const Texts& texts) {
    bool fixed;
    std::string given;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        fixed = !gOverride.empty();
        given = gOverride;
    }
    locale_ = CurrentLocale();
    if (texts.Empty()) return;
    // With a locale given the texts are read in it; they are only looked at to tell the user when
    // they have another locale's form and read otherwise there.
    const std::string env = fixed ? Clean(given) : Clean(FromEnvironment());
    const std::vector<Text>& all = texts.distinct_;
    const std::size_t sample = std::min(all.size(), kSample);

    std::vector<Trial> trials;
    Trial own{nullptr, Named(env), env, {}};
    Extend(own, all, texts.utc_, sample);
    const bool ownReads = own.unread == 0;
    if (fixed && ownReads && own.exact == static_cast<std::int64_t>(sample)) return;  // in its very form
    // Texts in the environment's very form that no other field order reads otherwise: nothing else
    // could claim them, and the locales need not all be tried.
    if (!fixed && ownReads && own.exact == static_cast<std::int64_t>(sample) && own.disagree == 0 &&
        Backwards(own, texts.order_) == 0) {
        bool decided = true;
        for (const char* order : {"mdy", "dmy", "ymd"}) {
            if (std::equal(order, order + 3, own.data->order)) continue;
            Trial other{nullptr, WithOrder(env, *own.data, order), env, {}};
            Extend(other, all, texts.utc_, sample);
            if (other.unread == 0 && other.values != own.values) decided = false;
        }
        if (decided) {
            active_ = true;
            previousData_ = tFileData;
            previous_ = tFileLocale;
            tFileData = own.data;
            tFileLocale = locale_ = env;
            return;
        }
    }
    // Texts without a letter read alike in every language whose patterns are the same (names and
    // literal words cannot match): one locale's data is tried for all of them.
    const bool letterless = std::none_of(all.begin(), all.end(), [](const Text& t) { return HasLetter(t); });
    // Nor as folded (a mark may fold to a letter): then only the part of the data without names is made.
    const bool noLetterFolded =
        letterless && std::none_of(all.begin(), all.end(), [](const Text& t) { return HasLetter(text::Fold(Normalize(t))); });
    // Texts with letters: the first file of a run tries each locale not yet made whole in data with
    // only the names and words made of the texts' characters (a file has few of them); later files
    // make them whole, once for the run.
    std::vector<bool> within;
    if (!noLetterFolded && gFilesTriedInPart.fetch_add(1) == 0) {
        within.assign(0x10000, false);
        for (const Text& t : all)
            for (char16_t ch : text::Fold(Normalize(t))) within[ch] = true;
    }
    std::map<std::pair<Text, Text>, const Candidate*> byPatterns;
    for (const Candidate& c : Candidates()) {
        const Candidate* tried = &c;
        if (letterless) tried = byPatterns.try_emplace({c.datePattern, c.timePattern}, &c).first->second;
        std::shared_ptr<LocaleData> data = within.empty() ? DataOf(*tried, noLetterFolded) : WholeOrNull(*tried);
        if (!data) data = Build(tried->name, NameFilter{false, &within});
        Trial t{&c, std::move(data), c.name, {}};
        Extend(t, all, texts.utc_, sample);
        if (t.unread == 0) trials.push_back(std::move(t));
    }
    std::shared_ptr<LocaleData> chosen = own.data;
    locale_ = env;
    if (!trials.empty()) {
        // Groups that read the sample alike in the same field order stand for each other: one goes on,
        // the environment's own where it is among them.
        // Among those, a locale of the environment's language is the one written in later.
        const std::string language = Language(env);
        auto rank = [&](const Trial& t) {
            // Then English, the language most logs were written in, before the others.
            const std::string l = Language(t.name);
            return std::make_tuple(t.c == nullptr ? 0 : 1, -t.exact, l == language ? 0 : l == "en" ? 1 : 2,
                                   Usualness(t.name));
        };
        std::vector<Trial> reps;
        if (ownReads) reps.push_back(own);
        for (Trial& t : trials) {
            auto same = std::find_if(reps.begin(), reps.end(), [&](const Trial& r) {
                return std::equal(r.data->order, r.data->order + 3, t.data->order) && r.values == t.values;
            });
            if (same == reps.end())
                reps.push_back(std::move(t));
            else if (rank(t) < rank(*same))
                *same = std::move(t);
        }
        // The rest of the texts, until one way of reading is left.
        for (std::size_t at = sample; at < all.size() && reps.size() > 1;) {
            const std::size_t upTo = std::min(all.size(), at + 256);
            for (Trial& r : reps) Extend(r, all, texts.utc_, upTo);
            std::vector<Trial> kept;
            for (Trial& r : reps)
                if (r.unread == 0) kept.push_back(std::move(r));
            if (!kept.empty()) reps = std::move(kept);
            at = upTo;
        }
        for (Trial& r : reps) r.backwards = Backwards(r, texts.order_);
        auto score = [](const Trial& r) { return std::make_tuple(r.unread, r.disagree, r.backwards); };
        const auto best = score(*std::min_element(reps.begin(), reps.end(),
                                                  [&](const Trial& a, const Trial& b) { return score(a) < score(b); }));
        std::erase_if(reps, [&](const Trial& r) { return score(r) != best; });
        // Different readings that fit alike: the environment's locale, and the user is told.
        std::vector<const Trial*> readings;  // the best-ranked of each way of reading
        for (const Trial& r : reps) {
            auto q = std::find_if(readings.begin(), readings.end(), [&](const Trial* q) { return q->values == r.values; });
            if (q == readings.end())
                readings.push_back(&r);
            else if (rank(r) < rank(**q))
                *q = &r;
        }
        const Trial* pick = &*std::min_element(reps.begin(), reps.end(),
                                               [&](const Trial& a, const Trial& b) { return rank(a) < rank(b); });
        if (readings.size() > 1) {
            // Texts in the very form one of the readings' locales writes (its separators, padding,
            // 12- or 24-hour clock) tell for it; else the environment's locale reads.
            const Trial* envs = nullptr;
            for (const Trial& r : reps)
                if (r.c == nullptr || r.name == env) envs = &r;
            const Trial* shaped = nullptr;
            bool unique = false;
            for (const Trial& r : reps) {
                if (!shaped || r.exact > shaped->exact) {
                    shaped = &r;
                    unique = true;
                } else if (r.exact == shaped->exact && r.values != shaped->values) {
                    unique = false;
                } else if (r.exact == shaped->exact && rank(r) < rank(*shaped)) {
                    shaped = &r;
                }
            }
            pick = unique ? shaped : envs;
            if (pick && envs && pick->values == envs->values) pick = envs;
            std::size_t differ = 0;
            while (differ < readings[0]->values.size() &&
                   std::all_of(readings.begin(), readings.end(),
                               [&](const Trial* q) { return q->values[differ] == readings[0]->values[differ]; }))
                ++differ;
            Text list;
            for (std::size_t k = 0; k < readings.size() && k < kListed; ++k) {
                const auto& v = readings[k]->values[differ];
                list += (k ? u", " : u"") + text::U(readings[k]->name) + u" gives " +
                        (v ? text::U(FormatIso(*v)) : Text(u"nothing"));
            }
            const std::string as = pick ? pick->name : env;
            const bool quiet = pick && pick == envs && unique;  // the user's own locale, in its own form
            if (!quiet)
                ambiguity_ = u"the dates read in several locales alike (" + Quote(all[differ]) + u": " + list +
                             u"); read in " + text::U(as) + (pick && pick != envs ? u", whose form they have" : u"") +
                             u" (choose with --locale NAME)";
        }
        if (fixed) {
            ambiguity_.clear();
            // What does not read in the given locale is told by NotRead, with where it reads.
            if (pick && ownReads) Extend(own, all, texts.utc_, pick->values.size());
            if (pick && ownReads && own.unread == 0 && pick->values != own.values) {
                std::size_t differ = 0;
                const Trial& other = own;
                while (differ + 1 < pick->values.size() && differ < other.values.size() &&
                       pick->values[differ] == other.values[differ])
                    ++differ;
                const auto iso = [](const std::optional<Date>& v) { return v ? text::U(FormatIso(*v)) : Text(u"nothing"); };
                ambiguity_ = u"the dates have the form of " + text::U(pick->name) + u" (" + Quote(all[differ]) + u": " +
                             text::U(pick->name) + u" gives " + iso(pick->values[differ]) + u", " + text::U(env) +
                             u" gives " + iso(differ < other.values.size() ? other.values[differ] : std::nullopt) +
                             u"); read in " + text::U(env) + u" as --locale asks";
            }
            return;
        }
        if (pick) {
            chosen = pick->c ? DataOf(*pick->c) : pick->data;  // its own names, not a stand-in's
            locale_ = pick->name;
        }
    }
    if (fixed) return;
    active_ = true;
    previousData_ = tFileData;
    previous_ = tFileLocale;
    tFileData = chosen;
    tFileLocale = locale_;
}

Reading::~Reading() {
    try {
        if (notRead_ > 0) {
            std::vector<std::string> where = ReadingIn(unread_);
            std::erase(where, locale_);
            diag::Warn(text::U(std::to_string(notRead_)) + (notRead_ == 1 ? u" date text does" : u" date texts do") +
                       u" not read in " + text::U(locale_) + u" (the first: " + Quote(unread_.front()) + u"); " +
                       (where.empty() ? Text(u"they read in no locale known")
                                      : u"they read in " + text::U(Listed(where)) + u" (choose with --locale NAME)"));
        }
        if (overruled_ > 0) {
            diag::Warn(text::U(std::to_string(overruled_)) +
                       (overruled_ == 1 ? u" entry has a Date and Time" : u" entries have a Date and Time") +
                       u" that do not read or disagree with the DateTime (UTC) they carry (the first: " + Quote(firstOverruled_) +
                       u" against " + text::U(FormatIso(OleFromMs(firstOverruledUtc_))) + u"Z); dated by DateTime in " +
                       text::U(CurrentTimeZone()));
        }
        if (!ambiguity_.empty()) diag::Warn(ambiguity_);
    } catch (...) {
        // A report that cannot be made must not end the reader's cleanup.
    }
    if (active_) {
        tFileData = std::static_pointer_cast<LocaleData>(previousData_);
        tFileLocale = previous_;
    }
    std::lock_guard<std::mutex> lock(gLastMutex);
    gLastFileLocale = locale_;
}

void Reading::NotRead(std::u16string_view t) {
    ++notRead_;
    if (unread_.size() < 8 && std::find(unread_.begin(), unread_.end(), t) == unread_.end()) unread_.emplace_back(t);
}

void Reading::Overruled(std::u16string_view localText, double utcMs) {
    if (overruled_++ == 0) {
        firstOverruled_.assign(localText);
        firstOverruledUtc_ = utcMs;
    }
}

std::string TakeFileLocale() {
    std::lock_guard<std::mutex> lock(gLastMutex);
    return std::exchange(gLastFileLocale, std::string());
}

}  // namespace ombrisk::datetext
