#include "clsStringClass.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace morvath {

namespace {
// The last capacity of the ×8 schedule (128, 256, 1280, … 38348032). Multiplying the step further
// would overflow 32 bits and refuse the append, so from here on the step equals the capacity: the
// capacity doubles, which keeps appending amortised constant per character.
constexpr std::int64_t kLastScheduledCapacity = 38348032;

ombrisk::Error OutOfMemory() {
    return ombrisk::Error(ombrisk::err::OutOfMemory, u"clsStringClass", u"Out of memory");
}
}  // namespace

clsStringClass::clsStringClass() { AllocateBuffer(); }

void clsStringClass::AllocateBuffer() {
    // Contents undefined: the caller fills what it uses.
    sBuffer = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(lngCapacity));
}

clsStringClass::Growth clsStringClass::GrowthFor(std::int64_t capacity, std::int64_t step, std::int64_t needed) {
    while (capacity < needed) {
        capacity += step;
        step = capacity >= kLastScheduledCapacity ? capacity : step * 8;
    }
    return {capacity, step};
}

void clsStringClass::AppendString(std::u16string_view sString) {
    const auto n = static_cast<std::int64_t>(sString.size());
    if (n == 0) return;
    const std::int64_t used = lngPosition - 1;
    if (n > std::numeric_limits<std::int64_t>::max() / 4 - used) throw OutOfMemory();
    if (lngCapacity < used + n) {
        // All growth steps first, then one allocation and one copy.
        const Growth g = GrowthFor(lngCapacity, lngStep, used + n);
        std::unique_ptr<char16_t[]> bigger;
        try {
            bigger = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(g.capacity));
        } catch (const std::bad_alloc&) {
            throw OutOfMemory();
        }
        std::copy_n(sBuffer.get(), used, bigger.get());
        sBuffer = std::move(bigger);
        lngCapacity = g.capacity;
        lngStep = g.step;
    }
    std::copy_n(sString.data(), n, sBuffer.get() + used);
    lngPosition += n;
}

ombrisk::Text clsStringClass::ToString() const {
    return ombrisk::Text(sBuffer.get(), static_cast<std::size_t>(lngPosition - 1));
}

}  // namespace morvath
