// Dates as text in the user's locale, both ways, and the calendar arithmetic of OLE dates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::datetext {

// Locale for date text: the name set here, else LC_ALL, LC_TIME, LANG; unset, C or POSIX -> en_US.
// A name set here is used for every file as it is. Without one ("" or "auto") each file is read in
// the locale its date texts fit (see Reading), the environment's when none fits better.
void SetLocale(const std::string& name);
std::string CurrentLocale();  // the file's locale while one is being read
bool Detecting();             // no locale was set: files choose their own

// The locales ICU has date patterns for, as ll or ll_CC names, sorted.
const std::vector<std::string>& KnownLocales();
// The ICU name a locale name stands for ("fr-FR", "fr_FR.UTF-8", "fr_fr.utf8" give fr_FR);
// nothing when ICU does not know it. "auto" is not a locale name.
std::optional<std::string> CanonicalLocale(std::string_view name);

// The zone in which UTC stamps become local date-times (and back): the IANA name set here, else TZ,
// else the system's zone. SetTimeZone refuses a name ICU does not know ("" returns to the default).
bool SetTimeZone(const std::string& name);
std::string CurrentTimeZone();
Date LocalFromUnixMs(double ms);          // an instant as the local date-time in the zone
// LocalFromUnixMs for many instants in a row (one file's stamps), the zone looked up once per span of
// equal offset; for use while the zone in use stays the same.
class LocalClock {
public:
    Date FromUnixMs(double ms);

private:
    double from_ = 1, to_ = 0;  // the span of instants offset_ holds for
    std::int32_t offset_ = 0;
};
double UnixMsFromLocal(Date local);       // the instant of a local date-time (a gap's time moves on)
// 2004-12-31T21:15:30.000Z for a local date-time of the zone.
std::string FormatIsoUtc(Date local);

// The date texts of one file, in file order; an entry that also carries its UTC instant gives it.
class Texts {
public:
    void Add(std::u16string_view text, std::optional<double> utcMs = std::nullopt);
    bool Empty() const { return distinct_.empty(); }

private:
    friend class Reading;
    std::vector<Text> distinct_;
    std::vector<std::uint32_t> order_;          // indices into distinct_, consecutive repeats dropped
    std::vector<double> utc_;                   // per distinct text: the instant of its first anchored entry, or NaN
    std::unordered_map<Text, std::uint32_t> index_;
    Text lastText_;
    bool hasLast_ = false;
};

// Held by a reader while it converts one file's dates. When no locale was set, it picks the one the
// texts fit: the locale that reads them all; among several, the one whose dates run forward (and agree
// with the UTC instants given); the environment's on a tie. Texts the reader could not convert are told
// with NotRead, and entries whose local date had to give way to their UTC instant with Overruled.
// When it ends it reports through diag, as warnings, what did not read (count, first text, the
// locales they read in) and what was ambiguous, and records the locale the file was read in.
class Reading {
public:
    explicit Reading(const Texts& texts);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    const std::string& Locale() const { return locale_; }
    void NotRead(std::u16string_view text);
    void Overruled(std::u16string_view localText, double utcMs);

private:
    std::string locale_, previous_;
    std::shared_ptr<void> previousData_;
    bool active_ = false;
    std::int64_t notRead_ = 0, overruled_ = 0;
    std::vector<Text> unread_;  // distinct texts that did not read, the first few
    Text firstOverruled_;
    double firstOverruledUtc_ = 0;
    Text ambiguity_;
};

// The locale the file just read was read in, and forgets it ("" when no reader told one): when the
// locale was chosen per file, its sessions are written in it.
std::string TakeFileLocale();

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

// ISO 8601 text such as 2004-12-31T21:15:30.000Z as an instant, converted to the local time of the
// zone in use (SetTimeZone), or nothing when it is not such a text.
std::optional<Date> ParseIsoUtcToLocal(std::u16string_view text);
// The instant of such a text, in milliseconds since 1970 (UTC).
std::optional<double> ParseIsoUtcMs(std::u16string_view text);
// Local ISO date-time, with milliseconds only when the value has them: 2004-12-31T22:15:30.
std::string FormatIso(Date d);

}  // namespace ombrisk::datetext
