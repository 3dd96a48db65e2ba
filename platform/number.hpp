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

// Shortest decimal text of a number as the automation runtime prints it ("1", "3.5", "-0.25").
Text Format(double value);

}  // namespace ombrisk::number
