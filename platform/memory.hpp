// The heap's pages made ahead of a large reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace ombrisk::memory {

// While one lives, the heap grows some megabytes at a time and a thread of its own makes each new
// page before the program first writes to it: a reader filling a model of hundreds of megabytes then
// takes none of the page faults itself (a fifth of its time otherwise). Only speed changes; without a
// thread, or on a system that cannot make pages ahead, everything works as before. One at a time:
// one made while another lives does nothing. Once one was made, the C library no longer raises the
// size from which it maps blocks straight from the system (setting the padding ends that for the
// run): blocks of 128 KiB and more are mapped anew each time, which the timings include.
class HeapAhead {
public:
    HeapAhead();
    ~HeapAhead();
    HeapAhead(const HeapAhead&) = delete;
    HeapAhead& operator=(const HeapAhead&) = delete;

private:
    void Run();
    bool owner_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ombrisk::memory
