#ifndef PEAKWEAVER_PACER_H
#define PEAKWEAVER_PACER_H

// When a long native loop should look up from its work (report progress,
// check for a user interrupt) without reading the clock at every step.
// Plain C++, no R.

#include <chrono>
#include <cstdint>

namespace peakweaver {

// Reads the clock once the work charged since the last read reaches
// `stride` units. A unit is a step of bounded cost, some nanoseconds to some
// microseconds; loops charge their work in pieces of bounded size and tick
// after each piece, so the time between two reads is bounded by max_stride
// units plus the largest piece, whatever mix of cheap and costly pieces
// comes: a stride learnt on cheap pieces cannot stretch over costly ones.
// Within that bound the stride adapts to the cost of a unit, doubling while
// reads come less than a millisecond apart and halving when they come more
// than four apart.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    Pacer() : last_read_(Clock::now()) {}

    // Work done, to be weighed at the next tick.
    void charge(std::int64_t units) { countdown_ -= units; }

    // Work done, and a point where the loop may look up: true when the
    // clock was read (due() then tells what has come due).
    bool tick(std::int64_t units = 1) {
        countdown_ -= units;
        if (countdown_ > 0) return false;
        read_clock();
        return true;
    }

    // At the last read: whether `period` has passed since `last`, which
    // then moves to that read.
    bool due(Clock::time_point& last, Clock::duration period) const {
        if (last_read_ - last < period) return false;
        last = last_read_;
        return true;
    }

    Clock::time_point started() const { return started_; }

private:
    // At a few nanoseconds a unit, 2^16 units are well under a millisecond;
    // at a few hundred, some tens of milliseconds.
    static constexpr std::int64_t max_stride = std::int64_t(1) << 16;

    void read_clock() {
        const Clock::time_point now = Clock::now();
        const auto since = now - last_read_;
        last_read_ = now;
        if (since < std::chrono::milliseconds(1)) {
            if (stride_ < max_stride) stride_ *= 2;
        } else if (since > std::chrono::milliseconds(4) && stride_ > 1) {
            stride_ /= 2;
        }
        countdown_ = stride_;
    }

    std::int64_t stride_ = 1;
    std::int64_t countdown_ = 1;
    Clock::time_point last_read_;
    Clock::time_point started_ = last_read_;
};

}  // namespace peakweaver

#endif
