/*
 * Provides application calls without effect: DoEvents handles nothing, Sleep returns at once, and
 * GetLastError answers 0.
 */
#include "about/platform/gdi.hpp"

namespace ombrisk::gdi {
void EnsureApplication() {}
bool DisplayAvailable() { return false; }
void DoEvents() {}
void Sleep(std::uint32_t) {}
void SetSleepFunction(std::function<void(std::uint32_t)>) {}
std::uint32_t GetLastError() { return 0; }
}  // namespace ombrisk::gdi
