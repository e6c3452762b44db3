// Many-target formula search: for each measured m/z, every element
// composition within the count limits whose ion m/z (through one adduct)
// lies in the ppm window of the measured value, filtered by optional
// validity rules. The values are independent; they are shared out over
// worker threads, each value's matches written to its own slot and merged
// in input order, so the result does not depend on the number of threads.
//
// The walk is complete. Every element but the last two steps through the
// whole range of counts that can still reach the window (from the smallest
// and largest mass the later elements can add); the last two are solved
// together: for each count of the second-last element, the range of counts
// of the last element that fit is computed directly (ceiling and floor of
// the bounds), so a window wider than the last element's mass yields every
// count that fits, not just the nearest. The bounds are widened a little
// and every candidate in them is re-checked exactly, with the arithmetic
// used for reporting, so rounding in the walk neither adds nor loses a
// formula. Rules are checked exactly for each candidate; where a rule bounds
// counts (RDBE, ratios to carbon), the bounds also narrow the walk, which
// only skips candidates the check would reject.

#include "formula_walk.h"
#include "formula_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include "mass_table.h"
#include "numeric.h"
#include "pacer.h"
#include "parts.h"

// A formula's mass is a sum of separately rounded products, compared with
// the window and reported as is: keep the compiler from fusing them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace peakweaver {

namespace {

using Plan = FormulaPlan;
using Store = FormulaStore;
using Span = FormulaSpan;

// Walk order: the lightest element last (its range is solved by division
// and its count is the largest); carbon second-last when present (its long
// range then sits in the cheap innermost loop, bounded by RDBE and ratios);
// the other elements outside, those with the fewest counts outermost.
void plan_walk(Plan& p) {
    const int k = p.k;
    std::vector<int> rest(k);
    for (int i = 0; i < k; ++i) rest[i] = i;
    int last = 0;
    for (int i = 1; i < k; ++i) if (p.mass[i] < p.mass[last]) last = i;
    rest.erase(std::find(rest.begin(), rest.end(), last));
    int second = -1;
    if (k >= 2) {
        if (p.carbon >= 0 && p.carbon != last) {
            second = p.carbon;
        } else {
            second = rest[0];
            for (int i : rest) if (p.max[i] - p.min[i] > p.max[second] - p.min[second]) second = i;
        }
        rest.erase(std::find(rest.begin(), rest.end(), second));
    }
    std::sort(rest.begin(), rest.end(), [&](int a, int b) {
        count_t ra = p.max[a] - p.min[a], rb = p.max[b] - p.min[b];
        if (ra != rb) return ra < rb;
        if (p.mass[a] != p.mass[b]) return p.mass[a] > p.mass[b];
        return a < b;
    });
    p.walk = rest;
    if (second >= 0) p.walk.push_back(second);
    p.walk.push_back(last);
    if (second >= 0) {
        const double ms = p.mass[second], mL = p.mass[last];
        const double nominal = std::nearbyint(mL);
        if (ms == std::floor(ms) && ms >= 1 && ms <= 65536 && nominal >= 1 && nominal <= 65536 &&
            std::fabs(mL - nominal) >= 1e-6) {
            p.nominal_pair = true;
            const count_t M = static_cast<count_t>(ms), n = static_cast<count_t>(nominal);
            p.pair_step = M;
            p.last_nominal = n;
            p.last_defect = mL - nominal;  // exact: the two are within a factor 2
            p.inverse_last = 1.0 / mL;
            const double y0 = static_cast<double>(p.min[last]), y1 = static_cast<double>(p.max[last]);
            p.defect_low = std::min(y0 * p.last_defect, y1 * p.last_defect);
            p.defect_high = std::max(y0 * p.last_defect, y1 * p.last_defect);
            count_t g = M, r = n;
            while (r != 0) {
                const count_t next = g % r;
                g = r;
                r = next;
            }
            p.residue_step = M / g;
            p.residue.assign(static_cast<std::size_t>(M), -1);
            for (count_t y = p.residue_step - 1; y >= 0; --y) p.residue[(y * n) % M] = y;
        }
    }
    p.inverse_mass.resize(k);
    for (int i = 0; i < k; ++i) p.inverse_mass[i] = 1.0 / p.mass[i];
    p.rest_min.assign(k, 0.0);
    p.rest_max.assign(k, 0.0);
    for (int j = k - 2; j >= 0; --j) {
        int e = p.walk[j + 1];
        p.rest_min[j] = p.rest_min[j + 1] + p.mass[e] * static_cast<double>(p.min[e]);
        p.rest_max[j] = p.rest_max[j + 1] + p.mass[e] * static_cast<double>(p.max[e]);
    }
}

// Neutral masses whose ion can fall in the window `w`, widened for the
// rounding of this inversion; candidates are re-checked on the ion.
ppm_window neutral_window(const Plan& p, ppm_window w) {
    const double a = (w.low * p.abs_charge - p.shift) / p.n_molecules;
    const double b = (w.high * p.abs_charge - p.shift) / p.n_molecules;
    const double slack = 1e-9 * (std::fabs(a) + std::fabs(b)) + 1e-9;
    return ppm_window{a - slack, b + slack};
}

// A lookup table of the last `t` walk positions, built once per call when
// the call has values enough to repay it: every count tuple of those
// positions within the limits, sorted by its summed mass, with buckets over
// the mass so that the tuples of a mass range are found without a search.
// The walk then stops t positions early and takes the tuples whose mass
// lies in the remaining range (widened; each candidate is re-checked
// exactly), which is complete for any window width.
struct Table : MassTable {
    int t = 0;                          // 0: no table
    huge_vector<int> counts;            // t per entry, walk order
};

// Never more entries than this. The build has no interrupt check inside (it
// runs on all threads at once), so it must stay short: 2^22 entries take a
// few tenths of a second and some 100 MB.
constexpr double table_limit = 4194304.0;  // 2^22

// Which table pays: roughly, a walk node costs 15 ns and a table entry 100
// ns to build (measured on x86-64). Counts are capped by what the largest
// neutral mass searched can hold. The direct walk visits the nodes of the
// outer positions and a few counts of the second-last per node; with t
// positions tabled, the nodes above the table. The walk and the table's
// build are both shared by the threads. Take the depth of least estimated
// time (0: no table).
int table_depth(const Plan& p, std::int64_t values, double largest_mass, int threads) {
    const double node_cost = 15.0, entry_cost = 100.0;
    std::vector<double> range(p.k);
    for (int j = 0; j < p.k; ++j) {
        const int e = p.walk[j];
        range[j] = std::min(static_cast<double>(p.max[e] - p.min[e]) + 1.0,
                            std::floor(largest_mass / p.mass[e]) + 1.0);
        range[j] = std::max(range[j], 1.0);
    }
    // Walk nodes per value above the last t positions. The count tuples of
    // the first j positions are bounded by their ranges and by the mass: at
    // most about prod (largest / mass + 1) / j! fit under the largest mass.
    auto nodes_above = [&](int t) {
        double nodes = 0, box = 1, simplex = 1;
        for (int j = 0; j < p.k - t; ++j) {
            box *= range[j];
            simplex *= (largest_mass / p.mass[p.walk[j]] + 1) / (j + 1);
            nodes += std::min(box, simplex);
        }
        return nodes;
    };
    const double n = static_cast<double>(values) / std::max(threads, 1);
    int best = 0;
    double best_cost = n * (nodes_above(2) + 3 * nodes_above(2) + 1) * node_cost;
    double entries = range[p.k - 1];
    for (int t = 2; t <= p.k; ++t) {
        entries *= range[p.k - t];
        if (entries > table_limit) break;
        const double cost = n * nodes_above(t) * node_cost +
            entries * entry_cost / std::max(threads, 1);
        if (cost < best_cost) {
            best = t;
            best_cost = cost;
        }
    }
    return best;
}

void build_table(const Plan& p, std::int64_t values, double largest_mass, int threads,
                 Table& table) {
    const int t = table_depth(p, values, largest_mass, threads);
    if (t < 2) return;
    // Counts beyond what the largest mass holds alone never match.
    const int first = p.k - t;
    std::vector<count_t> top(t);
    double entries = 1;
    for (int i = 0; i < t; ++i) {
        const int e = p.walk[first + i];
        top[i] = static_cast<count_t>(std::min(static_cast<double>(p.max[e]),
                                               std::floor(largest_mass / p.mass[e])));
        if (top[i] < p.min[e]) return;
        entries *= static_cast<double>(top[i] - p.min[e] + 1);
    }
    const std::size_t all = static_cast<std::size_t>(entries);
    // Threads pay for themselves only on large tables.
    const int parts = all < (std::size_t(1) << 18)
        ? 1 : static_cast<int>(std::min<std::size_t>(std::max(threads, 1), all));
    huge_vector<double> value(all);
    huge_vector<int> tuple(static_cast<std::size_t>(t) * all);
    // Entry r is the r-th tuple in odometer order (last position fastest),
    // so each part starts its odometer from its first index.
    in_parts(all, parts, [&](std::size_t begin, std::size_t end) {
        std::vector<count_t> c(t);
        std::size_t rest = begin;
        for (int i = t - 1; i >= 0; --i) {
            const std::size_t span = static_cast<std::size_t>(top[i] - p.min[p.walk[first + i]] + 1);
            c[i] = p.min[p.walk[first + i]] + static_cast<count_t>(rest % span);
            rest /= span;
        }
        for (std::size_t r = begin; r < end; ++r) {
            double sum = 0.0;
            for (int i = 0; i < t; ++i) {
                sum += p.mass[p.walk[first + i]] * static_cast<double>(c[i]);
                tuple[r * t + i] = static_cast<int>(c[i]);
            }
            value[r] = sum;
            for (int i = t - 1; i >= 0; --i) {  // next tuple, odometer order
                if (c[i] < top[i]) {
                    ++c[i];
                    break;
                }
                c[i] = p.min[p.walk[first + i]];
            }
        }
    });
    // Sorted by mass, ties in odometer order: the same table for any number
    // of threads. Tuples heavier than every neutral mass searched never
    // match and are left out. A counting sort by bucket of mass first: each
    // part counts its entries per bucket, the counts give every part its
    // start in every bucket, and each part then places its entries, in
    // odometer order within a bucket; then each bucket, two entries on
    // average, is sorted by insertion (stable).
    const std::int64_t buckets = static_cast<std::int64_t>(all / 2 + 1);
    table.buckets = buckets;
    table.scale = largest_mass > 0 ? static_cast<double>(buckets) / largest_mass : 0.0;
    const std::uint32_t left_out = UINT32_MAX;
    huge_vector<std::uint32_t> bucket_at(all);
    // Sized here: the parts' threads must not allocate (they cannot throw).
    std::vector<huge_vector<std::uint32_t>> start(
        parts, huge_vector<std::uint32_t>(static_cast<std::size_t>(buckets) + 1, 0));
    std::vector<double> widest(parts, 0.0);
    in_parts(parts, parts, [&](std::size_t k, std::size_t) {
        huge_vector<std::uint32_t>& in = start[k];
        for (std::size_t r = part_begin(all, parts, k); r < part_begin(all, parts, k + 1); ++r) {
            if (value[r] > largest_mass) {
                bucket_at[r] = left_out;
                continue;
            }
            const std::uint32_t b = static_cast<std::uint32_t>(table.bucket_of(value[r]));
            bucket_at[r] = b;
            ++in[b];
            widest[k] = std::max(widest[k], value[r]);
        }
    });
    table.bucket.resize(static_cast<std::size_t>(buckets) + 1);
    std::uint32_t kept = 0;
    for (std::int64_t b = 0; b < buckets; ++b) {
        table.bucket[b] = kept;
        for (int k = 0; k < parts; ++k) {
            const std::uint32_t here = start[k][b];
            start[k][b] = kept;
            kept += here;
        }
    }
    table.bucket[buckets] = kept;
    if (kept == 0) {
        table.bucket.clear();
        return;
    }
    table.widest = *std::max_element(widest.begin(), widest.end());
    table.value.resize(kept);
    table.counts.resize(static_cast<std::size_t>(t) * kept);
    in_parts(parts, parts, [&](std::size_t k, std::size_t) {
        huge_vector<std::uint32_t>& at = start[k];
        for (std::size_t r = part_begin(all, parts, k); r < part_begin(all, parts, k + 1); ++r) {
            const std::uint32_t b = bucket_at[r];
            if (b == left_out) continue;
            const std::uint32_t to = at[b]++;
            table.value[to] = value[r];
            std::copy_n(tuple.begin() + r * t, t, table.counts.begin() + static_cast<std::size_t>(to) * t);
        }
    });
    in_parts(static_cast<std::size_t>(buckets), parts, [&](std::size_t begin, std::size_t end) {
        std::vector<int> moved(t);
        for (std::size_t b = begin; b < end; ++b) {
            const std::int64_t from = table.bucket[b], to = table.bucket[b + 1];
            for (std::int64_t i = from + 1; i < to; ++i) {
                const double v = table.value[i];
                std::int64_t j = i;
                if (!(v < table.value[j - 1])) continue;
                std::copy_n(table.counts.begin() + i * t, t, moved.begin());
                for (; j > from && v < table.value[j - 1]; --j) {
                    table.value[j] = table.value[j - 1];
                    std::copy_n(table.counts.begin() + (j - 1) * t, t, table.counts.begin() + j * t);
                }
                table.value[j] = v;
                std::copy_n(moved.begin(), t, table.counts.begin() + j * t);
            }
        }
    });
    table.t = t;
}

// The largest neutral mass the walk looks for among the values (0 when
// there is none).
double largest_neutral_mass(const Plan& p, const double* mz, std::int64_t n) {
    double largest = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(mz[i])) continue;
        const ppm_window w = window_of(mz[i], p.ppm);
        if (!(w.low <= w.high)) continue;
        largest = std::max(largest, neutral_window(p, w).high);
    }
    return largest;
}
// State shared by the threads of one search. The counters that every value
// updates and the flag that the walk reads at every step sit on cache lines
// of their own, so that the updates do not keep evicting the flag from the
// other cores.
struct Shared {
    alignas(64) std::atomic<std::int64_t> next{0};  // the first value not yet taken
    std::atomic<std::int64_t> done{0};              // values finished
    alignas(64) std::atomic<bool> stop{false};      // every walk leaves as soon as it sees it
    std::atomic<bool> pause{false};                 // workers take no more values
    alignas(64) std::atomic<std::int64_t> rows{0};  // rows of the values finished
    std::atomic<std::int64_t> reached{0};           // rows when the limit was passed
    std::atomic<bool> too_many{false}, out_of_memory{false};
    std::int64_t max_rows = 0;
    alignas(64) std::mutex mutex;
    std::condition_variable finished_signal;
    int finished = 0;                               // workers of this round that ended

    void note_too_many(std::int64_t total) {
        std::int64_t seen = reached.load();
        while (total > seen && !reached.compare_exchange_weak(seen, total)) {}
        too_many = true;
        stop = true;
    }
};

using Clock = Pacer::Clock;
constexpr auto poll_interval = std::chrono::milliseconds(100);

// The monitor's turn in a one-thread search, where the walk runs on the
// calling thread: every 0.1 s, whether to go on and the values finished.
class Poller {
public:
    Poller(SearchMonitor& monitor, const std::atomic<std::int64_t>& done)
        : monitor(monitor), done(done), last(pacer.started()) {}

    // Called every so many steps of the walk (each some microseconds) and
    // after every value; false to stop.
    bool poll() {
        if (!pacer.tick() || !pacer.due(last, poll_interval)) return true;
        if (!monitor.keep_going()) return false;
        report();
        return true;
    }

    void report() {
        const std::int64_t now_done = done.load();
        if (monitor.wants_reports() && now_done > reported) {
            monitor.report(now_done - reported);
            reported = now_done;
        }
    }

private:
    SearchMonitor& monitor;
    const std::atomic<std::int64_t>& done;
    std::int64_t reported = 0;
    Pacer pacer;
    Clock::time_point last;
};

// Count bounds from real-valued bounds, widened by far more than the
// rounding in the walk's running sums (the exact check decides), and
// clamped so that the conversion is always defined. The clamp comes first:
// within it, truncation and one correction give the ceiling and floor
// (std::ceil and std::floor are calls without SSE4.1).
inline count_t lower_count(double v) {
    v = v - 1e-6 - 1e-12 * std::fabs(v);
    if (!(v > -1e18)) return static_cast<count_t>(-1e18);
    if (v > 1e18) return static_cast<count_t>(1e18);
    count_t c = static_cast<count_t>(v);
    if (static_cast<double>(c) < v) ++c;
    return c;
}

inline count_t upper_count(double v) {
    v = v + 1e-6 + 1e-12 * std::fabs(v);
    if (!(v < 1e18)) return static_cast<count_t>(1e18);
    if (v < -1e18) return static_cast<count_t>(-1e18);
    count_t c = static_cast<count_t>(v);
    if (static_cast<double>(c) > v) --c;
    return c;
}

class Walker {
public:
    Walker(const Plan& plan, const Table& table, Shared& shared, Poller* poller)
        : p(plan), table(table), shared(shared), poller(poller), count(plan.k, 0) {
        if (p.k >= 2) last = LastPair(p);
        rows.counts.reserve(64 * static_cast<std::size_t>(p.k));
        rows.mass.reserve(64);
        rows.ppm.reserve(64);
    }

    // A walker's last rows go to the shared count when it ends.
    ~Walker() { flush_rows(); }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // All matches of one measured value into `out`; false when the search
    // was stopped before they were all found. NaN, NA and infinite values
    // have none.
    bool search(double measured, Store& out, Span& span) {
        found = &out;
        span.begin = span.end = out.rows();
        span.text_size = 0;
        rows.counts.clear();
        rows.mass.clear();
        rows.ppm.clear();
        if (!std::isfinite(measured)) return true;
        this->measured = measured;
        ppm_window w = window_of(measured, p.ppm);
        low = w.low;
        high = w.high;
        if (!(low <= high)) return true;  // negative values: no window
        const ppm_window neutral = neutral_window(p, w);
        mass_low = neutral.low;
        mass_high = neutral.high;
        by_nominal_mass = p.nominal_pair && nominal_mass_pays();
        std::fill(count.begin(), count.end(), 0);
        if (p.ratios && p.carbon < 0) return true;  // no carbon: no ratio holds
        if (p.k == 1) {
            single();
        } else {
            descend(0, 0.0, p.base_weight, 0.0, std::numeric_limits<double>::infinity());
        }
        if (halted) return false;
        arrange(out, span);
        return count_rows(rows.mass.size(), true);
    }

private:
    const Plan& p;
    const Table& table;
    Shared& shared;
    Poller* poller;                     // on the calling thread of a one-thread search only
    bool halted = false;                // the search was stopped: leave the walk
    std::vector<count_t> count;         // column order
    Store* found = nullptr;
    // The matches of the value being searched, before they are ordered.
    struct Rows {
        std::vector<int> counts;
        std::vector<double> mass, ppm;
    } rows;
    double measured = 0, low = 0, high = 0, mass_low = 0, mass_high = 0;
    bool by_nominal_mass = false;       // the last pair through the nominal mass
    double inverse_defect = 0;
    double whole_slack = 0, y_slack = 0;  // see nominal_mass_pays()
    unsigned ticks = 0;                 // nodes of the outer levels, for look_up()
    static constexpr std::int64_t rows_shared_at = 4096;
    std::int64_t unshared_rows = 0;     // rows kept, not yet in shared.rows

    void flush_rows() {
        shared.rows.fetch_add(unshared_rows);
        unshared_rows = 0;
    }

    // Whether to leave the walk: the stop flag, after the poller of a
    // one-thread search has had its turn. Called every so many steps of
    // every loop of the walk (the outer levels every 16 nodes, the cheaper
    // loops of the last pair every 1024 steps, counted by their own loop
    // variables), so that a stop is seen within milliseconds however the
    // walk is shaped. Once halted it stays so: every loop then leaves at its
    // next look, and the value's rows are dropped.
    #if defined(__GNUC__)
    __attribute__((noinline))
    #endif
    bool look_up() {
        if (poller != nullptr && !poller->poll()) shared.stop.store(true);
        halted = halted || shared.stop.load(std::memory_order_relaxed);
        return halted;
    }

    // Adds `more` rows to the search's count (`finished`: a value's rows,
    // kept; else the rows of the value in hand so far, only compared) and
    // stops the search when they pass its limit. False when stopped. The
    // rows kept go to the shared count some thousands at a time (and when
    // the walker ends), so that threads do not contend for its cache line
    // at every value: a search passes its limit by at most that many rows
    // per thread before one sees it, and search_formulas() checks the
    // total once more at the end.
    bool count_rows(std::size_t more, bool finished) {
        const std::int64_t m = static_cast<std::int64_t>(more);
        if (finished) {
            unshared_rows += m;
            if (unshared_rows >= rows_shared_at) flush_rows();
        }
        const std::int64_t total =
            shared.rows.load(std::memory_order_relaxed) + unshared_rows + (finished ? 0 : m);
        if (total <= shared.max_rows) return true;
        shared.note_too_many(total);
        halted = true;
        return false;
    }

    // What the last two walk positions (x counts of the second-last, s,
    // and y counts of the last, L) need in pair(), fixed by the plan.
    struct LastPair {
        int s = 0, L = 0;
        double ms = 0, mL = 0, inverse = 0;     // masses; 1 / mL
        count_t ws = 0, wL = 0;                 // valence - 2
        count_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        double ymin_d = 0, ymax_d = 0;
        // RDBE bounds y from above when L lowers it: y <= (weight + ws x) / |wL|.
        bool rdbe_bound = false;
        double rdbe_scale = 0, rdbe_coefficient = 0;  // mL / |wL|; ms + mL ws / |wL|
        double inverse_rdbe_coefficient = 0;
        bool carbon_pair = false;               // ratio bounds on x = carbon
        bool ratio_high = false, ratio_low = false;
        LastPair() = default;
        explicit LastPair(const Plan& p)
            : s(p.walk[p.k - 2]), L(p.walk[p.k - 1]), ms(p.mass[s]), mL(p.mass[L]),
              inverse(1.0 / mL), ws(p.valence[s] - 2), wL(p.valence[L] - 2), xmin(p.min[s]),
              xmax(p.max[s]), ymin(p.min[L]), ymax(p.max[L]),
              ymin_d(static_cast<double>(ymin)), ymax_d(static_cast<double>(ymax)),
              rdbe_bound(p.rdbe && wL < 0),
              carbon_pair(p.ratios && !p.labelled && s == p.carbon),
              ratio_high(std::isfinite(p.ratio_high[L])), ratio_low(p.ratio_low[L] > 0) {
            if (rdbe_bound) {
                const double aw = static_cast<double>(-wL);
                rdbe_scale = mL / aw;
                rdbe_coefficient = ms + mL * static_cast<double>(ws) / aw;
                inverse_rdbe_coefficient = 1.0 / rdbe_coefficient;
            }
        }
    } last;

    // Whether the nominal mass visits fewer candidates than stepping x: the
    // number of N times the y per N against the range of x, as the window
    // width and the last's limits give them.
    bool nominal_mass_pays() {
        const int s = p.walk[p.k - 2], L = p.walk[p.k - 1];
        const double width = mass_high - mass_low;
        const double d = p.last_defect;
        inverse_defect = 1.0 / d;
        // The slacks by which pair_by_nominal_mass() widens its bounds, fixed
        // per value: those of lower_count() and upper_count(), 1e-6 plus
        // 1e-12 of the magnitude, taken at a bound of every magnitude there.
        // The ends of the range of N and the N themselves lie within
        // `bound`, the ends of the range of y of an N within 2 bound / |d|.
        // Wider bounds only add candidates to check.
        const double bound = 2 * (std::fabs(mass_low) + std::fabs(mass_high)) +
                             std::fabs(d) * static_cast<double>(p.max[L]) + 2;
        whole_slack = 1e-6 + 1e-12 * bound;
        y_slack = 1e-6 + 1e-12 * 2 * bound * std::fabs(inverse_defect);
        const double wholes = width + (p.defect_high - p.defect_low) + 2;
        const double per_whole = width / std::fabs(d) / static_cast<double>(p.residue_step) + 1;
        const double xs = (width + p.mass[L] * static_cast<double>(p.max[L] - p.min[L])) /
                          p.mass[s] + 1;
        return wholes * per_whole < xs;
    }

    void single() {
        int e = p.walk[0];
        count_t lo = std::max(p.min[e], lower_count(mass_low / p.mass[e]));
        count_t hi = std::min(p.max[e], upper_count(mass_high / p.mass[e]));
        for (count_t c = lo; c <= hi; ++c) {
            if (((c - lo) & 1023) == 1023 && look_up()) return;
            count[e] = c;
            leaf();
        }
    }

    // Walk position j: the table's tuples, the last pair, or an outer
    // element. `weight` is twice the RDBE so far, 2 + sum n (v - 2);
    // carbon_low and carbon_high bound the carbon count through the ratio
    // rules from the counts fixed so far.
    void descend(int j, double prefix, count_t weight, double carbon_low, double carbon_high) {
        if (j == p.k - table.t) {
            lookup(prefix);
        } else if (j == p.k - 2) {
            pair(prefix, weight, carbon_low, carbon_high);
        } else if (j == p.k - 3 && table.t == 0) {
            above_pair(j, prefix, weight, carbon_low, carbon_high);
        } else {
            outer(j, prefix, weight, carbon_low, carbon_high);
        }
    }

    // Every count of the outer position j that can still reach the window,
    // with next(mass, weight, carbon_low, carbon_high) for each. The stop
    // flag and the poller are looked at every 16 nodes.
    template <typename Next>
    #if defined(__GNUC__)
    __attribute__((always_inline))
    #endif
    inline void level(int j, double prefix, count_t weight, double carbon_low,
                      double carbon_high, Next next) {
        const int e = p.walk[j];
        const double m = p.mass[e], inverse = p.inverse_mass[e];
        count_t lo = std::max(p.min[e], lower_count((mass_low - prefix - p.rest_max[j]) * inverse));
        count_t hi = std::min(p.max[e], upper_count((mass_high - prefix - p.rest_min[j]) * inverse));
        const bool bound_carbon = p.ratios && !p.labelled && last.s == p.carbon;
        const count_t we = p.valence[e] - 2;
        count_t* at = count.data() + e;
        for (count_t c = lo; c <= hi; ++c) {
            if ((++ticks & 15) == 0 && look_up()) return;
            *at = c;
            double cl = carbon_low, ch = carbon_high;
            if (bound_carbon) {
                if (std::isfinite(p.ratio_high[e])) cl = std::max(cl, c / p.ratio_high[e]);
                if (p.ratio_low[e] > 0) ch = std::min(ch, c / p.ratio_low[e]);
            }
            next(prefix + m * static_cast<double>(c), weight + c * we, cl, ch);
        }
    }

    void outer(int j, double prefix, count_t weight, double carbon_low, double carbon_high) {
        level(j, prefix, weight, carbon_low, carbon_high,
              [&](double mass, count_t w, double cl, double ch) { descend(j + 1, mass, w, cl, ch); });
    }

    // The position above the last pair, which holds most of the walk's
    // nodes: the pair is solved inline.
    #if defined(__GNUC__)
    __attribute__((noinline))
    #endif
    void above_pair(int j, double prefix, count_t weight, double carbon_low, double carbon_high) {
        level(j, prefix, weight, carbon_low, carbon_high,
              [&](double mass, count_t w, double cl, double ch) { pair(mass, w, cl, ch); });
    }

    // The tuples of the table's positions whose mass fits what is left.
    void lookup(double prefix) {
        const double lo = mass_low - prefix, hi = mass_high - prefix;
        if (hi < 0 || lo > table.widest) return;
        const std::int64_t n = static_cast<std::int64_t>(table.value.size());
        const int t = table.t, first = p.k - t;
        const std::int64_t begin = table.first_at_least(lo);
        for (std::int64_t r = begin; r < n && table.value[r] <= hi; ++r) {
            if (((r - begin) & 1023) == 1023 && look_up()) return;
            const int* c = table.counts.data() + r * t;
            for (int i = 0; i < t; ++i) count[p.walk[first + i]] = c[i];
            leaf();
        }
    }

    // The last two elements: x counts of s and y counts of the last, L.
    // Either through the nominal mass (see pair_by_nominal_mass()) or, where
    // that visits more candidates, for each x the range of y that fits,
    // solved directly (pair_by_steps()).
    #if defined(__GNUC__)
    __attribute__((always_inline))
    #endif
    inline void pair(double prefix, count_t weight, double carbon_low, double carbon_high) {
        const LastPair& q = last;
        const double a = mass_low - prefix, b = mass_high - prefix;
        count_t xlo = q.xmin, xhi = q.xmax;
        // RDBE: y <= (weight + ws x) / |wL| when the last element lowers it;
        // with the mass, that bounds x from below.
        if (q.rdbe_bound && q.rdbe_coefficient > 0) {
            xlo = std::max(xlo, lower_count((a - q.rdbe_scale * static_cast<double>(weight)) *
                                            q.inverse_rdbe_coefficient));
        }
        if (q.carbon_pair) {
            xlo = std::max<count_t>(xlo, 1);
            xlo = std::max(xlo, lower_count(carbon_low));
            if (std::isfinite(carbon_high)) xhi = std::min(xhi, upper_count(carbon_high));
            if (q.ratio_high) xlo = std::max(xlo, lower_count(a / (q.ms + q.mL * p.ratio_high[q.L])));
            if (q.ratio_low) xhi = std::min(xhi, upper_count(b / (q.ms + q.mL * p.ratio_low[q.L])));
        }
        if (xlo > xhi) return;
        if (by_nominal_mass) {
            pair_by_nominal_mass(a, b, xlo, xhi, weight);
        } else {
            pair_by_steps(a, b, xlo, xhi, weight);
        }
    }

    // The candidates (x, y) of the pair for y from ylo to yhi: the rule
    // bounds of y at x narrow them further, then each is checked exactly.
    void take(count_t x, count_t ylo, count_t yhi, count_t weight) {
        const LastPair& q = last;
        if (q.rdbe_bound) {
            const count_t left = weight + q.ws * x;
            if (left < 0) return;
            yhi = std::min(yhi, left / (-q.wL));
        }
        if (q.carbon_pair) {
            const double xd = static_cast<double>(x);
            if (q.ratio_high) yhi = std::min(yhi, upper_count(p.ratio_high[q.L] * xd));
            if (q.ratio_low) ylo = std::max(ylo, lower_count(p.ratio_low[q.L] * xd));
        }
        count[q.s] = x;
        for (count_t y = ylo; y <= yhi; ++y) {
            if (((y - ylo) & 1023) == 1023 && look_up()) return;
            count[q.L] = y;
            leaf();
        }
    }

    // For each x from xlo to xhi, the range of y that fits. The bounds of
    // lower_count() and upper_count(), written out: most x have no y, and
    // the range test on the widened bounds comes first. Within [min, max]
    // of L, truncation is the floor.
    void pair_by_steps(double a, double b, count_t xlo, count_t xhi, count_t weight) {
        const LastPair& q = last;
        xlo = std::max(xlo, lower_count((a - q.mL * q.ymax_d) / q.ms));
        xhi = std::min(xhi, upper_count((b - q.mL * q.ymin_d) / q.ms));
        for (count_t x = xlo; x <= xhi; ++x) {
            if (((x - xlo) & 1023) == 1023 && look_up()) return;
            const double used = q.ms * static_cast<double>(x);
            double top = (b - used) * q.inverse;
            top = top + 1e-6 + 1e-12 * std::fabs(top);
            if (!(top >= q.ymin_d)) continue;
            double bottom = (a - used) * q.inverse;
            bottom = bottom - 1e-6 - 1e-12 * std::fabs(bottom);
            if (!(bottom <= q.ymax_d)) continue;
            count_t yhi = top >= q.ymax_d ? q.ymax : static_cast<count_t>(top);
            count_t ylo = q.ymin;
            if (bottom > q.ymin_d) {
                ylo = static_cast<count_t>(bottom);
                if (static_cast<double>(ylo) < bottom) ++ylo;
            }
            if (ylo <= yhi) take(x, ylo, yhi, weight);
        }
    }

    // The last pair through its nominal mass. With the second-last's whole
    // mass M and the last's mass n + d (n whole), x M + y (n + d) = N + y d
    // with the whole number N = x M + y n. As y d spans a short range (y
    // within its limits), only a few N can reach [a, b]; for each, the y
    // with y d in [a - N, b - N] are a short range too, and of those only
    // the ones with y n = N (mod M) give a whole x = (N - y n) / M: they are
    // a step of M / gcd(n, M) apart. Bounds are widened at least as much as
    // lower_count() and upper_count() widen them, and each candidate is
    // checked exactly, so this finds what stepping x finds. Most N have no
    // y: the loop over N is kept short, and the candidates of an N are
    // taken out of line.
    #if defined(__GNUC__)
    __attribute__((always_inline))
    #endif
    inline void pair_by_nominal_mass(double a, double b, count_t xlo, count_t xhi, count_t weight) {
        const LastPair& q = last;
        // y is at most what b leaves room for: the defects of larger y need
        // no N.
        const double top_y = std::min(q.ymax_d, b * p.inverse_last + 1);
        if (top_y < q.ymin_d) return;
        // N runs from a less the largest y d to b less the smallest, widened.
        const double d = p.last_defect;
        double from = a - (d > 0 ? d * top_y : d * q.ymin_d);
        double to = b - (d > 0 ? d * q.ymin_d : d * top_y);
        from = from - whole_slack;
        to = to + whole_slack;
        if (!(to >= 0 && from <= to)) return;
        count_t n0 = 0;
        if (from > 0) {
            n0 = static_cast<count_t>(std::min(from, 1e18));
            if (static_cast<double>(n0) < from) ++n0;
        }
        const count_t n1 = static_cast<count_t>(std::min(to, 1e18));
        const double inverse = inverse_defect, slack = y_slack;
        for (count_t whole = n0; whole <= n1; ++whole) {
            if (((whole - n0) & 1023) == 1023 && look_up()) return;
            double u = (a - static_cast<double>(whole)) * inverse;
            double v = (b - static_cast<double>(whole)) * inverse;
            if (inverse < 0) std::swap(u, v);
            // lower_count(u) and upper_count(v) within [ymin, ymax], written
            // out so that the usual case, no whole y between them, is
            // rejected after one truncation.
            v = v + slack;
            if (!(v >= q.ymin_d)) continue;
            u = u - slack;
            if (!(u <= q.ymax_d)) continue;
            const count_t yhi = v >= q.ymax_d ? q.ymax : static_cast<count_t>(v);
            if (static_cast<double>(yhi) < u) continue;
            nominal_candidates(whole, u, yhi, xlo, xhi, weight);
        }
    }

    // The candidates of the whole number N = `whole`: the y from u up to
    // yhi with y n = N (mod M), and their x.
    #if defined(__GNUC__)
    __attribute__((noinline))
    #endif
    void nominal_candidates(count_t whole, double u, count_t yhi, count_t xlo, count_t xhi,
                            count_t weight) {
        const LastPair& q = last;
        const count_t M = p.pair_step, n = p.last_nominal, step = p.residue_step;
        const count_t first = p.residue[static_cast<std::size_t>(whole % M)];
        if (first < 0) return;
        count_t ylo = q.ymin;
        if (u > q.ymin_d) {
            ylo = static_cast<count_t>(u);
            if (static_cast<double>(ylo) < u) ++ylo;
        }
        unsigned steps = 0;
        for (count_t y = ylo + ((first - ylo) % step + step) % step; y <= yhi; y += step) {
            if ((++steps & 1023) == 0 && look_up()) return;
            const count_t x = (whole - y * n) / M;
            if (x >= xlo && x <= xhi) take(x, y, y, weight);
        }
    }

    // The exact check of one candidate and its record. The mass is summed
    // from 0.0 in column order, so it depends on the counts only.
    void leaf() {
        const int k = p.k;
        double mass = 0.0;
        count_t atoms = 0;
        for (int i = 0; i < k; ++i) {
            mass += p.mass[i] * static_cast<double>(count[i]);
            atoms += count[i];
        }
        if (atoms == 0) return;  // the empty formula is no molecule
        const double ion = (p.n_molecules * mass + p.shift) / p.abs_charge;
        if (!(low <= ion && ion <= high)) return;
        count_t weight = p.base_weight;
        for (int i = 0; i < k; ++i) weight += count[i] * (p.valence[i] - 2);
        if (p.rdbe && (weight < 0 || weight % 2 != 0)) return;
        if (p.senior && !senior_holds(atoms)) return;
        if (p.ratios && !ratios_hold()) return;
        if (p.hnops && !hnops_holds()) return;
        for (int i = 0; i < k; ++i) rows.counts.push_back(static_cast<int>(count[i]));
        rows.mass.push_back(mass);
        rows.ppm.push_back((measured - ion) / ion * 1000000.0);
        // One value alone can match more rows than memory holds.
        if ((rows.mass.size() & 65535) == 0) count_rows(rows.mass.size(), false);
    }

    // SENIOR: the valence sum is even, at least twice the largest valence,
    // and at least twice the number of atoms less one.
    bool senior_holds(count_t atoms) const {
        count_t sum = 0, largest = 0;
        for (int i = 0; i < p.k; ++i) {
            if (count[i] == 0) continue;
            sum += count[i] * p.valence[i];
            largest = std::max(largest, p.valence[i]);
        }
        // A bare molecular ion counts its charge, as a valence of its own.
        sum += p.charge_counted;
        return sum % 2 == 0 && sum >= 2 * largest && sum >= 2 * (atoms - 1);
    }

    // Ratios of counts to the carbon count, in double arithmetic; no carbon,
    // no ratio holds. An element's labels count with it.
    bool ratios_hold() const {
        const double carbon = static_cast<double>(count_of(p.carbon));
        if (carbon == 0) return false;
        for (int i = 0; i < p.k; ++i) {
            if (p.group[i] != i || i == p.carbon) continue;
            const double ratio = static_cast<double>(count_of(i)) / carbon;
            if (ratio < p.ratio_low[i] || ratio > p.ratio_high[i]) return false;
        }
        return true;
    }

    // The atoms of the element whose first column is `column`, labels
    // included; 0 for -1, an element not searched.
    count_t count_of(int column) const {
        if (column < 0) return 0;
        if (!p.labelled) return count[column];
        count_t total = 0;
        for (int i = column; i < p.k; ++i) if (p.group[i] == column) total += count[i];
        return total;
    }

    bool hnops_holds() const {
        const count_t n = count_of(p.n_col), o = count_of(p.o_col), ph = count_of(p.p_col),
                      s = count_of(p.s_col);
        if (n > 1 && o > 1 && ph > 1 && s > 1 && !(n < 10 && o < 20 && ph < 4 && s < 3)) return false;
        if (n > 3 && o > 3 && ph > 3 && !(n < 11 && o < 22 && ph < 6)) return false;
        if (o > 1 && ph > 1 && s > 1 && !(o < 14 && ph < 3 && s < 3)) return false;
        if (ph > 1 && s > 1 && n > 1 && !(ph < 3 && s < 3 && n < 4)) return false;
        if (n > 6 && o > 6 && s > 6 && !(n < 19 && o < 14 && s < 8)) return false;
        return true;
    }

    // Hill-order strings of the value's rows and their order by |ppm| and
    // formula (bytewise); then the rows, in that order, into the store.
    void arrange(Store& out, Span& span) {
        const std::size_t n = rows.mass.size();
        text.clear();
        start.resize(n + 1);
        for (std::size_t r = 0; r < n; ++r) {
            start[r] = text.size();
            const int* c = rows.counts.data() + r * p.k;
            bool organic = false;
            for (int i = p.carbon; i >= 0 && i < p.k && p.group[i] == p.carbon; ++i) {
                organic = organic || c[i] > 0;
            }
            for (int j = 0; j < p.k; ++j) {
                const int i = organic ? j : p.alphabetical[j];
                if (c[i] == 0) continue;
                text += p.symbol[i];
                if (c[i] > 1) append_count(text, static_cast<std::uint64_t>(c[i]));
            }
        }
        start[n] = text.size();
        key.resize(n);
        for (std::size_t r = 0; r < n; ++r) key[r] = order_key(std::fabs(rows.ppm[r]));
        order.resize(n);
        for (std::size_t r = 0; r < n; ++r) order[r] = r;
        const char* chars = text.data();
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            if (key[x] != key[y]) return key[x] < key[y];
            const std::size_t nx = start[x + 1] - start[x], ny = start[y + 1] - start[y];
            const int c = std::memcmp(chars + start[x], chars + start[y], std::min(nx, ny));
            return c != 0 ? c < 0 : nx < ny;
        });
        span.begin = out.rows();
        span.text_size = text.size() + n;  // each formula ended by a NUL
        char* to = n > 0 ? out.text.reserve(span.text_size) : nullptr;
        span.text = to;
        for (std::size_t r : order) {
            for (int i = 0; i < p.k; ++i) out.counts.push_back(rows.counts[r * p.k + i]);
            out.mass.push_back(rows.mass[r]);
            out.ppm.push_back(rows.ppm[r]);
            const std::size_t bytes = start[r + 1] - start[r];
            std::memcpy(to, chars + start[r], bytes);
            to[bytes] = '\0';
            to += bytes + 1;
        }
        span.end = out.rows();
    }

    // Scratch of arrange(), kept for reuse from value to value.
    std::string text;
    std::vector<std::size_t> start, order;
    std::vector<std::uint64_t> key;
};

// Values are taken a few at a time: fewer updates of the shared counters,
// and neighbouring spans written by one thread.
constexpr std::int64_t values_per_batch = 8;

// A worker: values a batch at a time until none is left, or until the
// search is stopped or paused (a batch taken is always finished, unless
// stopped). Touches nothing of R's and throws nothing.
void work(const Plan& plan, const Table& table, const double* mz, std::int64_t n, int id,
          FormulaMatches& found, Shared& shared) {
    try {
        Walker walker(plan, table, shared, nullptr);
        Store& store = found.stores[id];
        for (;;) {
            if (shared.stop.load(std::memory_order_relaxed) ||
                shared.pause.load(std::memory_order_relaxed)) {
                break;
            }
            const std::int64_t first = shared.next.fetch_add(values_per_batch);
            if (first >= n) break;
            const std::int64_t last = std::min(first + values_per_batch, n);
            bool complete = true;
            for (std::int64_t i = first; i < last && complete; ++i) {
                found.spans[i].store = id;
                complete = walker.search(mz[i], store, found.spans[i]);
            }
            if (!complete) break;
            shared.done.fetch_add(last - first);
        }
    } catch (...) {
        // Only allocation can fail here.
        shared.out_of_memory = true;
        shared.stop = true;
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        ++shared.finished;
    }
    shared.finished_signal.notify_one();
}

// Joins the workers on every way out, after telling them to stop.
struct Pool {
    Shared& shared;
    std::vector<std::thread> threads;
    explicit Pool(Shared& s) : shared(s) {}
    ~Pool() {
        if (!threads.empty()) {
            shared.stop = true;
            join();
        }
    }
    void join() {
        for (auto& t : threads) if (t.joinable()) t.join();
        threads.clear();
    }
};

// One round of `workers` threads over the values not yet taken, until they
// are done, the search is stopped, or (with reports wanted) 0.2 s have
// passed and the workers have finished the values in hand. Meanwhile this
// thread only waits and asks the monitor whether to go on. False when no
// thread could be started.
bool run_round(const Plan& plan, const Table& table, const double* mz, std::int64_t n,
               int workers, FormulaMatches& found, Shared& shared, SearchMonitor& monitor,
               Clock::time_point& last_poll) {
    Pool pool(shared);
    shared.finished = 0;
    shared.pause = false;
    try {
        for (int t = 0; t < workers; ++t) {
            pool.threads.emplace_back(work, std::cref(plan), std::cref(table), mz, n, t,
                                      std::ref(found), std::ref(shared));
        }
    } catch (...) {
        return false;  // the pool stops and joins those started
    }
    const Clock::time_point started = Clock::now();
    const bool reports = monitor.wants_reports();
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (shared.finished < workers) {
        shared.finished_signal.wait_for(lock, std::chrono::milliseconds(10));
        const Clock::time_point now = Clock::now();
        if (now - last_poll >= poll_interval) {
            last_poll = now;
            lock.unlock();
            if (!monitor.keep_going()) shared.stop = true;
            lock.lock();
        }
        if (reports && now - started >= 2 * poll_interval) shared.pause = true;
    }
    lock.unlock();
    pool.join();
    return true;
}

}  // namespace

FormulaPlan plan_formula_search(const std::vector<ElementLimits>& given,
                                const FormulaRules& rules, double n_molecules, double shift,
                                double charge, double ppm) {
    // Columns in Hill order: C, then H, then the rest by their bytes (as
    // R's radix sort orders them); without carbon, all by their bytes.
    // Labels follow their element, by mass number.
    const int k = static_cast<int>(given.size());
    bool organic = false;
    for (const ElementLimits& e : given) organic = organic || e.element == "C";
    auto rank = [&](const ElementLimits& e) {
        if (!organic) return 2;
        if (e.element == "C") return 0;
        return e.element == "H" ? 1 : 2;
    };
    auto before = [](const ElementLimits& x, const ElementLimits& y) {
        const int c = std::strcmp(x.element.c_str(), y.element.c_str());
        return c != 0 ? c < 0 : x.mass_number < y.mass_number;
    };
    std::vector<int> hill(k);
    for (int i = 0; i < k; ++i) hill[i] = i;
    std::sort(hill.begin(), hill.end(), [&](int x, int y) {
        const int rx = rank(given[x]), ry = rank(given[y]);
        if (rx != ry) return rx < ry;
        return before(given[x], given[y]);
    });
    Plan p;
    p.k = k;
    p.mass.reserve(k);
    p.min.reserve(k);
    p.max.reserve(k);
    p.valence.reserve(k);
    p.ratio_low.reserve(k);
    p.ratio_high.reserve(k);
    p.symbol.reserve(k);
    p.given.reserve(k);
    for (int i : hill) {
        const ElementLimits& e = given[i];
        p.mass.push_back(e.mass);
        p.min.push_back(e.min);
        p.max.push_back(e.max);
        p.valence.push_back(e.valence);
        p.ratio_low.push_back(e.ratio_low);
        p.ratio_high.push_back(e.ratio_high);
        p.symbol.push_back(e.symbol);
        p.given.push_back(i);
    }
    p.alphabetical.resize(k);
    for (int i = 0; i < k; ++i) p.alphabetical[i] = i;
    std::sort(p.alphabetical.begin(), p.alphabetical.end(), [&](int x, int y) {
        return before(given[hill[x]], given[hill[y]]);
    });
    // An element's columns sit side by side: the first is the group's.
    p.group.resize(k);
    for (int i = 0; i < k; ++i) {
        const bool same = i > 0 && given[hill[i]].element == given[hill[i - 1]].element;
        p.group[i] = same ? p.group[i - 1] : i;
        p.labelled = p.labelled || same;
    }
    auto column = [&](const char* element) {
        for (int i = 0; i < p.k; ++i) if (given[hill[i]].element == element) return i;
        return -1;
    };
    p.carbon = column("C");
    p.n_col = column("N");
    p.o_col = column("O");
    p.p_col = column("P");
    p.s_col = column("S");
    p.rdbe = rules.rdbe;
    p.senior = rules.senior;
    p.ratios = rules.ratios;
    p.hnops = rules.hnops;
    p.charge_counted = rules.charge;
    p.base_weight = 2 + rules.charge;
    p.n_molecules = n_molecules;
    p.shift = shift;
    p.abs_charge = std::fabs(charge);
    p.ppm = ppm;
    plan_walk(p);
    return p;
}

std::size_t FormulaMatches::rows() const {
    std::size_t total = 0;
    for (const Span& span : spans) total += span.end - span.begin;
    return total;
}

SearchEnd search_formulas(const FormulaPlan& plan, const double* mz, std::int64_t n,
                          int threads, std::int64_t max_rows, SearchMonitor& monitor,
                          FormulaMatches& found, std::int64_t& rows_reached) {
    rows_reached = 0;
    const int workers = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, n)));
    Shared shared;
    shared.max_rows = max_rows;
    Table table;
    try {
        found.spans.assign(static_cast<std::size_t>(n), Span());
        found.stores = std::vector<Store>(static_cast<std::size_t>(workers));
        build_table(plan, n, largest_neutral_mass(plan, mz, n), workers, table);
    } catch (const std::bad_alloc&) {
        return SearchEnd::out_of_memory;
    } catch (const std::system_error&) {
        return SearchEnd::no_threads;
    }
    if (workers == 1) {
        // The walk runs here, and the poller gives the monitor its turns.
        Poller poller(monitor, shared.done);
        try {
            Walker walker(plan, table, shared, &poller);
            for (std::int64_t i = 0; i < n; ++i) {
                if (!walker.search(mz[i], found.stores[0], found.spans[i])) break;
                shared.done.fetch_add(1);
                if (!poller.poll()) {
                    shared.stop = true;
                    break;
                }
            }
        } catch (const std::bad_alloc&) {
            shared.out_of_memory = true;
        }
        if (!shared.stop && !shared.out_of_memory) poller.report();
    } else {
        Clock::time_point last_poll = Clock::now();
        std::int64_t reported = 0;
        for (;;) {
            if (!run_round(plan, table, mz, n, workers, found, shared, monitor, last_poll)) {
                return SearchEnd::no_threads;
            }
            if (shared.stop || shared.out_of_memory) break;
            // Every worker has ended: the monitor may now do as it likes.
            const std::int64_t now_done = shared.done.load();
            if (monitor.wants_reports() && now_done > reported) {
                monitor.report(now_done - reported);
                reported = now_done;
            }
            if (now_done >= n) break;
        }
    }
    // The walkers share their rows in steps: the last steps may pass the
    // limit with no walker left to see it.
    if (!shared.too_many && !shared.stop && !shared.out_of_memory &&
        shared.rows.load() > max_rows) {
        shared.note_too_many(shared.rows.load());
    }
    rows_reached = shared.too_many ? shared.reached.load() : shared.rows.load();
    if (shared.out_of_memory) return SearchEnd::out_of_memory;
    if (shared.too_many) return SearchEnd::too_many_rows;
    if (shared.stop) return SearchEnd::stopped;
    return SearchEnd::finished;
}
}  // namespace peakweaver
