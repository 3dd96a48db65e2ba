/*
 * Draws a progress line on stderr and redraws it in place. Show asks Width for the columns and has
 * Line build the bar, the count and, where room is left, the description, which Shortened cuts to
 * fit. Glyphs splits UTF-8 into characters with their widths, so cuts fall between characters and
 * are measured in columns, not bytes. drawn_ ties Show to Clear, which erases only a line that is
 * still standing.
 */
#include "TerminalProgress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace ombrisk::host {

namespace {
// Columns a character takes on a terminal: East Asian wide and fullwidth forms and emoji take two.
int Columns(char32_t c) {
    if (c < 0x1100) return 1;
    const bool wide = (c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

struct Glyph {
    std::size_t offset, length;
    int columns;
};

std::vector<Glyph> Glyphs(const std::string& s) {
    std::vector<Glyph> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four. A
        // stray continuation byte, or a sequence cut short by the string's end, counts as one
        // byte, so the loop always advances.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (i + n > s.size()) n = 1;
        // The mask keeps the lead byte's payload: for three bytes 0x7F >> 3 is 0x0F. Each further
        // byte adds six bits.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        // Control characters would move the cursor: they are shown as nothing.
        out.push_back({i, n, c < 0x20 || c == 0x7F ? 0 : Columns(c)});
        i += n;
    }
    return out;
}

}  // namespace

// Worked out anew at each Show, so a resized terminal is followed unless a fixed width was given.
int TerminalProgress::Width() const {
    if (width_ > 0) return width_;
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

std::string TerminalProgress::Shortened(const std::string& text, int columns) {
    const std::vector<Glyph> glyphs = Glyphs(text);
    int total = 0;
    for (const Glyph& g : glyphs) total += g.columns;
    std::string out;
    if (total <= columns) {
        for (const Glyph& g : glyphs)
            if (g.columns) out.append(text, g.offset, g.length);
        return out;
    }
    if (columns <= 0) return {};
    // The start and the end stay (the folder and the file's name), "…" in between.
    const int keep = columns - 1, head = keep / 2, tail = keep - head;
    // For 10 columns 9 are kept, 4 at the start and 5 at the end. A wide character that does not
    // fit its share is left out whole, so the result can be narrower than allowed.
    int used = 0;
    std::size_t i = 0;
    for (; i < glyphs.size() && used + glyphs[i].columns <= head; ++i) {
        if (glyphs[i].columns) out.append(text, glyphs[i].offset, glyphs[i].length);
        used += glyphs[i].columns;
    }
    std::size_t j = glyphs.size();
    int back = 0;
    while (j > i && back + glyphs[j - 1].columns <= tail) back += glyphs[--j].columns;
    out += "\u2026";
    for (; j < glyphs.size(); ++j)
        if (glyphs[j].columns) out.append(text, glyphs[j].offset, glyphs[j].length);
    return out;
}

std::string TerminalProgress::Line(std::int64_t value, std::int64_t max, const std::string& description, int width) {
    // One column short of the width: a line that fills the last column makes some terminals wrap.
    const int room = std::max(width - 1, 1);
    const std::int64_t v = std::clamp<std::int64_t>(value, 0, std::max<std::int64_t>(max, 0));
    const std::string counter = fmt::format("{}/{}", value, max);
    const int barWidth = std::clamp(room / 4, 10, 30);
    std::string line;
    // The 3 are the two brackets and the space. At width 80 room is 79 and the bar 19: 5/10 fills
    // 9 cells, takes 26 columns and leaves 52 for the description.
    if (room >= barWidth + 3 + static_cast<int>(counter.size())) {
        const int filled = max > 0 ? static_cast<int>(v * barWidth / max) : 0;
        line = fmt::format("[{}{}] {}", std::string(filled, '#'), std::string(barWidth - filled, '.'), counter);
    } else {
        line = counter.substr(0, static_cast<std::size_t>(room));
    }
    // Bytes equal columns here because the line is still plain ASCII.
    const int left = room - static_cast<int>(line.size()) - 1;
    if (left >= 8 && !description.empty()) line += " " + Shortened(description, left);
    return line;
}

void TerminalProgress::Show(std::int64_t value, std::int64_t max, const std::string& description) {
    if (!enabled_) return;
    // Back to the line's start and clear it: every update redraws the one line in place.
    fmt::print(stderr, "\r\x1b[K{}", Line(value, max, description, Width()));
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
