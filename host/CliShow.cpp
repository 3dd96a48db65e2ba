#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>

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

// Pieces printed for every entry (its stamp, its sender) are kept with this many bytes of storage
// after them, so that each goes out as one fixed-size copy.
constexpr std::size_t kPad = 32;

// One UTF-16 unit (or a surrogate pair) as UTF-8 at `o`, at most four bytes; a lone surrogate
// becomes U+FFFD. Returns the end of what it wrote.
char* PutUnit(char* o, const char16_t*& p, const char16_t* end) {
    char32_t c = *p++;
    if (c < 0x80) {
        *o++ = static_cast<char>(c);
        return o;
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
    return o;
}

// The text form goes out through a buffer of its own, in large pieces: a log can have millions of
// entries, and a std::string grown piece by piece zero-fills and checks capacity for every piece.
class Printer {
public:
    explicit Printer(std::ostream& out) : out_(&out), buf_(new char[kCapacity]) {}
    // Into a text instead of a stream (a part of the output made on another thread).
    explicit Printer(std::string& into) : into_(&into), buf_(new char[kCapacity]) {}

    void Put(std::string_view s) {
        if (s.empty()) return;  // its data may be null, which memcpy may not be given
        if (s.size() > kCapacity - size_) {
            Flush();
            if (s.size() > kCapacity) {
                Write(s.data(), s.size());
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
    // A large piece as it is, after what is buffered.
    void PutWhole(std::string_view s) {
        Flush();
        Write(s.data(), s.size());
        written_ += s.size();
    }
    // A short piece whose storage goes on for kPad bytes, copied as one block of that size.
    void PutPadded(std::string_view s) {
        if (s.size() > kPad || kPad > kCapacity - size_) return Put(s);
        std::memcpy(buf_.get() + size_, s.data(), kPad);
        size_ += s.size();
    }
    // Bytes written so far: where a line starts, for the indentation of its continuation lines.
    std::size_t Position() const { return written_ + size_; }

    // UTF-8 of `t`; with `indent`, each line break (CR LF, LF, CR) continues that many spaces in.
    void PutText(std::u16string_view t, std::optional<std::size_t> indent) {
        const char16_t* p = t.data();
        const char16_t* const end = p + t.size();
        char* o = buf_.get() + size_;
        while (p < end) {
            o = Roomy(o);  // a step of sixteen and one unit
#ifdef __SSE2__
            // Sixteen printable ASCII units at a time: the common case of chat text. Packed to
            // bytes with unsigned saturation, a unit is printable ASCII exactly when its byte is above
            // 0x0D as a signed byte (units from 0x80 pack to 0x80-0xFF, those from 0x8000 to 0).
            // Of a step that holds another unit, the plain ones before it go out, then it goes out
            // alone. Near the end of a text the step is its last sixteen units, those already done
            // shifted away; a text shorter than that is read from a copy padded with zeros (not plain).
            const __m128i above = _mm_set1_epi8(0x0D);
            const std::ptrdiff_t left = end - p;
            __m128i bytes;
            unsigned mask;
            if (left >= 16) {
                const __m128i* const from = reinterpret_cast<const __m128i*>(p);
                bytes = _mm_packus_epi16(_mm_loadu_si128(from), _mm_loadu_si128(from + 1));
                mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, above)));
            } else if (t.size() >= 16) {
                const auto done = static_cast<int>(16 - left);
                const __m128i* const from = reinterpret_cast<const __m128i*>(end - 16);
                const __m128i last = _mm_packus_epi16(_mm_loadu_si128(from), _mm_loadu_si128(from + 1));
                alignas(16) char shifted[32];
                _mm_store_si128(reinterpret_cast<__m128i*>(shifted), last);
                _mm_store_si128(reinterpret_cast<__m128i*>(shifted + 16), _mm_setzero_si128());
                bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shifted + done));
                mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(last, above))) >> done;
            } else {
                alignas(16) char16_t tail[16] = {};
                std::memcpy(tail, p, static_cast<std::size_t>(left) * sizeof(char16_t));
                const __m128i* const from = reinterpret_cast<const __m128i*>(tail);
                bytes = _mm_packus_epi16(_mm_load_si128(from), _mm_load_si128(from + 1));
                mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, above)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
            if (mask == 0xFFFF) {
                p += 16;
                o += 16;
                continue;
            }
            const int n = __builtin_ctz(~mask);
            p += n;
            o += n;
            if (p == end) break;
#endif
            if ((*p == u'\r' || *p == u'\n') && indent) {
                if (*p++ == u'\r' && p < end && *p == u'\n') ++p;
                size_ = static_cast<std::size_t>(o - buf_.get());
                PutBreak(*indent);
                o = buf_.get() + size_;
                continue;
            }
            o = PutUnit(o, p, end);
        }
        size_ = static_cast<std::size_t>(o - buf_.get());
    }

    // `t` as a JSON string, escaped as nlohmann::json's dump writes one (ensure_ascii off): quote,
    // backslash and controls escaped, everything else as UTF-8, a lone surrogate as U+FFFD.
    void PutJsonText(std::u16string_view t) {
        Put('"');
        const char16_t* p = t.data();
        const char16_t* const end = p + t.size();
        char* o = buf_.get() + size_;
        while (p < end) {
            o = Roomy(o);  // a step of eight and one escape
#ifdef __SSE2__
            // Eight units at a time while they are ASCII that needs no escape.
            if (end - p >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i bytes = _mm_packus_epi16(v, v);
                const __m128i plain = _mm_andnot_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                    _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFF;
                if (mask == 0xFF) {
                    p += 8;
                    o += 8;
                    continue;
                }
                const int n = __builtin_ctz(~mask);
                p += n;
                o += n;
            }
#endif
            const char16_t c = *p;
            if (c >= 0x80) {
                o = PutUnit(o, p, end);
                continue;
            }
            ++p;
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *o++ = static_cast<char>(c);
                continue;
            }
            *o++ = '\\';
            switch (c) {
                case u'"': *o++ = '"'; break;
                case u'\\': *o++ = '\\'; break;
                case u'\b': *o++ = 'b'; break;
                case u'\t': *o++ = 't'; break;
                case u'\n': *o++ = 'n'; break;
                case u'\f': *o++ = 'f'; break;
                case u'\r': *o++ = 'r'; break;
                default: {
                    static const char* const hex = "0123456789abcdef";
                    *o++ = 'u';
                    *o++ = '0';
                    *o++ = '0';
                    *o++ = hex[c >> 4];
                    *o++ = hex[c & 15];
                }
            }
        }
        size_ = static_cast<std::size_t>(o - buf_.get());
        Put('"');
    }
    void PutNumber(long long v) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        Put({digits, r.ptr});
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
        Write(buf_.get(), size_);
        written_ += size_;
        size_ = 0;
    }

private:
    static constexpr std::size_t kCapacity = 1u << 20;
    void Room(std::size_t n) {
        if (n > kCapacity - size_) Flush();
    }
    // Where to go on writing at `o` (in the buffer) with 32 bytes of room: `o`, or the buffer's
    // start once what is before `o` is written out.
    char* Roomy(char* o) {
        if (o <= buf_.get() + kCapacity - 32) return o;
        size_ = static_cast<std::size_t>(o - buf_.get());
        Flush();
        return buf_.get();
    }

    void Write(const char* bytes, std::size_t n) {
        if (out_)
            out_->write(bytes, static_cast<std::streamsize>(n));
        else
            into_->append(bytes, n);
    }

    std::ostream* out_ = nullptr;
    std::string* into_ = nullptr;
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0, written_ = 0;
};

// Date text of entry stamps: the day's text once per day, each second of the day once.
class StampTexts {
public:
    // The stamp in two pieces (the day's text, then the time's with its space; empty at midnight);
    // `padded` when both are followed by kPad bytes of storage.
    struct Stamp {
        std::string_view day, time;
        bool padded;
    };
    Stamp Pieces(Date d) {
        if (!(d >= 1 && d < 2958466)) return {Of(d), {}, false};
        const auto seconds = Seconds(d);
        const auto second = static_cast<std::size_t>(seconds % 86400);
        if (second == 0) return {Of(d), {}, false};
        DayOf(seconds / 86400);
        const Hour& hour = hours_[second / 3600];
        if (hour.flat) return {Day(), {hour.flat.get() + second % 3600 * hour.width, hour.width}, true};
        return {Day(), TimeOf(second), false};
    }
    std::string_view Of(Date d) {
        if (!(d >= 1 && d < 2958466)) return stamp_ = text::S(datetext::Format(d));  // a time alone, or out of range
        const auto seconds = Seconds(d);
        const auto second = static_cast<std::size_t>(seconds % 86400);
        DayOf(seconds / 86400);
        if (second == 0) return Day();
        stamp_.assign(Day());
        stamp_ += TimeOf(second);
        return stamp_;
    }
    // The text of a stamp soon to be printed is fetched ahead: the texts of a second are met far
    // apart, and the model's entries stream through the cache between.
    void Prefetch(Date d) const {
        if (!(d >= 1 && d < 2958466)) return;
        const auto second = static_cast<std::size_t>(Seconds(d) % 86400);
        const Hour& hour = hours_[second / 3600];
        if (hour.flat)
            __builtin_prefetch(hour.flat.get() + second % 3600 * hour.width);
        else if (hour.each)
            __builtin_prefetch(&(*hour.each)[second % 3600]);
    }

private:
    // std::llround(d * 86400) of a date in range (d >= 1), without the library call: for 1 <= x <
    // 2^52, x + 0.5 is exact or rounds up only onto the next power of two, which is x's rounding.
    static long long Seconds(Date d) { return static_cast<long long>(d * 86400.0 + 0.5); }

    // The time texts of an hour, with their leading space. Where the locale writes the minutes and
    // seconds as two digits each, the hour's 3600 texts are one text with those four digits set,
    // side by side in one block; otherwise each is formatted when first met.
    struct Hour {
        std::size_t width = 0;
        std::unique_ptr<char[]> flat;
        std::unique_ptr<std::array<std::string, 3600>> each;
    };

    void DayOf(long long day) {
        if (day != day_ || dayText_.empty()) {
            day_ = day;
            dayText_ = text::S(datetext::Format(static_cast<Date>(day)));
            dayLength_ = dayText_.size();
            dayText_.append(kPad, '\0');
        }
    }
    std::string_view Day() const { return {dayText_.data(), dayLength_}; }
    static std::string Formatted(std::size_t second) {
        return " " + text::S(datetext::Format(static_cast<Date>(second) / 86400.0));
    }
    std::string_view TimeOf(std::size_t second) {
        Hour& hour = hours_[second / 3600];
        if (!hour.flat && !hour.each) Make(hour, second / 3600);
        if (hour.flat) return {hour.flat.get() + second % 3600 * hour.width, hour.width};
        std::string& time = (*hour.each)[second % 3600];
        if (time.empty()) time = Formatted(second);
        return time;
    }
    // The hour's texts as one form, when a text with 12:34 has a "12" and a "34" that, set to other
    // minutes and seconds, give those times' texts exactly: every digit of a text is then the same
    // in all of them, or one of the four digits, and these probes tell each of those five apart.
    void Make(Hour& hour, std::size_t h) {
        const std::size_t first = h * 3600;
        const std::string form = Formatted(first + 12 * 60 + 34);
        static constexpr int kProbes[][2] = {{0, 0}, {59, 59}, {5, 7}, {40, 51}, {23, 18}};
        std::array<std::string, std::size(kProbes)> probes;
        for (std::size_t k = 0; k < probes.size(); ++k)
            probes[k] = Formatted(first + static_cast<std::size_t>(kProbes[k][0] * 60 + kProbes[k][1]));
        auto set = [](char* at, int v) {
            at[0] = static_cast<char>('0' + v / 10);
            at[1] = static_cast<char>('0' + v % 10);
        };
        for (std::size_t i = 0; i + 1 < form.size(); ++i) {
            if (form.compare(i, 2, "12") != 0) continue;
            for (std::size_t j = 0; j + 1 < form.size(); ++j) {
                if (j + 1 >= i && j <= i + 1) continue;
                if (form.compare(j, 2, "34") != 0) continue;
                bool fits = true;
                for (std::size_t k = 0; k < probes.size() && fits; ++k) {
                    std::string t = form;
                    set(&t[i], kProbes[k][0]);
                    set(&t[j], kProbes[k][1]);
                    fits = t == probes[k];
                }
                if (!fits) continue;
                hour.width = form.size();
                hour.flat.reset(new char[3600 * form.size() + kPad]);
                for (int m = 0; m < 60; ++m) {
                    for (int s = 0; s < 60; ++s) {
                        char* const at = hour.flat.get() + static_cast<std::size_t>(m * 60 + s) * form.size();
                        std::memcpy(at, form.data(), form.size());
                        set(at + i, m);
                        set(at + j, s);
                    }
                }
                return;
            }
        }
        hour.each = std::make_unique<std::array<std::string, 3600>>();
    }

    long long day_ = -1;
    std::string dayText_, stamp_;  // the day's text with kPad bytes after it
    std::size_t dayLength_ = 0;
    // By hour of the day, each made when the hour is first met (a short log's start stays short).
    std::array<Hour, 24> hours_;
};

// Values by a person's address in an open-addressed table: looked up for every entry and every
// participant, where a node-based map costs a division and two more cache misses for each.
template <class T>
class ByAddress {
public:
    explicit ByAddress(std::size_t expected = 0) { Rehash(expected + 16); }
    // The person's value, made (default) when first asked for; references stay good.
    T& operator[](const LogUser* u) {
        std::size_t i = Find(u);
        if (!slots_[i].value) {
            if (2 * (values_.size() + 1) > slots_.size()) {
                Rehash(values_.size() + 1);
                i = Find(u);
            }
            values_.emplace_back();
            slots_[i] = {u, &values_.back()};
        }
        return *slots_[i].value;
    }
    const T* Get(const LogUser* u) const { return slots_[Find(u)].value; }

private:
    struct Slot {
        const LogUser* user = nullptr;
        T* value = nullptr;  // none: a free slot
    };
    std::size_t Find(const LogUser* u) const {
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t key = reinterpret_cast<std::uintptr_t>(u) >> 4;
        std::size_t i = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull >> 32) & mask;
        while (slots_[i].value && slots_[i].user != u) i = (i + 1) & mask;
        return i;
    }
    void Rehash(std::size_t count) {
        std::size_t size = 64;
        while (size < 2 * count) size *= 2;
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        for (const Slot& slot : old)
            if (slot.value) slots_[Find(slot.user)] = slot;
    }

    std::deque<T> values_;    // references stay good as it grows
    std::vector<Slot> slots_;  // at most half full
};

// What is printed of each person, made once: a log names the same few people in every session and
// every entry.
class People {
public:
    explicit People(Container& c) : known_(static_cast<std::size_t>(c.Users().Count())) {
        for (const auto& u : c.Users()) known_[u.get()];
    }
    // Who(u) for the participants' line; marks the person as one of a session.
    const std::string& Participant(const UserPtr& u) {
        Person& p = known_[u.get()];
        p.inSession = true;
        return WhoOf(p, u);
    }
    // Who(u), as the contacts' lines show a person.
    const std::string& Who(const UserPtr& u) { return WhoOf(known_[u.get()], u); }
    bool InSession(const UserPtr& u) const {
        const Person* p = known_.Get(u.get());
        return p && p->inSession;
    }
    // The sender's part of a message line: the nickname as the printer writes it, and ": "; its
    // storage goes on for kPad bytes.
    std::string_view Said(const UserPtr& sender) {
        Recent& r = recent_[(reinterpret_cast<std::uintptr_t>(sender.get()) >> 4) % recent_.size()];
        if (r.said && r.user == sender.get()) return {r.said->said.data(), r.said->saidLength};
        Person& p = known_[sender.get()];
        if (!p.hasSaid) {
            p.said = sender ? text::S(sender->NickName()) + ": " : std::string("(nobody): ");
            p.saidLength = p.said.size();
            p.said.append(kPad, '\0');
            p.hasSaid = true;
        }
        r = {sender.get(), &p};
        return {p.said.data(), p.saidLength};
    }

private:
    struct Person {
        std::string who, said;
        std::size_t saidLength = 0;
        bool hasWho = false, hasSaid = false, inSession = false;
    };
    struct Recent {
        const LogUser* user = nullptr;
        const Person* said = nullptr;
    };

    const std::string& WhoOf(Person& p, const UserPtr& u) {
        if (!p.hasWho) {
            p.who = host::Who(u);
            p.hasWho = true;
        }
        return p.who;
    }

    ByAddress<Person> known_;
    std::array<Recent, 64> recent_{};  // the last senders, by their address
};

// A place among the entries of all sessions, in printing order, for fetching ahead across sessions
// (a log of short sessions would otherwise start each one cold).
class Ahead {
public:
    using Lists = std::vector<std::pair<const EventPtr*, std::size_t>>;  // each session's entries
    Ahead(const Lists& lists, std::size_t from, std::size_t by) : lists_(lists), list_(from) {
        Settle();
        for (std::size_t k = 0; k < by; ++k) Next();
    }
    const EventPtr* Where() const { return list_ < lists_.size() ? lists_[list_].first + at_ : nullptr; }
    const LogEvent* Get() const { return list_ < lists_.size() ? lists_[list_].first[at_].get() : nullptr; }
    void Next() {
        if (list_ == lists_.size()) return;
        ++at_;
        Settle();
    }

private:
    void Settle() {
        while (list_ < lists_.size() && at_ >= lists_[list_].second) {
            ++list_;
            at_ = 0;
        }
    }
    const Lists& lists_;
    std::size_t list_, at_ = 0;
};

// What the text form prints of one person or stamp is made once per Printing, each on one thread.
struct Printing {
    explicit Printing(Container& c) : people(c) {}
    StampTexts stamps;
    People people;
};

// Sessions [from, to) of `sessions` (numbered from + 1 on), each after a blank line but the first.
void PrintSessions(Printer& out, Printing& with, const std::vector<SessionPtr>& sessions, const Ahead::Lists& lists,
                   std::size_t from, std::size_t to) {
    StampTexts& stamps = with.stamps;
    People& people = with.people;
    // A large model lies cold in memory: the entries ahead are fetched while this one is printed,
    // in steps that each need only what the one before fetched: the place of an entry, then its
    // object (an entry spans a few cache lines), then its text and stamp.
    Ahead farthest(lists, from, 32), far(lists, from, 16), near(lists, from, 8);
    Date sessionDate = 0;
    std::string sessionText;
    for (std::size_t n = from; n < to; ++n) {
        const SessionPtr& s = sessions[n];
        if (n) out.Put('\n');
        // Sessions of one day often share their date (a log that keeps no time for them).
        if (const Date date = s->SessionDate(); !(sessionDate == date) || sessionText.empty()) {
            sessionDate = date;
            sessionText = text::S(datetext::Format(date));
        }
        out.Put("Session ");
        out.PutNumber(static_cast<long long>(n + 1));
        out.Put(": ");
        out.Put(sessionText);
        out.Put('\n');
        out.Put("  Participants: ");
        bool first = true;
        for (const auto& p : s->Participants()) {
            if (!first) out.Put(", ");
            out.Put(people.Participant(p));
            first = false;
        }
        out.Put(first ? "(none)\n" : "\n");
        const auto [entries, count] = lists[n];
        for (const EventPtr& e : std::span(entries, count)) {
            if (const EventPtr* place = farthest.Where()) __builtin_prefetch(place);
            if (const LogEvent* ahead = far.Get()) {
                const char* const object = reinterpret_cast<const char*>(ahead);
                for (int k = 0; k < 3; ++k) __builtin_prefetch(object + 64 * k);
            }
            if (const LogEvent* ahead = near.Get()) {
                const std::u16string_view text = ahead->Text();
                const char* const from = reinterpret_cast<const char*>(text.data());
                for (std::size_t k = 0; k < text.size() * 2 && k < 512; k += 64) __builtin_prefetch(from + k);
                stamps.Prefetch(ahead->IsMessage() ? ahead->MessageDate() : ahead->EventDate());
            }
            farthest.Next();
            far.Next();
            near.Next();
            const std::size_t lineStart = out.Position();
            out.Put("  [");
            const auto stamp = stamps.Pieces(e->IsMessage() ? e->MessageDate() : e->EventDate());
            if (stamp.padded) {
                out.PutPadded(stamp.day);
                out.PutPadded(stamp.time);
            } else {
                out.Put(stamp.day);
                out.Put(stamp.time);
            }
            out.Put("] ");
            if (e->IsMessage()) {
                out.PutPadded(people.Said(e->Sender()));
            } else if (e->EventType()) {
                char event[32];
                out.Put({event, fmt::format_to_n(event, sizeof event, "(event {}) ", e->EventType()).out});
            }
            // Line breaks inside an entry continue under its text.
            out.PutText(e->Text(), out.Position() - lineStart);
            out.Put('\n');
        }
    }
}

// A large log's sessions are printed in parts of about kPartEntries entries on a few threads, each
// part into a text of its own, written out in order (at most kAhead parts wait to be written).
constexpr std::size_t kPartEntries = 8192, kAhead = 8;

// Whether every date of the sessions is one datetext::Format shows: printed in parts, a date it
// refuses would end the run after other parts than the sequential print had written out.
bool AllShowable(const std::vector<SessionPtr>& sessions, const Ahead::Lists& lists, std::size_t from,
                 std::size_t to) {
    auto showable = [](Date d) { return d > -657435.0 && d < 2958466.0; };  // the years 100 to 9999
    for (std::size_t n = from; n < to; ++n) {
        if (!showable(sessions[n]->SessionDate())) return false;
        // Both dates, so as to read no more of an entry than its first cache line.
        for (const EventPtr& e : std::span(lists[n].first, lists[n].second))
            if (!showable(e->MessageDate()) || !showable(e->EventDate())) return false;
    }
    return true;
}

// All sessions printed in parts, one thread for each of `withs`; false (and nothing written) when a
// date could not be shown or no thread could be had, for the print in sequence to do as it does.
bool PrintInParts(Printer& out, std::vector<std::unique_ptr<Printing>>& withs, const std::vector<SessionPtr>& sessions,
                  const Ahead::Lists& lists) {
    std::vector<std::size_t> starts{0};  // first session of each part
    for (std::size_t n = 0, entries = 0; n < sessions.size(); ++n) {
        entries += lists[n].second;
        if (entries >= kPartEntries && n + 1 < sessions.size()) {
            starts.push_back(n + 1);
            entries = 0;
        }
    }
    const std::size_t parts = starts.size();
    starts.push_back(sessions.size());

    std::atomic<bool> showable = true;
    std::atomic<std::size_t> next = 0;
    {
        std::vector<std::thread> threads;
        try {
            for (std::size_t t = 0; t < withs.size(); ++t)
                threads.emplace_back([&] {
                    for (std::size_t k; (k = next++) < parts && showable;)
                        if (!AllShowable(sessions, lists, starts[k], starts[k + 1])) showable = false;
                });
        } catch (const std::system_error&) {
            showable = false;  // no thread to be had: printed in sequence
        }
        for (auto& thread : threads) thread.join();
    }
    if (!showable) return false;

    struct Part {
        std::string text;
        std::exception_ptr error;
        bool done = false;
    };
    std::vector<Part> made(parts);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t written = 0;
    bool stop = false;
    next = 0;
    std::exception_ptr failed;
    std::vector<std::thread> threads;
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        for (auto& thread : threads) thread.join();
    };
    // Each thread takes the next part, once the writer is at most kAhead parts behind it.
    auto work = [&](std::size_t t) {
        for (;;) {
            const std::size_t k = next++;
            if (k >= parts) return;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || k < written + kAhead; });
                if (stop) return;
            }
            Part part;
            try {
                Printer into(part.text);
                PrintSessions(into, *withs[t], sessions, lists, starts[k], starts[k + 1]);
                into.Flush();
            } catch (...) {
                part.error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            made[k].text = std::move(part.text);
            made[k].error = part.error;
            made[k].done = true;
            changed.notify_all();
        }
    };
    try {
        for (std::size_t t = 0; t < withs.size(); ++t) threads.emplace_back(work, t);
    } catch (const std::system_error&) {
        finish();  // nothing is written yet: printed in sequence
        return false;
    }
    for (std::size_t k = 0; k < parts && !failed; ++k) {
        std::string text;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return made[k].done; });
            text = std::move(made[k].text);
            failed = made[k].error;
        }
        if (failed) break;
        out.PutWhole(text);
        std::lock_guard lock(mutex);
        written = k + 1;
        changed.notify_all();
    }
    finish();
    if (failed) std::rethrow_exception(failed);
    return true;
}

void PrintText(CliContext& ctx, Container& c) {
    Printer out(ctx.out);
    const std::vector<SessionPtr>& sessions = c.Sessions().items();
    Ahead::Lists lists;
    std::size_t entries = 0, longest = 0;
    for (const auto& s : sessions) {
        const std::vector<EventPtr>& events = s->Events().items();
        lists.emplace_back(events.data(), events.size());
        entries += events.size();
        longest = std::max(longest, events.size());
    }
    // A part holds whole sessions: with one longer than a part, its text would wait whole in memory.
    std::vector<std::unique_ptr<Printing>> withs;
    const std::size_t threads = std::min<std::size_t>(4, std::thread::hardware_concurrency());
    if (entries >= 4 * kPartEntries && longest <= kPartEntries && threads >= 2)
        for (std::size_t t = 0; t < threads; ++t) withs.push_back(std::make_unique<Printing>(c));
    if (withs.empty() || !PrintInParts(out, withs, sessions, lists)) {
        withs.clear();
        withs.push_back(std::make_unique<Printing>(c));
        PrintSessions(out, *withs.front(), sessions, lists, 0, sessions.size());
    }
    bool contacts = false;
    for (const auto& u : c.Users()) {
        bool met = false;
        for (const auto& with : withs) met = met || with->people.InSession(u);
        if (met) continue;
        if (!contacts) out.Put(sessions.empty() ? "Contacts:\n" : "\nContacts:\n");
        contacts = true;
        out.Put("  ");
        out.Put(withs.front()->people.Who(u));
        out.Put('\n');
    }
    out.Flush();
}

// show --json, written as it goes in the layout of nlohmann::json's dump(2) (which it replaces: a
// json tree of the whole model took about thirteen times the log's size). Ids are users' 1-based
// positions in the container's Users, null for one that is not there.
class JsonPrinter {
public:
    JsonPrinter(CliContext& ctx, Container& c)
        : out_(ctx.out), c_(c), ids_(static_cast<std::size_t>(c.Users().Count())) {
        std::int32_t i = 0;
        for (const auto& u : c.Users()) {
            std::int32_t& id = ids_[u.get()];
            ++i;
            if (!id) id = i;
        }
    }

    void Print() {
        CheckDates();
        out_.Put("{\n  \"logs\": ");
        Array(2, c_.Logs(), [&](const auto& log) {
            out_.Put("{\n      \"name\": ");
            out_.PutJsonText(log->LogName());
            out_.Put(log->LogIgnore() ? ",\n      \"ignored\": true\n    }" : ",\n      \"ignored\": false\n    }");
        });
        out_.Put(",\n  \"users\": ");
        std::int32_t i = 0;
        Array(2, c_.Users(), [&](const UserPtr& u) {
            out_.Put("{\n      \"id\": ");
            out_.PutNumber(++i);
            out_.Put(",\n      \"nickname\": ");
            out_.PutJsonText(u->NickName());
            out_.Put(",\n      \"nicknames\": ");
            Array(6, u->NickNames(), [&](const Text& t) { out_.PutJsonText(t); });
            out_.Put(",\n      \"email\": ");
            out_.PutJsonText(u->Email());
            out_.Put("\n    }");
        });
        out_.Put(",\n  \"sessions\": ");
        Array(2, c_.Sessions(), [&](const auto& s) {
            out_.Put("{\n      \"date\": ");
            Date(s->SessionDate());
            out_.Put(",\n      \"participants\": ");
            Array(6, s->Participants(), [&](const UserPtr& u) { Id(u); });
            out_.Put(",\n      \"nicknames\": ");
            Array(6, s->NickNames(), [&](const Text& t) { out_.PutJsonText(t); });
            out_.Put(",\n      \"entries\": ");
            Array(6, s->Events(), [&](const EventPtr& e) {
                out_.Put(e->IsMessage() ? "{\n          \"message\": true,\n          \"date\": "
                                        : "{\n          \"message\": false,\n          \"date\": ");
                Date(e->IsMessage() ? e->MessageDate() : e->EventDate());
                out_.Put(",\n          \"sender\": ");
                Id(e->Sender());
                out_.Put(",\n          \"receivers\": ");
                Array(10, e->Receivers(), [&](const UserPtr& u) { Id(u); });
                out_.Put(",\n          \"text\": ");
                out_.PutJsonText(e->Text());
                out_.Put(",\n          \"style\": ");
                out_.PutJsonText(e->Style());
                out_.Put(",\n          \"type\": ");
                out_.PutNumber(e->EventType());
                out_.Put("\n        }");
            });
            out_.Put("\n    }");
        });
        out_.Put("\n}\n");
        out_.Flush();
    }

private:
    // The whole text was made before any of it was printed: a date that cannot be shown failed the
    // run with nothing on stdout. The dates are tried first, in the order they were made then.
    void CheckDates() {
        for (const auto& s : c_.Sessions()) {
            for (const auto& e : s->Events()) datetext::Split(e->IsMessage() ? e->MessageDate() : e->EventDate());
            datetext::Split(s->SessionDate());
        }
    }
    // `[]`, or each element on its own line `indent` + 2 spaces in, the bracket closing `indent` in.
    template <class List, class Each>
    void Array(std::size_t indent, List& list, Each each) {
        bool first = true;
        for (const auto& item : list) {
            out_.Put(first ? std::string_view("[\n") : std::string_view(",\n"));
            out_.Put(std::string_view(kSpaces, indent + 2));
            each(item);
            first = false;
        }
        if (first) {
            out_.Put("[]");
            return;
        }
        out_.Put('\n');
        out_.Put(std::string_view(kSpaces, indent));
        out_.Put(']');
    }
    void Id(const UserPtr& u) {
        const std::int32_t* id = u ? ids_.Get(u.get()) : nullptr;
        if (id && *id)
            out_.PutNumber(*id);
        else
            out_.Put("null");
    }
    // As datetext::FormatIso writes it, without a formatted print per entry.
    void Date(ombrisk::Date d) {
        const datetext::Parts p = datetext::Split(d);
        if (p.year < 0 || p.year > 9999) {
            out_.Put('"');
            out_.Put(datetext::FormatIso(d));
            out_.Put('"');
            return;
        }
        char t[32];
        auto two = [](char* at, int v) {
            at[0] = static_cast<char>('0' + v / 10);
            at[1] = static_cast<char>('0' + v % 10);
        };
        t[0] = '"';
        two(t + 1, p.year / 100);
        two(t + 3, p.year % 100);
        t[5] = '-';
        two(t + 6, p.month);
        t[8] = '-';
        two(t + 9, p.day);
        t[11] = 'T';
        two(t + 12, p.hour);
        t[14] = ':';
        two(t + 15, p.minute);
        t[17] = ':';
        two(t + 18, p.second);
        std::size_t n = 20;
        if (p.millisecond) {
            t[20] = '.';
            t[21] = static_cast<char>('0' + p.millisecond / 100);
            two(t + 22, p.millisecond % 100);
            n = 24;
        }
        t[n++] = '"';
        out_.Put({t, n});
    }

    static constexpr const char* kSpaces = "                ";
    Printer out_;
    Container& c_;
    ByAddress<std::int32_t> ids_;
};
}  // namespace

int RunShow(CliContext& ctx, const std::optional<std::string>& from, bool json, const std::vector<std::string>& files,
            const SessionFilter& filter) {
    CheckFilter(filter);
    auto container = NewContainer();
    ReadInputs(ctx, container, from, files);
    ApplyFilter(*container, filter);
    ctx.Progress().Clear();
    if (json)
        JsonPrinter(ctx, *container).Print();
    else
        PrintText(ctx, *container);
    KeepUntilExit(std::move(container));
    return ctx.ExitCode();
}

}  // namespace ombrisk::host
