// String builder of the library: a buffer that grows in large, fast-increasing steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "contract/types.hpp"

namespace morvath {

class clsStringClass {
public:
    clsStringClass();

    // Appends the text whole; a refused growth (out of memory) leaves the builder as it was.
    void AppendString(std::u16string_view sString);
    // A copy of the text built so far.
    ombrisk::Text ToString() const;

    // The current capacity and next step, for tests and diagnostics.
    std::int64_t Capacity() const { return lngCapacity; }
    std::int64_t Step() const { return lngStep; }

    // The capacity and step after the growths that make room for `needed` characters.
    struct Growth {
        std::int64_t capacity;
        std::int64_t step;
    };
    static Growth GrowthFor(std::int64_t capacity, std::int64_t step, std::int64_t needed);

private:
    void AllocateBuffer();

    std::unique_ptr<char16_t[]> sBuffer;
    // 64-bit throughout: past the last capacity of the schedule the builder keeps growing.
    std::int64_t lngPosition = 1;
    std::int64_t lngStep = 128;
    std::int64_t lngCapacity = 128;
};

}  // namespace morvath
