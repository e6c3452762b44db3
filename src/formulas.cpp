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

#include <Rcpp.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>
#include "key_sort.h"
#include "numeric.h"

// A formula's mass is a sum of separately rounded products, compared with
// the window and reported as is: keep the compiler from fusing them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

using count_t = std::int64_t;

// One search, prepared once for all values. Elements are held in column
// order (the result's order: C, H, then the rest alphabetically).
struct Plan {
    int k = 0;
    std::vector<double> mass, inverse_mass;  // and 1 / mass
    std::vector<count_t> min, max;
    std::vector<count_t> valence;
    std::vector<std::string> symbol;
    std::vector<SEXP> name;             // the symbols as R strings, held by the caller
    std::vector<int> alphabetical;      // columns in alphabetical order of symbols
    std::vector<double> ratio_low;      // count / carbon count, 0 when unbounded
    std::vector<double> ratio_high;     // +Inf when unbounded
    int carbon = -1;                    // column of C, -1 when absent
    int n_col = -1, o_col = -1, p_col = -1, s_col = -1;
    bool rdbe = false, senior = false, ratios = false, hnops = false;
    double n_molecules = 1, shift = 0, abs_charge = 1, ppm = 0;
    double node_cost = 0, entry_cost = 0;  // tuning of table_depth(): 0 takes the default

    // Walk order: outer columns, then the second-last and last ones.
    std::vector<int> walk;
    std::vector<double> rest_min;       // mass the walk positions after j add at least
    std::vector<double> rest_max;       // ... and at most

    // When the second-last element has a whole mass (carbon: exactly 12 by
    // the definition of the unit), the last pair can be solved through the
    // nominal mass: see Walker::pair().
    bool nominal_pair = false;
    count_t pair_step = 0;              // M: the whole mass of the second-last
    count_t last_nominal = 0;           // n: the whole number nearest the last's mass
    double last_defect = 0;             // d: the last's mass less n (exact)
    double defect_low = 0, defect_high = 0;  // the range of y d within the last's limits
    double inverse_last = 0;            // 1 / the last's mass
    count_t residue_step = 0;           // M / gcd(n, M): the step between y of one N
    std::vector<count_t> residue;       // by N mod M: the least y >= 0 with y n = N mod M, or -1
};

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
peakweaver::ppm_window neutral_window(const Plan& p, peakweaver::ppm_window w) {
    const double a = (w.low * p.abs_charge - p.shift) / p.n_molecules;
    const double b = (w.high * p.abs_charge - p.shift) / p.n_molecules;
    const double slack = 1e-9 * (std::fabs(a) + std::fabs(b)) + 1e-9;
    return peakweaver::ppm_window{a - slack, b + slack};
}

// A lookup table of the last `t` walk positions, built once per call when
// the call has values enough to repay it: every count tuple of those
// positions within the limits, sorted by its summed mass, with buckets over
// the mass so that the tuples of a mass range are found without a search.
// The walk then stops t positions early and takes the tuples whose mass
// lies in the remaining range (widened; each candidate is re-checked
// exactly), which is complete for any window width.
struct Table {
    int t = 0;                          // 0: no table
    std::vector<double> value;          // ascending
    std::vector<int> counts;            // t per entry, walk order
    std::vector<std::size_t> bucket;    // first entry of each bucket, then the end
    double scale = 0;                   // buckets per unit of mass
    double widest = 0;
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
int table_depth(const Plan& p, R_xlen_t values, double largest_mass, int threads) {
    const double node_cost = p.node_cost > 0 ? p.node_cost : 15.0;
    const double entry_cost = p.entry_cost > 0 ? p.entry_cost : 100.0;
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

void build_table(const Plan& p, R_xlen_t values, double largest_mass, int threads,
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
    std::vector<double> value(all);
    std::vector<int> tuple(static_cast<std::size_t>(t) * all);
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
    // Sorted by mass, ties in odometer order (the sort is stable): the same
    // table for any number of threads. Tuples heavier than every neutral
    // mass searched never match and are left out.
    table.value.resize(all);
    table.counts.resize(static_cast<std::size_t>(t) * all);
    peakweaver::sort_buffer<double> keys(all);
    peakweaver::sort_buffer<std::uint32_t> positions(all);
    auto key_at = [&](std::size_t r) {
        return value[r] > largest_mass ? UINT64_MAX : peakweaver::order_key(value[r]);
    };
    auto place = [&](std::size_t rank, const double*, const std::uint32_t* from,
                     std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t r = from[j];
            table.value[rank + j] = value[r];
            std::copy_n(tuple.begin() + r * t, t, table.counts.begin() + (rank + j) * t);
        }
    };
    const std::size_t n = peakweaver::sort_with_positions(all, key_at, keys.get(), positions.get(),
                                                          place);
    if (n == 0) {
        table.value.clear();
        table.counts.clear();
        return;
    }
    table.value.resize(n);
    table.counts.resize(static_cast<std::size_t>(t) * n);
    table.widest = table.value[n - 1];
    const std::size_t buckets = n / 2 + 1;
    table.scale = table.widest > 0 ? static_cast<double>(buckets) / table.widest : 0.0;
    table.bucket.assign(buckets + 1, n);
    std::size_t r = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        while (r < n && table.value[r] * table.scale < static_cast<double>(b)) ++r;
        table.bucket[b] = r;
    }
    table.t = t;
}

// The largest neutral mass the walk looks for among the values (0 when
// there is none).
double largest_neutral_mass(const Plan& p, const double* mz, R_xlen_t n) {
    double largest = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!std::isfinite(mz[i])) continue;
        const peakweaver::ppm_window w = peakweaver::window_of(mz[i], p.ppm);
        if (!(w.low <= w.high)) continue;
        largest = std::max(largest, neutral_window(p, w).high);
    }
    return largest;
}

// The main thread's duty while it walks itself: every 0.1 s, a check for a
// user interrupt (which throws) and a progress report.
class Poller {
public:
    Poller(SEXP callback, const std::atomic<R_xlen_t>& done)
        : callback(callback), done(done), last(std::chrono::steady_clock::now()) {}

    void maybe() {
        if ((++calls & 255) != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100)) return;
        last = now;
        now_poll();
    }

    // Polls when 0.1 s have passed since the last poll.
    void maybe_now() {
        auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100)) return;
        last = now;
        now_poll();
    }

    void now_poll() {
        Rcpp::checkUserInterrupt();
        report();
    }

    void report() {
        const R_xlen_t now_done = done.load();
        if (callback != R_NilValue && now_done > reported) {
            Rcpp::Function tick(callback);
            tick(static_cast<double>(now_done - reported));
            reported = now_done;
        }
    }

private:
    SEXP callback;                      // an R function, or R_NilValue
    const std::atomic<R_xlen_t>& done;
    R_xlen_t reported = 0;
    unsigned calls = 0;
    std::chrono::steady_clock::time_point last;
};

// Append-only storage in segments of fixed size that never move: growing
// it neither copies nor frees what it holds, and the segments are small
// enough to come from the allocator's heap rather than fresh mappings
// (touching fresh memory from several threads at once is slow, in a
// virtual machine most of all).
template <typename T>
class Segmented {
public:
    static constexpr std::size_t segment = 4096;

    void push_back(const T& value) {
        if (size_ == segments_.size() * segment) segments_.emplace_back(new T[segment]);
        segments_[size_ / segment][size_ % segment] = value;
        ++size_;
    }
    const T& operator[](std::size_t i) const { return segments_[i / segment][i % segment]; }
    std::size_t size() const { return size_; }

private:
    std::vector<std::unique_ptr<T[]>> segments_;
    std::size_t size_ = 0;
};

// Formula texts of finished values, each value's formulas contiguous and
// each ended by a NUL, in blocks that never move.
class TextStore {
public:
    // Room for `bytes` contiguous bytes; the pointer stays valid.
    char* reserve(std::size_t bytes) {
        if (bytes > left_) {
            const std::size_t size = std::max<std::size_t>(bytes, 65536);
            blocks_.emplace_back(new char[size]);
            next_ = blocks_.back().get();
            left_ = size;
        }
        char* at = next_;
        next_ += bytes;
        left_ -= bytes;
        return at;
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// The matches found by one thread, value after value, each value's rows in
// result order (by |ppm|, then formula). The ion m/z and the RDBE are
// computed again from these when the result is built. The stores of the
// threads sit side by side: each starts a cache line of its own, so that
// the sizes one thread updates at every row do not share a line with
// another's.
struct alignas(64) Store {
    Segmented<int> counts;              // k per row, column order
    Segmented<double> mass, ppm;
    TextStore text;

    std::size_t rows() const { return mass.size(); }
};

// Where the matches of one value are: rows [begin, end) of store `store`,
// and their formulas, `text_size` bytes from `text`.
struct Span {
    int store = 0;
    std::size_t begin = 0, end = 0;
    const char* text = nullptr;
    std::size_t text_size = 0;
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

// Appends the decimal digits of n > 0.
inline void append_count(std::string& text, int n) {
    char digits[12];
    int at = 12;
    while (n > 0) {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    text.append(digits + at, 12 - at);
}

class Walker {
public:
    Walker(const Plan& plan, const Table& table, const std::atomic<bool>& stop,
           Poller* poller)
        : p(plan), table(table), stop(stop), poller(poller), count(plan.k, 0) {
        if (p.k >= 2) last = LastPair(p);
        rows.counts.reserve(64 * static_cast<std::size_t>(p.k));
        rows.mass.reserve(64);
        rows.ppm.reserve(64);
    }

    // All matches of one measured value into `out`. NaN, NA and infinite
    // values have none.
    void search(double measured, Store& out, Span& span) {
        found = &out;
        span.begin = span.end = out.rows();
        span.text_size = 0;
        rows.counts.clear();
        rows.mass.clear();
        rows.ppm.clear();
        if (!std::isfinite(measured)) return;
        this->measured = measured;
        peakweaver::ppm_window w = peakweaver::window_of(measured, p.ppm);
        low = w.low;
        high = w.high;
        if (!(low <= high)) return;  // negative values: no window
        const peakweaver::ppm_window neutral = neutral_window(p, w);
        mass_low = neutral.low;
        mass_high = neutral.high;
        by_nominal_mass = p.nominal_pair && nominal_mass_pays();
        std::fill(count.begin(), count.end(), 0);
        if (p.ratios && p.carbon < 0) return;  // no carbon: no ratio holds
        if (p.k == 1) {
            single();
        } else {
            descend(0, 0.0, 2, 0.0, std::numeric_limits<double>::infinity());
        }
        arrange(out, span);
    }

private:
    const Plan& p;
    const Table& table;
    const std::atomic<bool>& stop;
    Poller* poller;                     // main thread only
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
    unsigned ticks = 0;                 // walk nodes, for the stop flag and the poller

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
              rdbe_bound(p.rdbe && wL < 0), carbon_pair(p.ratios && s == p.carbon),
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
        const bool bound_carbon = p.ratios && last.s == p.carbon;
        const count_t we = p.valence[e] - 2;
        count_t* at = count.data() + e;
        for (count_t c = lo; c <= hi; ++c) {
            if ((++ticks & 15) == 0) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (poller != nullptr) poller->maybe();
            }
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
        const std::size_t buckets = table.bucket.size() - 1;
        const double position = lo * table.scale;
        std::size_t b = position > 0 ? static_cast<std::size_t>(position) : 0;
        if (!(position < static_cast<double>(buckets))) b = buckets - 1;
        const std::size_t n = table.value.size();
        std::size_t r = table.bucket[b];
        while (r < n && table.value[r] < lo) ++r;
        const int t = table.t, first = p.k - t;
        for (; r < n && table.value[r] <= hi; ++r) {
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
        for (count_t y = ylo + ((first - ylo) % step + step) % step; y <= yhi; y += step) {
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
        count_t weight = 2;
        for (int i = 0; i < k; ++i) weight += count[i] * (p.valence[i] - 2);
        if (p.rdbe && (weight < 0 || weight % 2 != 0)) return;
        if (p.senior && !senior_holds(atoms)) return;
        if (p.ratios && !ratios_hold()) return;
        if (p.hnops && !hnops_holds()) return;
        for (int i = 0; i < k; ++i) rows.counts.push_back(static_cast<int>(count[i]));
        rows.mass.push_back(mass);
        rows.ppm.push_back((measured - ion) / ion * 1000000.0);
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
        return sum % 2 == 0 && sum >= 2 * largest && sum >= 2 * (atoms - 1);
    }

    // Ratios of counts to the carbon count, in double arithmetic; no carbon,
    // no ratio holds.
    bool ratios_hold() const {
        const double carbon = static_cast<double>(count[p.carbon]);
        if (carbon == 0) return false;
        for (int i = 0; i < p.k; ++i) {
            if (i == p.carbon) continue;
            const double ratio = static_cast<double>(count[i]) / carbon;
            if (ratio < p.ratio_low[i] || ratio > p.ratio_high[i]) return false;
        }
        return true;
    }

    count_t count_of(int column) const { return column < 0 ? 0 : count[column]; }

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
            const bool organic = p.carbon >= 0 && c[p.carbon] > 0;
            for (int j = 0; j < p.k; ++j) {
                const int i = organic ? j : p.alphabetical[j];
                if (c[i] == 0) continue;
                text += p.symbol[i];
                if (c[i] > 1) append_count(text, c[i]);
            }
        }
        start[n] = text.size();
        key.resize(n);
        for (std::size_t r = 0; r < n; ++r) key[r] = peakweaver::order_key(std::fabs(rows.ppm[r]));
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

// State shared by the workers of one call and the main thread.
// The counters that every value updates and the flag that the walk reads
// at every step sit on cache lines of their own, so that the updates do
// not keep evicting the flag from the other cores.
struct Shared {
    alignas(64) std::atomic<R_xlen_t> next{0};
    std::atomic<R_xlen_t> done{0};
    alignas(64) std::atomic<bool> stop{false};
    std::atomic<bool> out_of_memory{false};
    alignas(64) char padding = 0;
    std::mutex mutex;
    std::condition_variable finished_signal;
    int finished = 0;
    // With worker threads, whether each value's matches (and their
    // formulas, in its span) are finished, for the main thread to turn into
    // R strings while the others walk on.
    std::unique_ptr<std::atomic<bool>[]> ready;
};

// Values are taken a few at a time: fewer updates of the shared counters,
// and neighbouring spans written by one thread.
constexpr R_xlen_t values_per_batch = 8;

void work(const Plan& plan, const Table& table, const double* mz, R_xlen_t n, int id,
          std::vector<Store>& stores, std::vector<Span>& spans, Shared& shared) {
    try {
        Walker walker(plan, table, shared.stop, nullptr);
        for (;;) {
            if (shared.stop.load(std::memory_order_relaxed)) break;
            const R_xlen_t first = shared.next.fetch_add(values_per_batch);
            if (first >= n) break;
            const R_xlen_t last = std::min(first + values_per_batch, n);
            for (R_xlen_t i = first; i < last; ++i) {
                spans[i].store = id;
                walker.search(mz[i], stores[id], spans[i]);
                shared.ready[i].store(true, std::memory_order_release);
            }
            shared.done.fetch_add(last - first);
        }
    } catch (...) {
        // Only allocation can fail here: too many matches.
        shared.out_of_memory = true;
        shared.stop = true;
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        ++shared.finished;
    }
    shared.finished_signal.notify_one();
}

// Joins the workers on every way out of the call, an interrupt included,
// after telling them to stop.
struct Workers {
    Shared& shared;
    std::vector<std::thread> threads;
    explicit Workers(Shared& s) : shared(s) {}
    ~Workers() {
        shared.stop = true;
        for (auto& t : threads) if (t.joinable()) t.join();
    }
};

// The position of `text` in the character vector `x`, or -1.
R_xlen_t position_of(SEXP x, const char* text) {
    const R_xlen_t n = Rf_xlength(x);
    const SEXP* strings = STRING_PTR_RO(x);
    for (R_xlen_t i = 0; i < n; ++i) {
        if (strings[i] != NA_STRING && std::strcmp(CHAR(strings[i]), text) == 0) return i;
    }
    return -1;
}

// The position of the R string `text` in the character vector `x`, or -1
// (also for NA). Equal ASCII strings are one object in R's string cache,
// so the pointers are compared first; the bytes only when no pointer
// matches (the same text in another declared encoding).
R_xlen_t position_of(SEXP x, SEXP text) {
    if (text == NA_STRING) return -1;
    const R_xlen_t n = Rf_xlength(x);
    const SEXP* strings = STRING_PTR_RO(x);
    for (R_xlen_t i = 0; i < n; ++i) if (strings[i] == text) return i;
    return position_of(x, CHAR(text));
}

// The field `name` of the list `prepared` with names `names` (R_NilValue
// when absent).
SEXP field(SEXP prepared, SEXP names, const char* name) {
    if (TYPEOF(names) != STRSXP || Rf_xlength(names) != Rf_xlength(prepared)) return R_NilValue;
    const R_xlen_t at = position_of(names, name);
    return at < 0 ? R_NilValue : VECTOR_ELT(prepared, at);
}

[[noreturn]] void malformed_elements() {
    Rcpp::stop("`prepared` must describe one to 1000 elements, each field one value per element.");
}

// A field of `type` and length `k` (k < 0: any length).
SEXP typed_field(SEXP prepared, SEXP names, const char* name, SEXPTYPE type, R_xlen_t k) {
    SEXP value = field(prepared, names, name);
    if (TYPEOF(value) != type || (k >= 0 && Rf_xlength(value) != k)) malformed_elements();
    return value;
}

double scalar_field(SEXP prepared, SEXP names, const char* name) {
    SEXP value = field(prepared, names, name);
    if (!Rf_isNumeric(value) || Rf_xlength(value) != 1) {
        Rcpp::stop("`prepared` must hold a finite adduct with molecules and charge, and a "
                   "finite ppm of 0 or more.");
    }
    return Rf_asReal(value);
}

// One element of a search as the caller gives it, checked: a positive
// mass, counts from 0 with minimum up to maximum.
struct ElementLimits {
    SEXP symbol;                        // an R string, held by the caller's arguments
    double mass;
    int min, max, valence;
    double ratio_low, ratio_high;       // count / carbon count: 0 and +Inf when unbounded
};

// The plan of a search: the elements in any order (they are put in column
// order here), the rules (RDBE, SENIOR, ratios to carbon, HNOPS), the
// adduct and the ppm, all checked by the caller.
Plan plan_of(const std::vector<ElementLimits>& given, const bool rules[4], double n_molecules,
             double shift, double charge, double ppm) {
    // Columns in Hill order: C, then H, then the rest by their bytes (as
    // R's radix sort orders them); without C, all by their bytes.
    const int k = static_cast<int>(given.size());
    bool organic = false;
    for (const ElementLimits& e : given) organic = organic || std::strcmp(CHAR(e.symbol), "C") == 0;
    auto rank = [&](const ElementLimits& e) {
        if (!organic) return 2;
        if (std::strcmp(CHAR(e.symbol), "C") == 0) return 0;
        return std::strcmp(CHAR(e.symbol), "H") == 0 ? 1 : 2;
    };
    std::vector<int> hill(k);
    for (int i = 0; i < k; ++i) hill[i] = i;
    std::sort(hill.begin(), hill.end(), [&](int x, int y) {
        const int rx = rank(given[x]), ry = rank(given[y]);
        if (rx != ry) return rx < ry;
        return std::strcmp(CHAR(given[x].symbol), CHAR(given[y].symbol)) < 0;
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
    p.name.reserve(k);
    for (int i : hill) {
        const ElementLimits& e = given[i];
        p.mass.push_back(e.mass);
        p.min.push_back(e.min);
        p.max.push_back(e.max);
        p.valence.push_back(e.valence);
        p.ratio_low.push_back(e.ratio_low);
        p.ratio_high.push_back(e.ratio_high);
        p.symbol.push_back(CHAR(e.symbol));
        p.name.push_back(e.symbol);
    }
    p.alphabetical.resize(k);
    for (int i = 0; i < k; ++i) p.alphabetical[i] = i;
    std::sort(p.alphabetical.begin(), p.alphabetical.end(), [&](int x, int y) {
        return std::strcmp(p.symbol[x].c_str(), p.symbol[y].c_str()) < 0;
    });
    auto column = [&](const char* element) {
        for (int i = 0; i < p.k; ++i) if (std::strcmp(p.symbol[i].c_str(), element) == 0) return i;
        return -1;
    };
    p.carbon = column("C");
    p.n_col = column("N");
    p.o_col = column("O");
    p.p_col = column("P");
    p.s_col = column("S");
    p.rdbe = rules[0];
    p.senior = rules[1];
    p.ratios = rules[2];
    p.hnops = rules[3];
    p.n_molecules = n_molecules;
    p.shift = shift;
    p.abs_charge = std::fabs(charge);
    p.ppm = ppm;
    plan_walk(p);
    return p;
}

// Whether an adduct's numbers and the ppm can be searched with.
bool valid_adduct_and_ppm(double n_molecules, double shift, double charge, double ppm) {
    return n_molecules > 0 && std::isfinite(n_molecules) && std::isfinite(shift) &&
           charge != 0 && std::isfinite(charge) && ppm >= 0 && std::isfinite(ppm);
}

// The plan from the list that prepare_formula_search() makes (read without
// Rcpp's conversions: a search of one value should cost little more than
// its walk).
Plan make_plan(SEXP prepared) {
    if (TYPEOF(prepared) != VECSXP) malformed_elements();
    SEXP names = Rf_getAttrib(prepared, R_NamesSymbol);
    SEXP mass_field = typed_field(prepared, names, "mass", REALSXP, -1);
    const R_xlen_t k = Rf_xlength(mass_field);
    if (k < 1 || k > 1000) malformed_elements();
    const double* mass = REAL(mass_field);
    const int* min = INTEGER(typed_field(prepared, names, "minimum", INTSXP, k));
    const int* max = INTEGER(typed_field(prepared, names, "maximum", INTSXP, k));
    const int* valence = INTEGER(typed_field(prepared, names, "valence", INTSXP, k));
    const double* ratio_low = REAL(typed_field(prepared, names, "ratio_low", REALSXP, k));
    const double* ratio_high = REAL(typed_field(prepared, names, "ratio_high", REALSXP, k));
    SEXP symbol = typed_field(prepared, names, "symbol", STRSXP, k);
    const int* rules = LOGICAL(typed_field(prepared, names, "rules", LGLSXP, 4));
    std::vector<ElementLimits> given(static_cast<std::size_t>(k));
    for (R_xlen_t i = 0; i < k; ++i) {
        if (!(std::isfinite(mass[i]) && mass[i] > 0) || min[i] == NA_INTEGER ||
            max[i] == NA_INTEGER || min[i] < 0 || max[i] < min[i] ||
            valence[i] == NA_INTEGER || STRING_ELT(symbol, i) == NA_STRING) {
            Rcpp::stop("`prepared` must hold positive masses and counts from 0 with minimum "
                       "up to maximum; element %d does not.", static_cast<int>(i + 1));
        }
        given[i] = {STRING_ELT(symbol, i), mass[i], min[i], max[i], valence[i],
                    ratio_low[i], ratio_high[i]};
    }
    const bool chosen[4] = {rules[0] == TRUE, rules[1] == TRUE, rules[2] == TRUE,
                            rules[3] == TRUE};
    const double n_molecules = scalar_field(prepared, names, "n_molecules");
    const double shift = scalar_field(prepared, names, "mass_shift");
    const double charge = scalar_field(prepared, names, "charge");
    const double ppm = scalar_field(prepared, names, "ppm");
    if (!valid_adduct_and_ppm(n_molecules, shift, charge, ppm)) {
        Rcpp::stop("`prepared` must hold a finite adduct with molecules and charge, and a "
                   "finite ppm of 0 or more.");
    }
    Plan p = plan_of(given, chosen, n_molecules, shift, charge, ppm);
    if (field(prepared, names, "node_cost") != R_NilValue) {
        p.node_cost = scalar_field(prepared, names, "node_cost");
        p.entry_cost = scalar_field(prepared, names, "entry_cost");
    }
    return p;
}

// Element i of a double or integer vector `x`; NaN for NA, for other types
// and beyond the end.
double number_at(SEXP x, R_xlen_t i) {
    if (i < 0 || i >= Rf_xlength(x)) return NAN;
    if (TYPEOF(x) == REALSXP) return REAL(x)[i];
    if (TYPEOF(x) == INTSXP && INTEGER(x)[i] != NA_INTEGER) return INTEGER(x)[i];
    return NAN;
}

// A single number of `x` when it is a plain double or integer of length 1
// (not NA), else NaN.
double plain_number(SEXP x) {
    return OBJECT(x) || Rf_xlength(x) != 1 ? NAN : number_at(x, 0);
}

// The plan of find_formulas()'s arguments as the caller gave them, when
// they are of the plain kinds read here and valid: a ppm from 0 to 1e6; a
// vector of whole maxima named by distinct known symbols (no matrix, no
// list); one known adduct name; rules NULL or among "rdbe", "senior" and
// "hnops"; a whole number of threads of 1 or more. Anything else (other
// kinds, the ratio rules, any fault) gives false, and the R checks then
// name the fault or prepare the search. `element_table` and `adduct_table`
// are the data frames `elements` and `adducts`.
bool plain_plan(SEXP ppm, SEXP elements, SEXP adduct, SEXP rules, double thread_value,
                SEXP element_table, SEXP adduct_table, Plan& plan, int& thread_count) {
    const double ppm_value = plain_number(ppm);
    if (!(ppm_value >= 0 && ppm_value <= 1e6)) return false;
    if (!(thread_value >= 1 && thread_value <= INT_MAX && thread_value == std::trunc(thread_value))) {
        return false;
    }
    bool chosen[4] = {false, false, false, false};
    if (rules != R_NilValue) {
        if (TYPEOF(rules) != STRSXP || OBJECT(rules)) return false;
        for (R_xlen_t i = 0; i < Rf_xlength(rules); ++i) {
            if (STRING_ELT(rules, i) == NA_STRING) return false;
            const char* rule = CHAR(STRING_ELT(rules, i));
            if (std::strcmp(rule, "rdbe") == 0) chosen[0] = true;
            else if (std::strcmp(rule, "senior") == 0) chosen[1] = true;
            else if (std::strcmp(rule, "hnops") == 0) chosen[3] = true;
            else return false;
        }
    }
    if (TYPEOF(adduct) != STRSXP || OBJECT(adduct) || Rf_xlength(adduct) != 1 ||
        STRING_ELT(adduct, 0) == NA_STRING) {
        return false;
    }
    SEXP adduct_names = Rf_getAttrib(adduct_table, R_NamesSymbol);
    SEXP adduct_name = field(adduct_table, adduct_names, "name");
    if (TYPEOF(adduct_name) != STRSXP) return false;
    const R_xlen_t ion = position_of(adduct_name, STRING_ELT(adduct, 0));
    if (ion < 0) return false;
    const double ion_molecules = number_at(field(adduct_table, adduct_names, "n_molecules"), ion),
                 ion_shift = number_at(field(adduct_table, adduct_names, "mass_shift"), ion),
                 ion_charge = number_at(field(adduct_table, adduct_names, "charge"), ion);
    if (!valid_adduct_and_ppm(ion_molecules, ion_shift, ion_charge, ppm_value)) return false;

    if ((TYPEOF(elements) != REALSXP && TYPEOF(elements) != INTSXP) || OBJECT(elements) ||
        Rf_getAttrib(elements, R_DimSymbol) != R_NilValue) {
        return false;
    }
    const R_xlen_t k = Rf_xlength(elements);
    SEXP symbols = Rf_getAttrib(elements, R_NamesSymbol);
    if (k < 1 || k > 1000 || TYPEOF(symbols) != STRSXP) return false;
    SEXP table_names = Rf_getAttrib(element_table, R_NamesSymbol);
    SEXP table_symbol = field(element_table, table_names, "symbol");
    SEXP table_mass = field(element_table, table_names, "mass");
    SEXP table_valence = field(element_table, table_names, "valence");
    if (TYPEOF(table_symbol) != STRSXP) return false;
    std::vector<ElementLimits> given(static_cast<std::size_t>(k));
    std::vector<R_xlen_t> rows(static_cast<std::size_t>(k));
    for (R_xlen_t i = 0; i < k; ++i) {
        const R_xlen_t row = position_of(table_symbol, STRING_ELT(symbols, i));
        if (row < 0) return false;
        for (R_xlen_t j = 0; j < i; ++j) if (rows[j] == row) return false;  // repeated
        rows[i] = row;
        const double maximum = number_at(elements, i);
        if (!(maximum >= 0 && maximum <= INT_MAX && maximum == std::trunc(maximum))) return false;
        const double mass = number_at(table_mass, row), valence = number_at(table_valence, row);
        if (!(std::isfinite(mass) && mass > 0 && std::fabs(valence) <= 1000 &&
              valence == std::trunc(valence))) {
            return false;
        }
        given[i] = {STRING_ELT(table_symbol, row), mass, 0, static_cast<int>(maximum),
                    static_cast<int>(valence), 0.0, std::numeric_limits<double>::infinity()};
    }
    plan = plan_of(given, chosen, ion_molecules, ion_shift, ion_charge, ppm_value);
    thread_count = static_cast<int>(thread_value);
    return true;
}

// R strings made one after the other, kept in protected chunks of fixed
// size: growing the pool never copies the strings made so far.
class StringPool {
public:
    static constexpr R_xlen_t chunk = 8192;

    void add(const char* text, std::size_t length) {
        if (size % chunk == 0) add_chunk();
        SET_STRING_ELT(current, size % chunk, Rf_mkCharLenCE(text, static_cast<int>(length), CE_UTF8));
        ++size;
    }

    // The NUL-ended strings of the `size` bytes from `text`.
    void add_all(const char* text, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
            const std::size_t length = std::strlen(text + at);
            add(text + at, length);
            at += length + 1;
        }
    }

    // The strings, in order, into `to` from its element 0 on.
    void copy_to(SEXP to) const {
        for (R_xlen_t first = 0; first < size; first += chunk) {
            const SEXP* from = STRING_PTR_RO(VECTOR_ELT(chunks, first / chunk));
            const R_xlen_t n = std::min(chunk, size - first);
            for (R_xlen_t i = 0; i < n; ++i) SET_STRING_ELT(to, first + i, from[i]);
        }
    }

private:
    void add_chunk() {
        const R_xlen_t k = size / chunk;
        if (k == chunks.size()) {
            Rcpp::List more(std::max<R_xlen_t>(16, 2 * k));
            for (R_xlen_t i = 0; i < k; ++i) SET_VECTOR_ELT(more, i, VECTOR_ELT(chunks, i));
            chunks = more;
        }
        current = Rf_allocVector(STRSXP, chunk);
        SET_VECTOR_ELT(chunks, k, current);  // protected from here on
    }

    Rcpp::List chunks = Rcpp::List(0);
    SEXP current = R_NilValue;
    R_xlen_t size = 0;
};

// The result, a data frame, from the stores. The formula strings come from
// `made` when the main thread made them during the walk, else from the
// spans' texts. The ion m/z and the RDBE are computed as the walk computed
// them. The numbers are written by `threads` threads when there are many
// rows (the strings only by this one).
SEXP shape(const Plan& p, const std::vector<Store>& stores, const std::vector<Span>& spans,
           int query_offset, StringPool* made, int threads) {
    std::vector<R_xlen_t> first_row(spans.size() + 1, 0);
    for (std::size_t v = 0; v < spans.size(); ++v) {
        first_row[v + 1] = first_row[v] + static_cast<R_xlen_t>(spans[v].end - spans[v].begin);
    }
    const R_xlen_t rows = first_row[spans.size()];
    const int columns = 6 + p.k;
    Rcpp::Shield<SEXP> frame(Rf_allocVector(VECSXP, columns));
    Rcpp::Shield<SEXP> names(Rf_allocVector(STRSXP, columns));
    const char* leading[] = {"query", "formula", "mass", "mz", "ppm", "rdbe"};
    const SEXPTYPE types[] = {INTSXP, STRSXP, REALSXP, REALSXP, REALSXP, REALSXP};
    for (int j = 0; j < columns; ++j) {
        SET_VECTOR_ELT(frame, j, Rf_allocVector(j < 6 ? types[j] : INTSXP, rows));
        SET_STRING_ELT(names, j, j < 6 ? Rf_mkChar(leading[j]) : p.name[j - 6]);
    }
    int* q = INTEGER(VECTOR_ELT(frame, 0));
    double *ma = REAL(VECTOR_ELT(frame, 2)), *io = REAL(VECTOR_ELT(frame, 3)),
           *pp = REAL(VECTOR_ELT(frame, 4)), *rd = REAL(VECTOR_ELT(frame, 5));
    std::vector<int*> cp(p.k);
    for (int i = 0; i < p.k; ++i) cp[i] = INTEGER(VECTOR_ELT(frame, 6 + i));
    auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t v = begin; v < end; ++v) {
            const Span& span = spans[v];
            const Store& a = stores[span.store];
            R_xlen_t row = first_row[v];
            for (std::size_t r = span.begin; r < span.end; ++r, ++row) {
                q[row] = query_offset + static_cast<int>(v) + 1;
                const double mass = a.mass[r];
                ma[row] = mass;
                io[row] = (p.n_molecules * mass + p.shift) / p.abs_charge;
                pp[row] = a.ppm[r];
                count_t weight = 2;
                for (int i = 0; i < p.k; ++i) {
                    const int c = a.counts[r * p.k + i];
                    cp[i][row] = c;
                    weight += c * (p.valence[i] - 2);
                }
                rd[row] = static_cast<double>(weight) / 2.0;
            }
        }
    };
    if (threads > 1 && rows >= 65536) {
        in_parts(spans.size(), threads, fill);
    } else {
        fill(0, spans.size());
    }
    SEXP text = VECTOR_ELT(frame, 1);
    if (made != nullptr) {
        made->copy_to(text);
    } else {
        R_xlen_t row = 0;
        for (const Span& span : spans) {
            const char* formula = span.text;
            for (std::size_t r = span.begin; r < span.end; ++r, ++row) {
                // Millions of strings take seconds: stay interruptible.
                if ((row & 65535) == 65535) Rcpp::checkUserInterrupt();
                const std::size_t length = std::strlen(formula);
                SET_STRING_ELT(text, row, Rf_mkCharLenCE(formula, static_cast<int>(length), CE_UTF8));
                formula += length + 1;
            }
        }
    }
    Rf_setAttrib(frame, R_NamesSymbol, names);
    // Compact row names, as .set_row_names() makes them.
    Rcpp::Shield<SEXP> row_names(Rf_allocVector(INTSXP, rows > 0 ? 2 : 0));
    if (rows > 0) {
        INTEGER(row_names)[0] = NA_INTEGER;
        INTEGER(row_names)[1] = -static_cast<int>(rows);
    }
    Rf_setAttrib(frame, R_RowNamesSymbol, row_names);
    Rf_setAttrib(frame, R_ClassSymbol, Rf_mkString("data.frame"));
    return frame;
}

[[noreturn]] void out_of_memory() {
    Rcpp::stop("The formulas found do not fit in memory: narrow `ppm` or the element "
               "limits, or search fewer values at a time.");
}

// The formulas of each value of the double vector `mz` for the search of
// `plan`. `query_offset` is added to the 1-based query numbers, so that
// chunks of a longer vector number their rows as the whole would. With one
// thread the main thread walks alone; with more, it walks beside
// threads - 1 workers and, between its batches of values, makes the
// formula strings of the values finished so far. Either way the main
// thread checks for a user interrupt every 0.1 s and then calls `progress`
// (an R function or NULL) with the number of values finished since its
// last call. The result is the data frame find_formulas() returns.
SEXP search_values(const Plan& plan, SEXP mz, int query_offset, int threads, SEXP progress) {
    if (TYPEOF(mz) != REALSXP) Rcpp::stop("`mz` must be a double vector.");
    if (progress != R_NilValue && !Rf_isFunction(progress)) {
        Rcpp::stop("`progress` must be NULL or a function.");
    }
    const R_xlen_t n = Rf_xlength(mz);
    if (query_offset < 0 || static_cast<double>(query_offset) + static_cast<double>(n) > INT_MAX) {
        Rcpp::stop("`query_offset` plus the number of values must fit in an integer.");
    }
    std::vector<Span> spans;
    std::vector<Store> stores;
    Table table;
    const int workers = static_cast<int>(std::min<R_xlen_t>(std::max(threads, 1), n));
    try {
        spans.resize(static_cast<std::size_t>(n));
        stores.resize(static_cast<std::size_t>(std::max(workers, 1)));
        build_table(plan, n, largest_neutral_mass(plan, REAL(mz), n),
                    static_cast<int>(std::min<R_xlen_t>(std::max(threads, 1), std::max<R_xlen_t>(n, 1))),
                    table);
    } catch (const std::bad_alloc&) {
        Rcpp::stop("The values do not fit in memory: search fewer values at a time.");
    }
    Shared shared;
    Poller poller(progress, shared.done);
    const double* values = REAL(mz);
    if (workers <= 1) {
        Walker walker(plan, table, shared.stop, &poller);
        try {
            for (R_xlen_t i = 0; i < n; ++i) {
                walker.search(values[i], stores[0], spans[i]);
                shared.done.fetch_add(1);
                poller.maybe();
            }
        } catch (const std::bad_alloc&) {
            shared.out_of_memory = true;
        }
        if (shared.out_of_memory) out_of_memory();
        poller.report();
        return shape(plan, stores, spans, query_offset, nullptr, 1);
    }
    // This thread and workers - 1 others walk, taking values a batch at a
    // time. Between its batches, this thread turns the formulas of the
    // values finished so far, in input order, into R strings (which only
    // it may make), checks for an interrupt and reports progress.
    StringPool strings;
    try {
        shared.ready.reset(new std::atomic<bool>[static_cast<std::size_t>(n)]);
    } catch (const std::bad_alloc&) {
        Rcpp::stop("The values do not fit in memory: search fewer values at a time.");
    }
    for (R_xlen_t i = 0; i < n; ++i) shared.ready[i].store(false, std::memory_order_relaxed);
    R_xlen_t converted = 0;
    auto convert_ready = [&]() {
        while (converted < n && shared.ready[converted].load(std::memory_order_acquire)) {
            strings.add_all(spans[converted].text, spans[converted].text_size);
            ++converted;
        }
    };
    {
        Workers pool(shared);
        for (int t = 1; t < workers; ++t) {
            pool.threads.emplace_back(work, std::cref(plan), std::cref(table), values, n, t,
                                      std::ref(stores), std::ref(spans), std::ref(shared));
        }
        // An interrupt throws out of the walk or the poll; `pool` then
        // stops the others and joins them.
        Walker walker(plan, table, shared.stop, &poller);
        try {
            for (;;) {
                const R_xlen_t first = shared.next.fetch_add(values_per_batch);
                if (first >= n) break;
                const R_xlen_t last = std::min(first + values_per_batch, n);
                for (R_xlen_t i = first; i < last; ++i) {
                    spans[i].store = 0;
                    walker.search(values[i], stores[0], spans[i]);
                    shared.ready[i].store(true, std::memory_order_release);
                }
                shared.done.fetch_add(last - first);
                convert_ready();
                poller.maybe_now();
            }
        } catch (const std::bad_alloc&) {
            shared.out_of_memory = true;
            shared.stop = true;
        }
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (shared.finished < workers - 1) {
            shared.finished_signal.wait_for(lock, std::chrono::milliseconds(1));
            if (shared.finished < workers - 1) {
                lock.unlock();
                convert_ready();
                poller.maybe_now();
                lock.lock();
            }
        }
    }
    if (shared.out_of_memory) out_of_memory();
    convert_ready();
    poller.report();
    return shape(plan, stores, spans, query_offset, &strings, workers);
}

// Whether no future plan can be in force: future is not loaded, and no plan
// waits in its option or environment variable for future's start. Then a
// search need not load future to learn that its plan is sequential.
bool no_future_plan() {
    if (Rf_findVarInFrame3(R_NamespaceRegistry, Rf_install("future"), FALSE) != R_UnboundValue) {
        return false;
    }
    if (Rf_GetOption1(Rf_install("future.plan")) != R_NilValue) return false;
    const char* plan = std::getenv("R_FUTURE_PLAN");
    return plan == nullptr || plan[0] == '\0';
}

}  // namespace

// The search prepared by the R wrapper (elements with limits, valences and
// ratio bounds, the rules, the adduct and the ppm) of the values `mz`; see
// search_values().
// [[Rcpp::export(name = ".find_formulas", rng = false)]]
SEXP find_formulas_native(SEXP prepared, SEXP mz, int query_offset, int threads, SEXP progress) {
    return search_values(make_plan(prepared), mz, query_offset, threads, progress);
}

// See no_future_plan(); use_futures() asks it first.
// [[Rcpp::export(name = ".no_future_plan", rng = false)]]
bool no_future_plan_native() {
    return no_future_plan();
}

// find_formulas() in one call, for a search in this session without a
// progress bar: `parallel` "local", or "auto" without a future plan;
// `progress` FALSE, or TRUE for fewer than 2 values; a double vector `mz`
// and the other arguments of the plain kinds that plain_plan() reads, with
// `threads` read from its option when `default_threads` is true. NULL
// for anything else, so that the R checks can name the fault or prepare the
// search.
// [[Rcpp::export(name = ".find_formulas_plain", rng = false)]]
SEXP find_formulas_plain(SEXP mz, SEXP ppm, SEXP elements, SEXP adduct, SEXP rules,
                         SEXP threads, bool default_threads, SEXP progress, SEXP parallel,
                         SEXP element_table, SEXP adduct_table) {
    if (TYPEOF(mz) != REALSXP || OBJECT(mz)) return R_NilValue;
    // The default of find_formulas(): the option Peakweaver.threads, else 1.
    if (default_threads) threads = Rf_GetOption1(Rf_install("Peakweaver.threads"));
    const double thread_value =
        default_threads && threads == R_NilValue ? 1.0 : plain_number(threads);
    if (TYPEOF(progress) != LGLSXP || Rf_xlength(progress) != 1 || OBJECT(progress)) {
        return R_NilValue;
    }
    const int bar = LOGICAL(progress)[0];
    if (!(bar == FALSE || (bar == TRUE && Rf_xlength(mz) < 2))) return R_NilValue;
    if (TYPEOF(parallel) != STRSXP || Rf_xlength(parallel) != 1 ||
        STRING_ELT(parallel, 0) == NA_STRING) {
        return R_NilValue;
    }
    const char* where = CHAR(STRING_ELT(parallel, 0));
    if (!(std::strcmp(where, "local") == 0 || (std::strcmp(where, "auto") == 0 && no_future_plan()))) {
        return R_NilValue;
    }
    Plan plan;
    int thread_count = 1;
    if (!plain_plan(ppm, elements, adduct, rules, thread_value, element_table, adduct_table,
                    plan, thread_count)) {
        return R_NilValue;
    }
    return search_values(plan, mz, 0, thread_count, R_NilValue);
}
