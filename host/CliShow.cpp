#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Cli.hpp"
#include "platform/datetext.hpp"
#include "platform/text.hpp"

namespace ombrisk::host {

std::string Who(const Text& nickname, const Text& email) {
    const std::string nick = text::S(nickname), address = text::S(email);
    if (address.empty()) return nick.empty() ? "(no name)" : nick;
    return nick.empty() ? fmt::format("<{}>", address) : fmt::format("{} <{}>", nick, address);
}

std::string Who(const UserPtr& u) { return u ? Who(u->NickName(), u->Email()) : "(nobody)"; }

namespace {
using json = nlohmann::ordered_json;

// Users by their 1-based position in the container's Users; 0 for one that is not there.
class UserIds {
public:
    explicit UserIds(LogContainer& c) {
        std::int32_t i = 0;
        for (const auto& u : c.Users()) ids_.try_emplace(u.get(), ++i);
    }
    std::int32_t Of(const UserPtr& u) const {
        if (!u) return 0;
        auto it = ids_.find(u.get());
        return it == ids_.end() ? 0 : it->second;
    }
    json Json(const UserPtr& u) const {
        const auto id = Of(u);
        return id ? json(id) : json(nullptr);
    }

private:
    std::unordered_map<const LogUser*, std::int32_t> ids_;
};

json Texts(const Collection<Text>& list) {
    json a = json::array();
    for (const auto& t : list) a.push_back(text::S(t));
    return a;
}

json ModelJson(Container& c) {
    UserIds ids(c);
    json logs = json::array();
    for (const auto& log : c.Logs()) logs.push_back({{"name", text::S(log->LogName())}, {"ignored", log->LogIgnore()}});
    json users = json::array();
    std::int32_t i = 0;
    for (const auto& u : c.Users()) {
        users.push_back({{"id", ++i},
                         {"nickname", text::S(u->NickName())},
                         {"nicknames", Texts(u->NickNames())},
                         {"email", text::S(u->Email())}});
    }
    json sessions = json::array();
    for (const auto& s : c.Sessions()) {
        json participants = json::array();
        for (const auto& p : s->Participants()) participants.push_back(ids.Json(p));
        json entries = json::array();
        for (const auto& e : s->Events()) {
            json receivers = json::array();
            for (const auto& r : e->Receivers()) receivers.push_back(ids.Json(r));
            entries.push_back({{"message", e->IsMessage()},
                               {"date", datetext::FormatIso(e->IsMessage() ? e->MessageDate() : e->EventDate())},
                               {"sender", ids.Json(e->Sender())},
                               {"receivers", receivers},
                               {"text", text::S(e->Text())},
                               {"style", text::S(e->Style())},
                               {"type", e->EventType()}});
        }
        sessions.push_back({{"date", datetext::FormatIso(s->SessionDate())},
                            {"participants", participants},
                            {"nicknames", Texts(s->NickNames())},
                            {"entries", entries}});
    }
    return {{"logs", logs}, {"users", users}, {"sessions", sessions}};
}

// The text form goes out through a buffer of its own, in large pieces: a log can have millions of
// entries, and a std::string grown piece by piece zero-fills and checks capacity for every piece.
class Printer {
public:
    explicit Printer(std::ostream& out) : out_(out), buf_(new char[kCapacity]) {}

    void Put(std::string_view s) {
        if (s.size() > kCapacity - size_) {
            Flush();
            if (s.size() > kCapacity) {
                out_.write(s.data(), static_cast<std::streamsize>(s.size()));
                written_ += s.size();
                return;
            }
        }
        std::memcpy(buf_.get() + size_, s.data(), s.size());
        size_ += s.size();
    }
    void Put(char c) {
        Room(1);
        buf_[size_++] = c;
    }
    // Bytes written so far: where a line starts, for the indentation of its continuation lines.
    std::size_t Position() const { return written_ + size_; }

    // UTF-8 of `t`; with `indent`, each line break (CR LF, LF, CR) continues that many spaces in.
    void PutText(std::u16string_view t, std::optional<std::size_t> indent) {
        const char16_t* p = t.data();
        const char16_t* const end = p + t.size();
        char* o = buf_.get() + size_;
        char* const stop = buf_.get() + kCapacity - 16;  // room for a step of eight or one unit
        while (p < end) {
            if (o > stop) {
                size_ = static_cast<std::size_t>(o - buf_.get());
                Flush();
                o = buf_.get();
            }
#ifdef __SSE2__
            // Eight printable ASCII units at a time: the common case of chat text. Of a step that
            // holds another unit, the plain ones before it go out, then it goes out alone.
            if (end - p >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i plain = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x0D)),
                                                    _mm_cmplt_epi16(v, _mm_set1_epi16(0x80)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain));
                if (mask == 0xFFFF) {
                    p += 8;
                    o += 8;
                    continue;
                }
                const int n = __builtin_ctz(~mask) / 2;
                p += n;
                o += n;
            }
#endif
            char32_t c = *p++;
            if (c < 0x80) {
                if ((c == u'\r' || c == u'\n') && indent) {
                    if (c == u'\r' && p < end && *p == u'\n') ++p;
                    size_ = static_cast<std::size_t>(o - buf_.get());
                    PutBreak(*indent);
                    o = buf_.get() + size_;
                    continue;
                }
                *o++ = static_cast<char>(c);
                continue;
            }
            if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
            else if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            if (c < 0x800) {
                *o++ = static_cast<char>(0xC0 | (c >> 6));
            } else {
                if (c < 0x10000) {
                    *o++ = static_cast<char>(0xE0 | (c >> 12));
                } else {
                    *o++ = static_cast<char>(0xF0 | (c >> 18));
                    *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                }
                *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        size_ = static_cast<std::size_t>(o - buf_.get());
    }

    // A line break and `indent` spaces.
    void PutBreak(std::size_t indent) {
        if (indent + 1 > kCapacity - size_) {
            Flush();
            if (indent + 1 > kCapacity) {
                Put('\n');
                for (std::size_t k = 0; k < indent; ++k) Put(' ');
                return;
            }
        }
        buf_[size_] = '\n';
        std::memset(buf_.get() + size_ + 1, ' ', indent);
        size_ += indent + 1;
    }

    void Flush() {
        out_.write(buf_.get(), static_cast<std::streamsize>(size_));
        written_ += size_;
        size_ = 0;
    }

private:
    static constexpr std::size_t kCapacity = 1u << 20;
    void Room(std::size_t n) {
        if (n > kCapacity - size_) Flush();
    }

    std::ostream& out_;
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0, written_ = 0;
};

// Date text of entry stamps: the day's text once per day, each second of the day once.
class StampTexts {
public:
    // The stamp in two pieces (the day's text, then the time's with its space; empty at midnight).
    std::pair<std::string_view, std::string_view> Pieces(Date d) {
        if (!(d >= 1 && d < 2958466)) return {Of(d), {}};
        const auto seconds = std::llround(d * 86400.0);
        const auto second = static_cast<std::size_t>(seconds % 86400);
        if (second == 0) return {Of(d), {}};
        DayOf(seconds / 86400);
        return {dayText_, TimeOf(second)};
    }
    std::string_view Of(Date d) {
        if (!(d >= 1 && d < 2958466)) return stamp_ = text::S(datetext::Format(d));  // a time alone, or out of range
        const auto seconds = std::llround(d * 86400.0);
        const auto second = static_cast<std::size_t>(seconds % 86400);
        DayOf(seconds / 86400);
        if (second == 0) return dayText_;
        stamp_.assign(dayText_);
        stamp_ += TimeOf(second);
        return stamp_;
    }
    // The slot of a stamp soon to be printed is fetched ahead: slots are met far apart, each once
    // per session, and the model's entries stream through the cache between.
    void Prefetch(Date d) const {
        if (!(d >= 1 && d < 2958466)) return;
        const auto second = static_cast<std::size_t>(std::llround(d * 86400.0) % 86400);
        if (const auto& hour = times_[second / 3600]) __builtin_prefetch(&(*hour)[second % 3600]);
    }

private:
    void DayOf(long long day) {
        if (day != day_ || dayText_.empty()) {
            day_ = day;
            dayText_ = text::S(datetext::Format(static_cast<Date>(day)));
        }
    }
    const std::string& TimeOf(std::size_t second) {
        auto& hour = times_[second / 3600];
        if (!hour) hour = std::make_unique<std::array<std::string, 3600>>();
        std::string& time = (*hour)[second % 3600];
        if (time.empty()) time = " " + text::S(datetext::Format(static_cast<Date>(second) / 86400.0));
        return time;
    }

    long long day_ = -1;
    std::string dayText_, stamp_;
    // By second of the day, with the leading space; an hour's slots made when the hour is first met
    // (a day's are 2.7 MB, most of a short log's start).
    std::array<std::unique_ptr<std::array<std::string, 3600>>, 24> times_;
};

void PrintText(CliContext& ctx, Container& c) {
    Printer out(ctx.out);
    StampTexts stamps;
    std::int32_t n = 0;
    std::unordered_set<const LogUser*> inSession;
    for (const auto& s : c.Sessions()) {
        if (n) out.Put('\n');
        out.Put(fmt::format("Session {}: {}\n", ++n, text::S(datetext::Format(s->SessionDate()))));
        std::string names;
        for (const auto& p : s->Participants()) {
            inSession.insert(p.get());
            names += (names.empty() ? "" : ", ") + Who(p);
        }
        out.Put("  Participants: " + (names.empty() ? std::string("(none)") : names) + "\n");
        const std::vector<EventPtr>& events = s->Events().items();
        for (std::size_t i = 0; i < events.size(); ++i) {
            // A large model lies cold in memory: the entries a few ahead are fetched while this one
            // is printed (their objects first, then their texts).
            if (i + 16 < events.size()) __builtin_prefetch(events[i + 16].get());
            if (i + 8 < events.size()) {
                const LogEvent& ahead = *events[i + 8];
                const std::u16string_view text = ahead.Text();
                const char* const from = reinterpret_cast<const char*>(text.data());
                for (std::size_t k = 0; k < text.size() * 2 && k < 512; k += 64) __builtin_prefetch(from + k);
                stamps.Prefetch(ahead.IsMessage() ? ahead.MessageDate() : ahead.EventDate());
            }
            const EventPtr& e = events[i];
            const std::size_t lineStart = out.Position();
            out.Put("  [");
            const auto [day, time] = stamps.Pieces(e->IsMessage() ? e->MessageDate() : e->EventDate());
            out.Put(day);
            out.Put(time);
            out.Put("] ");
            if (e->IsMessage()) {
                if (const auto& sender = e->Sender())
                    out.PutText(sender->NickName(), std::nullopt);
                else
                    out.Put("(nobody)");
                out.Put(": ");
            } else if (e->EventType()) {
                out.Put(fmt::format("(event {}) ", e->EventType()));
            }
            // Line breaks inside an entry continue under its text.
            out.PutText(e->Text(), out.Position() - lineStart);
            out.Put('\n');
        }
    }
    std::string contacts;
    for (const auto& u : c.Users())
        if (!inSession.count(u.get())) contacts += "  " + Who(u) + "\n";
    if (!contacts.empty()) out.Put((n ? "\n" : "") + std::string("Contacts:\n") + contacts);
    out.Flush();
}
}  // namespace

int RunShow(CliContext& ctx, const std::optional<std::string>& from, bool json, const std::vector<std::string>& files,
            const SessionFilter& filter) {
    CheckFilter(filter);
    auto container = NewContainer();
    ReadInputs(ctx, container, from, files);
    ApplyFilter(*container, filter);
    ctx.Progress().Clear();
    if (json)
        ctx.out << ModelJson(*container).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    else
        PrintText(ctx, *container);
    KeepUntilExit(std::move(container));
    return ctx.ExitCode();
}

}  // namespace ombrisk::host
