#ifndef PEAKWEAVER_R_LOOP_MONITOR_H
#define PEAKWEAVER_R_LOOP_MONITOR_H

// R's LoopMonitor for the glue of the peak groupings: a user interrupt
// stops the loop. R_ToplevelExec() takes the jump of R_CheckUserInterrupt()
// and returns FALSE, so the engine unwinds and frees its memory; the glue
// raises the interrupt again once the engine has returned.

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include "loop_monitor.h"

namespace peakweaver {

class RInterruptMonitor : public LoopMonitor {
public:
    bool keep_going() override {
        if (!interrupted_ && !R_ToplevelExec(check, nullptr)) interrupted_ = true;
        return !interrupted_;
    }
    // Raises the interrupt the loop stopped for, if any.
    void rethrow() const {
        if (interrupted_) throw Rcpp::internal::InterruptedException();
    }

private:
    static void check(void*) { R_CheckUserInterrupt(); }
    bool interrupted_ = false;
};

}  // namespace peakweaver

#endif
