/*
 * Turns bytes, percent escapes and whole files into Text, and scans documents for their first
 * element name and their line ends. The functions share no state and need no order of calls; the
 * text from HeadText is in the form FirstElementName takes.
 */
#include "modGlobal.hpp"

#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/files.hpp"
#include "platform/number.hpp"
#include "platform/text.hpp"

namespace quennix::modGlobal {

using ombrisk::Text;


Text BytesToString(const ombrisk::Bytes& bValue, std::uint32_t lngCodePage) {
    // Tested outside the try, because the catch below would turn this error into an empty text.
    if (bValue.empty())
        throw ombrisk::Error(ombrisk::err::SubscriptOutOfRange, u"Quennix.modGlobal",
                             u"BytesToString: the byte array holds no elements");
    std::string_view bytes(reinterpret_cast<const char*>(bValue.data()), bValue.size());
    try {
        return ombrisk::text::FromCodePage(bytes, lngCodePage);
    } catch (const ombrisk::Error&) {
        // A code page the conversion does not know converts nothing.
        return Text();
    }
}

Text UrlUnescapeText(const Text& sText, std::uint32_t lngFlags) {
    (void)lngFlags;  // only "don't simplify" is ever passed; it does not change unescaping
    if (sText.empty()) return Text();
    const std::string in = ombrisk::text::ToAnsi(sText);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must exist: "%41" becomes 4 * 16 + 1 = 65, "A", while a trailing "%4" is
        // copied as it stands. Decoded bytes are not scanned again, so "%2541" gives "%41".
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = ombrisk::number::HexDigit(in[i + 1]);
            const int lo = ombrisk::number::HexDigit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return ombrisk::text::FromAnsi(out);
}

Text ReadFileText(const Text& sPath) {
    return ombrisk::text::FromAnsi(ombrisk::files::ReadAll(ombrisk::files::PathOf(sPath)));
}

ombrisk::Text HeadText(std::string_view head) { return ombrisk::text::DecodeAuto(head); }

// The result is a view into `text`, which must outlive it. A prefix stays in the name: "<a:b c"
// gives "a:b".
std::u16string_view FirstElementName(std::u16string_view text) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n' || text[i] == u'\uFEFF')) ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= text.size() || text[i] != u'<') return {};
        std::u16string_view rest = text.substr(i);
        std::u16string_view close;
        // "<!--" has to be tested before "<!", or a ">" inside a comment would end it.
        if (rest.starts_with(u"<?")) close = u"?>";
        else if (rest.starts_with(u"<!--")) close = u"-->";
        else if (rest.starts_with(u"<!")) close = u">";
        if (close.empty()) break;
        const std::size_t end = text.find(close, i + 2);
        if (end == std::u16string_view::npos) return {};
        i = end + close.size();
    }
    const std::size_t start = i + 1;
    std::size_t end = start;
    while (end < text.size() && text[end] != u' ' && text[end] != u'>' && text[end] != u'/' && text[end] != u'\t' &&
           text[end] != u'\r' && text[end] != u'\n')
        ++end;
    return text.substr(start, end - start);
}

// Needs `to` within the document. A CR at the end of the range still looks at the byte beyond it,
// so counts of adjoining ranges add up without counting a split CR LF twice.
std::size_t LineEnds(std::string_view doc, std::size_t from, std::size_t to) {
    std::size_t n = 0, i = from;
#ifdef __SSE2__
    // Sixteen bytes at a time (and the byte after them for a CR), summed per lane every 255 rounds.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    // The second bound covers the load at i + 1, which reads the byte at i + 16.
    while (i + 16 <= to && i + 17 <= doc.size()) {
        __m128i sum = zero;
        for (int round = 0; round < 255 && i + 16 <= to && i + 17 <= doc.size(); ++round, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + i));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(doc.data() + i + 1));
            const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf),
                                              _mm_andnot_si128(_mm_cmpeq_epi8(after, lf), _mm_cmpeq_epi8(v, cr)));
            // A match is 0xFF, that is -1, so subtracting adds one; 255 rounds are the most a byte
            // lane holds before wrapping to 0.
            sum = _mm_sub_epi8(sum, ends);
        }
        // Adds up each half's eight lanes, at most 8 * 255 = 2040, so the low 16 bits read from
        // the upper half suffice.
        const __m128i lanes = _mm_sad_epu8(sum, zero);
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(lanes)) + static_cast<std::size_t>(_mm_extract_epi16(lanes, 4));
    }
#endif
    // Counts what the blocks left over, or the whole range without SSE2.
    for (; i < to; ++i)
        n += doc[i] == '\n' || (doc[i] == '\r' && (i + 1 >= doc.size() || doc[i + 1] != '\n'));
    return n;
}

}  // namespace quennix::modGlobal
