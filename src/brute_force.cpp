#include <Rcpp.h>
#include <new>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#include "brute_force.h"
#include "mass_table.h"
#include "numeric.h"
#include "pacer.h"
#include "stores.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

// A candidate's mass is a sum of separately rounded products. A fused
// multiply-add would change the last bit of some masses, so keep the
// compiler from contracting them on targets that have one.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

using peakweaver::CompositionObserver;

namespace {

// Calls the observer's progress() about ten times a second and
// check_interrupt() about four times a second, reading the clock as
// peakweaver::Pacer paces it. A unit is a step of bounded cost, some
// nanoseconds to some hundreds: a candidate evaluated, a count refilled, a
// run looked up or sized, a table entry scanned or built, an element count
// of a match recorded. The walk charges its work in pieces of bounded size
// and ticks after each piece (the largest, a block sized run by run, a
// lookup over a whole table, merging a table's sorted halves, handle up to
// a few times 2^20 values, milliseconds; tables are filled, sorted and
// bucketed in small pieces): about 10 ms here between reads in the worst
// mix.
class WalkPacer {
public:
    explicit WalkPacer(CompositionObserver& observer)
        : observer_(observer), last_progress_(clock_.started()), last_check_(clock_.started()) {}

    // Work done, to be weighed at the next tick.
    void charge(std::int64_t units) { clock_.charge(units); }

    // Work done, and a point where the walk may report and stop.
    void tick(std::int64_t visited, std::int64_t units = 1) {
        if (!clock_.tick(units)) return;
        // Ten times a second moves a progress bar smoothly.
        if (clock_.due(last_progress_, std::chrono::milliseconds(100))) observer_.progress(visited);
        // Four times a second: with the time to the next read and to
        // unwind, a user interrupt stops the walk well within a second.
        if (clock_.due(last_check_, std::chrono::milliseconds(250))) observer_.check_interrupt();
    }

private:
    CompositionObserver& observer_;
    peakweaver::Pacer clock_;
    peakweaver::Pacer::Clock::time_point last_progress_, last_check_;
};

// The search as the walk reads it: raw pointers into a prepared
// CompositionSearch, and where the walk reports.
struct Search {
    const double* mass;     // unit mass of each element
    const double* max;      // maximum count of each element
    R_xlen_t n;
    double target;
    double low;             // window ends, both inclusive
    double high;
    std::int64_t max_iterations;  // > 0: at most this many candidates
    WalkPacer* pacer;
};

// From here on every double is a whole number (and from twice this, subtracting
// 1 no longer changes a count).
constexpr double whole_number_limit = 4503599627370496.0;  // 2^52

// Truncates toward zero into the 32-bit range; out-of-range values are clamped
// so that the conversion is always defined. NaN (which valid input cannot
// produce) gives 0.
int clamp_to_int(double x) {
    if (std::isnan(x)) return 0;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(x);
}

// Nearest whole number, halves away from zero, as std::round but without
// the library call or a branch on the fraction (the sign of a zero result
// may differ; callers convert to int).
inline double round_half_away(double x) {
    if (!(std::fabs(x) < whole_number_limit)) return x;  // whole, infinite or NaN
    double whole = static_cast<double>(static_cast<std::int64_t>(x));
    double fraction = x - whole;                          // exact
    return whole + static_cast<double>(fraction >= 0.5) - static_cast<double>(fraction <= -0.5);
}

// Count that brings a sum nearest the target: `remaining` is the target
// minus the sum of the earlier positions.
inline double refill(double remaining, double unit_mass, double max_count) {
    int q = clamp_to_int(round_half_away(remaining / unit_mass));
    if (q < 1) return 0.0;
    if (q > max_count) return max_count;
    return q;
}

// refill() with a multiplication by the reciprocal in place of the
// division wherever that provably rounds to the same whole number. Both
// quotients lie within 3.1 units of roundoff (relative) of the true one, so
// when the product is farther than 1e-9 (relative) from a half they round
// alike; otherwise divide. Adding and subtracting 1.5 * 2^52 rounds to the
// nearest whole number without a conversion; the test that the product lies
// within 0.5 of the result also turns away huge, infinite and NaN quotients
// (and quotients near the 32-bit range, where the clamp would matter).
inline double refill_by_reciprocal(double remaining, double unit_mass, double reciprocal,
                                   double max_count) {
    constexpr double shift = 6755399441055744.0;
    double y = remaining * reciprocal;
    double q = (y + shift) - shift;
    if (std::fabs(y - q) < 0.5 - 1e-9 * (1.0 + std::fabs(y))) {
        return q < 1 ? 0.0 : (q > max_count ? max_count : q);
    }
    return refill(remaining, unit_mass, max_count);
}

// Summed afresh from 0.0 in position order, so a candidate's mass does not
// depend on how the walk reached it.
double candidate_mass(const double* count, const Search& s) {
    double sum = 0.0;
    for (R_xlen_t i = 0; i < s.n; ++i) sum += s.mass[i] * count[i];
    return sum;
}

bool in_window(double mass, const Search& s) {
    return s.low <= mass && mass <= s.high;
}

bool limit_reached(const Search& s, std::int64_t iteration) {
    return s.max_iterations > 0 && iteration >= s.max_iterations;
}

// One step of the walk: the last positive count before the last position
// goes down by one and every later position is refilled. A single element
// has nothing to refill; its count steps through every value. Returns false
// when the walk ends.
bool step(double* count, const Search& s) {
    R_xlen_t p = 0;
    for (R_xlen_t i = s.n - 2; i >= 0; --i) {
        if (count[i] > 0) {
            p = i;
            break;
        }
    }
    count[p] -= 1.0;
    if (count[p] < 0) return false;
    if (s.n == 1) return true;
    count[s.n - 1] = 0.0;
    for (R_xlen_t l = p + 1; l < s.n; ++l) {
        count[l] = refill(s.target - candidate_mass(count, s), s.mass[l], s.max[l]);
    }
    return true;
}

// The walk taken one candidate at a time, each stepped by step(), showing
// every candidate to an observer that asks for them. Returns the number of
// candidates.
std::int64_t walk_plain(double* count, const Search& s, CompositionObserver& out) {
    const bool show = out.wants_every_candidate();
    // A candidate's mass sums n products; a step refills up to n - 1
    // counts, each summing the counts afresh.
    const std::int64_t units = static_cast<std::int64_t>(s.n) * s.n;
    std::int64_t iteration = 0;
    for (;;) {
        s.pacer->tick(iteration, units);
        if (show) out.before_candidate(count, iteration);
        if (limit_reached(s, iteration)) break;
        ++iteration;
        double mass = candidate_mass(count, s);
        bool match = in_window(mass, s);
        if (match) out.match(count, mass, iteration);
        if (show) out.after_candidate(count, mass, match);
        if (!step(count, s)) break;
    }
    return iteration;
}

// ---------------------------------------------------------------------------
// The fast walk. Between two steps at earlier positions, the count of the
// last-but-one position b runs down k = v, v-1, ..., 0 under a fixed prefix
// with sum S, and the last count r is refilled for each k. Such a run's
// candidates are counted in one go; only those whose mass can lie in the
// window are evaluated, exactly as a fresh sum would be: the fresh sum of a
// candidate is S + m_b * k + m_last * r, added in that order, since the
// partial sums of a left-to-right sum depend only on the counts already
// added, and zero terms leave a sum that is never -0 unchanged. In the same
// way all runs under the values of the count at position a = n - 3 are
// taken together as a block, whose candidates are counted by a table too
// (build_run_sizes()).
//
// Which counts can match is looked up in a table of the values
// m_a * o + m_b * k + m_last * r (or m_b * k + m_last * r) over all whole
// counts o, k and every count r the refill can give, sorted and bucketed.
// With all counts and masses non-negative, a matching candidate's computed
// value lies within a few units of roundoff (relative to the window) of
// [low - S, high - S]; the lookup widens that interval by `slack`, 1e-9 of
// the window's magnitude, a million times more than needed, so it never
// misses a match. (Below the smallest normal double rounding errors are
// absolute, at most half the smallest subnormal per operation: the slack
// adds the smallest normal double to cover them for windows at or near 0.)
//
// A lookup pays only when it scans fewer entries than the candidates it
// replaces: with a window wide against the last element's mass, many last
// counts fit each stepped count. Every lookup counts the entries of its
// range first (two bucket reads) and walks the candidates one by one when
// they are fewer.

struct LatticeTable : peakweaver::MassTable {
    bool usable = false;
    bool too_many = false;             // more entries than the limit it was built with
    R_xlen_t width = 0;                // stepped positions covered: n - 1 - width .. n - 2
    double slack = 0;
    double upper = 0;                  // high + slack: larger values cannot match
    std::vector<std::int64_t> counts;  // `width` stepped counts per value
    double largest_o = 0;              // run-size tables: the largest count at n - 3
};

// The largest table: 2^20 entries take about 60 MB with two stepped counts
// (value, counts and four bucket bounds per entry), and beyond it a table
// stops fitting any cache. A block of more values of o than this is walked
// run by run, which bounds the per-block array of run starts the same way.
constexpr std::int64_t lattice_limit = std::int64_t(1) << 20;

// Buckets per entry: with four, a lookup reads on average a quarter of an
// entry outside its range at each end.
constexpr std::int64_t buckets_per_entry = 4;

// Buckets the sorted values of a table and makes it usable, ticking the
// pacer as it goes.
void index_lattice(LatticeTable& t, const Search& s, std::int64_t visited) {
    const std::int64_t n = static_cast<std::int64_t>(t.value.size());
    t.index(std::max<std::int64_t>(1, buckets_per_entry * n),
            [&](std::int64_t units) { s.pacer->tick(visited, units); });
    t.usable = true;
}

// True for whole numbers (every finite double from 2^52 on is one).
bool is_whole(double x) {
    if (!(std::fabs(x) < whole_number_limit)) return std::isfinite(x);
    return static_cast<double>(static_cast<std::int64_t>(x)) == x;
}

// Sorts `v` ascending in pieces of 2^14 elements that are then merged
// pairwise, ticking the pacer between pieces and merges, so that sorting a
// large table is no single long step (the merge buffer's fresh pages are
// first written by the smallest merges). The values sorted here are
// distinct or equal only when indistinguishable, so the order is that of
// std::sort.
template <typename Vector>
void sort_in_pieces(Vector& v, const Search& s, std::int64_t visited) {
    constexpr std::size_t piece = std::size_t(1) << 14;
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; i += piece) {
        std::sort(v.begin() + i, v.begin() + std::min(n, i + piece));
        s.pacer->tick(visited, 16 * static_cast<std::int64_t>(piece));
    }
    if (n <= piece) return;
    Vector merged;
    merged.reserve(n);
    for (std::size_t width = piece; width < n; width *= 2) {
        merged.clear();
        for (std::size_t i = 0; i < n; i += 2 * width) {
            const auto middle = v.begin() + std::min(n, i + width);
            const auto end = v.begin() + std::min(n, i + 2 * width);
            std::merge(v.begin() + i, middle, middle, end, std::back_inserter(merged));
            s.pacer->tick(visited, 4 * static_cast<std::int64_t>(width));
        }
        v.swap(merged);
    }
}

// Appends every value base + m_i c_i + ... + m_last r up to `upper`, with
// whole counts up to the maxima, and r also the maximum itself (a refill
// gives 0, a whole number up to the maximum, or the maximum). False when
// there are too many.
bool add_lattice_values(const Search& s, R_xlen_t i, double base, double upper,
                        std::int64_t limit, std::int64_t visited,
                        std::vector<std::int64_t>& stepped,
                        std::vector<std::pair<double, std::int64_t>>& entries,
                        std::vector<std::int64_t>& counts) {
    const R_xlen_t last = s.n - 1;
    const double m = s.mass[i];
    const double whole = std::min(std::floor(s.max[i]), whole_number_limit);
    auto add = [&](double value) {
        s.pacer->tick(visited, 4);
        entries.emplace_back(value, static_cast<std::int64_t>(entries.size()));
        counts.insert(counts.end(), stepped.begin(), stepped.end());
        return static_cast<std::int64_t>(entries.size()) <= limit;
    };
    for (double c = 0; c <= whole && base + m * c <= upper; c += 1.0) {
        if (i == last) {
            if (!add(base + m * c)) return false;
            continue;
        }
        stepped.push_back(static_cast<std::int64_t>(c));
        bool fits = add_lattice_values(s, i + 1, base + m * c, upper, limit, visited, stepped,
                                       entries, counts);
        stepped.pop_back();
        if (!fits) return false;
    }
    if (i == last && s.max[i] != whole && base + m * s.max[i] <= upper) {
        return add(base + m * s.max[i]);
    }
    return true;
}

// The table over the last `width` + 1 positions, or an unusable one when
// it would hold more than `limit` entries (too_many) or the window is not
// finite.
LatticeTable build_lattice(const Search& s, R_xlen_t width, std::int64_t limit,
                           std::int64_t visited) {
    LatticeTable t;
    t.width = width;
    t.slack = 1e-9 * std::max(std::fabs(s.low), std::fabs(s.high)) +
              std::numeric_limits<double>::min();
    t.upper = s.high + t.slack;
    if (!std::isfinite(t.upper)) return t;
    std::vector<std::int64_t> stepped, counts;
    std::vector<std::pair<double, std::int64_t>> entries;
    // Room for all the entries that may come (untouched memory costs
    // nothing): growth would copy them all in one step.
    entries.reserve(limit + 1);
    counts.reserve((limit + 1) * width);
    if (!add_lattice_values(s, s.n - 1 - width, 0.0, t.upper, limit, visited, stepped, entries,
                            counts)) {
        t.too_many = true;
        return t;
    }
    sort_in_pieces(entries, s, visited);  // finite values: no NaN
    t.value.reserve(entries.size());
    t.counts.reserve(counts.size());
    for (const auto& e : entries) {
        t.value.push_back(e.first);
        for (R_xlen_t j = 0; j < width; ++j) t.counts.push_back(counts[e.second * width + j]);
        s.pacer->tick(visited, 1 + width);
    }
    index_lattice(t, s, visited);
    return t;
}

// The entries a lookup for a prefix sum S >= 0 scans: [begin, end), a
// superset of those whose value can complete S to a match.
struct LatticeRange {
    double from, to;
    std::int64_t begin = 0, end = 0;
    std::int64_t size() const { return end - begin; }
};

LatticeRange lattice_range(double prefix_sum, const LatticeTable& t, const Search& s) {
    LatticeRange r{(s.low - t.slack) - prefix_sum, t.upper - prefix_sum};
    const peakweaver::MassTable::Range entries = t.range(r.from, r.to);
    r.begin = entries.begin;
    r.end = entries.end;
    return r;
}

// Calls `use(entry)` for every entry of the range whose value can complete
// the prefix sum to a match.
template <typename Use>
void for_each_lattice_match(const LatticeRange& r, const LatticeTable& t, Use use) {
    for (std::int64_t e = r.begin; e < r.end; ++e) {
        if (t.value[e] >= r.from && t.value[e] <= r.to) use(e);
    }
}

// The table over the last two positions (runs) or three (blocks).
LatticeTable build_run_table(const Search& s, std::int64_t limit, std::int64_t visited) {
    return build_lattice(s, 1, limit, visited);
}

LatticeTable build_block_table(const Search& s, std::int64_t limit, std::int64_t visited) {
    return build_lattice(s, 2, limit, visited);
}

// The sizes of the runs in a block, counted by a table. With a whole
// maximum K at the last-but-one position b, the refill there gives for a
// count o at position a
//
//   v(o) = #{k : 1 <= k <= K, y(o) >= k - 1/2},
//
// y(o) the quotient the refill rounds, (target - (S + m_a o)) / m_b as the
// walk computes it (halves away from zero: round(y) >= k exactly when
// y >= k - 1/2 for k >= 1; the refill's clamp of quotients from 2^31 on
// changes v(o) only when K is larger still, and then more than 2^31
// entries would lie below g, more than a table holds). Up to
// rounding, y(o) >= k - 1/2 says m_a o + m_b k <= g = (target - S) + m_b / 2,
// so a block of o = top, ..., 0 has
//
//   total = (top + 1) + #{(o, k) : o <= top, 1 <= k <= K, m_a o + m_b k <= g}
//
// candidates: a count of table entries below g. The rounding errors of
// both sides are a few units of roundoff of |target| + |S| + the values
// compared; an entry within `tol`, 1e-9 of |target| + |S| + |g| (plus the
// smallest normal double, as the lattice slack), could fall either way, and
// then the block is sized candidate by candidate. The table holds the
// values m_a o + m_b k (o up to the whole part of the maximum at a, k from 1
// to K) up to `upper`; g + tol must lie below it, and no entry with o > top
// may lie below g + tol (when top is capped by the maximum at a).
LatticeTable build_run_sizes(const Search& s, std::int64_t limit, std::int64_t visited) {
    LatticeTable t;
    const R_xlen_t a = s.n - 3, b = s.n - 2;
    const double ma = s.mass[a], mb = s.mass[b];
    if (!is_whole(s.max[b])) return t;
    const double most_o = std::min(std::floor(s.max[a]), whole_number_limit);
    const double most_k = std::min(s.max[b], whole_number_limit);
    // Blocks start from prefix sums S >= 0: g is at most target + m_b / 2.
    t.upper = s.target + 0.5 * mb + 1e-6 * (std::fabs(s.target) + mb);
    if (!std::isfinite(t.upper)) return t;
    t.value.reserve(limit);  // no growth, which would copy all in one step
    // Each o taken adds at least the entry for k = 1, so the loops end
    // within `limit` entries.
    for (double o = 0; most_k >= 1 && o <= most_o && ma * o + mb <= t.upper; o += 1.0) {
        for (double k = 1; k <= most_k; k += 1.0) {
            const double w = ma * o + mb * k;
            if (w > t.upper) break;
            s.pacer->tick(visited, 2);
            if (static_cast<std::int64_t>(t.value.size()) >= limit) {
                t.too_many = true;
                t.value = decltype(t.value)();
                return t;
            }
            t.value.push_back(w);
        }
    }
    t.largest_o = most_o;
    sort_in_pieces(t.value, s, visited);
    index_lattice(t, s, visited);
    return t;
}

// The number of candidates in the block of top + 1 runs under prefix sum
// S, from the table of run sizes; false when the table cannot tell.
bool count_block(double prefix_sum, std::int64_t top, const LatticeTable& t, const Search& s,
                 double& total) {
    if (!t.usable) return false;
    const double ma = s.mass[s.n - 3], mb = s.mass[s.n - 2];
    const double g = (s.target - prefix_sum) + 0.5 * mb;
    const double tol = 1e-9 * (std::fabs(s.target) + std::fabs(prefix_sum) + std::fabs(g)) +
                       std::numeric_limits<double>::min();
    const double reach = g + tol;
    if (!(reach <= t.upper)) return false;
    const double next = static_cast<double>(top + 1);
    if (next <= t.largest_o && ma * next + mb * 1.0 <= reach) return false;
    std::int64_t e = 0;
    const std::int64_t end = static_cast<std::int64_t>(t.value.size());
    if (end > 0) {
        const std::int64_t first = t.bucket[t.bucket_of(g - tol)];
        e = first;
        while (e < end && t.value[e] < g - tol) ++e;
        s.pacer->charge(1 + e - first);
        if (e < end && t.value[e] <= reach) return false;
    }
    total = static_cast<double>(top + 1) + static_cast<double>(e);
    return true;
}

// A table built once the walk has shown it long enough to repay it: first
// with at most first_table_entries entries (built in tens of microseconds,
// the cost of a call from R), then, whenever the walk has visited
// table_payback candidates per entry allowed next, with twice as many, up
// to lattice_limit. An entry costs a few tens of nanoseconds to build and a
// candidate walked without a table a few, and the attempts grow
// geometrically, so tables cost a small fraction of the walk they serve,
// whatever its iteration limit.
constexpr std::int64_t first_table_entries = 1024;
constexpr std::int64_t table_payback = 64;

class GrowingTable {
public:
    using Builder = LatticeTable (*)(const Search&, std::int64_t limit, std::int64_t visited);
    explicit GrowingTable(Builder build) : build_(build) {}

    const LatticeTable& at(const Search& s, std::int64_t visited) {
        if (!settled_ && visited >= next_try_) {
            table_ = build_(s, limit_, visited);  // ticking the pacer as it goes
            if (!table_.too_many || limit_ >= lattice_limit) {
                settled_ = true;
            } else {
                limit_ *= 2;
                next_try_ = limit_ * table_payback;
            }
        }
        return table_;
    }

private:
    Builder build_;
    std::int64_t limit_ = first_table_entries;
    std::int64_t next_try_ = 0;
    bool settled_ = false;
    LatticeTable table_;
};

// Sorts stepped counts into walk order (descending) and drops repeats.
void walk_order(std::vector<std::pair<std::int64_t, std::int64_t>>& hits) {
    if (hits.size() < 2) return;
    std::sort(hits.begin(), hits.end(), std::greater<std::pair<std::int64_t, std::int64_t>>());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
}

using Hits = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Evaluates the candidate with count k at the last-but-one position, the
// last count refilled; records it when it matches.
void evaluate_in_run(double* count, double prefix_sum, double k, std::int64_t number,
                     const Search& s, CompositionObserver& out) {
    const R_xlen_t b = s.n - 2, l = s.n - 1;
    double partial = prefix_sum + s.mass[b] * k;
    double r = refill(s.target - partial, s.mass[l], s.max[l]);
    double mass = partial + s.mass[l] * r;
    if (in_window(mass, s)) {
        count[b] = k;
        count[l] = r;
        out.match(count, mass, number);
    }
}

// Walks the run that starts with the current count at the last-but-one
// position. Returns true when the walk ends inside it; otherwise that count
// is 0 and the next step is at an earlier position.
bool walk_run(double* count, double prefix_sum, std::int64_t& iteration,
              const LatticeTable& t, const Search& s, CompositionObserver& out, Hits& hits) {
    const R_xlen_t b = s.n - 2;
    double v = count[b];
    LatticeRange range;
    if (t.usable && v >= 0 && v <= whole_number_limit && is_whole(v) &&
        (range = lattice_range(prefix_sum, t, s)).size() <= v) {
        std::int64_t top = static_cast<std::int64_t>(v);
        std::int64_t size = top + 1, taken = size;
        if (s.max_iterations > 0) taken = std::min<std::int64_t>(size, s.max_iterations - iteration);
        if (taken <= 0) return true;
        hits.clear();
        for_each_lattice_match(range, t, [&](std::int64_t e) {
            std::int64_t k = t.counts[e];
            if (k > top - taken && k <= top) hits.emplace_back(k, 0);
        });
        walk_order(hits);
        for (const auto& hit : hits) {
            evaluate_in_run(count, prefix_sum, static_cast<double>(hit.first),
                            iteration + (top - hit.first) + 1, s, out);
        }
        s.pacer->charge(1 + range.size() + static_cast<std::int64_t>(hits.size()) * s.n);
        iteration += taken;
        count[b] = static_cast<double>(top - taken + 1);
        return taken < size;
    }
    // Fractional or very large counts, or fewer candidates than entries to
    // scan: one candidate at a time.
    for (;;) {
        s.pacer->tick(iteration);
        if (limit_reached(s, iteration)) return true;
        ++iteration;
        evaluate_in_run(count, prefix_sum, count[b], iteration, s, out);
        if (!(count[b] > 0)) return false;
        count[b] -= 1.0;
        if (count[b] < 0) return true;
    }
}

// Walks the runs under every value of the count at position a = n - 3, from
// its current value down to 0, refilling the last-but-one count for each.
// `prefix_sum` is the sum over the positions before a. Returns true when the
// walk ends; otherwise both counts are 0 and the next step is earlier.
bool walk_runs_under(double* count, double prefix_sum, std::int64_t& iteration,
                     GrowingTable& runs, const Search& s, CompositionObserver& out, Hits& hits) {
    const R_xlen_t a = s.n - 3, b = s.n - 2;
    const double ma = s.mass[a], mb = s.mass[b], max_b = s.max[b];
    const double reciprocal = 1.0 / mb;
    for (;;) {
        double sum = prefix_sum + ma * count[a];
        count[b] = refill_by_reciprocal(s.target - sum, mb, reciprocal, max_b);
        s.pacer->tick(iteration);
        if (walk_run(count, sum, iteration, runs.at(s, iteration), s, out, hits)) return true;
        if (!(count[a] > 0)) return false;
        count[a] -= 1.0;
        if (count[a] < 0) return true;
    }
}

// Sizes the runs of the block o = top, ..., 0 under prefix sum S one by one:
// before[j] is the number of candidates in the runs before the run of
// o = top - j, before[top + 1] all of them (whole numbers below 2^53, so
// the double sums are exact). False when the walk ends inside the block (a
// refill reaches a fractional maximum).
bool size_runs(double prefix_sum, std::int64_t top, const Search& s,
               std::vector<double>& before) {
    const R_xlen_t a = s.n - 3, b = s.n - 2;
    const double ma = s.mass[a], mb = s.mass[b], max_b = s.max[b];
    const double reciprocal = 1.0 / mb;
    const bool whole_max_b = is_whole(max_b);
    before.resize(top + 2);
    double total = 0.0, o = static_cast<double>(top);
    for (std::int64_t j = 0; j <= top; ++j, o -= 1.0) {
        double v = refill_by_reciprocal(s.target - (prefix_sum + ma * o), mb, reciprocal, max_b);
        if (v == max_b && !whole_max_b) return false;
        before[j] = total;
        total += v + 1.0;
    }
    before[top + 1] = total;
    s.pacer->charge(top + 1);
    return true;
}

// The same as walk_runs_under() for a whole count o at position a, taking
// the block at once: the table of run sizes (or, where it cannot tell, a
// pass over the runs) counts its candidates, and the three-position table
// gives the few (o, k) that can match; only when there are such does a pass
// over the runs find where each starts, to number them. Returns false,
// having changed nothing, when the block is not regular (a fractional or
// very large count, a fractional refill, the iteration limit inside it);
// the caller then walks it run by run.
bool walk_block(double* count, double prefix_sum, std::int64_t& iteration,
                const LatticeTable& t, const LatticeTable& sizes, const Search& s,
                CompositionObserver& out, Hits& hits, std::vector<double>& before) {
    const R_xlen_t a = s.n - 3, b = s.n - 2;
    double o_start = count[a];
    if (!t.usable || !(o_start >= 0 && o_start <= lattice_limit) || !is_whole(o_start)) return false;
    const std::int64_t top = static_cast<std::int64_t>(o_start);
    double total = 0.0;
    bool sized = false;
    if (!count_block(prefix_sum, top, sizes, s, total)) {
        if (!size_runs(prefix_sum, top, s, before)) return false;
        total = before[top + 1];
        sized = true;
    }
    if (s.max_iterations > 0 && total > static_cast<double>(s.max_iterations - iteration)) {
        return false;
    }

    const LatticeRange range = lattice_range(prefix_sum, t, s);
    if (static_cast<double>(range.size()) > total) return false;
    hits.clear();
    for_each_lattice_match(range, t, [&](std::int64_t e) {
        if (t.counts[2 * e] <= top) hits.emplace_back(t.counts[2 * e], t.counts[2 * e + 1]);
    });
    s.pacer->charge(1 + range.size() + static_cast<std::int64_t>(hits.size()) * s.n);
    if (!hits.empty()) {
        // A counted block has whole maxima at b: sizing cannot stop early.
        if (!sized) size_runs(prefix_sum, top, s, before);
        auto run_size = [&](std::int64_t o) {
            return static_cast<std::int64_t>(before[top - o + 1] - before[top - o]);
        };
        hits.erase(std::remove_if(hits.begin(), hits.end(),
                                  [&](const std::pair<std::int64_t, std::int64_t>& hit) {
                                      return hit.second >= run_size(hit.first);
                                  }),
                   hits.end());
        walk_order(hits);
        const double ma = s.mass[a];
        for (const auto& hit : hits) {
            std::int64_t o = hit.first, k = hit.second;
            std::int64_t number = static_cast<std::int64_t>(before[top - o]) + run_size(o) - k;
            count[a] = static_cast<double>(o);
            evaluate_in_run(count, prefix_sum + ma * count[a], static_cast<double>(k),
                            iteration + number, s, out);
        }
    }
    iteration += static_cast<std::int64_t>(total);
    count[a] = 0.0;
    count[b] = 0.0;
    return true;
}

// The same walk as walk_plain() for n >= 2 and non-negative maxima, without
// progress output. Sums of the fixed prefix are kept per position: they
// equal the partial sums of a fresh left-to-right sum bit for bit.
std::int64_t walk_fast(double* count, const Search& s, CompositionObserver& out) {
    const R_xlen_t b = s.n - 2, a = b - 1;
    std::int64_t iteration = 0;
    // The start candidate is the only one whose last count is not a refill.
    if (limit_reached(s, iteration)) return iteration;
    ++iteration;
    double mass = candidate_mass(count, s);
    if (in_window(mass, s)) out.match(count, mass, iteration);
    if (!step(count, s)) return iteration;

    GrowingTable runs(build_run_table);
    Hits hits;
    if (b == 0) {
        walk_run(count, 0.0, iteration, runs.at(s, iteration), s, out, hits);
        return iteration;  // the step after the run takes the only stepped count below 0
    }
    GrowingTable blocks(build_block_table), sizes(build_run_sizes);
    std::vector<double> before;
    std::vector<double> prefix(s.n);  // prefix[i]: sum over positions 0..i
    std::vector<double> reciprocal(s.n);
    for (R_xlen_t i = 0; i < s.n; ++i) reciprocal[i] = 1.0 / s.mass[i];
    double sum = 0.0;
    for (R_xlen_t i = 0; i < a; ++i) {
        sum += s.mass[i] * count[i];
        prefix[i] = sum;
    }
    for (;;) {
        s.pacer->tick(iteration);
        double prefix_sum = a > 0 ? prefix[a - 1] : 0.0;
        if (!walk_block(count, prefix_sum, iteration, blocks.at(s, iteration),
                        sizes.at(s, iteration), s, out, hits, before) &&
            walk_runs_under(count, prefix_sum, iteration, runs, s, out, hits)) {
            break;
        }
        R_xlen_t p = 0;
        for (R_xlen_t i = a - 1; i >= 0; --i) {
            if (count[i] > 0) {
                p = i;
                break;
            }
        }
        count[p] -= 1.0;
        if (count[p] < 0) break;
        // Refill the positions after p up to a; b is refilled by the block.
        sum = p > 0 ? prefix[p - 1] : 0.0;
        sum += s.mass[p] * count[p];
        prefix[p] = sum;
        for (R_xlen_t l = p + 1; l <= a; ++l) {
            count[l] = refill_by_reciprocal(s.target - sum, s.mass[l], reciprocal[l], s.max[l]);
            sum += s.mass[l] * count[l];
            prefix[l] = sum;
        }
        s.pacer->charge(a - p);
    }
    return iteration;
}

// ---------------------------------------------------------------------------

void write_counts(const double* count, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        if (i > 0) Rcpp::Rcout << " ";
        Rcpp::Rcout << count[i];
    }
}

// The console output of levels 1 and 2: every candidate. Any other non-zero
// level writes only around the walk, in brute_force_const().
class ConsoleCollector : public peakweaver::MatchCollector {
public:
    ConsoleCollector(R_xlen_t n, double target, int verbose, std::int64_t max_rows)
        : MatchCollector(n, target, max_rows), n_(n), verbose_(verbose) {}
    bool wants_every_candidate() const override { return verbose_ == 1 || verbose_ == 2; }
    void before_candidate(const double* count, std::int64_t visited) override {
        if (verbose_ != 1) return;
        Rcpp::Rcout << "\riter: " << visited << " cnt: ";
        write_counts(count, n_);
    }
    void match(const double* count, double mass, std::int64_t number) override {
        if (verbose_ == 1) Rcpp::Rcout << " OK\n";
        MatchCollector::match(count, mass, number);
    }
    void after_candidate(const double* count, double mass, bool matched) override {
        if (verbose_ != 2) return;
        Rcpp::Rcout << "Cur Iter: ";
        write_counts(count, n_);
        Rcpp::Rcout << " mass: " << mass << " " << matched << "\n";
    }

private:
    R_xlen_t n_;
    int verbose_;
};

}  // namespace

namespace peakweaver {

CompositionSearch prepare_composition_search(double target_mass, double tolerance_ppm,
                                             const double* element_masses, R_xlen_t n,
                                             const double* max_counts, R_xlen_t n_max,
                                             std::int64_t max_iterations) {
    if (n == 0) Rcpp::stop("`element_masses` must hold at least one element mass.");
    // The result has n + 3 columns, counted in an int.
    if (n > INT_MAX - 3) {
        Rcpp::stop("`element_masses` must have fewer than 2^31 - 3 elements, not %.0f.",
                   static_cast<double>(n));
    }
    if (max_counts != nullptr && n_max != n) {
        Rcpp::stop("`max_counts` must have one value per element mass, or be NULL: "
                   "%d values for %d masses.",
                   static_cast<long long>(n_max), static_cast<long long>(n));
    }
    // A zero, negative or non-finite mass makes a default maximum or a
    // refill infinite or NaN, and the walk would not end.
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!(std::isfinite(element_masses[i]) && element_masses[i] > 0)) {
            Rcpp::stop("`element_masses` must be positive finite numbers, not %s (element %d).",
                       format_number(element_masses[i]), static_cast<long long>(i + 1));
        }
    }
    // A NaN or infinite count never falls below 0, and from 2^53 on
    // subtracting 1 no longer changes a double: the walk would not end.
    if (max_counts != nullptr) {
        for (R_xlen_t i = 0; i < n; ++i) {
            if (!(std::isfinite(max_counts[i]) && max_counts[i] < 2 * whole_number_limit)) {
                Rcpp::stop("`max_counts` must be finite numbers below 2^53, not %s (element %d).",
                           format_number(max_counts[i]), static_cast<long long>(i + 1));
            }
        }
    }
    if (!std::isfinite(target_mass)) {
        Rcpp::stop("`target_mass` must be a single finite number, not %s.",
                   format_number(target_mass));
    }

    CompositionSearch s;
    s.mass.assign(element_masses, element_masses + n);
    s.max.resize(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        s.max[i] = max_counts != nullptr ? max_counts[i] : std::ceil(target_mass / s.mass[i]);
        if (!(s.max[i] < 2 * whole_number_limit)) {
            Rcpp::stop("`max_counts` must be given when `target_mass` over an element mass "
                       "is not below 2^53, as for element %d.", static_cast<long long>(i + 1));
        }
    }
    const ppm_window window = window_of(target_mass, tolerance_ppm);
    s.target = target_mass;
    s.low = window.low;
    s.high = window.high;
    s.max_iterations = max_iterations;
    s.start.assign(n, 0.0);
    s.start[0] = s.max[0] + 1.0;
    return s;
}

// One chunk of matches, column after column: `rows` masses and candidate
// numbers as double, then `rows` counts for each element as int (the ppm
// values are computed from the masses when shaping). One huge page per
// chunk: growth allocates seldom and never copies, and a few matches touch
// only the pages they fill (the memory is not initialised).
struct CompositionMatches::Chunk {
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    std::int64_t rows, used = 0;
    std::unique_ptr<double, Free> memory;
    double* values() { return memory.get(); }
    int* counts() { return reinterpret_cast<int*>(memory.get() + 2 * rows); }
    const double* values() const { return memory.get(); }
    const int* counts() const { return reinterpret_cast<const int*>(memory.get() + 2 * rows); }

    explicit Chunk(R_xlen_t n) {
        const std::size_t bytes_per_row = static_cast<std::size_t>(n) * sizeof(int) + 2 * sizeof(double);
        rows = static_cast<std::int64_t>(std::max<std::size_t>(1, huge_page / bytes_per_row));
        const std::size_t bytes =
            (static_cast<std::size_t>(rows) * bytes_per_row + huge_page - 1) & ~(huge_page - 1);
#if defined(__linux__)
        // Whole huge pages, aligned to them, so that the advice covers all.
        memory.reset(static_cast<double*>(std::aligned_alloc(huge_page, bytes)));
#else
        memory.reset(static_cast<double*>(std::malloc(bytes)));
#endif
        if (!memory) throw std::bad_alloc();
        advise_huge_pages(memory.get(), bytes);
    }
};

CompositionMatches::CompositionMatches(R_xlen_t n, double target) : n_(n), target_(target) {}
CompositionMatches::~CompositionMatches() = default;

void CompositionMatches::add(const double* count, double mass, std::int64_t number) {
    if (chunks_.empty() || chunks_.back()->used == chunks_.back()->rows) {
        chunks_.emplace_back(new Chunk(n_));
    }
    Chunk& c = *chunks_.back();
    const std::int64_t i = c.used++;
    int* counts = c.counts();
    for (R_xlen_t j = 0; j < n_; ++j) counts[j * c.rows + i] = clamp_to_int(count[j]);
    double* values = c.values();
    values[i] = mass;
    values[c.rows + i] = static_cast<double>(number);
    ++size_;
}

void CompositionMatches::copy_column(R_xlen_t j, double* out) const {
    for (const auto& chunk : chunks_) {
        const Chunk& c = *chunk;
        if (j < n_) {
            const int* from = c.counts() + j * c.rows;
            for (std::int64_t i = 0; i < c.used; ++i) out[i] = from[i];
        } else if (j == n_) {
            std::copy(c.values(), c.values() + c.used, out);
        } else if (j == n_ + 1) {
            for (std::int64_t i = 0; i < c.used; ++i) {
                out[i] = ppm_spread(c.values()[i], target_);
            }
        } else {
            std::copy(c.values() + c.rows, c.values() + c.rows + c.used, out);
        }
        out += c.used;
    }
}

std::int64_t run_composition_search(const CompositionSearch& search,
                                    CompositionObserver& observer) {
    WalkPacer pacer(observer);
    const R_xlen_t n = static_cast<R_xlen_t>(search.mass.size());
    Search s{search.mass.data(), search.max.data(), n, search.target, search.low,
             search.high, search.max_iterations, &pacer};
    std::vector<double> count(search.start);
    const bool fast = !observer.wants_every_candidate() && n >= 2 &&
                      std::all_of(search.max.begin(), search.max.end(),
                                  [](double x) { return x >= 0; });
    return fast ? walk_fast(count.data(), s, observer) : walk_plain(count.data(), s, observer);
}

Rcpp::NumericMatrix shape_composition_result(const CompositionMatches& matches,
                                             const Rcpp::CharacterVector& names) {
    const R_xlen_t n = matches.elements();
    if (matches.size() > INT_MAX) {
        Rcpp::stop("This search has %.0f matches, more than a matrix holds: bound it with "
                   "`max_iterations` or smaller `max_counts`.",
                   static_cast<double>(matches.size()));
    }
    const int m = static_cast<int>(matches.size()), columns = static_cast<int>(n) + 3;
    Rcpp::NumericMatrix result = Rcpp::no_init_matrix(m, columns);
    double* cell = result.begin();
    advise_huge_pages(cell, static_cast<std::size_t>(m) * columns * sizeof(double));
    for (R_xlen_t j = 0; j < columns; ++j) {
        matches.copy_column(j, cell);
        cell += m;
    }
    Rcpp::CharacterVector column_names(columns);
    for (R_xlen_t j = 0; j < n; ++j) column_names[j] = names[j];
    column_names[n] = "mass";
    column_names[n + 1] = "ppm";
    column_names[n + 2] = "iteration";
    result.attr("dimnames") = Rcpp::List::create(R_NilValue, column_names);
    return result;
}

}  // namespace peakweaver

namespace {

// The search of brute_force_const(), keeping at most `max_rows` matches
// (none kept when negative: no limit).
Rcpp::NumericMatrix search_compositions(double target_mass, double tolerance_ppm,
                                        Rcpp::NumericVector element_masses,
                                        Rcpp::Nullable<Rcpp::NumericVector> max_counts,
                                        Rcpp::CharacterVector element_names, int verbose,
                                        int max_iterations, std::int64_t max_rows) {
    Rcpp::NumericVector given_max;
    if (max_counts.isNotNull()) given_max = Rcpp::NumericVector(max_counts.get());
    const R_xlen_t n = element_masses.size();
    if (element_names.size() != n) {
        Rcpp::stop("`element_names` must have one name per element mass: %d names for %d masses.",
                   static_cast<long long>(element_names.size()), static_cast<long long>(n));
    }
    const peakweaver::CompositionSearch search = peakweaver::prepare_composition_search(
        target_mass, tolerance_ppm, element_masses.begin(), n,
        max_counts.isNotNull() ? given_max.begin() : nullptr, given_max.size(), max_iterations);

    if (verbose != 0) {
        Rcpp::Rcout << "Element names:\n";
        for (R_xlen_t i = 0; i < n; ++i) {
            Rcpp::Rcout << (i > 0 ? " \"" : "\"") << element_names[i] << "\"";
        }
        Rcpp::Rcout << "\n" << "Mass-range target: " << search.low << "-" << search.high << "\n";
        Rcpp::Rcout << "Starting: ";
        write_counts(search.start.data(), n);
        Rcpp::Rcout << "\n";
    }
    ConsoleCollector found(n, search.target, verbose, max_rows);
    std::int64_t iterations = 0;
    try {
        iterations = peakweaver::run_composition_search(search, found);
    } catch (const std::bad_alloc&) {
        // Without a bound, a search for a large mass can match more
        // candidates than memory holds; say how to bound it.
        Rcpp::stop("The matches of this search do not fit in memory: bound the "
                   "search with `max_iterations` or smaller `max_counts`.");
    } catch (const peakweaver::TooManyMatches& e) {
        Rcpp::stop("The search stopped at %.0f rows, more than `max_rows` (%.0f): narrow "
                   "`tolerance_ppm` or bound the search with `max_counts` or "
                   "`max_iterations`, or raise `max_rows`.",
                   static_cast<double>(e.rows), static_cast<double>(max_rows));
    }
    if (verbose != 0) Rcpp::Rcout << "\n\r\n";
    Rcpp::NumericMatrix result = peakweaver::shape_composition_result(found.matches(), element_names);
    if (verbose != 0) {
        Rcpp::Rcout << "\nFound: " << result.nrow() << " match in " << iterations
                    << " iterations." << "\n";
    }
    return result;
}

}  // namespace

// Depth-first search for the element counts whose summed mass lies within
// `tolerance_ppm` of `target_mass`: the three steps of the engine, with the
// console output of `verbose` around and (levels 1 and 2) inside the walk.
// [[Rcpp::export(name = ".brute_force_const")]]
Rcpp::NumericMatrix brute_force_const(double target_mass, double tolerance_ppm,
                                      Rcpp::NumericVector element_masses,
                                      Rcpp::Nullable<Rcpp::NumericVector> max_counts,
                                      Rcpp::CharacterVector element_names,
                                      int verbose, int max_iterations) {
    return search_compositions(target_mass, tolerance_ppm, element_masses, max_counts,
                               element_names, verbose, max_iterations, -1);
}

// brute_force_const() that stops with an error once it has more than
// `max_rows` matches (0 to 2^53), before memory runs out.
// [[Rcpp::export(name = ".brute_force_rows")]]
Rcpp::NumericMatrix brute_force_rows(double target_mass, double tolerance_ppm,
                                     Rcpp::NumericVector element_masses,
                                     Rcpp::Nullable<Rcpp::NumericVector> max_counts,
                                     Rcpp::CharacterVector element_names, int verbose,
                                     int max_iterations, double max_rows) {
    if (!(max_rows >= 0 && max_rows <= 9007199254740992.0)) {
        Rcpp::stop("`max_rows` must be a whole number from 0 to 2^53.");
    }
    return search_compositions(target_mass, tolerance_ppm, element_masses, max_counts,
                               element_names, verbose, max_iterations,
                               static_cast<std::int64_t>(max_rows));
}
