// Numbers by the automation rules: Val, half-to-even rounding, Variant conversions.
#pragma once

#include <cstdint>

#include "contract/types.hpp"

namespace ombrisk::number {

// The leading number of a text: spaces skipped, optional sign, digits, decimal point, exponent,
// and &H / &O prefixes; nothing numeric gives 0 ("12abc" -> 12, "" -> 0, " 3.5" -> 3.5).
double Val(std::u16string_view text);

// Rounds half to even into 32 bits; outside the range fails with Error(err::Overflow).
std::int32_t RoundToLong(double value);

// Variant conversions. Text that is not numeric fails with a type mismatch; Null fails with
// "Invalid use of Null"; dates are their day counts; booleans are 0 / -1.
double ToDouble(const Variant& v);
std::int32_t ToLong(const Variant& v);
bool ToBool(const Variant& v);
// Dates become date text in the current locale; numbers their shortest round-trip decimal.
Text ToText(const Variant& v);

// Strict parse of a whole text as a number (what a numeric comparison accepts): leading/trailing
// spaces allowed, nothing else.
bool TryParse(std::u16string_view text, double& out);

// The value of a hexadecimal digit (0-9, a-f, A-F), -1 for any other character.
constexpr int HexDigit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
    return -1;
}

// The decimal digits of a whole number, "-" in front when negative ("42", "-7").
Text Decimal(std::int64_t n);

// Shortest decimal text of a number as the automation runtime prints it ("1", "3.5", "-0.25").
Text Format(double value);

}  // namespace ombrisk::number
