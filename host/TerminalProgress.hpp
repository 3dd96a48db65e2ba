// A one-line progress bar on stderr, drawn only when stderr is a terminal: it fits the terminal's
// width, is redrawn in place and is cleared when the work ends.
#pragma once

#include <cstdint>
#include <string>

namespace ombrisk::host {

class TerminalProgress {
public:
    // `width`: columns of the terminal; 0 asks the terminal (else $COLUMNS, else 80).
    explicit TerminalProgress(bool enabled, int width = 0) : enabled_(enabled), width_(width) {}
    bool Enabled() const { return enabled_; }
    void Show(std::int64_t value, std::int64_t max, const std::string& description);
    void Clear();  // before other output and at the end

    // The line drawn for a terminal of `width` columns: bar, count, the description shortened in the middle.
    static std::string Line(std::int64_t value, std::int64_t max, const std::string& description, int width);
    // `text` (UTF-8) in at most `columns` terminal columns, with "…" for what is cut from its middle.
    static std::string Shortened(const std::string& text, int columns);

private:
    int Width() const;
    bool enabled_;
    int width_;
    bool drawn_ = false;
};

}  // namespace ombrisk::host
