#include <Rcpp.h>
#include <new>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include "tolerance.h"

// A candidate's mass is a sum of separately rounded products. A fused
// multiply-add would change the last bit of some masses, so keep the
// compiler from contracting them on targets that have one.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// The inputs of one search in plain form. Preconditions, checked once in
// check_search(): n >= 1, every mass positive and finite, every maximum
// finite, target_mass and the window ends not NaN.
struct Search {
    const double* mass;     // unit mass of each element
    const double* max;      // maximum count of each element
    R_xlen_t n;
    double target;
    double low;             // window ends, both inclusive
    double high;
    int verbose;
    int max_iterations;     // > 0: at most this many candidates
};

// Matches in the order found: n truncated counts and (mass, ppm, candidate
// number) for each.
struct Matches {
    std::vector<int> counts;
    std::vector<double> values;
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

void record(Matches& out, const double* count, double mass, std::int64_t number,
            const Search& s) {
    for (R_xlen_t i = 0; i < s.n; ++i) out.counts.push_back(clamp_to_int(count[i]));
    out.values.push_back(mass);
    out.values.push_back(mz_ppm(mass, s.target));
    out.values.push_back(static_cast<double>(number));
}

void write_counts(const double* count, R_xlen_t n) {
    for (R_xlen_t i = 0; i < n; ++i) {
        if (i > 0) Rcpp::Rcout << " ";
        Rcpp::Rcout << count[i];
    }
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

// The walk taken one candidate at a time, each stepped by step(), with the
// progress output of levels 1 and 2. Returns the number of candidates.
std::int64_t walk_plain(double* count, const Search& s, Matches& out) {
    std::int64_t iteration = 0;
    for (;;) {
        if (s.verbose == 1) {
            Rcpp::Rcout << "\riter: " << iteration << " cnt: ";
            write_counts(count, s.n);
        }
        if (limit_reached(s, iteration)) break;
        ++iteration;
        double mass = candidate_mass(count, s);
        bool match = in_window(mass, s);
        if (match) {
            if (s.verbose == 1) Rcpp::Rcout << " OK\n";
            record(out, count, mass, iteration, s);
        }
        if (s.verbose == 2) {
            Rcpp::Rcout << "Cur Iter: ";
            write_counts(count, s.n);
            Rcpp::Rcout << " mass: " << mass << " " << match << "\n";
        }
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
// taken together as a block.
//
// Which counts can match is looked up in a table of the values
// m_a * o + m_b * k + m_last * r (or m_b * k + m_last * r) over all whole
// counts o, k and every count r the refill can give, sorted and bucketed.
// With all counts and masses non-negative, a matching candidate's computed
// value lies within a few units of roundoff (relative to the window) of
// [low - S, high - S]; the lookup widens that interval by `slack`, 1e-9 of
// the window's magnitude, a million times more than needed, so it never
// misses a match.

struct LatticeTable {
    bool usable = false;
    R_xlen_t width = 0;                // stepped positions covered: n - 1 - width .. n - 2
    double slack = 0;
    double upper = 0;                  // high + slack: larger values cannot match
    double widest = 0;                 // largest value in the table
    double scale = 0;                  // buckets per unit of value
    std::vector<double> value;         // ascending
    std::vector<std::int64_t> counts;  // `width` stepped counts per value
    std::vector<std::int64_t> bucket;  // first entry of each bucket, and the end
};

// Beyond this many entries a table costs more than it saves, and beyond
// this many values of o a block is walked run by run. A walk limited to
// fewer candidates gets a table of at most that many entries (but no less
// than 4096).
constexpr std::int64_t lattice_limit = std::int64_t(1) << 20;

std::int64_t lattice_entry_limit(const Search& s) {
    if (s.max_iterations <= 0) return lattice_limit;
    return std::min<std::int64_t>(lattice_limit, std::max(4096, s.max_iterations));
}

std::int64_t bucket_of(double x, const LatticeTable& t) {
    std::int64_t buckets = static_cast<std::int64_t>(t.bucket.size()) - 1;
    double position = x * t.scale;
    if (!(position > 0)) return 0;
    if (!(position < static_cast<double>(buckets))) return buckets - 1;
    return static_cast<std::int64_t>(position);
}

// Appends every value base + m_i c_i + ... + m_last r up to `upper`, with
// whole counts up to the maxima, and r also the maximum itself (a refill
// gives 0, a whole number up to the maximum, or the maximum). False when
// there are too many.
bool add_lattice_values(const Search& s, R_xlen_t i, double base, double upper,
                        std::int64_t limit, std::vector<std::int64_t>& stepped,
                        std::vector<std::pair<double, std::int64_t>>& entries,
                        std::vector<std::int64_t>& counts) {
    const R_xlen_t last = s.n - 1;
    const double m = s.mass[i];
    const double whole = std::min(std::floor(s.max[i]), whole_number_limit);
    auto add = [&](double value) {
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
        bool fits = add_lattice_values(s, i + 1, base + m * c, upper, limit, stepped, entries,
                                       counts);
        stepped.pop_back();
        if (!fits) return false;
    }
    if (i == last && s.max[i] != whole && base + m * s.max[i] <= upper) {
        return add(base + m * s.max[i]);
    }
    return true;
}

LatticeTable build_lattice(const Search& s, R_xlen_t width) {
    LatticeTable t;
    t.width = width;
    t.slack = 1e-9 * std::max(std::fabs(s.low), std::fabs(s.high)) + 1e-300;
    t.upper = s.high + t.slack;
    if (!std::isfinite(t.upper)) return t;
    std::vector<std::int64_t> stepped, counts;
    std::vector<std::pair<double, std::int64_t>> entries;
    if (!add_lattice_values(s, s.n - 1 - width, 0.0, t.upper, lattice_entry_limit(s), stepped,
                            entries, counts)) {
        return t;
    }
    std::sort(entries.begin(), entries.end());  // finite values: no NaN
    t.value.reserve(entries.size());
    t.counts.reserve(counts.size());
    for (const auto& e : entries) {
        t.value.push_back(e.first);
        for (R_xlen_t j = 0; j < width; ++j) t.counts.push_back(counts[e.second * width + j]);
    }
    t.widest = entries.empty() ? 0.0 : entries.back().first;
    std::int64_t buckets = std::max<std::int64_t>(1, 4 * static_cast<std::int64_t>(entries.size()));
    t.scale = t.widest > 0 ? static_cast<double>(buckets) / t.widest : 0.0;
    t.bucket.assign(buckets + 1, 0);
    for (double v : t.value) ++t.bucket[bucket_of(v, t) + 1];
    for (std::int64_t g = 0; g < buckets; ++g) t.bucket[g + 1] += t.bucket[g];
    t.usable = true;
    return t;
}

// Calls `use(entry)` for every entry whose value can complete a prefix sum
// S >= 0 to a match.
template <typename Use>
void for_each_lattice_match(double prefix_sum, const LatticeTable& t, const Search& s, Use use) {
    double from = (s.low - t.slack) - prefix_sum;
    double to = t.upper - prefix_sum;
    if (to < 0 || from > t.widest || t.value.empty()) return;
    std::int64_t end = t.bucket[bucket_of(to, t) + 1];
    for (std::int64_t e = t.bucket[bucket_of(from, t)]; e < end; ++e) {
        if (t.value[e] >= from && t.value[e] <= to) use(e);
    }
}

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
                     const Search& s, Matches& out) {
    const R_xlen_t b = s.n - 2, l = s.n - 1;
    double partial = prefix_sum + s.mass[b] * k;
    double r = refill(s.target - partial, s.mass[l], s.max[l]);
    double mass = partial + s.mass[l] * r;
    if (in_window(mass, s)) {
        count[b] = k;
        count[l] = r;
        record(out, count, mass, number, s);
    }
}

// True for whole numbers (every finite double from 2^52 on is one).
bool is_whole(double x) {
    if (!(std::fabs(x) < whole_number_limit)) return std::isfinite(x);
    return static_cast<double>(static_cast<std::int64_t>(x)) == x;
}

// Walks the run that starts with the current count at the last-but-one
// position. Returns true when the walk ends inside it; otherwise that count
// is 0 and the next step is at an earlier position.
bool walk_run(double* count, double prefix_sum, std::int64_t& iteration,
              const LatticeTable& t, const Search& s, Matches& out, Hits& hits) {
    const R_xlen_t b = s.n - 2;
    double v = count[b];
    if (t.usable && v >= 0 && v <= whole_number_limit && is_whole(v)) {
        std::int64_t top = static_cast<std::int64_t>(v);
        std::int64_t size = top + 1, taken = size;
        if (s.max_iterations > 0) taken = std::min<std::int64_t>(size, s.max_iterations - iteration);
        if (taken <= 0) return true;
        hits.clear();
        for_each_lattice_match(prefix_sum, t, s, [&](std::int64_t e) {
            std::int64_t k = t.counts[e];
            if (k > top - taken && k <= top) hits.emplace_back(k, 0);
        });
        walk_order(hits);
        for (const auto& hit : hits) {
            evaluate_in_run(count, prefix_sum, static_cast<double>(hit.first),
                            iteration + (top - hit.first) + 1, s, out);
        }
        iteration += taken;
        count[b] = static_cast<double>(top - taken + 1);
        return taken < size;
    }
    // Fractional or very large counts: one candidate at a time.
    for (;;) {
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
                     const LatticeTable& t, const Search& s, Matches& out, Hits& hits) {
    const R_xlen_t a = s.n - 3, b = s.n - 2;
    const double ma = s.mass[a], mb = s.mass[b], max_b = s.max[b];
    const double reciprocal = 1.0 / mb;
    for (;;) {
        double sum = prefix_sum + ma * count[a];
        count[b] = refill_by_reciprocal(s.target - sum, mb, reciprocal, max_b);
        if (walk_run(count, sum, iteration, t, s, out, hits)) return true;
        if (!(count[a] > 0)) return false;
        count[a] -= 1.0;
        if (count[a] < 0) return true;
    }
}

// The same as walk_runs_under() for a whole count o at position a, taking
// the block at once: one pass computes where each run starts, to number the
// candidates, and the three-position table gives the few (o, k) that can
// match. Returns false, having changed nothing, when the block is not
// regular (a fractional or very large count, a fractional refill, the
// iteration limit inside it); the caller then walks it run by run.
bool walk_block(double* count, double prefix_sum, std::int64_t& iteration,
                const LatticeTable& t, const Search& s, Matches& out, Hits& hits,
                std::vector<double>& before) {
    const R_xlen_t a = s.n - 3, b = s.n - 2;
    double o_start = count[a];
    if (!t.usable || !(o_start >= 0 && o_start <= lattice_limit) || !is_whole(o_start)) return false;
    const double ma = s.mass[a], mb = s.mass[b], max_b = s.max[b];
    const double reciprocal = 1.0 / mb;
    const bool whole_max_b = is_whole(max_b);
    const std::int64_t top = static_cast<std::int64_t>(o_start);
    // before[j]: candidates in the runs that come before the run of o = top - j.
    // Whole numbers below 2^53, so the double sums are exact.
    before.resize(top + 2);
    double total = 0.0, o = o_start;
    for (std::int64_t j = 0; j <= top; ++j, o -= 1.0) {
        double v = refill_by_reciprocal(s.target - (prefix_sum + ma * o), mb, reciprocal, max_b);
        if (v == max_b && !whole_max_b) return false;  // the walk ends in this run
        before[j] = total;
        total += v + 1.0;
    }
    before[top + 1] = total;
    if (s.max_iterations > 0 && total > static_cast<double>(s.max_iterations - iteration)) {
        return false;
    }
    auto run_size = [&](std::int64_t o) {
        return static_cast<std::int64_t>(before[top - o + 1] - before[top - o]);
    };

    hits.clear();
    for_each_lattice_match(prefix_sum, t, s, [&](std::int64_t e) {
        std::int64_t o = t.counts[2 * e], k = t.counts[2 * e + 1];
        if (o <= top && k < run_size(o)) hits.emplace_back(o, k);
    });
    walk_order(hits);
    for (const auto& hit : hits) {
        std::int64_t o = hit.first, k = hit.second;
        std::int64_t number = static_cast<std::int64_t>(before[top - o]) + run_size(o) - k;
        count[a] = static_cast<double>(o);
        evaluate_in_run(count, prefix_sum + ma * count[a], static_cast<double>(k),
                        iteration + number, s, out);
    }
    iteration += static_cast<std::int64_t>(total);
    count[a] = 0.0;
    count[b] = 0.0;
    return true;
}

// The same walk as walk_plain() for n >= 2 and non-negative maxima, without
// progress output. Sums of the fixed prefix are kept per position: they
// equal the partial sums of a fresh left-to-right sum bit for bit.
std::int64_t walk_fast(double* count, const Search& s, Matches& out) {
    const R_xlen_t b = s.n - 2, a = b - 1;
    std::int64_t iteration = 0;
    // The start candidate is the only one whose last count is not a refill.
    if (limit_reached(s, iteration)) return iteration;
    ++iteration;
    double mass = candidate_mass(count, s);
    if (in_window(mass, s)) record(out, count, mass, iteration, s);
    if (!step(count, s)) return iteration;

    const LatticeTable runs = build_lattice(s, 1);
    Hits hits;
    if (b == 0) {
        walk_run(count, 0.0, iteration, runs, s, out, hits);
        return iteration;  // the step after the run takes the only stepped count below 0
    }
    const LatticeTable blocks = build_lattice(s, 2);
    std::vector<double> before;
    std::vector<double> prefix(s.n);  // prefix[i]: sum over positions 0..i
    double sum = 0.0;
    for (R_xlen_t i = 0; i < a; ++i) {
        sum += s.mass[i] * count[i];
        prefix[i] = sum;
    }
    for (;;) {
        double prefix_sum = a > 0 ? prefix[a - 1] : 0.0;
        if (!walk_block(count, prefix_sum, iteration, blocks, s, out, hits, before) &&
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
            count[l] = refill(s.target - sum, s.mass[l], s.max[l]);
            sum += s.mass[l] * count[l];
            prefix[l] = sum;
        }
    }
    return iteration;
}

// ---------------------------------------------------------------------------

std::string describe_number(double x) {
    if (R_IsNA(x)) return "NA";
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    return tfm::format("%g", x);
}

void check_finite(double x, const char* name) {
    if (!std::isfinite(x)) {
        Rcpp::stop("`%s` must be a single finite number, not %s.", name, describe_number(x));
    }
}

// Refuses what the walk cannot survive, before anything is written.
void check_search(double target_mass, double tolerance_ppm,
                  const Rcpp::NumericVector& element_masses,
                  const Rcpp::NumericVector* max_counts,
                  const Rcpp::CharacterVector& element_names) {
    R_xlen_t n = element_masses.size();
    if (n == 0) Rcpp::stop("`element_masses` must hold at least one element mass.");
    if (element_names.size() != n) {
        Rcpp::stop("`element_names` must have one name per element mass: %d names for %d masses.",
                   static_cast<long long>(element_names.size()), static_cast<long long>(n));
    }
    if (max_counts != nullptr && max_counts->size() != n) {
        Rcpp::stop("`max_counts` must have one value per element mass, or be NULL: "
                   "%d values for %d masses.",
                   static_cast<long long>(max_counts->size()), static_cast<long long>(n));
    }
    if (n > INT_MAX - 3) Rcpp::stop("`element_masses` has too many elements.");
    const double* mass = element_masses.begin();
    for (R_xlen_t i = 0; i < n; ++i) {
        if (!(std::isfinite(mass[i]) && mass[i] > 0)) {
            Rcpp::stop("`element_masses` must be positive finite numbers; element %d is %s.",
                       static_cast<long long>(i + 1), describe_number(mass[i]));
        }
    }
    // From 2^53 on, subtracting 1 no longer changes a double, so a count
    // that large would never step down and the walk would never end.
    if (max_counts != nullptr) {
        const double* max = max_counts->begin();
        for (R_xlen_t i = 0; i < n; ++i) {
            if (!(std::isfinite(max[i]) && max[i] >= 0)) {
                Rcpp::stop("`max_counts` must be non-negative finite numbers; element %d is %s.",
                           static_cast<long long>(i + 1), describe_number(max[i]));
            }
            if (max[i] >= 2 * whole_number_limit) {
                Rcpp::stop("`max_counts` must be below 2^53; element %d is %s.",
                           static_cast<long long>(i + 1), describe_number(max[i]));
            }
        }
    }
    check_finite(target_mass, "target_mass");
    check_finite(tolerance_ppm, "tolerance_ppm");
    if (max_counts == nullptr) {
        for (R_xlen_t i = 0; i < n; ++i) {
            if (!(std::ceil(target_mass / mass[i]) < 2 * whole_number_limit)) {
                Rcpp::stop("The default maximum count of element %d (`target_mass` over its "
                           "mass) is not finite or not below 2^53; give `max_counts`.",
                           static_cast<long long>(i + 1));
            }
        }
    }
}

Rcpp::NumericMatrix shape_result(const Matches& found, const Rcpp::CharacterVector& names,
                                 R_xlen_t n) {
    std::size_t rows = found.values.size() / 3;
    if (rows > static_cast<std::size_t>(INT_MAX)) {
        Rcpp::stop("Too many matches for one matrix: %d.", static_cast<unsigned long long>(rows));
    }
    int m = static_cast<int>(rows), columns = static_cast<int>(n) + 3;
    Rcpp::NumericMatrix result(m, columns);
    double* cell = result.begin();
    const int* counts = found.counts.data();
    const double* values = found.values.data();
    for (R_xlen_t j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) *cell++ = counts[static_cast<std::size_t>(i) * n + j];
    }
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < m; ++i) *cell++ = values[static_cast<std::size_t>(i) * 3 + j];
    }
    Rcpp::CharacterVector column_names(columns);
    for (R_xlen_t j = 0; j < n; ++j) column_names[j] = names[j];
    column_names[n] = "mass";
    column_names[n + 1] = "ppm";
    column_names[n + 2] = "iteration";
    result.attr("dimnames") = Rcpp::List::create(R_NilValue, column_names);
    return result;
}

}  // namespace

// Depth-first search for the element counts whose summed mass lies within
// `tolerance_ppm` of `target_mass`. Progress levels 1 and 2 print every
// candidate and take the plain walk; otherwise the fast walk gives the same
// candidates, numbers and masses.
// [[Rcpp::export(name = ".brute_force_const")]]
Rcpp::NumericMatrix brute_force_const(double target_mass, double tolerance_ppm,
                                      Rcpp::NumericVector element_masses,
                                      Rcpp::Nullable<Rcpp::NumericVector> max_counts,
                                      Rcpp::CharacterVector element_names,
                                      int verbose, int max_iterations) {
    Rcpp::NumericVector given_max;
    if (max_counts.isNotNull()) given_max = Rcpp::NumericVector(max_counts.get());
    check_search(target_mass, tolerance_ppm, element_masses,
                 max_counts.isNotNull() ? &given_max : nullptr, element_names);

    const R_xlen_t n = element_masses.size();
    const double* mass = element_masses.begin();
    std::vector<double> max(n);
    for (R_xlen_t i = 0; i < n; ++i) max[i] = std::ceil(target_mass / mass[i]);
    if (max_counts.isNotNull()) std::copy(given_max.begin(), given_max.end(), max.begin());
    std::vector<double> count(max);

    double tolerance = tolerance_ppm * target_mass / 1000000.0;
    Search s{mass, max.data(), n, target_mass, target_mass - tolerance,
             tolerance + target_mass, verbose, max_iterations};

    if (verbose != 0) {
        Rcpp::Rcout << "Element names:\n";
        for (R_xlen_t i = 0; i < n; ++i) {
            Rcpp::Rcout << (i > 0 ? " \"" : "\"") << element_names[i] << "\"";
        }
        Rcpp::Rcout << "\n" << "Mass-range target: " << s.low << "-" << s.high << "\n";
    }
    count[0] += 1.0;
    std::fill(count.begin() + 1, count.end(), 0.0);
    if (verbose != 0) {
        Rcpp::Rcout << "Starting: ";
        write_counts(count.data(), n);
        Rcpp::Rcout << "\n";
    }

    bool fast = verbose != 1 && verbose != 2 && n >= 2 &&
                std::all_of(max.begin(), max.end(), [](double x) { return x >= 0; });
    Matches found;
    std::int64_t iterations = 0;
    try {
        iterations = fast ? walk_fast(count.data(), s, found)
                          : walk_plain(count.data(), s, found);
    } catch (const std::bad_alloc&) {
        // Without a bound, a search for a large mass can match more
        // candidates than memory holds; say how to bound it.
        Rcpp::stop("The matches of this search do not fit in memory: bound the "
                   "search with `max_iterations` or smaller `max_counts`.");
    }

    if (verbose != 0) Rcpp::Rcout << "\n\r\n";
    Rcpp::NumericMatrix result = shape_result(found, element_names, n);
    if (verbose != 0) {
        Rcpp::Rcout << "\nFound: " << result.nrow() << " match in " << iterations
                    << " iterations." << "\n";
    }
    return result;
}
