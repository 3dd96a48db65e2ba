#include "clsTextFile.hpp"
#include "modGlobal.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/datetext.hpp"
#include "platform/diagnostics.hpp"
#include "platform/text.hpp"

namespace quennix {

using ombrisk::Date;
using ombrisk::Text;

namespace {

constexpr std::size_t npos = std::u16string_view::npos;

// The reader works on the document as it is stored when that is UTF-8 (char) and on the host's
// UTF-16 text otherwise (char16_t); positions it measures against the format's widths are in UTF-16
// units either way, so both read a file alike.
template <class C>
using ViewOf = std::basic_string_view<C>;

// An ASCII literal in the document's code units.
template <class C, std::size_t N>
struct Lit {
    C units[N - 1];
    constexpr explicit Lit(const char (&ascii)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) units[i] = static_cast<C>(ascii[i]);
    }
    constexpr operator ViewOf<C>() const { return ViewOf<C>(units, N - 1); }
};
template <class C, std::size_t N>
constexpr Lit<C, N> L(const char (&ascii)[N]) {
    return Lit<C, N>(ascii);
}

void AppendTo(Text& out, std::u16string_view s) { out.append(s); }
void AppendTo(Text& out, std::string_view s) { ombrisk::text::AppendUtf16(out, s); }
// The same for the pieces of an entry's text, which lie inside `doc`: ASCII sixteen bytes at a time
// (the last step may read on into the document, never past it) and two-byte letters inline; any
// other sequence goes to the general decoder with the rest of the piece.
void AppendPiece(Text& out, std::u16string_view s, std::u16string_view) { out.append(s); }
void AppendPiece(Text& out, std::string_view s, std::string_view doc) {
    const std::size_t at = out.size();
    out.resize(at + s.size() + 16);  // room for one store of sixteen past the piece
    char16_t* o = out.data() + at;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    [[maybe_unused]] const auto* const limit = reinterpret_cast<const unsigned char*>(doc.data() + doc.size());
    while (p < end) {
#ifdef __SSE2__
        if (limit - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
            const std::ptrdiff_t left = end - p;
            unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (left < 16) stop |= 1u << left;
            const std::ptrdiff_t ascii = stop ? __builtin_ctz(stop) : 16;
            p += ascii;
            o += ascii;
            if (ascii == 16) continue;
            if (p >= end) break;
        } else
#endif
        if (*p < 0x80) {
            *o++ = *p++;
            continue;
        }
        if (*p >= 0xC2 && *p <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
        ombrisk::text::AppendUtf16(out, std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
        return;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

template <class C>
Text ToText(ViewOf<C> s) {
    Text t;
    AppendTo(t, s);
    return t;
}

// Width in UTF-16 units.
std::size_t Units(std::u16string_view s) { return s.size(); }
std::size_t Units(std::string_view s) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t n = 0, at = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: less the continuation bytes (0x80..0xBF), plus one for each lead byte
    // of four (0xF0..0xF4: a pair of surrogates), summed per lane every 255 rounds.
    const __m128i zero = _mm_setzero_si128(), contEnd = _mm_set1_epi8(static_cast<char>(0xC0)),
                  fourFrom = _mm_set1_epi8(static_cast<char>(0xEF));
    while (at + 16 <= s.size()) {
        __m128i less = zero, more = zero;
        for (int round = 0; round < 255 && at + 16 <= s.size(); ++round, at += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
            // as signed bytes: continuation bytes are those below 0xC0, four's leads those above 0xEF
            // that are below zero
            less = _mm_sub_epi8(less, _mm_cmplt_epi8(v, contEnd));
            more = _mm_sub_epi8(more, _mm_and_si128(_mm_cmpgt_epi8(v, fourFrom), _mm_cmplt_epi8(v, zero)));
            n += 16;
        }
        const __m128i l = _mm_sad_epu8(less, zero), m = _mm_sad_epu8(more, zero);
        n -= static_cast<std::size_t>(_mm_cvtsi128_si32(l)) + static_cast<std::size_t>(_mm_extract_epi16(l, 4));
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(m)) + static_cast<std::size_t>(_mm_extract_epi16(m, 4));
    }
#endif
    for (; at + 8 <= s.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + at, 8);
        // Eight bytes, less the continuation bytes (10xxxxxx), plus one for each lead byte of four
        // (11110xxx: a pair of surrogates); the high bit of each byte says which.
        const std::uint64_t cont = w & ~(w << 1) & kHigh;
        const std::uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
        const auto count = [](std::uint64_t high) { return static_cast<std::size_t>(((high >> 7) * 0x0101010101010101ull) >> 56); };
        n += 8 - count(cont) + count(four);
    }
    for (; at < s.size(); ++at) {
        const auto b = static_cast<unsigned char>(s[at]);
        n += ((b & 0xC0) != 0x80) + (b >= 0xF0);
    }
    return n;
}

// Length of the character that starts at `at` (1 past the end): the reader takes such a character off
// where the format has a bar or a space. A UTF-16 unit, or a UTF-8 sequence of a BMP character (one
// outside it there makes ParseUtf8 leave the document to the UTF-16 reader).
std::size_t CharAt(std::u16string_view, std::size_t) { return 1; }
std::size_t CharAt(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 1;
    std::size_t n = 1;
    while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// Width of the format's lines. The writer breaks a line at the first space at which the line so far
// is longer than kWrapAt characters, so a line break after a line that is not longer was the
// author's own.
constexpr std::size_t kWrapAt = 66;

// The line ends an editor counts in doc[from, to): every LF, and every CR without one after it (the
// UTF-8 form is shared with the other readers).
std::size_t LineEnds(std::u16string_view doc, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i)
        n += doc[i] == u'\n' || (doc[i] == u'\r' && (i + 1 >= doc.size() || doc[i + 1] != u'\n'));
    return n;
}
using modGlobal::LineEnds;

// The document's lines as views into the one text, found as they are needed. Each session block
// keeps the line end its session-start line has: CR LF (a lone LF or CR inside a line is text, as
// Windows wrote it), LF (a log that went through a Unix tool; CR LF ends lines there too) or CR.
// A file that gathered blocks of several origins is so read block by block.
template <class C>
class Lines {
public:
    using View = ViewOf<C>;
    enum class Ends { CrLf, Lf, Cr };
    struct Line {
        std::size_t start = npos;  // npos: past the end of the document
        std::size_t length = 0;
        std::size_t next = npos;  // start of the following line, npos after the last one
        bool AtEnd() const { return start == npos; }
    };

    explicit Lines(View doc) : doc_(doc) { ends_ = EndsAt(0); }

    Line At(std::size_t start) const {
        Line line;
        if (start == npos || start > doc_.size()) return line;
        line.start = start;
        std::size_t end = npos, next = npos;
        switch (ends_) {
            case Ends::CrLf:
                end = FindCrLf(start);
                if (end != npos) next = end + 2;
                break;
            case Ends::Lf:
                end = doc_.find(C('\n'), start);
                if (end != npos) {
                    next = end + 1;
                    if (end > start && doc_[end - 1] == C('\r')) --end;
                }
                break;
            case Ends::Cr:
                end = doc_.find(C('\r'), start);
                if (end != npos) next = end + 1 < doc_.size() && doc_[end + 1] == C('\n') ? end + 2 : end + 1;
                break;
        }
        line.length = (end == npos ? doc_.size() : end) - start;
        line.next = next;
        return line;
    }
    Line After(const Line& line) const { return At(line.next); }
    // 1-based number of the line as an editor counts it (every LF, and every CR without one, ends
    // one). Asked in document order, so counting goes on from the last answer.
    std::int64_t NumberOf(const Line& line) const {
        const std::size_t to = line.AtEnd() ? doc_.size() : line.start;
        // Never before what was given back (the reader asks in document order).
        if (to < counted_ && forgotten_ == 0) counted_ = 0, number_ = 1;
        CountTo(to);
        return number_;
    }
    // The reader reads nothing before `upTo` again; lines are counted up to there first.
    void Forget(std::size_t upTo) {
        CountTo(upTo);
        forgotten_ = std::max(forgotten_, upTo);
    }
    View Doc() const { return doc_; }
    View Of(const Line& line) const { return line.AtEnd() ? View() : doc_.substr(line.start, line.length); }
    // The text from `from` up to, not including, `to` (npos: the end).
    View Span(std::size_t from, std::size_t to) const {
        if (from == npos || from >= doc_.size()) return View();
        return doc_.substr(from, to == npos ? npos : to - from);
    }

    // The first line at or after the one starting at `start` that contains `ch`; the lines from
    // there on end as that line does.
    Line FindBlock(std::size_t start, C ch) {
        if (start == npos) return Line();
        const std::size_t hit = doc_.find(ch, start);
        if (hit == npos) return Line();
        const std::size_t before = doc_.substr(start, hit - start).find_last_of(L<C>("\r\n"));
        const std::size_t lineStart = before == npos ? start : start + before + 1;
        ends_ = EndsAt(hit);
        return At(lineStart);
    }

    // The first empty line that starts after `from`, by the current line ends (one search).
    Line EmptyAfter(std::size_t from) const {
        if (from == npos) return Line();
        if (ends_ == Ends::CrLf) {
            const std::size_t hit = FindEmptyCrLf(from);
            return hit == npos ? Line() : At(hit + 2);
        }
        const C end = ends_ == Ends::Lf ? C('\n') : C('\r');
        for (std::size_t hit = doc_.find(end, from); hit != npos; hit = doc_.find(end, hit + 1)) {
            std::size_t next = hit + 1;
            if (ends_ == Ends::Cr && next < doc_.size() && doc_[next] == C('\n')) ++next;
            if (next >= doc_.size()) return Line();
            if (doc_[next] == end || (doc_[next] == C('\r') && next + 1 < doc_.size() && doc_[next + 1] == C('\n')))
                return At(next);
        }
        return Line();
    }

private:
    // The first CR LF CR LF at or after `from`.
    std::size_t FindEmptyCrLf(std::size_t from) const {
        std::size_t at = std::min(from, doc_.size());
#ifdef __SSE2__
        if constexpr (std::is_same_v<C, char>) {
            // Sixteen places at a time, each tried against all four bytes.
            const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
            const char* const d = doc_.data();
            for (; at + 19 <= doc_.size(); at += 16) {
                const auto load = [&](std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at + k)); };
                const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(0), cr), _mm_cmpeq_epi8(load(1), lf)),
                                                  _mm_and_si128(_mm_cmpeq_epi8(load(2), cr), _mm_cmpeq_epi8(load(3), lf)));
                if (const int mask = _mm_movemask_epi8(hit)) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            }
        }
#endif
        return doc_.find(L<C>("\r\n\r\n"), at);
    }

    std::size_t FindCrLf(std::size_t from) const {
        if constexpr (std::is_same_v<C, char>) {
#ifdef __SSE2__
            // Sixteen places at a time; the last few bytes as below.
            const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
            for (; from + 17 <= doc_.size(); from += 16) {
                const char* const p = doc_.data() + from;
                const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), cr),
                                                  _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), lf));
                if (const int mask = _mm_movemask_epi8(hit)) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            }
#endif
            // memchr for the CR, then a look at the byte after it
            const char* const end = doc_.data() + doc_.size();
            for (const char* p = doc_.data() + std::min(from, doc_.size());
                 (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
                if (p + 1 < end && p[1] == '\n') return static_cast<std::size_t>(p - doc_.data());
            return npos;
        } else {
            return doc_.find(L<C>("\r\n"), from);
        }
    }

    // The kind of the first line break at or after `from` (the current kind when there is none).
    Ends EndsAt(std::size_t from) const {
        const std::size_t at = doc_.find_first_of(L<C>("\r\n"), from);
        if (at == npos) return ends_;
        if (doc_[at] == C('\n')) return Ends::Lf;
        return at + 1 < doc_.size() && doc_[at + 1] == C('\n') ? Ends::CrLf : Ends::Cr;
    }

    void CountTo(std::size_t to) const {
        if (to <= counted_) return;
        number_ += static_cast<std::int64_t>(LineEnds(doc_, counted_, to));
        counted_ = to;
    }

    View doc_;
    Ends ends_ = Ends::CrLf;
    std::size_t forgotten_ = 0;
    mutable std::size_t counted_ = 0;
    mutable std::int64_t number_ = 1;
};

// 1-based positions, as the format is described. Positions outside the text give what is there.
template <class C>
ViewOf<C> MidBetween(ViewOf<C> s, std::size_t start1, std::size_t end1) {
    if (end1 <= start1 || start1 > s.size()) return {};
    return s.substr(start1 - 1, end1 - start1);
}
template <class C>
ViewOf<C> MidFrom(ViewOf<C> s, std::size_t start1) {
    return start1 > s.size() ? ViewOf<C>() : s.substr(start1 - 1);
}
// 1-based position of `what` at or after `start1`, 0 when absent.
template <class C>
std::size_t InStr(std::size_t start1, ViewOf<C> s, std::type_identity_t<ViewOf<C>> what) {
    if (start1 > s.size()) return 0;
    const std::size_t at = s.find(what, start1 - 1);
    return at == npos ? 0 : at + 1;
}

template <class C>
ViewOf<C> TrimSpaces(ViewOf<C> s) {
    const std::size_t first = s.find_first_not_of(C(' '));
    if (first == npos) return {};
    return s.substr(first, s.find_last_not_of(C(' ')) - first + 1);
}

template <class C>
int Digit(C c) {
    return c >= C('0') && c <= C('9') ? c - C('0') : -1;
}

// The writer's own stamps (H:MM:SS, HH:MM:SS, optionally " AM"/" PM") without the general
// conversion; anything else goes to the locale's conversion.
template <class C>
std::optional<Date> FastTime(ViewOf<C> s) {
    std::size_t i = 0;
    int h = 0;
    if (s.size() < 7) return std::nullopt;
    const int h0 = Digit(s[0]);
    if (h0 < 0) return std::nullopt;
    h = h0;
    i = 1;
    if (Digit(s[1]) >= 0) {
        h = h * 10 + Digit(s[1]);
        i = 2;
    }
    if (s.size() < i + 6 || s[i] != C(':') || s[i + 3] != C(':')) return std::nullopt;
    const int m1 = Digit(s[i + 1]), m2 = Digit(s[i + 2]), s1 = Digit(s[i + 4]), s2 = Digit(s[i + 5]);
    if (m1 < 0 || m2 < 0 || s1 < 0 || s2 < 0) return std::nullopt;
    const int m = m1 * 10 + m2, sec = s1 * 10 + s2;
    i += 6;
    if (i != s.size()) {
        if (s.size() != i + 3 || s[i] != C(' ') || s[i + 2] != C('M')) return std::nullopt;
        if (h < 1 || h > 12) return std::nullopt;
        if (s[i + 1] == C('A')) h = h == 12 ? 0 : h;
        else if (s[i + 1] == C('P')) h = h == 12 ? 12 : h + 12;
        else return std::nullopt;
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return ombrisk::datetext::TimeSerial(h, m, sec);
}

std::optional<Date> TimeOfStamp(std::u16string_view stamp) {
    if (auto t = FastTime(stamp)) return t;
    try {
        if (auto d = ombrisk::datetext::Parse(stamp)) return ombrisk::datetext::TimeOnly(*d);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The stamp of an entry line whose "]" is at `b` (1-based; 0: none): what lies between the line's
// first character and the bracket.
template <class C>
void StampOf(ViewOf<C> entry, std::size_t b, Text& stamp) {
    stamp.clear();
    if (b <= 2) return;
    if (static_cast<std::make_unsigned_t<C>>(entry[0]) < 0x80) {
        AppendTo(stamp, entry.substr(1, b - 2));
        return;
    }
    AppendTo(stamp, entry.substr(0, b - 1));
    stamp.erase(0, 1);  // one unit, as it is in UTF-16
}

// The session date: the whole date text, else what follows its first comma (a weekday name).
std::optional<Date> SessionDateOf(std::u16string_view dateText) {
    try {
        if (auto d = ombrisk::datetext::Parse(dateText)) return d;
        const std::size_t comma = dateText.find(u',');
        if (comma != npos) return ombrisk::datetext::Parse(TrimSpaces(dateText.substr(comma + 1)));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The session date text as it is converted: a leading weekday name and its comma are no part of it.
std::u16string_view DateTextToRead(std::u16string_view dateText) {
    const std::size_t comma = dateText.find(u',');
    if (comma == npos || comma == 0) return dateText;
    for (std::size_t i = 0; i < comma; ++i)
        if (Digit(dateText[i]) >= 0) return dateText;
    return TrimSpaces(dateText.substr(comma + 1));
}

// The text after "Session start: " up to the space and the bar that end the line. Counted in UTF-16
// units from the end, so a character cut there is cut alike from UTF-8.
template <class C>
Text SessionDateText(ViewOf<C> start) {
    const std::size_t colon = InStr(1, start, L<C>(": "));
    Text t = ToText(start.substr(colon ? colon + 1 : 0));
    if (!colon && !t.empty()) t.erase(0, 1);
    t.resize(t.size() > 2 ? t.size() - 2 : 0);
    return Text(TrimSpaces(std::u16string_view(t)));
}

// Every session's date text, for choosing the locale before any is converted: the headers alone,
// each block's entries skipped to its empty line in one search.
template <class C>
void CollectDateTexts(Lines<C>& lines, ombrisk::datetext::Texts& texts) {
    typename Lines<C>::Line line = lines.At(0);
    for (;;) {
        line = lines.FindBlock(line.start, C('|'));
        if (line.AtEnd()) return;
        texts.Add(DateTextToRead(SessionDateText(lines.Of(line))));
        line = lines.After(lines.After(line));
        while (!line.AtEnd() && !(line.length > 0 && lines.Of(line)[0] == C('.'))) line = lines.After(line);
        line = lines.EmptyAfter(line.start);
        if (line.AtEnd()) return;
    }
}

// (nickname, e-mail) from a participant text "Nick (mail)". Without "(" the whole text is the
// nickname: such a line still names a participant.
template <class C>
std::pair<ViewOf<C>, ViewOf<C>> ParticipantOf(ViewOf<C> participant) {
    const std::size_t open = participant.rfind(C('('));
    if (open == npos) return {participant, {}};
    // The writer puts one space before "(" and ")" at the end; "Ann(ann@x.org)" has no space to drop.
    const ViewOf<C> nick = participant.substr(0, open > 0 && participant[open - 1] == C(' ') ? open - 1 : open);
    ViewOf<C> mail = participant.substr(open + 1);
    if (!mail.empty() && mail.back() == C(')')) mail.remove_suffix(1);
    return {nick, mail};
}

// The participant text of a header line: what follows the bar and the four spaces the writer puts
// before it (a nickname may begin with spaces of its own), up to the padding before the border.
template <class C>
ViewOf<C> ParticipantText(ViewOf<C> line) {
    ViewOf<C> p = line.empty() ? line : line.substr(std::min(line.size(), CharAt(line, 0)));
    if (!p.empty() && p.back() == C('|')) p.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < 4 && lead < p.size() && p[lead] == C(' ')) ++lead;
    p.remove_prefix(lead);
    const std::size_t last = p.find_last_not_of(C(' '));
    return last == npos ? ViewOf<C>() : p.substr(0, last + 1);
}

// Appends an entry's continuation lines to `text` and returns the first line after the entry.
// `indent` is the width of the entry's time prefix, by which the writer indents its continuation
// lines: exactly those spaces are taken off, whatever the locale's stamps are like. `width` is the
// entry line's width in UTF-16 units; each line's comes from the units its text added.
template <class C>
typename Lines<C>::Line ReadMessageText(const Lines<C>& lines, typename Lines<C>::Line line, std::size_t indent,
                                        Text& text, std::size_t textStart, std::size_t width) {
    ViewOf<C> before = lines.Of(line);
    // The entry line's sender is never broken, so spaces in it tell nothing of a wrap.
    std::size_t from = textStart;
    for (;;) {
        const typename Lines<C>::Line next = lines.After(line);
        const ViewOf<C> cont = lines.Of(next);
        if (next.AtEnd() || cont.empty() || cont[0] == C('[')) return next;
        // A wrap: the line before was long enough to be broken, and broken at its first space
        // past the limit (a space later than that would have been the break). Widths in UTF-16
        // units.
        std::size_t lastSpace = before.find_last_of(C(' '));
        if (lastSpace != npos && lastSpace < from) lastSpace = npos;
        from = 0;
        const std::size_t spaceAt = lastSpace == npos ? npos : width - Units(before.substr(lastSpace));
        const bool spaceLate = spaceAt != npos && spaceAt >= indent && spaceAt > kWrapAt;
        const bool wrapped = width > kWrapAt && !spaceLate;
        const std::size_t lead = cont.find_first_not_of(C(' '));
        const std::size_t strip = std::min(indent, lead == npos ? cont.size() : lead);
        text.append(wrapped ? u" " : u"\r\n");
        const std::size_t had = text.size();
        AppendPiece(text, cont.substr(strip), lines.Doc());
        width = strip + (text.size() - had);
        before = cont;
        line = next;
    }
}

// Where the sender of an entry ends: the first ": " after the stamp, unless a later one ends a
// name that a participant goes by (a nickname holding ": " of its own). 0 when there is none.
// `b` is the "]" (1-based), `s0` where the sender begins (0-based).
template <class C>
std::size_t SenderEnd(ViewOf<C> entry, std::size_t b, std::size_t s0, const std::vector<std::basic_string<C>>& names) {
    const std::size_t first = InStr(b + 1, entry, L<C>(": "));
    for (std::size_t k = first; k != 0; k = InStr(k + 1, entry, L<C>(": "))) {
        const ViewOf<C> sender = MidBetween(entry, s0 + 1, k);
        for (const auto& name : names)
            if (sender == name) return k;
    }
    return first;
}

// Skip-on-error: what a failed step would have set keeps its previous value, and the host hears of it at
// the line `lineOf` gives (counted only then: counting costs a pass over the text).
template <class F, class L>
void Guarded(F&& step, L&& lineOf, const char16_t* what, bool lost = true) {
    using ombrisk::diag::Severity;
    try {
        step();
    } catch (const ombrisk::Error& e) {
        ombrisk::diag::Report({{}, lineOf(), {}, what, e, lost ? Severity::Error : Severity::Warning});
    } catch (const std::exception& e) {
        ombrisk::diag::Report({{}, lineOf(), {}, Text(what) + u": " + ombrisk::text::FromUtf8(e.what()), std::nullopt,
                               lost ? Severity::Error : Severity::Warning});
    }
}

// The sender of an entry whose name no participant answers to: the one participant whose header
// text was cut at the front ("...", a nickname too long for the box; the entry has its start).
ombrisk::UserPtr CutParticipant(ombrisk::Users& all) {
    ombrisk::UserPtr cut;
    for (const auto& user : all) {
        if (!user || user->NickName().rfind(u"...", 0) != 0) continue;
        if (cut) return nullptr;
        cut = user;
    }
    return cut;
}

template <class C>
void ReadDocument(ViewOf<C> doc, const std::shared_ptr<ombrisk::LogClass>& logClass,
                  const ombrisk::Utf8Parser::Release& release = nullptr) {
    using View = ViewOf<C>;
    using Line = typename Lines<C>::Line;
    Lines<C> lines(doc);
    ombrisk::datetext::Texts dateTexts;
    CollectDateTexts(lines, dateTexts);
    ombrisk::datetext::Reading reading(dateTexts);

    Date sessionDate = 0;
    // reused buffers: an entry costs no allocation of its own
    Text text, senderText, stamp;
    std::basic_string<C> sender;
    std::vector<std::pair<std::basic_string<C>, ombrisk::UserPtr>> senders;  // found in this block
    Line line = lines.At(0);
    for (;;) {
        // Nothing before the next block is read again.
        if (release) {
            lines.Forget(line.start);
            release(line.start);
        }
        // Header box: the session start, the participants title, participants up to the rule.
        line = lines.FindBlock(line.start, C('|'));
        if (line.AtEnd()) return;
        Date startTime = 0;
        {
            const Text dateText = SessionDateText(lines.Of(line));
            if (auto d = SessionDateOf(dateText)) {
                sessionDate = *d;
                startTime = ombrisk::datetext::TimeOnly(*d);
            } else {
                reading.NotRead(dateText);
                ombrisk::diag::Warn(u"the session date " + ombrisk::diag::Quote(dateText) +
                                        u" does not convert; the session keeps the date of the one before",
                                    lines.NumberOf(line));
            }
        }
        line = lines.After(lines.After(line));
        std::vector<ombrisk::ParticipantPair> participants;
        std::vector<std::pair<View, View>> given;  // each participant's (nickname, e-mail) as written
        // What an entry may name its sender by: a nickname, or the whole text of a header line.
        std::vector<std::basic_string<C>> names;
        for (; !line.AtEnd(); line = lines.After(line)) {
            const View p = lines.Of(line);
            if (!p.empty() && p[0] == C('.')) break;
            const View whole = ParticipantText(p);
            const auto [nick, mail] = ParticipantOf(whole);
            given.emplace_back(nick, mail);
            participants.emplace_back(ToText(nick), ToText(mail));
            names.emplace_back(nick);
            if (!mail.empty()) names.emplace_back(whole);
        }
        line = lines.After(line);
        // "Bob (work)" is a nickname with parentheses, not "Bob" with the address "work", when an
        // entry of the block is sent by "Bob (work)" (the writer puts a sender's nickname there).
        // Looked for only where the address part is no address, so a usual block costs nothing.
        std::optional<View> block;  // the block's entries, found once for all such participants
        for (std::size_t i = 0; i < participants.size(); ++i) {
            auto& [nick, mail] = participants[i];
            if (mail.empty() || mail.find(u'@') != Text::npos) continue;
            std::basic_string<C> entryOf(L<C>("] "));
            entryOf.append(given[i].first).append(L<C>(" (")).append(given[i].second).append(L<C>("): "));
            if (!block) {
                const Line end = lines.EmptyAfter(line.start);
                block = lines.Span(line.start, end.AtEnd() ? npos : end.start);
            }
            if (block->find(entryOf) == npos) continue;
            nick = nick + u" (" + mail + u")";  // already among the names an entry may give
            mail.clear();
        }

        senders.clear();
        ombrisk::SessionPtr session;
        ombrisk::Users firstOnly, others;
        ombrisk::UserPtr first, cut;
        const Line header = line;
        const auto headerLine = [&] { return lines.NumberOf(header); };
        Guarded([&] { session = logClass->AddSession(ombrisk::Variant::FromDate(sessionDate), participants); },
                headerLine, u"the session could not be added; its entries are passed over");
        if (session) {
            Guarded([&] {
                ombrisk::Users& all = session->Participants();
                if (all.Count() >= 1) {
                    first = all.Item(1);
                    firstOnly.Add(first);
                }
                for (std::int32_t i = 2; i <= all.Count(); ++i) others.Add(all.Item(i));
                cut = CutParticipant(all);
            }, headerLine, u"the session's participants could not be read; its messages have no receivers", false);
        }

        // Entries up to the first empty line. A block without a session of its own adds nothing.
        // An entry earlier than the session's own start time is past midnight already.
        Date day = ombrisk::datetext::DateOnly(sessionDate);
        Date lastTime = startTime;
        while (!line.AtEnd() && line.length != 0) {
            const View entry = lines.Of(line);
            const std::size_t b = InStr(1, entry, L<C>("]"));
            // The sender begins past the character after the bracket (the writer's space).
            const std::size_t s0 = b + CharAt(entry, b);
            const std::size_t k = SenderEnd(entry, b, s0, names);

            // A stamp that does not convert keeps the entry at the last time seen. The writer's own
            // stamps (ASCII after the bracket) are read where they lie.
            std::optional<Date> converted;
            if (b > 2 && static_cast<std::make_unsigned_t<C>>(entry[0]) < 0x80) converted = FastTime(entry.substr(1, b - 2));
            if (!converted) {
                StampOf(entry, b, stamp);
                converted = TimeOfStamp(stamp);
            }
            if (!converted) {
                reading.NotRead(stamp);
                ombrisk::diag::Warn(u"the time " + ombrisk::diag::Quote(stamp) + u" does not convert; the entry is given the last time seen",
                                    lines.NumberOf(line));
            }
            const Date t = converted.value_or(lastTime);
            if (t < lastTime) day = ombrisk::datetext::NextDay(day);
            lastTime = t;
            const Date date = day + t;

            // A sender no participant goes by that starts with "*", no sender at all, or an empty
            // one (the writer's form of an event nobody caused): an event.
            sender.assign(MidBetween(entry, s0 + 1, k));
            const bool named = k != 0 && std::find(names.begin(), names.end(), sender) != names.end();
            const bool empty = k != 0 && k == s0 + 1;
            const bool isEvent = !named && (k == 0 || empty || MidBetween(entry, s0 + 1, s0 + 2) == L<C>("*"));
            const std::size_t textStart = !isEvent || empty ? k + 1 : s0;
            text.clear();
            AppendPiece(text, MidFrom(entry, textStart + 1), doc);
            const Line entryLine = line;
            const auto entryLineOf = [&] { return lines.NumberOf(entryLine); };
            const std::size_t stampWidth = Units(entry.substr(0, b));
            const std::size_t width =
                stampWidth + Units(entry.substr(b, textStart > b ? textStart - b : 0)) + text.size();
            line = ReadMessageText(lines, line, stampWidth + 1, text, textStart, width);
            if (!session) continue;
            if (isEvent) {
                Guarded([&] { session->AddEvent(date, text); }, entryLineOf, u"the event could not be added");
                continue;
            }
            // A block's entries come from a few senders, each looked up once (the participants change
            // only with a cut nickname, below, which forgets them).
            ombrisk::UserPtr found;
            const auto known = std::find_if(senders.begin(), senders.end(), [&](const auto& k) { return k.first == sender; });
            if (known != senders.end()) {
                found = known->second;
            } else {
                senderText.clear();
                AppendTo(senderText, View(sender));
                Guarded([&] { found = session->FindUser(senderText); }, entryLineOf,
                        u"the sender could not be looked up; the message has none", false);
                if (!found) {
                    Guarded([&] {
                        for (std::size_t i = 0; i < participants.size() && !found; ++i) {
                            const auto& [nick, mail] = participants[i];
                            if (!mail.empty() && senderText == nick + u" (" + mail + u")") found = session->FindUser(nick);
                        }
                    }, entryLineOf, u"the sender could not be looked up; the message has none", false);
                }
                if (senders.size() < 8) senders.emplace_back(sender, found);
            }
            if (!found && cut) {
                // The entry has the start of the nickname the header had to cut: the participant
                // keeps both ends, so the nickname reads, and writes back, the same from now on.
                found = cut;
                Guarded([&] {
                    const Text tail = cut->NickName().substr(3);
                    const bool whole = senderText.size() > tail.size() &&
                                       senderText.compare(senderText.size() - tail.size(), tail.size(), tail) == 0;
                    cut->SetNickName(whole ? senderText : senderText + u"..." + tail);
                }, entryLineOf, u"the cut nickname could not be completed", false);
                cut = nullptr;
                senders.clear();
            }
            const ombrisk::Users& receivers = found && found == first ? others : firstOnly;
            Guarded([&] { session->AddMessage(date, found, receivers, text); }, entryLineOf,
                    u"the message could not be added");
        }
        if (line.AtEnd()) return;
    }
}

// Whether a character outside the BMP stands where the reader takes one character off (the first of
// a line, the one after a "]"): the UTF-16 reader takes half of it there, which UTF-8 cannot hold.
bool SplitsAPair(std::string_view doc) {
    auto splits = [&](std::size_t at) {
        return static_cast<unsigned char>(doc[at]) >= 0xF0 &&
               (at == 0 || doc[at - 1] == '\n' || doc[at - 1] == '\r' || doc[at - 1] == ']');
    };
    std::size_t at = 0;
#ifdef __SSE2__
    // Lead bytes of four are 0xF0 and above: as signed bytes, above -17 and below zero.
    const __m128i zero = _mm_setzero_si128(), fourFrom = _mm_set1_epi8(static_cast<char>(0xEF));
    for (; at + 16 <= doc.size(); at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + at));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, fourFrom), _mm_cmplt_epi8(v, zero))) == 0) continue;
        for (std::size_t k = at; k < at + 16; ++k)
            if (splits(k)) return true;
    }
#endif
    for (; at + 8 <= doc.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, doc.data() + at, 8);
        // The high bit of every byte whose four high bits are set: only lead bytes of four.
        if ((w & (w << 1) & (w << 2) & (w << 3) & 0x8080808080808080ull) == 0) continue;
        for (std::size_t k = at; k < at + 8; ++k)
            if (splits(k)) return true;
    }
    for (; at < doc.size(); ++at)
        if (splits(at)) return true;
    return false;
}

}  // namespace

void clsTextFile::ParseDocument(const ombrisk::LogData& logData, const std::shared_ptr<ombrisk::LogClass>& logClass) {
    const Text* doc = std::get_if<Text>(&logData);
    if (!doc || !logClass) return;
    // Every step is guarded below; this only keeps a lack of memory from ending the call abnormally.
    Guarded([&] { ReadDocument(std::u16string_view(*doc), logClass); }, [] { return std::int64_t{0}; },
            u"the file could not be read to its end");
}

bool clsTextFile::ParseUtf8(std::string_view text, const std::shared_ptr<ombrisk::LogClass>& logClass,
                            const Release& release) {
    if (!logClass) return true;
    if (SplitsAPair(text)) return false;
    Guarded([&] { ReadDocument(text, logClass, release); }, [] { return std::int64_t{0}; },
            u"the file could not be read to its end");
    return true;
}

// A text log begins with a header box: a rule of hyphens, then the session-start line with its bar.
bool clsTextFile::RecognisesHead(std::string_view head) {
    const Text text = modGlobal::HeadText(head);
    const std::u16string_view t(text);
    for (std::size_t start = 0; start < t.size();) {
        std::size_t end = t.find_first_of(u"\r\n", start);
        if (end == npos) end = t.size();
        const std::u16string_view line = t.substr(start, end - start);
        std::size_t next = end;
        while (next < t.size() && (t[next] == u'\r' || t[next] == u'\n')) ++next;
        if (line.starts_with(u".----------") && next < t.size() && t[next] == u'|') return true;
        start = next == end ? end + 1 : next;
    }
    return false;
}

}  // namespace quennix
