// A phrase search through the chat database's text index: the first answer (cold, the file just
// opened) and the median of RUNS more (warm). Prints three lines: cold seconds, warm seconds, hits.
//
//   bench_db_search FILE PATTERN [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modSearch.hpp"
#include "platform/text.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE PATTERN [RUNS]\n", argv[0]);
        return 2;
    }
    const auto path = ombrisk::text::FromUtf8(argv[1]), pattern = ombrisk::text::FromUtf8(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    std::vector<double> times;
    std::size_t hits = 0;
    for (int run = 0; run <= runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        hits = cellaby::modSearch::Search(path, pattern).size();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double cold = times.front();
    times.erase(times.begin());
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    std::printf("%.4f\n%.4f\n%zu\n", cold, times[times.size() / 2], hits);
    return 0;
}
