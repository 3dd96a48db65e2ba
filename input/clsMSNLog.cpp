#include "clsMSNLog.hpp"
#include "modGlobal.hpp"

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "clsTrillian.hpp"
#include "modGlobal.hpp"
#include "eEventType.hpp"
#include "frmMSNLog.hpp"
#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/settings.hpp"
#include "platform/text.hpp"
#include "platform/ui.hpp"

namespace quennix {

using ombrisk::Date;
using ombrisk::Error;
using ombrisk::Text;
using ombrisk::Variant;
namespace xml = ombrisk::xml;
namespace ui = ombrisk::ui;

namespace {

const Text kLibrary(modGlobal::kSource);

using ombrisk::number::Decimal;

eEventType EventTypeFromName(std::string_view name) {
    if (name == "Invitation") return Event_Invitation;
    if (name == "InvitationResponse") return Event_InvitationResponse;
    if (name == "Join") return Event_Join;
    if (name == "Leave") return Event_Leave;
    return Event_Unknown;
}

std::optional<std::int32_t> SessionIdOf(std::string_view utf8) {
    double d = 0;
    if (!ombrisk::number::TryParse(ombrisk::text::FromUtf8(utf8), d)) return std::nullopt;
    try {
        return ombrisk::number::RoundToLong(d);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The "SessionID" of an entry; runs of entries share one, so the last text's answer is kept.
class SessionIds {
public:
    std::optional<std::int32_t> Of(std::optional<std::string_view> v) {
        if (!v) return std::nullopt;
        if (!has_ || *v != last_) {
            last_.assign(*v);
            id_ = SessionIdOf(*v);
            has_ = true;
        }
        return id_;
    }

private:
    bool has_ = false;
    std::string last_;
    std::optional<std::int32_t> id_;
};

using ombrisk::text::AssignUtf8;  // into a text whose storage is reused

// The instant of a "DateTime" text, in milliseconds since 1970; converted from a stack copy when it is
// short ASCII, as it always is.
std::optional<double> IsoUtcMs(std::string_view utf8) {
    char16_t wide[40];
    if (utf8.size() > std::size(wide)) return ombrisk::datetext::ParseIsoUtcMs(ombrisk::text::FromUtf8(utf8));
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (static_cast<unsigned char>(utf8[i]) >= 0x80)
            return ombrisk::datetext::ParseIsoUtcMs(ombrisk::text::FromUtf8(utf8));
        wide[i] = static_cast<unsigned char>(utf8[i]);
    }
    return ombrisk::datetext::ParseIsoUtcMs(std::u16string_view(wide, utf8.size()));
}

// A time of day as the messenger writes it: H:MM:SS or HH:MM:SS, in the 12-hour clock followed by
// " AM" or " PM".
struct Clock {
    int hour, minute, second;
    int half;  // -1 none, 0 AM, 1 PM
};

int Digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

std::optional<Clock> ClockOf(std::string_view s) {
    std::size_t i = 0;
    int h = Digit(s.empty() ? 'x' : s[0]);
    if (h < 0) return std::nullopt;
    i = 1;
    if (s.size() > 1 && Digit(s[1]) >= 0) h = h * 10 + Digit(s[i++]);
    if (s.size() < i + 6 || s[i] != ':' || s[i + 3] != ':') return std::nullopt;
    const int m1 = Digit(s[i + 1]), m2 = Digit(s[i + 2]), s1 = Digit(s[i + 4]), s2 = Digit(s[i + 5]);
    if (m1 < 0 || m2 < 0 || s1 < 0 || s2 < 0) return std::nullopt;
    Clock c{h, m1 * 10 + m2, s1 * 10 + s2, -1};
    i += 6;
    if (i == s.size()) return c;
    if (s.size() != i + 3 || s[i] != ' ' || s[i + 2] != 'M' || (s[i + 1] != 'A' && s[i + 1] != 'P')) return std::nullopt;
    c.half = s[i + 1] == 'P' ? 1 : 0;
    return c;
}

// The value the locale's conversion gives such a time: hours past 23 (or, in the 12-hour clock,
// minutes or seconds past 59) do not convert.
std::optional<Date> ValueOf(Clock c) {
    int h = c.hour;
    if (c.half >= 0) {
        if (h > 23) return std::nullopt;
        if (h == 12) h = 0;
        if (c.half == 1 && h < 12) h += 12;
    }
    if (h > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    return ombrisk::datetext::TimeSerial(h, c.minute, c.second);
}

// Date and time texts of one log repeat: the date from entry to entry, the time of day over the
// days. The locale does not change during a parse, so each distinct text is converted once. Times
// of the messenger's own shape are worked out directly once the locale is seen to read them so (it
// reads the digits alike in every locale; whether it takes AM and PM as such depends on it); others
// sit in a flat table, one probe per entry in the usual case.
class DateTexts {
public:
    DateTexts() : slots_(1 << 12) {}

    // A "DateTime" instant. The messenger writes each as "YYYY-MM-DDTHH:MM:SS.mmmZ", and runs of
    // them share the day: its instant at midnight is kept, the time of day added here; every other
    // text goes through IsoUtcMs. The same checks hold: a day that does not read, an hour past 23,
    // a minute past 59 or a second past 60 give none.
    std::optional<double> Instant(std::string_view utf8) {
        static constexpr std::string_view kShape = "0000-00-00T00:00:00.000Z";
        if (utf8.size() != kShape.size()) return IsoUtcMs(utf8);
        for (std::size_t i = 0; i < kShape.size(); ++i) {
            const bool digit = utf8[i] >= '0' && utf8[i] <= '9';
            if (kShape[i] == '0' ? !digit : utf8[i] != kShape[i]) return IsoUtcMs(utf8);
        }
        const auto two = [&](std::size_t at) { return (utf8[at] - '0') * 10 + (utf8[at + 1] - '0'); };
        const std::string_view day = utf8.substr(0, 10);
        if (!hasMidnight_ || day != midnightDay_) {
            midnightDay_.assign(day);
            midnight_ = IsoUtcMs(midnightDay_ + "T00:00:00Z");
            hasMidnight_ = true;
        }
        const int h = two(11), mi = two(14), se = two(17);
        if (!midnight_ || h > 23 || mi > 59 || se > 60) return std::nullopt;
        const std::int64_t ms = (utf8[20] - '0') * 100 + (utf8[21] - '0') * 10 + (utf8[22] - '0');
        return static_cast<double>(static_cast<std::int64_t>(*midnight_) + (h * 3600LL + mi * 60LL + se) * 1000 + ms);
    }

    std::optional<Date> Day(std::string_view utf8) {
        if (!hasDay_ || utf8 != lastDay_) {
            lastDay_.assign(utf8);
            day_ = ombrisk::datetext::Parse(ombrisk::text::FromUtf8(utf8));
            hasDay_ = true;
        }
        return day_;
    }

    std::optional<Date> Time(std::string_view utf8) {
        if (const std::optional<Clock> c = ClockOf(utf8); c && Direct(c->half >= 0)) return ValueOf(*c);
        if (utf8.size() > kKey) return ombrisk::datetext::Parse(ombrisk::text::FromUtf8(utf8));
        std::uint64_t h = 1469598103934665603ULL;
        for (char c : utf8) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.state == Slot::Empty) break;
            if (s.len == utf8.size() && std::memcmp(s.key, utf8.data(), utf8.size()) == 0)
                return s.state == Slot::Known ? std::optional<Date>(s.value) : std::nullopt;
        }
        const std::optional<Date> t = ombrisk::datetext::Parse(ombrisk::text::FromUtf8(utf8));
        if (2 * (used_ + 1) > slots_.size()) Grow();
        Insert(utf8, h, t);
        return t;
    }

private:
    static constexpr std::size_t kKey = 22;
    struct Slot {
        enum State : std::uint8_t { Empty, Known, NotADate };
        char key[kKey];
        std::uint8_t len = 0;
        State state = Empty;
        double value = 0;
        std::uint64_t hash = 0;
    };

    // Whether the locale converts every time of this clock as ValueOf does, tried on its corners once.
    bool Direct(bool twelveHour) {
        int& known = twelveHour ? twelve_ : twentyFour_;
        if (known < 0) {
            static constexpr std::string_view k24[] = {"0:00:00", "9:05:07", "12:00:00", "13:59:59", "23:59:59", "24:00:00"};
            static constexpr std::string_view k12[] = {"12:00:00 AM", "1:05:07 AM", "11:59:59 AM", "12:00:00 PM",
                                                       "1:05:07 PM",  "11:59:59 PM", "0:30:00 AM",  "13:00:00 PM", "24:00:00 AM"};
            known = 1;
            for (std::string_view probe : twelveHour ? std::span<const std::string_view>(k12)
                                                     : std::span<const std::string_view>(k24))
                if (ombrisk::datetext::Parse(ombrisk::text::FromUtf8(probe)) != ValueOf(*ClockOf(probe))) known = 0;
        }
        return known == 1;
    }

    void Insert(std::string_view key, std::uint64_t h, std::optional<Date> t) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i].state != Slot::Empty) i = (i + 1) & mask;
        Slot& s = slots_[i];
        std::memcpy(s.key, key.data(), key.size());
        s.len = static_cast<std::uint8_t>(key.size());
        s.state = t ? Slot::Known : Slot::NotADate;
        s.value = t.value_or(0);
        s.hash = h;
        ++used_;
    }
    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.state != Slot::Empty)
                Insert(std::string_view(s.key, s.len), s.hash,
                       s.state == Slot::Known ? std::optional<Date>(s.value) : std::nullopt);
    }

    bool hasMidnight_ = false;
    std::string midnightDay_;
    std::optional<double> midnight_;
    bool hasDay_ = false;
    std::string lastDay_;
    std::optional<Date> day_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    int twelve_ = -1, twentyFour_ = -1;  // Direct's findings: -1 not yet tried
};

// Every entry's "Date" text with the "DateTime" instant it carries, for choosing the locale before
// any is converted. Runs of entries share a date: only a changed one is looked at again.
class DateTextCollector {
public:
    explicit DateTextCollector(ombrisk::datetext::Texts& texts) : texts_(texts) {}

    void Entry(const xml::Node& entry) {
        const std::optional<std::string_view> date = entry.AttributeUtf8("Date");
        if (date) Add(*date, [&] { return entry.AttributeUtf8("DateTime"); });
    }
    // What Note wrote of a slice's entries, in order.
    void Notes(std::string_view notes) {
        while (!notes.empty()) {
            const std::size_t dateEnd = notes.find('\0');
            const std::size_t isoEnd = notes.find('\0', dateEnd + 1);
            const std::string_view date = notes.substr(0, dateEnd);
            const bool hasIso = notes[dateEnd + 1] == '1';
            const std::string_view iso = notes.substr(dateEnd + 2, isoEnd - dateEnd - 2);
            Add(date, [&] { return hasIso ? std::optional<std::string_view>(iso) : std::nullopt; });
            notes.remove_prefix(isoEnd + 1);
        }
    }
    // Appends an entry's Date and DateTime to a slice's notes (`date\0` `1`/`0` `dateTime\0`) when it
    // has a Date other than that of the entry noted before (a repeated one changes nothing).
    static void Note(const xml::Node& entry, std::string& notes) {
        const std::optional<std::string_view> date = entry.AttributeUtf8("Date");
        if (!date) return;
        if (!notes.empty()) {
            const std::size_t dateEnd = notes.rfind('\0', notes.size() - 2);
            const std::size_t before = dateEnd == 0 ? std::string::npos : notes.rfind('\0', dateEnd - 1);
            const std::size_t start = before == std::string::npos ? 0 : before + 1;
            if (std::string_view(notes).substr(start, dateEnd - start) == *date) return;
        }
        const std::optional<std::string_view> iso = entry.AttributeUtf8("DateTime");
        notes.append(*date).append(1, '\0').append(iso ? "1" : "0").append(iso.value_or("")).append(1, '\0');
    }
    void All(const xml::Node& root) {
        for (xml::Node entry = root.FirstChild(); entry; entry = entry.NextSibling())
            if (entry.Type() == xml::NodeType::Element) Entry(entry);
    }

private:
    template <class IsoOf>
    void Add(std::string_view date, IsoOf isoOf) {
        if (any_ && date == last_) return;
        last_.assign(date);
        any_ = true;
        std::optional<double> utc;
        if (const std::optional<std::string_view> iso = isoOf())
            utc = ombrisk::datetext::ParseIsoUtcMs(ombrisk::text::FromUtf8(*iso));
        texts_.Add(ombrisk::text::FromUtf8(date), utc);
    }

    ombrisk::datetext::Texts& texts_;
    std::string last_;
    bool any_ = false;
};

// The local date-time written beside a UTC instant lies within the zone offsets there are.
bool Agrees(Date local, double utcMs) {
    const double diff = local - (25569.0 + utcMs / 86400000.0);  // days from 1899-12-30 to 1970-01-01
    return diff >= -12.0 / 24 - 1e-9 && diff <= 14.0 / 24 + 1e-9;
}

// The attributes of an entry the reader takes, found in one pass over them.
struct EntryAttributes {
    std::optional<std::string_view> date, time, dateTime, sessionId;

    EntryAttributes() = default;
    explicit EntryAttributes(const xml::Node& entry) {
        static constexpr std::string_view kNames[] = {"Date", "Time", "DateTime", "SessionID"};
        std::optional<std::string_view> v[std::size(kNames)];
        entry.AttributesUtf8(kNames, v);
        date = v[0];
        time = v[1];
        dateTime = v[2];
        sessionId = v[3];
    }
};

struct EntryDate {
    std::optional<Date> when;
    bool fromInstant = false;  // "Date"/"Time" did not read, or disagree with "DateTime"
};

// "Date" plus "Time" in the file's locale, when they agree with the UTC "DateTime"; else that instant
// in the zone in use, and the file's reading is told.
EntryDate EntryDateOf(const EntryAttributes& a, DateTexts& texts, ombrisk::datetext::Reading& reading) {
    std::optional<Date> local;
    if (a.date && a.time) {
        std::optional<Date> d = texts.Day(*a.date);
        std::optional<Date> t = texts.Time(*a.time);
        if (d && t) local = *d + *t;
    }
    std::optional<double> utc;
    if (a.dateTime) utc = texts.Instant(*a.dateTime);
    if (local && (!utc || Agrees(*local, *utc))) return {local, false};
    const Text written = ombrisk::text::FromUtf8(a.date.value_or(std::string_view())) + u" " +
                         ombrisk::text::FromUtf8(a.time.value_or(std::string_view()));
    if (!utc) {
        reading.NotRead(written);
        return {};
    }
    reading.Overruled(written, *utc);
    return {ombrisk::datetext::LocalFromUnixMs(*utc), true};
}

// The session date as AddSession takes it: the "Date" text when the entry's date came from it, else
// the day of the "DateTime" instant, else the text as it is (which the host refuses).
std::optional<Variant> SessionDateOf(const EntryAttributes& a, const EntryDate& when) {
    if (when.when && !when.fromInstant && a.date) return Variant(ombrisk::text::FromUtf8(*a.date));
    if (when.when) return Variant::FromDate(ombrisk::datetext::DateOnly(*when.when));
    if (a.date) return Variant(ombrisk::text::FromUtf8(*a.date));
    return std::nullopt;
}

// The names of a User element of a From or To.
struct UserNames {
    std::optional<std::string_view> friendly, logon;
};

// What the reader takes of an entry's nodes, as views into the document: found without touching the
// log, so that it can be found ahead of the reading, on another thread.
struct EntryLook {
    EntryAttributes attributes;
    std::string_view kind;
    // From and To: whether the entry has one, whether From holds an element, and the names of the
    // elements each holds, [begin, end) in the users kept beside the looks.
    bool hasFrom = false, fromHasElement = false, hasTo = false;
    std::uint32_t fromBegin = 0, fromEnd = 0, toBegin = 0, toEnd = 0;
    // The first Text element: none, one whose first child is no text, or its text (empty for an
    // element without content, a message of only a picture as the writer writes it).
    enum class TextKind : std::uint8_t { None, NotText, Value } text = TextKind::None;
    std::string_view value;
    std::optional<std::string_view> style;  // of the Text element
};

void LookAtUsers(const xml::Node& holder, std::vector<UserNames>& users, std::uint32_t& begin, std::uint32_t& end) {
    begin = static_cast<std::uint32_t>(users.size());
    for (xml::Node u = holder.FirstChild(); u; u = u.NextSibling()) {
        if (u.Type() != xml::NodeType::Element) continue;
        static constexpr std::string_view kNames[] = {"FriendlyName", "LogonName"};
        std::optional<std::string_view> raw[std::size(kNames)];
        u.AttributesUtf8(kNames, raw);
        if (raw[0]) users.push_back({raw[0], raw[1]});
    }
    end = static_cast<std::uint32_t>(users.size());
}

// The look of `entry`; the names of its users are appended to `users`. The first descendants named
// From, To and Text count, found in one walk of the entry (document order).
void LookAt(const xml::Node& entry, EntryLook& look, std::vector<UserNames>& users) {
    look = EntryLook{};
    look.attributes = EntryAttributes(entry);
    look.kind = entry.NameUtf8();
    static constexpr std::string_view kNames[] = {"From", "To", "Text"};
    xml::Node found[std::size(kNames)];
    entry.FirstDescendants(kNames, found);
    const xml::Node &from = found[0], &to = found[1], &text = found[2];
    look.hasFrom = static_cast<bool>(from);
    if (from) {
        for (xml::Node c = from.FirstChild(); c && !look.fromHasElement; c = c.NextSibling())
            look.fromHasElement = c.Type() == xml::NodeType::Element;
        LookAtUsers(from, users, look.fromBegin, look.fromEnd);
    }
    look.hasTo = static_cast<bool>(to);
    if (to) LookAtUsers(to, users, look.toBegin, look.toEnd);
    if (!text) return;
    look.style = text.AttributeUtf8("Style");
    const xml::Node first = text.FirstChild();
    if (!first) {
        look.text = EntryLook::TextKind::Value;
    } else if (first.Type() != xml::NodeType::Text && first.Type() != xml::NodeType::CData) {
        look.text = EntryLook::TextKind::NotText;
    } else {
        look.text = EntryLook::TextKind::Value;
        look.value = first.ValueUtf8();
    }
}

// A look as data that lives as long as the tree it was taken of: the look, the number of its users'
// names, the names.
static_assert(std::is_trivially_copyable_v<EntryLook> && std::is_trivially_copyable_v<UserNames>);

void AppendLook(const xml::Node& entry, std::string& looks) {
    thread_local std::vector<UserNames> users;  // reused from entry to entry on each thread
    users.clear();
    EntryLook look;
    LookAt(entry, look, users);
    const auto count = static_cast<std::uint32_t>(users.size());
    looks.append(reinterpret_cast<const char*>(&look), sizeof look);
    looks.append(reinterpret_cast<const char*>(&count), sizeof count);
    if (count) looks.append(reinterpret_cast<const char*>(users.data()), count * sizeof(UserNames));
}

// The next look of `looks` into `look` and `users`, taken off; false when there is none.
bool TakeLook(std::string_view& looks, EntryLook& look, std::vector<UserNames>& users) {
    std::uint32_t count = 0;
    if (looks.size() < sizeof look + sizeof count) return false;
    std::memcpy(&look, looks.data(), sizeof look);
    std::memcpy(&count, looks.data() + sizeof look, sizeof count);
    looks.remove_prefix(sizeof look + sizeof count);
    users.resize(count);
    if (count) std::memcpy(users.data(), looks.data(), count * sizeof(UserNames));
    looks.remove_prefix(count * sizeof(UserNames));
    return true;
}

// The users a session's lookups found, by their names as written. Finding a user changes nothing in
// the log, and only adding a participant changes what the next lookup finds: until one is added (or
// the session changes), the same names find the same user again.
struct KnownUsers {
    struct Entry {
        std::string name, logon;
        ombrisk::UserPtr user;
    };
    const ombrisk::Session* session = nullptr;
    std::vector<Entry> entries;

    void Forget(const ombrisk::Session* of) {
        entries.clear();
        session = of;
    }
    const ombrisk::UserPtr* Find(std::string_view name, std::string_view logon) const {
        for (const Entry& e : entries)
            if (e.name == name && e.logon == logon) return &e.user;
        return nullptr;
    }
    void Remember(std::string_view name, std::string_view logon, const ombrisk::UserPtr& user) {
        if (entries.size() < 64) entries.push_back({std::string(name), std::string(logon), user});
    }
};

class Reader {
public:
    Reader(const Text& email, const Text& nick, const Text& owner)
        : email_(email), nick_(nick), owner_(owner) {}

    void Entry(const xml::Node& entry, ombrisk::LogClass& log, ombrisk::datetext::Reading& reading) {
        lookUsers_.clear();
        LookAt(entry, look_, lookUsers_);
        Entry(look_, lookUsers_, log, reading);
    }
    // An entry by its look, `users` holding the names it refers to.
    void Entry(const EntryLook& look, std::span<const UserNames> users, ombrisk::LogClass& log,
               ombrisk::datetext::Reading& reading);

private:
    // The e-mail a display name gets: the primary one for the primary user, else the owner name.
    const Text& IsPrimaryUser(const Text& name) {
        // An empty nickname would make everybody the primary user, one person of all who speak.
        if (email_.empty() || nick_.empty()) return owner_;
        auto it = primary_.find(name);
        if (it == primary_.end()) it = primary_.emplace(name, ombrisk::text::ContainsNoCase(name, nick_)).first;
        return it->second ? email_ : owner_;
    }
    bool GetUsers(bool holder, std::span<const UserNames> names, ombrisk::Users& users);
    // The "Style" of the Text element ("" when it has none); the same style runs through a log, so
    // only a changed one is converted.
    const Text& StyleOf(const std::optional<std::string_view>& raw) {
        if (!raw) {
            style_.clear();
            hasStyle_ = false;
        } else if (!hasStyle_ || *raw != lastStyle_) {
            AssignUtf8(style_, *raw);
            lastStyle_.assign(*raw);
            hasStyle_ = true;
        }
        return style_;
    }
    // Skip-on-error: what is passed over or kept from before is told to the host, by the entry's number.
    void Tell(const Text& what, ombrisk::diag::Severity severity = ombrisk::diag::Severity::Warning,
              std::optional<Error> error = std::nullopt) const {
        ombrisk::diag::Report({{}, 0, u"entry " + Decimal(entries_), what, std::move(error), severity});
    }

    const Text& email_;
    const Text& nick_;
    const Text& owner_;
    bool started_ = false;  // a session was begun: the first entry begins one whatever its number
    std::int32_t lastSession_ = 0;
    std::int32_t sessionId_ = 0;
    ombrisk::SessionPtr session_;
    ombrisk::UserPtr sender_;
    ombrisk::Users receivers_;
    ombrisk::Users found_;  // what GetUsers fills, kept so that its storage is reused
    Text key_;              // the user key being looked up, likewise
    Text name_, logon_;     // the display name and logon name being looked up, likewise
    Text text_, style_;     // the entry's text and style, likewise
    std::string lastStyle_; // the style text as written that style_ holds
    bool hasStyle_ = false;
    DateTexts dates_;
    SessionIds sessionIds_;
    KnownUsers known_;
    std::unordered_map<Text, bool> primary_;  // display name -> is the primary user
    std::int32_t entries_ = 0;                 // number of the entry being read, 1-based
    EntryLook look_;                           // an entry looked at here, and its users' names
    std::vector<UserNames> lookUsers_;
};

// Whether the host's answer is the participant made from this display name and e-mail: the host may
// answer a looser match (a nickname the key merely starts with), which must not take another's lines.
bool Carries(ombrisk::LogUser& user, const Text& name, const Text& email) {
    if (user.Email() != email) return false;
    if (user.NickName() == name) return true;
    for (const auto& n : user.NickNames())
        if (n == name) return true;
    return false;
}

// The users of a From or To element (`holder`: the entry has one; `names`: those of its elements
// that have a display name), found in the session or added to it, into `users`; false (with `users`
// of no meaning) when there are none to look for or a lookup fails.
bool Reader::GetUsers(bool holder, std::span<const UserNames> names, ombrisk::Users& users) {
    if (!holder || !session_) return false;
    users.Clear();
    try {
        for (const UserNames& n : names) {
            const std::optional<std::string_view> raw[] = {n.friendly, n.logon};
            // An empty logon name counts as none.
            const std::string_view logonRaw = raw[1].value_or(std::string_view());
            if (known_.session != session_.get()) known_.Forget(session_.get());
            if (const ombrisk::UserPtr* seen = known_.Find(*raw[0], logonRaw)) {
                users.Add(*seen);
                continue;
            }
            AssignUtf8(name_, *raw[0]);
            // A logon name is the user's own address: it beats any stand-in, and keeps apart people
            // the primary user rule would give one address.
            const bool logon = raw[1] && !raw[1]->empty();
            if (logon) AssignUtf8(logon_, *raw[1]);
            const Text& email = logon ? logon_ : IsPrimaryUser(name_);
            key_.assign(name_);
            key_ += email;
            ombrisk::UserPtr user = session_->FindUser(key_);
            if (!user || !Carries(*user, name_, email)) {
                user = session_->AddParticipant(name_, email);
                known_.Forget(session_.get());
            } else {
                known_.Remember(*raw[0], logonRaw, user);
            }
            users.Add(std::move(user));
        }
        return true;
    } catch (const Error&) {
        return false;
    }
}

void Reader::Entry(const EntryLook& look, std::span<const UserNames> users, ombrisk::LogClass& log,
                   ombrisk::datetext::Reading& reading) {
    ++entries_;
    const EntryAttributes& attributes = look.attributes;
    const EntryDate entryDate = EntryDateOf(attributes, dates_, reading);
    if (std::optional<std::int32_t> id = sessionIds_.Of(attributes.sessionId)) sessionId_ = *id;
    if (!started_ || sessionId_ != lastSession_) {
        started_ = true;
        try {
            if (std::optional<Variant> date = SessionDateOf(attributes, entryDate)) session_ = log.AddSession(*date, std::vector<ombrisk::ParticipantPair>());
            else Tell(u"the entry starts a session but has no date; its entries go where the entry before went");
        } catch (const Error& e) {
            Tell(u"the session could not be started; its entries go where the entry before went",
                 ombrisk::diag::Severity::Warning, e);
        }
        lastSession_ = sessionId_;
    }

    const std::string_view kind = look.kind;
    const bool isMessage = kind == "Message";
    const auto from = users.subspan(look.fromBegin, look.fromEnd - look.fromBegin);
    const auto to = users.subspan(look.toBegin, look.toEnd - look.toBegin);
    // An event whose From holds nobody (a status line) has no sender; entries after it still take
    // the last sender named when they name none.
    ombrisk::UserPtr sender;
    bool nobody = false;
    if (GetUsers(look.hasFrom, from, found_) && found_.Count() > 0) sender_ = found_.Item(1);
    else if (!isMessage && look.hasFrom && !look.fromHasElement) nobody = true;
    else if (look.hasFrom && session_) Tell(u"the sender could not be read; the entry keeps the sender before");
    if (!nobody) sender = sender_;
    if (isMessage && GetUsers(look.hasTo, to, found_)) std::swap(receivers_, found_);
    else if (isMessage && look.hasTo && session_) Tell(u"the receivers could not be read; the message keeps those before");

    const bool hasText = look.text == EntryLook::TextKind::Value;
    if (hasText) AssignUtf8(text_, look.value);
    const std::optional<Date>& when = entryDate.when;
    if (!session_) return Tell(u"the entry belongs to no session and is passed over");
    if (!hasText) return Tell(u"the entry has no text and is passed over");
    if (!when) return Tell(u"the entry's date and time do not convert; it is passed over");
    try {
        if (isMessage) {
            session_->AddMessage(*when, sender_, receivers_, text_, StyleOf(look.style));
        } else {
            session_->AddEvent(*when, text_, EventTypeFromName(kind), sender);
        }
    } catch (const Error& e) {
        Tell(u"the entry could not be added", ombrisk::diag::Severity::Error, e);
    }
}

}  // namespace

void clsMSNLog::ParserInitialize() {
    frmMSNLog& form = frmMSNLog::Default();
    form.LoadAll();
    ui::Current().Show(form.Form());
    // Closing the window without Proceed also ends the wait; the stored values then apply.
    while (form.Form()->Tag().empty() && form.Form()->IsOpen()) {
        ui::Current().DoEvents();
        ui::Current().Sleep(10);
    }
}

Text clsMSNLog::GetFileName(const Text& sFile) const {
    const std::size_t slash = sFile.rfind(u'\\');
    return slash == Text::npos ? sFile : sFile.substr(slash + 1);
}

Text clsMSNLog::GetFilePath(const Text& sFile) const {
    const std::size_t slash = sFile.rfind(u'\\');
    return slash == Text::npos ? Text() : sFile.substr(0, slash + 1);
}

Text clsMSNLog::GetNoExtension(const Text& sFile) const {
    const std::size_t dot = sFile.rfind(u'.');
    if (dot == Text::npos)
        throw Error(ombrisk::err::InvalidProcedureCall, kLibrary, u"Invalid procedure call or argument");
    return sFile.substr(0, dot);
}

// GetFileName that also takes "/" as a folder separator, so that paths of this system give the
// same name as those of the messenger's.
Text clsMSNLog::BareFileName(const Text& sFile) const {
    Text name = GetFileName(sFile);
    const std::size_t slash = name.rfind(u'/');
    if (slash != Text::npos) name.erase(0, slash + 1);
    return name;
}

// The file name without folder, extension and trailing digits.
Text clsMSNLog::LogOwnerName(const Text& sLogName) const {
    Text name = GetNoExtension(BareFileName(sLogName));
    while (!name.empty() && name.back() >= u'0' && name.back() <= u'9') name.pop_back();
    return name;
}

Text clsMSNLog::ParseErrorText(const xml::ParseError& error, const Text& sFileName, const Text& separator) {
    return u"A parse error (" + Decimal(error.errorCode) + u") occured in " + sFileName + u" at line " +
           Decimal(error.line) + u", position " + Decimal(error.linepos) + u":" + separator + error.reason;
}

Error clsMSNLog::ReportParseError(const xml::ParseError& error, const Text& sFileName) {
    Error e(error.errorCode, kLibrary, ParseErrorText(error, sFileName, u" "));
    ombrisk::diag::Fail(u"the file could not be read as XML", error.line, {}, e);
    return e;
}

Text clsMSNLog::BeginReading(ombrisk::LogClass& logClass) {
    const Text app = u"Ombrisk", section = u"Settings";
    try {
        primaryEmail_ = ombrisk::settings::GetSetting(app, section, u"PrimaryUserEmail", Text());
    } catch (const Error&) {
    }
    try {
        primaryNick_ = ombrisk::settings::GetSetting(app, section, u"PrimaryUserNick", Text());
    } catch (const Error&) {
    }
    Text logName;
    try {
        logName = logClass.LogName();
        ownerName_ = LogOwnerName(logName);
    } catch (const Error&) {
    }
    return logName;
}

void clsMSNLog::ReadEntries(xml::Document& document, ombrisk::datetext::Texts& dateTexts,
                            const std::shared_ptr<ombrisk::LogClass>& logClass, bool release) {
    const xml::Node root = document.Root();
    ombrisk::datetext::Reading reading(dateTexts);
    Reader reader(primaryEmail_, primaryNick_, ownerName_);
    if (!release) {
        // A document that is kept whole (and not changed meanwhile) has its entries looked at on the
        // threads that walk a large element's children, and read here from their looks: a large
        // history's tree is far out of cache.
        EntryLook look;
        std::vector<UserNames> users;
        root.NoteChildren(
            [](const xml::Node& entry, std::string& looks) {
                if (entry.Type() == xml::NodeType::Element) AppendLook(entry, looks);
            },
            [&](std::string_view looks) {
                while (TakeLook(looks, look, users)) reader.Entry(look, users, *logClass, reading);
            });
        return;
    }
    // Nothing reads the document after its entries, so what is read is given back as the reading
    // goes: the model's texts take the place of the document's, not a place beside them.
    constexpr std::size_t kReleaseEvery = 1024;
    std::size_t read = 0;
    for (xml::Node entry = root.FirstChild(); entry;) {
        const xml::Node next = entry.NextSibling();
        if (entry.Type() == xml::NodeType::Element) reader.Entry(entry, *logClass, reading);
        if (release && ++read % kReleaseEvery == 0 && next) document.ReleaseChildrenBefore(root, next);
        entry = next;
    }
}

std::shared_ptr<xml::Document> clsMSNLog::ParseXml(std::string utf8, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    auto document = std::make_shared<xml::Document>();
    // Any failure is the file's to report, when the host hands it over as usual.
    if (!document->Load(xml::Source::Utf8TextInPlace(std::move(utf8), [] { return std::string(); })))
        return nullptr;
    BeginReading(*logClass);
    ombrisk::datetext::Texts dateTexts;
    DateTextCollector dates(dateTexts);
    document->Root().NoteChildren(&DateTextCollector::Note, [&](std::string_view notes) { dates.Notes(notes); });
    // The host uses the document further: it stays whole.
    ReadEntries(*document, dateTexts, logClass, false);
    return document;
}

void clsMSNLog::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text logName = BeginReading(*logClass);

    // The host hands the path; a caller may hand the document's text or bytes instead.
    const ombrisk::LogPath* path = std::get_if<ombrisk::LogPath>(&logData);
    const Text* text = std::get_if<Text>(&logData);
    const ombrisk::Bytes* bytes = std::get_if<ombrisk::Bytes>(&logData);
    const std::string_view raw =
        bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
    // The user is told, and the host through the diagnostics.
    const auto failed = [&](const xml::ParseError& e) {
        ReportParseError(e, BareFileName(logName));
        try {
            ui::Current().MsgBox(ParseErrorText(e, BareFileName(logName), u"\r\n"), ui::vbCritical | ui::vbOKOnly,
                                 kLibrary);
        } catch (const Error&) {
        }
    };
    // A large file is read a slice of entries at a time (its tree alone would be twice its size, and
    // out of cache when read); one that does not read so is loaded whole below.
    if (path) {
        ombrisk::datetext::Texts sliceTexts;
        DateTextCollector sliceDates(sliceTexts);
        std::optional<ombrisk::datetext::Reading> reading;
        Reader reader(primaryEmail_, primaryNick_, ownerName_);
        xml::SlicedReading sliced;
        sliced.noteEntry = &DateTextCollector::Note;
        sliced.seeNotes = [&](std::string_view notes) { sliceDates.Notes(notes); };
        sliced.beforeReading = [&] { reading.emplace(sliceTexts); };
        // Each entry is looked at on the thread that parses its slice ahead, and read here from its look.
        std::string_view looks;  // those of the slice being read not taken yet
        EntryLook look;
        std::vector<UserNames> users;
        sliced.prepareEntry = &AppendLook;
        sliced.seePrepared = [&](std::string_view prepared) { looks = prepared; };
        sliced.readEntry = [&](const xml::Node& entry) {
            if (!TakeLook(looks, look, users)) return reader.Entry(entry, *logClass, *reading);
            reader.Entry(look, users, *logClass, *reading);
        };
        xml::ParseError error;
        switch (xml::ReadInSlices(ombrisk::files::PathOf(path->path), sliced, &error)) {
            case xml::SlicedResult::Read: return;
            case xml::SlicedResult::Failed: return failed(error);
            case xml::SlicedResult::NotSliced: break;
        }
    }

    auto document = std::make_unique<xml::Document>();
    // A Trillian log (several top-level elements) whose nodes read the same as those of the text the
    // Trillian reader would wrap is handed on parsed, not read and parsed again.
    bool parsedWillDo = false;
    ombrisk::datetext::Texts dateTexts;
    DateTextCollector dates(dateTexts);
    bool datesSeen = false;
    xml::LoadOptions options;
    options.keepSeveralRoots = true;
    options.sawTopChild = [&](const xml::Node& entry) {
        datesSeen = true;
        dates.Entry(entry);
    };
    options.sawBytes = [&](std::string_view fileBytes) {
        parsedWillDo = clsTrillian::ReadsAsParsed(fileBytes);
        return true;
    };
    const bool loaded = document->Load(path   ? xml::Source::File(ombrisk::files::PathOf(path->path))
                                   : text ? xml::Source::FromText(*text)
                                          : xml::Source::Bytes(raw),
                                   path ? options : xml::LoadOptions{});
    if (!loaded) {
        if (document->Error().errorCode == xml::kMultipleRoots) {
            // A Trillian log; its failure is the caller's to know, not a silent success.
            clsTrillian trillian;
            if (parsedWillDo && document->DocumentNode().FirstChild()) {
                trillian.ParseParsed(std::move(document), logClass);
                return;
            }
            document.reset();  // its nodes, if kept, are not needed any more
            // Its bytes are read as ANSI text, which the Trillian reader takes without a UTF-16 copy.
            if (path) trillian.ParseAnsi(ombrisk::files::ReadAll(ombrisk::files::PathOf(path->path)), logClass);
            else if (text) trillian.ParseDocument(logData, logClass);
            else trillian.ParseAnsi(raw, logClass);
            return;
        }
        return failed(document->Error());
    }

    if (!datesSeen) dates.All(document->Root());  // handed a text or bytes: the load saw no entries
    ReadEntries(*document, dateTexts, logClass, true);
}

// An MSN Messenger history is an XML document whose element is <Log>.
bool clsMSNLog::RecognisesHead(std::string_view head) {
    const ombrisk::Text text = modGlobal::HeadText(head);
    return modGlobal::FirstElementName(text) == u"Log";
}

}  // namespace quennix
