#ifndef PEAKWEAVER_PARTS_H
#define PEAKWEAVER_PARTS_H

// Work cut into contiguous parts, one thread each. Plain C++, no R: the
// bodies run off the main thread.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace peakweaver {

// First index of part `k` of `parts` near-equal contiguous parts of [0, n).
inline std::size_t part_begin(std::size_t n, int parts, int k) {
    return n / parts * k + std::min<std::size_t>(n % parts, k);
}

// Runs body(begin, end) on each of `parts` contiguous parts of [0, n), the
// first on this thread and the others on threads of their own. The bodies
// touch no R object and must not throw: what they write is sized before.
template <typename Body>
void in_parts(std::size_t n, int parts, Body body) {
    std::vector<std::thread> others;
    try {
        for (int k = 1; k < parts; ++k) {
            others.emplace_back(body, part_begin(n, parts, k), part_begin(n, parts, k + 1));
        }
    } catch (...) {  // no thread to be had: join those started, then fail
        for (auto& thread : others) thread.join();
        throw;
    }
    body(part_begin(n, parts, 0), part_begin(n, parts, 1));
    for (auto& thread : others) thread.join();
}

}  // namespace peakweaver

#endif
