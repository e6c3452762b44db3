#ifndef PEAKWEAVER_LOOP_MONITOR_H
#define PEAKWEAVER_LOOP_MONITOR_H

// How the long loops of the peak groupings stay interruptible without
// knowing R: a loop charges its work to a PacedCheck, which asks the
// caller's LoopMonitor about once a second whether to go on. Plain C++.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include "pacer.h"
#include "parts.h"

namespace peakweaver {

// The caller's answer to "go on?": R's glue checks for a user interrupt
// there, in a way that cannot jump.
class LoopMonitor {
public:
    virtual ~LoopMonitor() = default;
    virtual bool keep_going() = 0;
};

// Asks `monitor` (none: never stops) about once a second. Once it has
// said no, every later tick says no as well.
class PacedCheck {
public:
    explicit PacedCheck(LoopMonitor* monitor) : monitor_(monitor), last_(pacer_.started()) {}

    // Work done (units of bounded cost); false once the loop should stop.
    bool tick(std::int64_t units = 1) {
        if (stopped_) return false;
        if (monitor_ != nullptr && pacer_.tick(units) &&
            pacer_.due(last_, std::chrono::seconds(1))) {
            stopped_ = !monitor_->keep_going();
        }
        return !stopped_;
    }

    bool stopped() const { return stopped_; }

private:
    LoopMonitor* monitor_;
    Pacer pacer_;
    Pacer::Clock::time_point last_;
    bool stopped_ = false;
};

// Runs body(me, i) for every i in [0, n) on up to `threads` threads (me
// from 0, the first being this one), which take chunks of `chunk` items
// in turn, so that a slower thread takes fewer; chunk k holds the items
// from k * chunk on, all run by one thread, in order. The work goes in blocks
// that end once they have run for a quarter of a second or so (each thread
// finishes the chunk it holds); between blocks, with the other threads
// joined, `check` is charged `weight` units per item done, and when it says
// stop, false is returned and the items from there on are not run. Which
// thread runs an item is left to chance: results must not depend on it.
// body must touch no R object; what it throws ends the run with
// std::bad_alloc on this thread once all are joined; std::system_error when
// threads cannot be started.
template <typename Body>
bool in_checked_chunks(std::size_t n, int threads, std::size_t chunk, std::int64_t weight,
                       PacedCheck& check, Body body) {
    chunk = std::max<std::size_t>(chunk, 1);
    const auto period = std::chrono::milliseconds(250);
    for (std::size_t begin = 0; begin < n;) {
        const int here = static_cast<int>(
            std::min<std::size_t>(std::max(threads, 1), (n - begin + chunk - 1) / chunk));
        std::atomic<std::size_t> next{begin};
        std::atomic<bool> failed{false};
        const auto ends = std::chrono::steady_clock::now() + period;
        in_parts(static_cast<std::size_t>(here), here, [&](std::size_t me, std::size_t) {
            try {
                for (;;) {
                    const std::size_t from = next.fetch_add(chunk);
                    if (from >= n) return;
                    const std::size_t to = std::min(n, from + chunk);
                    for (std::size_t i = from; i < to; ++i) body(me, i);
                    if (failed || std::chrono::steady_clock::now() >= ends) return;
                }
            } catch (...) {
                failed = true;
            }
        });
        if (failed) throw std::bad_alloc();
        const std::size_t done = std::min(next.load(), n);
        if (!check.tick(static_cast<std::int64_t>(done - begin) * weight)) return false;
        begin = done;
    }
    return true;
}

}  // namespace peakweaver

#endif
