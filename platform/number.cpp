// Numbers read and written by the automation runtime's rules.
#include "platform/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/datetext.hpp"
#include "platform/text.hpp"

namespace ombrisk::number {

namespace {

// Built on demand, so each throw site gets a fresh Error with the same number, source and text.
Error Overflow() { return Error(err::Overflow, u"ombrisk", u"Overflow"); }
Error TypeMismatch() { return Error(err::TypeMismatch, u"ombrisk", u"Type mismatch"); }
Error InvalidNull() { return Error(err::InvalidUseOfNull, u"ombrisk", u"Invalid use of Null"); }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }


// &H / &O literal starting at text[i] == '&'. Up to 16 bits reads as a signed 16-bit number and up
// to 32 bits as a signed 32-bit one, as the runtime's integer literals do. Returns false when no
// digit follows the prefix.
bool ReadRadix(std::u16string_view s, std::size_t& i, bool skipBlanks, double& out) {
    // `i` moves past the literal on success alone; a caller that gets false still stands on the
    // '&'.
    std::size_t j = i + 1;
    if (j >= s.size()) return false;
    int base;
    if (s[j] == u'H' || s[j] == u'h') {
        base = 16;
        ++j;
    } else if (s[j] == u'O' || s[j] == u'o') {
        base = 8;
        ++j;
    } else {
        base = 8;  // "&17" is octal
    }
    std::uint64_t v = 0;
    bool any = false;
    for (; j < s.size(); ++j) {
        // With `skipBlanks`, blanks may stand after the prefix and between digits: "&H F F" gives
        // 255. A strict read stops at the first blank.
        if (skipBlanks && IsBlank(s[j])) continue;
        int d = HexDigit(s[j]);
        if (d < 0 || d >= base) break;
        any = true;
        v = v * base + d;
        // Tested after every digit, so `v` is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit arithmetic cannot wrap.
        if (v > 0xFFFFFFFFull) throw Overflow();
    }
    if (!any) return false;
    // The value decides the width, not the count of digits: &HFFFF and &H0000FFFF both give -1,
    // &H10000 gives 65536 and &HFFFFFFFF gives -1 again.
    if (v <= 0xFFFF)
        out = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    else
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    i = j;
    return true;
}

// Appends the run of digits at s[k] to `to` (blanks between them skipped when `skipBlanks`) and
// returns the position after it.
std::size_t ReadDigits(std::u16string_view s, std::size_t k, bool skipBlanks, std::string& to) {
    // Blanks after the last digit are consumed as well, so the returned position can stand on a
    // point or exponent letter that spaces separate from the digits.
    for (; k < s.size(); ++k) {
        if (IsDigit(s[k]))
            to += static_cast<char>(s[k]);
        else if (!(skipBlanks && IsBlank(s[k])))
            break;
    }
    return k;
}

// Decimal number at s[i]: sign, digits, point, digits, exponent (E or D). Blanks between the pieces
// are skipped when `skipBlanks`. Returns false when no digit was seen; `i` ends after the number.
bool ReadDecimal(std::u16string_view s, std::size_t& i, bool skipBlanks, double& out) {
    auto skip = [&](std::size_t k) {
        while (skipBlanks && k < s.size() && IsBlank(s[k])) ++k;
        return k;
    };
    std::size_t j = skip(i);
    bool negative = false;
    // The sign is kept out of `buf` and applied at the end, because from_chars rejects a leading
    // plus.
    if (j < s.size() && (s[j] == u'-' || s[j] == u'+')) {
        negative = s[j] == u'-';
        j = skip(j + 1);
    }
    std::string buf;
    j = ReadDigits(s, j, skipBlanks, buf);
    bool digits = !buf.empty();
    if (j < s.size() && s[j] == u'.') {
        std::string frac;
        // The point counts when a digit stands on at least one side of it: "5." and ".5" are
        // numbers, while "." alone is not.
        std::size_t k = ReadDigits(s, j + 1, skipBlanks, frac);
        if (digits || !frac.empty()) {
            buf += '.' + frac;
            digits = true;
            j = k;
        }
    }
    if (!digits) return false;
    if (j < s.size() && (s[j] == u'e' || s[j] == u'E' || s[j] == u'd' || s[j] == u'D')) {
        std::size_t k = skip(j + 1);
        // The exponent is collected apart and joined only if it has a digit. "1d3" becomes "1e3",
        // that is 1000. In "12e" `j` stays on the letter, so Val gives 12 and TryParse refuses the
        // text because something is left over.
        std::string ex = "e";
        if (k < s.size() && (s[k] == u'-' || s[k] == u'+')) ex += static_cast<char>(s[k++]);
        std::size_t before = ex.size();
        k = ReadDigits(s, k, skipBlanks, ex);
        if (ex.size() > before) {
            buf += ex;
            j = k;
        }
    }
    double v = 0;
    // from_chars ignores the locale, so the decimal separator is the point everywhere. It leaves
    // `v` unchanged when the result is out of range, which is why the error code has to be looked
    // at.
    auto r = std::from_chars(buf.data(), buf.data() + buf.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is an error.
        if (buf.find("e-") != std::string::npos) {
            v = 0;
        } else {
            throw Overflow();
        }
    }
    if (std::isinf(v)) throw Overflow();
    out = negative ? -v : v;
    i = j;
    return true;
}

double TextToDouble(const Text& t) {
    double v;
    // TryParse turns an overflow into false, so "1e400" is a type mismatch here, while Val raises
    // Overflow for the same text.
    if (!TryParse(t, v)) throw TypeMismatch();
    return v;
}

}  // namespace

double Val(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    double v = 0;
    if (i < text.size() && text[i] == u'&') {
        if (ReadRadix(text, i, true, v)) return v;
        return 0;
    }
    if (ReadDecimal(text, i, true, v)) return v;
    return 0;
}

std::int32_t RoundToLong(double value) {
    // NaN has to be caught first: both range comparisons below are false for it, and casting it to
    // an integer is undefined.
    if (std::isnan(value)) throw Overflow();
    double r = std::nearbyint(value);  // default rounding mode: half to even
    // The range is tested after rounding: 2147483647.4 still fits, but 2147483647.5 rounds to
    // 2147483648 and fails.
    if (r < -2147483648.0 || r > 2147483647.0) throw Overflow();
    return static_cast<std::int32_t>(r);
}

bool TryParse(std::u16string_view text, double& out) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    double v = 0;
    bool ok;
    // The readers throw when a number is too large; here that counts as not numeric. `out` keeps
    // its old value whenever false is returned.
    try {
        if (i < text.size() && text[i] == u'&')
            ok = ReadRadix(text, i, false, v);
        else
            ok = ReadDecimal(text, i, false, v);
    } catch (const Error&) {
        return false;
    }
    if (!ok) return false;
    while (i < text.size() && text[i] == u' ') ++i;
    if (i != text.size()) return false;
    out = v;
    return true;
}

double ToDouble(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Empty: return 0;
        case Variant::Kind::Null: throw InvalidNull();
        case Variant::Kind::Boolean: return v.AsBool() ? -1 : 0;
        case Variant::Kind::Long: return v.AsLong();
        case Variant::Kind::Double: return v.AsDouble();
        case Variant::Kind::Date: return v.AsDate();
        case Variant::Kind::Text: return TextToDouble(v.AsText());
        // Leaves the switch for the type mismatch below, which also catches a kind without a case.
        case Variant::Kind::Object: break;
    }
    throw TypeMismatch();
}

std::int32_t ToLong(const Variant& v) {
    if (v.kind() == Variant::Kind::Long) return v.AsLong();
    return RoundToLong(ToDouble(v));
}

bool ToBool(const Variant& v) {
    if (v.kind() == Variant::Kind::Text) {
        const Text& t = v.AsText();
        Text trimmed = text::Trim(t);
        if (text::EqualsNoCase(trimmed, u"True")) return true;
        if (text::EqualsNoCase(trimmed, u"False")) return false;
    }
    if (v.kind() == Variant::Kind::Boolean) return v.AsBool();
    return ToDouble(v) != 0;
}

Text ToText(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Empty: return Text();
        case Variant::Kind::Null: throw InvalidNull();
        // The same two words ToBool reads back.
        case Variant::Kind::Boolean: return v.AsBool() ? u"True" : u"False";
        case Variant::Kind::Long: return text::U(std::to_string(v.AsLong()));
        case Variant::Kind::Double: return Format(v.AsDouble());
        case Variant::Kind::Date: return datetext::Format(v.AsDate());
        case Variant::Kind::Text: return v.AsText();
        case Variant::Kind::Object: break;
    }
    throw TypeMismatch();
}

Text Format(double value) {
    if (std::isnan(value)) return u"NaN";
    if (std::isinf(value)) return value < 0 ? u"-Infinity" : u"Infinity";
    // Catches negative zero too, which compares equal to 0 and so prints without a sign.
    if (value == 0) return u"0";
    // Shortest round-trip digits, then laid out as the runtime prints: plain decimals for
    // magnitudes from 1E-5 below 1E15, else mantissa and signed two-digit exponent.
    char buf[64];
    // Scientific form puts one digit before the point, which makes digits and exponent easy to
    // take apart: 1234.5 arrives as "1.2345e+03", giving the digits "12345" and the exponent 3.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    std::size_t e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (std::size_t k = 0; k < e; ++k)
        if (sci[k] != '.') digits += sci[k];
    std::string out;
    if (exponent >= 15 || exponent < -5) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ex[16];
        // At least two exponent digits, more when needed: "1E+15", "1.5E-07", "1E+300".
        std::snprintf(ex, sizeof ex, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ex;
    } else if (exponent < 0) {
        // 0.00012 arrives as "1.2e-04": exponent -4 puts three zeros after the point, then the
        // digits "12".
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // One more digit than the exponent stands before the point. 1234.5 has four, so "12345"
        // splits into "1234.5"; 100 has the single digit "1" and is padded with two zeros.
        auto intLen = static_cast<std::size_t>(exponent + 1);
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0');
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    if (negative) out = "-" + out;
    return text::U(out);
}

Text Decimal(std::int64_t n) {
    const std::string s = std::to_string(n);
    // Copying char by char into 16-bit units is enough, as the string holds nothing but ASCII
    // digits and perhaps a minus.
    return Text(s.begin(), s.end());
}

}  // namespace ombrisk::number
