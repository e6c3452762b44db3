#ifndef PEAKWEAVER_HOMOLOGUE_ENGINE_H
#define PEAKWEAVER_HOMOLOGUE_ENGINE_H

// Homologous series in a peak list: plain C++, no R. The glue in
// homologues.cpp reads the R objects and hands plain arrays here.

#include <cstddef>
#include <vector>
#include "loop_monitor.h"

namespace peakweaver {

struct homologue_settings {
    std::vector<double> units;  // the repeating units' masses (u), each above 0
    double ppm;                 // each peak's m/z is known within ppm of it
    int min_length;             // the fewest peaks of a series, 2 or more
};

// Per row of the input; rows in no series keep the defaults.
struct homologue_series {
    std::vector<int> series;    // 1-based, 0 for none
    std::vector<int> unit;      // index of the unit, -1 for none
    std::vector<int> position;  // 1-based along the series by m/z, 0 for none
    bool stopped = false;       // the monitor said stop; the rest is incomplete
};

// Finds the series of the n peaks (mz, rt; rt null: no retention time
// condition). Peak q follows peak p in a series of unit u when
// |mz[q] - mz[p] - u| is at most the sum of the ppm windows of the two
// m/z values (ppm * (mz[p] + mz[q]) / 1e6) and, with rt, rt[p] <= rt[q].
// Rows whose m/z is not finite and above 0, or whose rt is not finite,
// are in no series. With `threads` above 1 the units are searched on that
// many threads; the series are the same. Throws std::bad_alloc, and
// std::system_error when threads cannot be started.
homologue_series find_homologue_series(const double* mz, const double* rt, std::size_t n,
                                       const homologue_settings& settings,
                                       LoopMonitor* monitor, int threads = 1);

}  // namespace peakweaver

#endif
