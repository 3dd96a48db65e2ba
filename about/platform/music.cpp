/*
 * Plays nothing: every music command gets the same nonzero answer, 263.
 */
#include "about/platform/gdi.hpp"

namespace ombrisk::gdi {
std::uint32_t mciSendStringA(const char*, char*, std::uint32_t, HWND) { return 263; }
void SetMusicOutputFile(const std::string&) {}
}  // namespace ombrisk::gdi
