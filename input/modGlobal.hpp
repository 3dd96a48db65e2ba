// Text helpers shared by the parsers of the library.
#pragma once

#include <cstdint>
#include <string_view>

#include "contract/types.hpp"

namespace quennix::modGlobal {

// The source of every error the library raises itself, and the caption of its message boxes.
inline constexpr std::u16string_view kSource = u"Quennix";

// Decodes the bytes in the Windows code page `lngCodePage`; malformed sequences become U+FFFD.
// An empty array fails: there is no first element to start from.
ombrisk::Text BytesToString(const ombrisk::Bytes& bValue, std::uint32_t lngCodePage);

// Percent-decodes the text as ANSI bytes: every "%" followed by two hex digits becomes that byte.
// Values of any length are decoded. `lngFlags` is accepted for the callers' sake and changes nothing.
ombrisk::Text UrlUnescapeText(const ombrisk::Text& sText, std::uint32_t lngFlags);

// The whole file, every byte through the ANSI code page; failures name the file.
ombrisk::Text ReadFileText(const ombrisk::Text& sPath);

// For the formats' looks at a file's first bytes: the bytes as text (by BOM, else UTF-8, else ANSI;
// a character cut at the end is harmless), and the name of the first element of an XML document
// (after the declaration, processing instructions, comments and a DOCTYPE); empty when there is none.
ombrisk::Text HeadText(std::string_view head);
std::u16string_view FirstElementName(std::u16string_view text);

// The line ends an editor counts in doc[from, to): every LF, and every CR without one after it.
std::size_t LineEnds(std::string_view doc, std::size_t from, std::size_t to);

}  // namespace quennix::modGlobal
