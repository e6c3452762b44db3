#include "homologue_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include "loop_monitor.h"
#include "numeric.h"

namespace peakweaver {

namespace {

// The longest chain of one unit ending at a peak (its position in m/z
// order), as the queue of series to take holds it.
struct chain_end {
    int length;
    double error;  // summed |spacing error| of its links (u)
    int unit;
    std::size_t end;
};

// Whether a is taken after b: longer first, then the smaller summed error,
// then the earlier unit, then the lower end.
bool taken_after(const chain_end& a, const chain_end& b) {
    if (a.length != b.length) return a.length < b.length;
    if (a.error != b.error) return a.error > b.error;
    if (a.unit != b.unit) return a.unit > b.unit;
    return a.end > b.end;
}

const long no_link = -1;

}  // namespace

// The peaks are sorted once by m/z (ties: row). For each unit, a dynamic
// programme over that order gives every peak q the longest chain ending at
// it: of the peaks p before q that q may follow (found by binary search on
// m/z), the one with the longest chain, then the smallest summed error
// including the link p-q, then the lowest position. The ends of chains of
// min_length or more go into a priority queue (taken_after). A popped chain
// is traced back from its end and cut before its first peak already in a
// series: taken whole when nothing was cut, pushed again with its shorter
// length when the rest is still min_length long, else dropped. Each push
// again is shorter, so the loop ends; with n peaks and U units all of it is
// O(U n log n) when each window holds a bounded number of peaks.
homologue_series find_homologue_series(const double* mz, const double* rt, std::size_t n,
                                       const homologue_settings& settings,
                                       LoopMonitor* monitor, int threads) {
    homologue_series out;
    out.series.assign(n, 0);
    out.unit.assign(n, -1);
    out.position.assign(n, 0);

    std::vector<peak_order> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool usable = std::isfinite(mz[i]) && mz[i] > 0 &&
                            (rt == nullptr || std::isfinite(rt[i]));
        if (usable) order.push_back(peak_order{order_key(mz[i]), i});
    }
    std::sort(order.begin(), order.end());
    const std::size_t m = order.size();
    std::vector<double> sorted_mz(m), sorted_rt(rt == nullptr ? 0 : m);
    for (std::size_t k = 0; k < m; ++k) {
        sorted_mz[k] = mz[order[k].row];
        if (rt != nullptr) sorted_rt[k] = rt[order[k].row];
    }

    const std::size_t unit_count = settings.units.size();
    PacedCheck check(monitor);
    // per unit and position: the chain ending there
    std::vector<std::vector<int>> length(unit_count, std::vector<int>(m, 1));
    std::vector<std::vector<long>> link(unit_count, std::vector<long>(m, no_link));
    std::vector<std::vector<double>> link_error(unit_count, std::vector<double>(m, 0.0));
    std::vector<std::vector<double>> error(unit_count, std::vector<double>(m, 0.0));
    // Each unit's programme on a thread of its own, in blocks of about a
    // quarter of a second between which the monitor has its turn (a
    // position's window may hold many peaks); each unit's chain ends in a
    // list of its own, joined in unit order as one thread makes them.
    std::vector<std::vector<chain_end>> ends(unit_count);
    std::vector<std::size_t> next(unit_count, 0);  // each unit's first position to do
    std::vector<std::size_t> open;
    for (;;) {
        open.clear();
        for (std::size_t u = 0; u < unit_count; ++u) {
            if (next[u] < m) open.push_back(u);
        }
        if (open.empty()) break;
        const auto block_ends =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        if (!in_checked_chunks(open.size(), threads, 1, 1, check, [&](std::size_t,
                                                                     std::size_t k) {
            const std::size_t u = open[k];
            const double unit = settings.units[u];
            std::size_t q = next[u];
            for (; q < m; ++q) {
                if ((q & 255) == 0 && q > next[u] &&
                    std::chrono::steady_clock::now() >= block_ends) {
                    break;
                }
                const double target = sorted_mz[q] - unit;
                const double own = ppm_half_width(sorted_mz[q], settings.ppm);
                // a predecessor lies below q, so its window is narrower than q's:
                // the search range is twice q's window, each peak then checked
                std::size_t p = std::lower_bound(sorted_mz.begin(), sorted_mz.begin() + q,
                                                 target - 2 * own) - sorted_mz.begin();
                long best = no_link;
                double best_link = 0, best_error = 0;
                int best_length = 0;
                for (; p < q && sorted_mz[p] <= target + 2 * own; ++p) {
                    const double miss = std::fabs(target - sorted_mz[p]);
                    if (!(miss <= own + ppm_half_width(sorted_mz[p], settings.ppm))) continue;
                    if (rt != nullptr && !(sorted_rt[p] <= sorted_rt[q])) continue;
                    const int len = length[u][p];
                    const double total = error[u][p] + miss;
                    if (best == no_link || len > best_length ||
                        (len == best_length && total < best_error)) {
                        best = static_cast<long>(p);
                        best_length = len;
                        best_error = total;
                        best_link = miss;
                    }
                }
                if (best != no_link) {
                    length[u][q] = best_length + 1;
                    link[u][q] = best;
                    link_error[u][q] = best_link;
                    error[u][q] = best_error;
                    if (length[u][q] >= settings.min_length) {
                        ends[u].push_back(chain_end{length[u][q], best_error, int(u), q});
                    }
                }
            }
            next[u] = q;
        })) {
            out.stopped = true;
            return out;
        }
    }
    std::vector<chain_end> queue;
    for (std::vector<chain_end>& list : ends) queue.insert(queue.end(), list.begin(), list.end());

    auto later = [](const chain_end& a, const chain_end& b) { return taken_after(a, b); };
    std::make_heap(queue.begin(), queue.end(), later);
    std::vector<char> taken(m, 0);
    std::vector<std::vector<std::size_t>> found;  // positions, from the chain's end
    std::vector<int> found_unit;
    std::vector<std::size_t> chain;
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), later);
        chain_end top = queue.back();
        queue.pop_back();
        chain.clear();
        double sum = 0;
        for (long k = static_cast<long>(top.end); k != no_link && !taken[k];
             k = link[top.unit][k]) {
            chain.push_back(static_cast<std::size_t>(k));
            if (link[top.unit][k] != no_link && !taken[link[top.unit][k]]) {
                sum += link_error[top.unit][k];
            }
        }
        const int kept = static_cast<int>(chain.size());
        if (kept == top.length) {
            for (std::size_t k : chain) taken[k] = 1;
            found.push_back(chain);
            found_unit.push_back(top.unit);
        } else if (kept >= settings.min_length) {
            queue.push_back(chain_end{kept, sum, top.unit, top.end});
            std::push_heap(queue.begin(), queue.end(), later);
        }
        if (!check.tick(1 + kept)) {
            out.stopped = true;
            return out;
        }
    }

    // numbered by the m/z of their first peak (ties: row)
    std::vector<std::size_t> numbering(found.size());
    for (std::size_t s = 0; s < found.size(); ++s) numbering[s] = s;
    std::sort(numbering.begin(), numbering.end(), [&](std::size_t a, std::size_t b) {
        return found[a].back() < found[b].back();
    });
    for (std::size_t k = 0; k < numbering.size(); ++k) {
        const std::vector<std::size_t>& peaks = found[numbering[k]];
        const std::size_t count = peaks.size();
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t row = order[peaks[j]].row;
            out.series[row] = static_cast<int>(k + 1);
            out.unit[row] = found_unit[numbering[k]];
            out.position[row] = static_cast<int>(count - j);
        }
    }
    return out;
}

}  // namespace peakweaver
