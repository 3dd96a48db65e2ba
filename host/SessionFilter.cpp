/*
 * Narrows a container to the sessions that meet the participant and date options. ApplyFilter
 * turns the option texts into dates and a matcher once, then asks Takes about each session and
 * swaps in the collection of those kept. CheckFilter runs the same date conversion beforehand,
 * just for its usage errors.
 */
#include "SessionFilter.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "Cli.hpp"
#include "platform/datetext.hpp"
#include "platform/search.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

namespace {

bool Takes(Session& s, const search::Matcher* with, const Text& withAddress, std::optional<Date> since,
           std::optional<Date> until) {
    const Date d = s.SessionDate();
    // Both bounds are inclusive and look at the session's date alone, not at its entries.
    if (since && d < *since) return false;
    if (until && d > *until) return false;
    if (!with) return true;
    for (const auto& p : s.Participants()) {
        if (!p) continue;
        // An address names one person; anything else is looked for in their names and address.
        if (!withAddress.empty()) {
            if (text::EqualsNoCase(p->Email(), withAddress)) return true;
            continue;
        }
        if (with->Find(p->NickName()) || with->Find(p->Email())) return true;
        for (const auto& n : p->NickNames())
            if (with->Find(n)) return true;
    }
    return false;
}

}  // namespace

Date FilterDate(const std::string& option, const std::string& value, bool endOfDay) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
    const int n = std::sscanf(value.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used);
    // Text that fails this test goes on to the locale's parser below, but a bad time after a good
    // ISO date is refused at once.
    if (n == 3 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && y >= 100) {
        const std::string rest = value.substr(static_cast<std::size_t>(used));
        const bool dateOnly = rest.empty();
        int timeUsed = 0;
        if (!dateOnly) {
            // The first %n marks the end of the minutes and the second overwrites it only when
            // seconds were read: " 22:15" gives 6 and " 22:15:30" gives 9. Comparing that with the
            // length refuses trailing text.
            const int t = std::sscanf(rest.c_str(), "%*[ T]%2d:%2d%n:%2d%n", &h, &mi, &timeUsed, &sec, &timeUsed);
            if (t < 2 || static_cast<std::size_t>(timeUsed) != rest.size() || h > 23 || mi > 59 || sec > 59)
                throw UsageError(fmt::format("{} {}: not a date (write 2004-12-31 or 2004-12-31 22:15)", option, value));
        }
        const Date day = datetext::DateSerial(y, mo, d);
        // Dates count in days, so this is one millisecond before the next midnight: 2004-12-31
        // becomes 23:59:59.999 of that day.
        if (dateOnly) return endOfDay ? day + 1 - 1.0 / 86400000.0 : day;
        return day + datetext::TimeSerial(h, mi, sec);
    }
    if (const auto local = datetext::Parse(text::U(value))) {
        // The parsed value no longer tells whether a time was written, so a time of zero counts as
        // a date alone.
        const bool dateOnly = datetext::TimeOnly(*local) == 0;
        return dateOnly && endOfDay ? *local + 1 - 1.0 / 86400000.0 : *local;
    }
    throw UsageError(fmt::format("{} {}: not a date (write 2004-12-31 or 2004-12-31 22:15, or a date of the locale {})",
                                 option, value, datetext::CurrentLocale()));
}

std::string ReadableDate(Date d) {
    std::string iso = datetext::FormatIso(d);
    if (iso.size() > 10 && iso[10] == 'T') iso[10] = ' ';
    return iso;
}

void CheckFilter(const SessionFilter& f) {
    if (f.since) FilterDate("--since", *f.since, false);
    if (f.until) FilterDate("--until", *f.until, true);
}

void ApplyFilter(Container& c, const SessionFilter& f) {
    if (f.Empty()) return;
    std::optional<Date> since, until;
    if (f.since) since = FilterDate("--since", *f.since, false);
    if (f.until) until = FilterDate("--until", *f.until, true);
    std::optional<search::Matcher> with;
    Text withAddress;
    if (f.with) {
        with.emplace(text::U(*f.with), search::Matcher::Mode::Folded);
        // An "@" switches Takes from searching within names to comparing whole addresses without
        // case.
        if (f.with->find('@') != std::string::npos) withAddress = text::U(*f.with);
    }
    Collection<SessionPtr> kept;
    for (const auto& s : c.Sessions())
        if (s && Takes(*s, with ? &*with : nullptr, withAddress, since, until)) kept.Add(s);
    // Only the session list is replaced; the container's users and logs stay as they were.
    c.Sessions() = std::move(kept);
}

}  // namespace ombrisk::host
