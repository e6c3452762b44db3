#ifndef PEAKWEAVER_LOOP_MONITOR_H
#define PEAKWEAVER_LOOP_MONITOR_H

// How the long loops of the peak groupings stay interruptible without
// knowing R: a loop charges its work to a PacedCheck, which asks the
// caller's LoopMonitor about once a second whether to go on. Plain C++.

#include <chrono>
#include <cstdint>
#include "pacer.h"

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

}  // namespace peakweaver

#endif
