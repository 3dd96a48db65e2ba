/*
 * Escapes text for markup, encodes it in a code page, and gives exporters short ways to reach
 * participant e-mails and date parts. Escaping streams into the caller's builder, while encoding
 * and date work are passed on to the platform functions.
 */
#include "modGeneral.hpp"

#include "clsStringClass.hpp"
#include "platform/datetext.hpp"
#include "platform/text.hpp"

namespace morvath {

namespace {
bool Escaped(char16_t c) { return c == u'<' || c == u'>' || c == u'&' || c == u'"' || c == u'\'' || c > 127; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Fills the buffer from the end, since the digits come out lowest first. Even the largest 32-bit
// code needs only 13 of the 16 places.
void AppendReference(std::uint32_t code, clsStringClass& oBuilder) {
    char16_t digits[16];
    std::size_t n = sizeof digits / sizeof digits[0];
    digits[--n] = u';';
    do {
        digits[--n] = static_cast<char16_t>(u'0' + code % 10);
        code /= 10;
    } while (code != 0);
    digits[--n] = u'#';
    digits[--n] = u'&';
    oBuilder.AppendString(std::u16string_view(digits + n, sizeof digits / sizeof digits[0] - n));
}
}  // namespace

void EscapeText(std::u16string_view sText, clsStringClass& oBuilder) {
    std::size_t start = 0;  // 0-based start of the unchanged run
    for (std::size_t p = 0; p < sText.size(); ++p) {
        const char16_t c = sText[p];
        if (!Escaped(c)) continue;
        if (p > start) oBuilder.AppendString(sText.substr(start, p - start));
        if (IsHigh(c) && p + 1 < sText.size() && IsLow(sText[p + 1])) {
            // For D83D DE00: 10000 + (3D shifted left by 10 = F400) + 200 = 1F600 hex, written as
            // 128512.
            AppendReference(0x10000u + ((c - 0xD800u) << 10) + (sText[p + 1] - 0xDC00u), oBuilder);
            // Steps over the low half, which would otherwise get a second reference of its own.
            ++p;
        } else {
            AppendReference(c, oBuilder);
        }
        start = p + 1;
    }
    if (start < sText.size()) oBuilder.AppendString(sText.substr(start));
}

ombrisk::Bytes StringToBytes(std::u16string_view sText, std::uint32_t lngCodePage) {
    const std::string encoded = ombrisk::text::ToCodePage(sText, lngCodePage);
    return ombrisk::Bytes(encoded.begin(), encoded.end());
}

ombrisk::Text ParticipantEmail(const std::shared_ptr<ombrisk::Session>& session, std::int32_t userIndex,
                               std::u16string_view source) {
    // A null session and a null participant both raise error 424 under the caller's source.
    return Required(Required(session, source).Participants().Item(userIndex), source).Email();
}

// For -1.25 the time is 0.25 (06:00) and the date is -1.
ombrisk::Date TimeOnly(ombrisk::Date d) { return ombrisk::datetext::TimeOnly(d); }
ombrisk::Date DateOnly(ombrisk::Date d) { return ombrisk::datetext::DateOnly(d); }
ombrisk::Text DateText(ombrisk::Date d) { return ombrisk::datetext::Format(d); }

}  // namespace morvath
