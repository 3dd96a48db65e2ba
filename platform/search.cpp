/*
 * Finds a pattern in UTF-16 text and cuts a short excerpt around a hit. A Matcher prepares its
 * pattern once, in the constructor, and Find then applies it to one text after another. In Folded
 * mode pattern and text pass through the same FoldForSearch, so a plain substring search is
 * enough, and the `origin` table leads from the folded hit back to the unfolded text. Find returns
 * positions in the text it was given, so they can go straight to Around with that same text.
 */
#include "platform/search.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "platform/text.hpp"

namespace ombrisk::search {

namespace {

// Appends a code point as UTF-16. U+1F600 becomes 0xF600 after the subtraction, then the pair
// 0xD83D 0xDE00.
void Append(Text& out, UChar32 c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

}  // namespace

Folded FoldForSearch(std::u16string_view text) {
    // If the normalizer is unavailable, the status stays failed and characters are folded without
    // decomposition, so precomposed accented letters keep their accents.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    Folded f;
    f.text.reserve(text.size());
    f.origin.reserve(text.size() + 1);
    icu::UnicodeString parts;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        UChar32 c = text[i++];
        if (c < 0x80) {  // the common case: no decomposition, ASCII folding
            f.text += static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
            f.origin.push_back(static_cast<std::uint32_t>(at));
            continue;
        }
        if (U16_IS_LEAD(c) && i < text.size() && U16_IS_TRAIL(text[i])) c = U16_GET_SUPPLEMENTARY(c, text[i++]);
        auto put = [&](UChar32 p) {
            // Decomposition has split "é" into "e" and a combining accent; dropping the accent
            // here leaves the plain letter.
            if (u_charType(p) == U_NON_SPACING_MARK) return;
            // Full folding: "ß" is "ss", so "Gruss" finds "Grüß".
            UChar one[2], folded[8];
            int32_t n = 0;
            U16_APPEND_UNSAFE(one, n, p);
            UErrorCode e = U_ZERO_ERROR;
            const int32_t m = u_strFoldCase(folded, 8, one, n, U_FOLD_CASE_DEFAULT, &e);
            if (U_SUCCESS(e) && m <= 8)
                f.text.append(reinterpret_cast<const char16_t*>(folded), static_cast<std::size_t>(m));
            else
                Append(f.text, u_foldCase(p, U_FOLD_CASE_DEFAULT));
            // Gives each unit just added the same origin, and adds none for a dropped mark. "Grüß"
            // folds to "gruss" with origins 0, 1, 2, 3, 3 and the closing 4.
            f.origin.resize(f.text.size(), static_cast<std::uint32_t>(at));
        };
        if (U_SUCCESS(status) && nfd->getDecomposition(c, parts)) {
            for (int32_t k = 0; k < parts.length();) {
                const UChar32 p = parts.char32At(k);
                put(p);
                k += U16_LENGTH(p);
            }
        } else {
            put(c);
        }
    }
    f.origin.push_back(static_cast<std::uint32_t>(text.size()));
    return f;
}

struct Matcher::Regex {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Matcher::Matcher(std::u16string_view pattern, Mode mode) : mode_(mode) {
    if (mode == Mode::Regex) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        regex_ = std::make_unique<Regex>();
        regex_->pattern.reset(icu::RegexPattern::compile(
            icu::UnicodeString(false, pattern.data(), static_cast<int32_t>(pattern.size())), where, status));
        if (U_FAILURE(status))
            throw Error(err::InvalidProcedureCall, u"ombrisk",
                        text::U(std::string("the regular expression does not compile: ") + u_errorName(status) +
                                " at offset " + std::to_string(where.offset)));
        return;
    }
    pattern_ = mode == Mode::Folded ? FoldForSearch(pattern).text : Text(pattern);
}

// Defined here, where Regex is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

std::optional<std::pair<std::size_t, std::size_t>> Matcher::Find(std::u16string_view text) const {
    if (mode_ == Mode::Regex) {
        UErrorCode status = U_ZERO_ERROR;
        // Aliases the caller's buffer without copying. It is declared before the matcher, which
        // refers to it, and so outlives it.
        const icu::UnicodeString subject(false, text.data(), static_cast<int32_t>(text.size()));
        std::unique_ptr<icu::RegexMatcher> m(regex_->pattern->matcher(subject, status));
        if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
        const int32_t b = m->start(status), e = m->end(status);
        if (U_FAILURE(status)) return std::nullopt;
        return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(b), static_cast<std::size_t>(e));
    }
    // An empty pattern hits at the start of every text. A folded pattern made up of combining
    // marks alone ends up here too.
    if (pattern_.empty()) return std::pair<std::size_t, std::size_t>(0, 0);
    if (mode_ == Mode::Exact) {
        const std::size_t at = text.find(pattern_);
        if (at == std::u16string_view::npos) return std::nullopt;
        return std::pair<std::size_t, std::size_t>(at, at + pattern_.size());
    }
    const Folded f = FoldForSearch(text);
    const std::size_t at = f.text.find(pattern_);
    if (at == Text::npos) return std::nullopt;
    // The hit ends where the original character of its last folded unit ends.
    std::size_t end = f.origin[at + pattern_.size()];
    // Needed when the hit stops inside an expansion: "s" found in "ß" has origin 0 on both sides,
    // so the end is moved to 1 to keep the range from being empty.
    if (end <= f.origin[at + pattern_.size() - 1]) end = f.origin[at + pattern_.size() - 1] + 1;
    return std::pair<std::size_t, std::size_t>(f.origin[at], end);
}

Text Around(std::u16string_view text, std::size_t begin, std::size_t end, std::size_t width) {
    std::size_t from = 0, to = text.size();
    if (to > width) {
        const std::size_t hit = end - begin;
        // Half of what the hit leaves over goes to each side: width 80 and a hit of 10 units give
        // 35. A hit longer than `width` is kept whole. `begin` must not exceed `end`, or the
        // unsigned length wraps.
        const std::size_t room = hit >= width ? 0 : (width - hit) / 2;
        from = begin > room ? begin - room : 0;
        to = std::min(text.size(), std::max(end + room, from + width));
        if (to - from > width && hit < width) from = to - width;
    }
    Text out;
    if (from > 0) out += u"…";
    for (std::size_t i = from; i < to; ++i) {
        const char16_t c = text[i];
        // Drops the CR of a CR LF pair, so the pair becomes one space and not two.
        if (c == u'\r' && i + 1 < to && text[i + 1] == u'\n') continue;
        out += (c == u'\r' || c == u'\n' || c == u'\t') ? u' ' : c;
    }
    if (to < text.size()) out += u"…";
    return out;
}

}  // namespace ombrisk::search
