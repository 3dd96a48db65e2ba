// Text conversion: UTF-8, UTF-16, the ANSI code page (windows-1252), case folding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/types.hpp"

namespace ombrisk::text {

// Code pages by their Windows numbers.
inline constexpr std::uint32_t CP_ANSI = 1252;
inline constexpr std::uint32_t CP_LATIN1 = 28591;
inline constexpr std::uint32_t CP_UTF16LE = 1200;
inline constexpr std::uint32_t CP_UTF16BE = 1201;
inline constexpr std::uint32_t CP_UTF8 = 65001;

// Malformed bytes become U+FFFD; conversion never stops.
Text FromUtf8(std::string_view bytes);
// The same into `out`, whose storage is reused (no allocation per value when reading many).
void AssignUtf8(Text& out, std::string_view bytes);
// The same, appended to what `out` holds.
void AppendUtf16(Text& out, std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// The same, appended to `out` (no temporary for each piece of a large output).
void AppendUtf8(std::string& out, std::u16string_view text);
bool IsValidUtf8(std::string_view bytes);

// windows-1252; its five unassigned bytes map to U+0081, U+008D, U+008F, U+0090, U+009D so bytes round-trip.
Text FromAnsi(std::string_view bytes);
// Characters without a byte in the code page become '?'.
std::string ToAnsi(std::u16string_view text);

// Any of the code pages above; other numbers fail with an Error.
Text FromCodePage(std::string_view bytes, std::uint32_t codePage);
std::string ToCodePage(std::u16string_view text, std::uint32_t codePage);

enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Ansi };
// By BOM (UTF-8, UTF-16LE/BE), else UTF-8 when valid, else the ANSI code page. The BOM is not part of the text.
Text DecodeAuto(std::string_view bytes, Encoding* detected = nullptr);
// Encodes in `enc`, writing a BOM for Utf8Bom/Utf16* only when `withBom`.
std::string Encode(std::u16string_view text, Encoding enc, bool withBom);

// Unicode simple case folding, for comparisons without regard to case.
Text Fold(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool ContainsNoCase(std::u16string_view haystack, std::u16string_view needle);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);

// Removes leading and trailing spaces (U+0020 only, as the automation Trim does).
Text Trim(std::u16string_view text);

// Shorthands for literals and output.
inline Text U(std::string_view utf8) { return FromUtf8(utf8); }
inline std::string S(std::u16string_view text) { return ToUtf8(text); }

}  // namespace ombrisk::text
