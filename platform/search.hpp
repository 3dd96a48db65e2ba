// Finding a sentence a user remembers: by default without regard to case or accents ("cafe" finds
// "Café"), or exactly, or as an ICU regular expression.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/types.hpp"

namespace ombrisk::search {

// Case folded and accents (combining marks after canonical decomposition) removed, with the
// position in the original text each unit of the result comes from.
struct Folded {
    Text text;
    std::vector<std::uint32_t> origin;  // origin[i]: index in the original of folded unit i; one more at the end
};
Folded FoldForSearch(std::u16string_view text);

class Matcher {
public:
    enum class Mode { Folded, Exact, Regex };
    // A regular expression that does not compile fails with Error 5 naming what is wrong.
    Matcher(std::u16string_view pattern, Mode mode);
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;

    // The first hit in `text` as [begin, end) in units of `text`.
    std::optional<std::pair<std::size_t, std::size_t>> Find(std::u16string_view text) const;

private:
    struct Regex;
    Mode mode_;
    Text pattern_;  // folded in Folded mode
    std::unique_ptr<Regex> regex_;
};

// Up to `width` units of `text` around [begin, end), line breaks as spaces, "…" where cut.
Text Around(std::u16string_view text, std::size_t begin, std::size_t end, std::size_t width = 80);

}  // namespace ombrisk::search
