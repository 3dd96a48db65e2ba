/*
 * Offers no glyphs: each outline request answers GDI_ERROR, which makes GetGlyphs throw at its
 * first request.
 */
#include "about/platform/gdi.hpp"

namespace ombrisk::gdi {
std::uint32_t GetGlyphOutlineA(HDC, std::uint32_t, std::uint32_t, GLYPHMETRICS*, std::uint32_t, void*, const MAT2*) {
    return GDI_ERROR;
}
HDC CreateFontDC(const FontSpec&) { return 0; }
void DeleteDC(HDC) {}
std::string FontFileOf(HDC) { return {}; }
}  // namespace ombrisk::gdi
