#include "TerminalProgress.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace ombrisk::host {

void TerminalProgress::Show(std::int64_t value, std::int64_t max, const std::string& description) {
    if (!enabled_) return;
    constexpr int kWidth = 30;
    const std::int64_t v = std::clamp<std::int64_t>(value, 0, std::max<std::int64_t>(max, 0));
    const int filled = max > 0 ? static_cast<int>(v * kWidth / max) : 0;
    std::string desc = description;
    if (desc.size() > 60) {
        std::size_t from = desc.size() - 57;
        while (from < desc.size() && (static_cast<unsigned char>(desc[from]) & 0xC0) == 0x80) ++from;  // whole characters
        desc = "..." + desc.substr(from);
    }
    fmt::print(stderr, "\r\x1b[K[{}{}] {}/{} {}", std::string(filled, '#'), std::string(kWidth - filled, '.'), value,
               max, desc);
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::Clear() {
    if (!enabled_ || !drawn_) return;
    fmt::print(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace ombrisk::host
