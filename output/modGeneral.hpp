// Text and date helpers shared by the exporters of the library.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "contract/formats.hpp"
#include "contract/model.hpp"

namespace morvath {

// The source of every error the library raises itself.
inline constexpr std::u16string_view kSource = u"Morvath";

class clsStringClass;

// Appends sText to oBuilder with markup characters (< > & " ') and every character above 127 as
// decimal character references (&#NNN;); unchanged runs are appended whole. A surrogate pair gives
// one reference of its full code point (😀 -> &#128512;), a lone surrogate its unsigned 16-bit code.
void EscapeText(std::u16string_view sText, clsStringClass& oBuilder);

// sText encoded in the Windows code page lngCodePage: no terminating zero, no byte-order mark.
ombrisk::Bytes StringToBytes(std::u16string_view sText, std::uint32_t lngCodePage);

// The time of day of d with a zero date part, and the calendar date of d at midnight.
ombrisk::Date TimeOnly(ombrisk::Date d);
ombrisk::Date DateOnly(ombrisk::Date d);
// A date value as text in the user's locale (short date, long time; midnight or zero date part alone).
ombrisk::Text DateText(ombrisk::Date d);

// The object an exporter was handed, or Error 424 "Object required" raised under `source`.
template <class T>
T& Required(const std::shared_ptr<T>& object, std::u16string_view source) {
    if (!object) throw ombrisk::Error(ombrisk::err::ObjectRequired, ombrisk::Text(source), u"Object required");
    return *object;
}

// The e-mail of participant number userIndex (1-based) of the session; failures reach the caller.
ombrisk::Text ParticipantEmail(const std::shared_ptr<ombrisk::Session>& session, std::int32_t userIndex,
                               std::u16string_view source);

// A file-type filter: the description, one NUL character, the wildcard pattern.
using ombrisk::FileFilterOf;

using ombrisk::Attempt;

}  // namespace morvath
