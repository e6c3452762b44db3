#ifndef PEAKWEAVER_R_LOOP_MONITOR_H
#define PEAKWEAVER_R_LOOP_MONITOR_H

// R's LoopMonitor for the glue of the peak groupings: a user interrupt
// stops the loop. R_ToplevelExec() takes the jump of R_CheckUserInterrupt()
// and returns FALSE, so the engine unwinds and frees its memory; the glue
// raises the interrupt again once the engine has returned.

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include <system_error>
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

// The engine's answer to `call`, run on `threads` threads; threads that
// cannot be started are an R error (the engine has joined those it
// started).
template <typename Call>
auto on_threads(int threads, Call call) -> decltype(call()) {
    if (threads < 1) Rcpp::stop("`threads` must be 1 or more.");
    try {
        return call();
    } catch (const std::system_error&) {
        Rcpp::stop("%d threads could not be started: ask for fewer `threads`.", threads);
    }
}

}  // namespace peakweaver

#endif
