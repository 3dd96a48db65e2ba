// Text conversion between UTF-8, UTF-16 and the 8-bit code pages, and case-insensitive comparison.
#include "platform/text.hpp"

#include <unicode/uchar.h>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ombrisk::text {

namespace {

// Marks whatever cannot be decoded: a malformed UTF-8 subpart, the odd last byte of UTF-16 input,
// or a lone surrogate on its way out to UTF-8. The 8-bit encoders use '?' instead, since they have
// no byte for this character.
constexpr char16_t kReplacement = 0xFFFD;

// windows-1252 for 0x80..0x9F; the unassigned bytes keep their C1 code so they round-trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Eight bytes at once: true when none has its high bit set.
inline bool AllAscii8(const unsigned char* p) {
    std::uint64_t w;
    // memcpy allows any alignment, and the mask treats all bytes alike, so byte order does not
    // matter. Eight readable bytes are required.
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
}

inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at p (1..4), or 0 with `bad` set to the length of the maximal
// ill-formed subpart that becomes one U+FFFD.
inline int Utf8Sequence(const unsigned char* p, const unsigned char* end, char32_t& cp, int& bad) {
    const unsigned char b0 = p[0];
    int n;
    // Narrowing the second byte is enough to shut out overlong forms, surrogates and values above
    // U+10FFFF, so later bytes need only IsCont and the finished value needs no check.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        bad = 1;  // stray continuation byte, C0/C1 overlong lead, F5..FF
        return 0;
    }
    const std::ptrdiff_t left = end - p;
    // The length test comes first so that p[1] is not read past the end. A second byte out of
    // range is not consumed: ED A0 80 gives three bad subparts of one byte each, because A0 and 80
    // are then stray.
    if (left < 2 || p[1] < lo || p[1] > hi) {
        bad = 1;
        return 0;
    }
    // 0x7F >> n keeps the payload of the lead byte: 0x1F, 0x0F or 0x07. For E2 82 AC, 2 << 6 | 2
    // is 0x82, and the loop makes that 0x82 << 6 | 0x2C = 0x20AC.
    char32_t v = (b0 & (0x7F >> n)) << 6 | (p[1] & 0x3F);
    for (int k = 2; k < n; ++k) {
        if (left <= k || !IsCont(p[k])) {
            // The k bytes before the failure were a valid start and count as one subpart: in E2 82
            // 41, E2 82 becomes a single U+FFFD and decoding resumes at 41, so the letter after it
            // survives.
            bad = k;
            return 0;
        }
        v = v << 6 | (p[k] & 0x3F);
    }
    cp = v;
    return n;
}

// Takes any value up to U+10FFFF and does not look for surrogates; AppendUtf8 must replace those
// first, or they would come out as three-byte sequences that Utf8Sequence rejects.
inline void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

Text FromLatin1(std::string_view bytes) {
    Text out(bytes.size(), u'\0');
    // The cast keeps high bytes from sign-extending: where char is signed, E9 would otherwise
    // become U+FFE9 instead of U+00E9.
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    return out;
}

std::string ToLatin1(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) ++i;  // one '?' per character
        // After a pair c is still its high half, above 0xFF, so it ends as '?'.
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return out;
}

Text FromUtf16(std::string_view bytes, bool bigEndian) {
    Text out;
    // Rounds down: five bytes give two units here, and the leftover byte adds a third, U+FFFD.
    // Surrogates are copied unchecked, so lone ones stay in the text.
    out.resize(bytes.size() / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned a = p[2 * i], b = p[2 * i + 1];
        out[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    if (bytes.size() % 2) out += kReplacement;  // a dangling half unit
    return out;
}

std::string ToUtf16(std::u16string_view text, bool bigEndian) {
    std::string out(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // U+20AC is written as 20 AC in big-endian order and AC 20 in little-endian order.
        out[2 * i + (bigEndian ? 0 : 1)] = static_cast<char>(c >> 8);
        out[2 * i + (bigEndian ? 1 : 0)] = static_cast<char>(c & 0xFF);
    }
    return out;
}

constexpr char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

bool IsAscii(std::u16string_view s) {
    for (char16_t c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

namespace {
// UTF-8 into `out`. Strict: false at the first malformed sequence (the caller decodes otherwise), so
// telling UTF-8 from the ANSI code page costs no pass of its own; else malformed bytes become U+FFFD.
// Appended to what `out` holds already.
template <bool Strict>
bool DecodeUtf8(std::string_view bytes, Text& out) {
    const std::size_t at = out.size();
    // Growing to the worst case first lets the loop write through a raw pointer without capacity
    // checks. One to three bytes give one unit and four give two, so the room left in `out` is at
    // least the number of bytes left to read.
    out.resize(at + bytes.size());  // never more units than bytes
    char16_t* o = out.data() + at;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
#ifdef __SSE2__
        // Sixteen bytes widen to sixteen units at once; of those only the ASCII ones before the first
        // other byte count (the room is there: never more units than bytes read).
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
            // Interleaving with zero bytes turns each byte into a little-endian unit: 41 becomes
            // 41 00.
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
            const int high = _mm_movemask_epi8(v);
            if (high != 0) {
                // Bit k of `high` belongs to byte k, so the trailing zeros count the ASCII bytes
                // in front: 61 62 C3 A9 gives 2. The count is undefined for zero, which the test
                // above excludes. Units stored beyond that point are overwritten later or cut off
                // at the end.
                const int ascii = __builtin_ctz(static_cast<unsigned>(high));
                o += ascii;
                p += ascii;
                break;
            }
            o += 16;
            p += 16;
        }
#endif
        // Handles the tail too short for sixteen bytes, or the whole input when SSE2 is not
        // available.
        while (end - p >= 8 && AllAscii8(p)) {
            for (int k = 0; k < 8; ++k) o[k] = p[k];
            o += 8;
            p += 8;
        }
        if (p >= end) break;
        if (*p < 0x80) {
            *o++ = *p++;
            continue;
        }
        // The usual letter beyond ASCII: two bytes.
        if (*p >= 0xC2 && *p <= 0xDF && end - p >= 2 && IsCont(p[1])) {
            *o++ = static_cast<char16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        char32_t cp = 0;
        int bad = 0;
        int n = Utf8Sequence(p, end, cp, bad);
        if (n == 0) {
            // Leaves `out` at its grown size with only part of it decoded, so a strict caller must
            // discard it on false.
            if constexpr (Strict) return false;
            *o++ = kReplacement;
            p += bad;
        } else if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            p += n;
        } else {
            *o++ = static_cast<char16_t>(cp);
            p += n;
        }
    }
    // Drops the unused room: C3 A9 reserved two units and filled one.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return true;
}
}  // namespace

Text FromUtf8(std::string_view bytes) {
    Text out;
    DecodeUtf8<false>(bytes, out);
    return out;
}

void AssignUtf8(Text& out, std::string_view bytes) {
    out.clear();
    DecodeUtf8<false>(bytes, out);
}

void AppendUtf16(Text& out, std::string_view utf8) { DecodeUtf8<false>(utf8, out); }

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // Only an estimate: ASCII needs one byte per unit but U+20AC needs three, so such text may
    // still reallocate.
    out.reserve(text.size() + text.size() / 2);
    AppendUtf8(out, text);
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // An ASCII run is appended with one resize instead of a call per character. Past it,
        // text[i] is either the end, hence the break, or a unit that needs the slow path.
        std::size_t run = i;
        while (run < n && text[run] < 0x80) ++run;
        if (run > i) {
            std::size_t at = out.size();
            out.resize(at + (run - i));
            for (std::size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
            i = run;
            if (i >= n) break;
        }
        char32_t c = text[i];
        if (IsHigh(text[i]) && i + 1 < n && IsLow(text[i + 1])) {
            // D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E. The extra step here and
            // the one at the end of the loop together consume both halves.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        PutUtf8(out, c);
        ++i;
    }
}

// Alternates between the wide loop and a stretch of single steps, so one longer sequence does not
// push the rest of the input onto the slow path. Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
#ifdef __SSE2__
        // Sixteen bytes at a time while they hold only ASCII and two-byte letters: every lead byte
        // (0xC2..0xDF) followed by a continuation byte (0x80..0xBF), every continuation byte by a
        // lead. `p` is always where a sequence starts. Anything else is looked at byte by byte.
        while (end - p >= 17) {
            // Seventeen bytes are demanded though sixteen are loaded, because a lead in the last
            // place has its continuation byte at p[16].
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (high == 0) {
                p += 16;
                continue;
            }
            // as signed bytes: continuation bytes below -64, two-byte leads from -62 to -33
            const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
            const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
            // For 41 C3 A9 the lead is bit 1 and `follow` is bit 2, which must equal `cont`.
            // Equality catches both a lead without its continuation byte and a continuation byte
            // without a lead, even at bit 0.
            const unsigned follow = lead << 1;  // where a continuation byte must be (bit 16: p[16])
            // Not a verdict: other high bytes, such as E2, also end up here, and the byte loop
            // decides whether they are valid.
            if ((cont | lead) != high || (follow & 0xFFFF) != cont) break;
            if (follow & 0x10000) {
                if (!IsCont(p[16])) break;
                // p[16] belongs to the last lead, so it is skipped too; otherwise the next round
                // would start in the middle of a sequence.
                p += 17;
            } else {
                p += 16;
            }
        }
#endif
        // Byte by byte for the next sixteen bytes (a sequence may end past them).
        const auto* const until = end - p > 16 ? p + 16 : end;
        while (p < until) {
            if (*p < 0x80) {
                ++p;
                continue;
            }
            if (*p >= 0xC2 && *p <= 0xDF && end - p >= 2 && IsCont(p[1])) {
                p += 2;
                continue;
            }
            char32_t cp;
            int bad;
            // Bounded by `end`, not `until`, so a sequence that straddles the stretch is judged
            // whole.
            const int n = Utf8Sequence(p, end, cp, bad);
            if (n == 0) return false;
            p += n;
        }
    }
    return true;
}

Text FromAnsi(std::string_view bytes) {
    Text out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // Only 0x80..0x9F differ from Latin-1: byte 80 becomes U+20AC, while E9 stays U+00E9.
        out[i] = (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : b;
    }
    return out;
}

std::string ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // U+0080..U+009F are left out because those bytes mean other characters. The table still
        // finds U+0081 at its own byte, but U+0080 is not in it and becomes '?'.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char byte = '?';
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == c) {
                // The index is the offset from 0x80: U+2122 sits at 25, giving byte 0x99.
                byte = static_cast<char>(0x80 + k);
                break;
            }
        }
        // The table holds no surrogates, so a pair is '?' by now; skipping its low half avoids a
        // second one.
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) ++i;
        out += byte;
    }
    return out;
}

Text FromCodePage(std::string_view bytes, std::uint32_t codePage) {
    // No BOM is looked for here: one in front of UTF-8 or UTF-16 bytes decodes to U+FEFF and stays
    // in the text, unlike in DecodeAuto.
    switch (codePage) {
        case CP_ANSI: return FromAnsi(bytes);
        case CP_LATIN1: return FromLatin1(bytes);
        case CP_UTF16LE: return FromUtf16(bytes, false);
        case CP_UTF16BE: return FromUtf16(bytes, true);
        case CP_UTF8: return FromUtf8(bytes);
    }
    throw Error(err::InvalidProcedureCall, u"ombrisk",
                u"Invalid procedure call or argument: unsupported code page " + U(std::to_string(codePage)));
}

std::string ToCodePage(std::u16string_view text, std::uint32_t codePage) {
    switch (codePage) {
        case CP_ANSI: return ToAnsi(text);
        case CP_LATIN1: return ToLatin1(text);
        case CP_UTF16LE: return ToUtf16(text, false);
        case CP_UTF16BE: return ToUtf16(text, true);
        case CP_UTF8: return ToUtf8(text);
    }
    throw Error(err::InvalidProcedureCall, u"ombrisk",
                u"Invalid procedure call or argument: unsupported code page " + U(std::to_string(codePage)));
}

Text DecodeAuto(std::string_view bytes, Encoding* detected) {
    auto set = [&](Encoding e) {
        if (detected) *detected = e;
    };
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        set(Encoding::Utf8Bom);
        // The BOM settles the encoding, so malformed bytes after it become U+FFFD instead of
        // causing a fallback to ANSI.
        return FromUtf8(bytes.substr(3));
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        set(Encoding::Utf16LE);
        return FromUtf16(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        set(Encoding::Utf16BE);
        return FromUtf16(bytes.substr(2), true);
    }
    Text text;
    // Empty and pure ASCII input count as UTF-8. The bytes 63 61 66 E9 fail at E9, which lacks its
    // continuation bytes; the partial text is dropped and everything is decoded again as ANSI,
    // giving "café".
    if (DecodeUtf8<true>(bytes, text)) {
        set(Encoding::Utf8);
        return text;
    }
    set(Encoding::Ansi);
    return FromAnsi(bytes);
}

std::string Encode(std::u16string_view text, Encoding enc, bool withBom) {
    // `withBom` has no effect for Utf8 and Ansi. UTF-16 written without its BOM is not recognised
    // by DecodeAuto, which has no other test for it.
    switch (enc) {
        case Encoding::Utf8: return ToUtf8(text);
        case Encoding::Utf8Bom: return (withBom ? std::string("\xEF\xBB\xBF") : std::string()) + ToUtf8(text);
        case Encoding::Utf16LE: return (withBom ? std::string("\xFF\xFE") : std::string()) + ToUtf16(text, false);
        case Encoding::Utf16BE: return (withBom ? std::string("\xFE\xFF") : std::string()) + ToUtf16(text, true);
        case Encoding::Ansi: return ToAnsi(text);
    }
    return ToUtf8(text);
}

Text Fold(std::u16string_view text) {
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80) {
            out += AsciiLower(c);
            continue;
        }
        UChar32 cp = c;
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // Simple folding maps one code point to one, so U+00DF does not match "ss". A lone
        // surrogate passes through unchanged.
        UChar32 f = u_foldCase(cp, U_FOLD_CASE_DEFAULT);
        if (f >= 0x10000) {
            // The result may need a pair again: U+10400 folds to U+10428, written as D801 DC28.
            f -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (f >> 10));
            out += static_cast<char16_t>(0xDC00 + (f & 0x3FF));
        } else {
            out += static_cast<char16_t>(f);
        }
    }
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        // One side being ASCII does not prove a difference: U+212A, the Kelvin sign, folds to 'k'.
        // Everything before i is ASCII on both sides, so the cut below cannot split a surrogate
        // pair.
        if (x >= 0x80 || y >= 0x80) break;
        if (AsciiLower(x) != AsciiLower(y)) return false;
    }
    if (i == n) return a.size() == b.size();
    return Fold(a.substr(i)) == Fold(b.substr(i));
}

bool ContainsNoCase(std::u16string_view haystack, std::u16string_view needle) {
    if (needle.empty()) return true;
    // Both must be ASCII for the direct search, since a haystack character such as U+212A can
    // match an ASCII needle after folding.
    if (IsAscii(needle) && IsAscii(haystack)) {
        if (needle.size() > haystack.size()) return false;
        const char16_t first = AsciiLower(needle[0]);
        // Last start at which the needle still fits: 5 units and a needle of 2 give 3. The size
        // check above keeps the subtraction from wrapping.
        const std::size_t last = haystack.size() - needle.size();
        for (std::size_t i = 0; i <= last; ++i) {
            if (AsciiLower(haystack[i]) != first) continue;
            std::size_t k = 1;
            while (k < needle.size() && AsciiLower(haystack[i + k]) == AsciiLower(needle[k])) ++k;
            if (k == needle.size()) return true;
        }
        return false;
    }
    return Fold(haystack).find(Fold(needle)) != Text::npos;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (IsAscii(prefix)) {
        if (prefix.size() > text.size()) return false;
        std::size_t i = 0;
        for (; i < prefix.size() && text[i] < 0x80; ++i)
            if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
        // Stopping earlier means `text` has a non-ASCII unit within the prefix length, which only
        // folding can compare.
        if (i == prefix.size()) return true;
    }
    Text t = Fold(text), p = Fold(prefix);
    return t.compare(0, p.size(), p) == 0 && t.size() >= p.size();
}

Text Trim(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == u' ') ++b;
    while (e > b && text[e - 1] == u' ') --e;
    // For text of spaces only, b reaches e and the result is empty.
    return Text(text.substr(b, e - b));
}

}  // namespace ombrisk::text
