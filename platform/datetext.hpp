// Dates as text in the user's locale, both ways, and the calendar arithmetic of OLE dates.
#pragma once

#include <optional>
#include <string>

#include "contract/types.hpp"

namespace ombrisk::datetext {

// Locale for date text: the name set here, else LC_ALL, LC_TIME, LANG; unset, C or POSIX -> en_US.
void SetLocale(const std::string& name);  // "" returns to the environment's choice
std::string CurrentLocale();

// Short date with a four-digit year, a space, the medium ("long") time. Midnight -> the date alone;
// zero date part -> the time alone; NNBSP/NBSP become plain spaces.
Text Format(Date d);

// The inverse, lenient: numeric dates in the locale's field order, optional time, AM/PM, month
// names of the locale and of English; two-digit years 00-29 -> 20xx, 30-99 -> 19xx. A leading
// weekday name or trailing junk gives nothing. A time alone gives a value with a zero date part.
// Repeated texts are answered from a cache, so a log's repeating stamps cost one parse.
std::optional<Date> Parse(std::u16string_view text);
// As Parse, but a text that does not convert fails with Error(err::TypeMismatch).
Date ParseOrThrow(std::u16string_view text);

// Calendar arithmetic (proleptic Gregorian, as OLE dates).
Date DateSerial(int year, int month, int day);
Date TimeSerial(int hour, int minute, int second);
struct Parts {
    int year, month, day, hour, minute, second, millisecond;
};
Parts Split(Date d);  // rounded to the millisecond
Date DateOnly(Date d);
Date TimeOnly(Date d);
Date NextDay(Date d);

// ISO 8601 text such as 2004-12-31T21:15:30.000Z as an instant, converted to the machine's local
// time (TZ), or nothing when it is not such a text.
std::optional<Date> ParseIsoUtcToLocal(std::u16string_view text);
// Local ISO date-time, with milliseconds only when the value has them: 2004-12-31T22:15:30.
std::string FormatIso(Date d);

}  // namespace ombrisk::datetext
