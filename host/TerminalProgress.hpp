// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace ombrisk::host {

class TerminalProgress {
public:
    explicit TerminalProgress(bool enabled) : enabled_(enabled) {}
    bool Enabled() const { return enabled_; }
    void Show(std::int64_t value, std::int64_t max, const std::string& description);
    void Clear();  // before other output and at the end

private:
    bool enabled_;
    bool drawn_ = false;
};

}  // namespace ombrisk::host
