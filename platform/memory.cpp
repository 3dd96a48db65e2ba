#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace ombrisk::memory {

namespace {
// The heap grows by this much beyond what each growth needs; the pages made ahead but not used when
// the reading ends are at most this much.
constexpr std::size_t kPad = std::size_t(8) << 20;
constexpr std::size_t kDefaultPad = 128 * 1024;  // the C library's own
constexpr std::uintptr_t kPage = 4096;
std::atomic<bool> gActive{false};

// The end of the heap, asked of the system (not of the C library's copy, which the allocating
// thread writes).
std::uintptr_t HeapEnd() { return static_cast<std::uintptr_t>(::syscall(SYS_brk, 0)) & ~(kPage - 1); }
}  // namespace

HeapAhead::HeapAhead() {
#ifdef MADV_POPULATE_WRITE
    if (gActive.exchange(true)) return;
    owner_ = true;
    ::mallopt(M_TOP_PAD, static_cast<int>(kPad));
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        // No thread to be had: the pages are made as they are written, as always.
    }
#endif
}

HeapAhead::~HeapAhead() {
    if (!owner_) return;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::mallopt(M_TOP_PAD, static_cast<int>(kDefaultPad));
    gActive = false;
}

void HeapAhead::Run() {
#ifdef MADV_POPULATE_WRITE
    std::uintptr_t made = HeapEnd();
    while (!stop_.load(std::memory_order_relaxed)) {
        const std::uintptr_t end = HeapEnd();
        if (end <= made) {
            // The heap shrank or did not grow: nothing to make yet.
            made = std::min(made, end);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Pages made already stay as they are; a range the heap gives back meanwhile fails harmlessly.
        ::madvise(reinterpret_cast<void*>(made), end - made, MADV_POPULATE_WRITE);
        made = end;
    }
#endif
}

}  // namespace ombrisk::memory
