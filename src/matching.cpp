#include <Rcpp.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>
#include "key_sort.h"
#include "numeric.h"

namespace {

// First index in [from, to) at which `below(value_at(i))` turns false.
// `below` must hold for a prefix of the range and fail after it; where it
// does not (NaN among the values), the search still ends inside [from, to].
template <typename Value, typename Pred>
R_xlen_t first_not_below(R_xlen_t from, R_xlen_t to, Value value_at, Pred below) {
    while (from < to) {
        R_xlen_t mid = from + (to - from) / 2;
        if (below(value_at(mid))) {
            from = mid + 1;
        } else {
            to = mid;
        }
    }
    return from;
}

// The same search, galloping from `from`: steps of 1, 2, 4, ... until a
// value is no longer below, then a binary search of the last step. Cheap
// when the answer lies close to `from`, as it does in a sweep.
template <typename Pred>
R_xlen_t gallop_not_below(const double* values, R_xlen_t from, R_xlen_t to, Pred below) {
    auto value_at = [values](R_xlen_t i) { return values[i]; };
    R_xlen_t step = 1;
    while (from < to && below(values[from])) {
        R_xlen_t ahead = to - from > step ? from + step : to;
        if (ahead == to || !below(values[ahead])) {
            return first_not_below(from + 1, ahead, value_at, below);
        }
        from = ahead;
        step *= 2;
    }
    return from;
}

}  // namespace

// [[Rcpp::export(name = ".get_range")]]
std::vector<int> get_range(std::vector<double> x, double lo, double hi) {
    // Positions go back to R as int; x is expected ascending but not checked.
    const R_xlen_t n = static_cast<R_xlen_t>(x.size());
    if (n > INT_MAX) Rcpp::stop("Too many values for integer positions: %d.", n);
    std::vector<int> range{0, 0};
    if (n == 0) return range;
    const double* values = x.data();
    auto value_at = [values](R_xlen_t i) { return values[i]; };
    R_xlen_t p = first_not_below(0, n, value_at, [lo](double v) { return v < lo; });
    R_xlen_t q = first_not_below(0, n, value_at, [hi](double v) { return !(v > hi); });
    if (p > 0) range[0] = static_cast<int>(p < n ? p : n - 1);
    if (q > 0) range[1] = static_cast<int>(q - 1);
    return range;
}

namespace {

// One m/z column seen in ascending order: rank r is row rows[r] (0-based),
// whose m/z is mz[r]. Ranks are ordered by peakweaver::order_key: ascending
// numbers (-0 equal to 0), then NaN and NA; equal values by row. The ranks
// from `numbered` on hold the NaN values. mz[r] is the value of the key, so
// -0 reads as +0 there; `column` is the column itself, for the trace.
struct ranked_column {
    R_xlen_t size = 0;
    R_xlen_t numbered = 0;
    peakweaver::sort_buffer<double> mz;
    peakweaver::sort_buffer<std::uint32_t> rows;
    const double* column = nullptr;
};

// Ranks the n values of `column` (n < 2^32, which row numbers as int
// guarantee). Allocates 12 bytes per value that stay with the ranking; the
// sort needs only a small buffer beside them for spread-out values.
ranked_column rank_column(const double* column, R_xlen_t n) {
    ranked_column ranked;
    ranked.size = n;
    ranked.column = column;
    ranked.mz.reset(static_cast<std::size_t>(n));
    ranked.rows.reset(static_cast<std::size_t>(n));
    double* mz = ranked.mz.get();
    std::uint32_t* rows = ranked.rows.get();
    // The numbers come sorted in the ranking's own buffers, bucket by
    // bucket; each key is turned back into its value where it lands.
    auto key_at = [column](std::size_t i) { return peakweaver::order_key(column[i]); };
    auto place = [mz, rows](std::size_t rank, const double* keys,
                            const std::uint32_t* positions, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) {
            const double value = peakweaver::key_value(peakweaver::load_key(keys + j));
            const std::uint32_t row = positions[j];
            mz[rank + j] = value;
            rows[rank + j] = row;
        }
    };
    const R_xlen_t numbered = static_cast<R_xlen_t>(
        peakweaver::sort_with_positions(static_cast<std::size_t>(n), key_at, mz, rows, place));
    ranked.numbered = numbered;
    // NaN and NA follow the numbers, in row order.
    if (numbered < n) {
        R_xlen_t r = numbered;
        for (R_xlen_t i = 0; i < n; ++i) {
            if (peakweaver::order_key(column[i]) != UINT64_MAX) continue;
            mz[r] = R_NaN;
            rows[r++] = static_cast<std::uint32_t>(i);
        }
    }
    return ranked;
}

// A retention-time column read by rank. A column shorter than its m/z
// column (a malformed data frame) is not read past its end; the missing
// times are NaN and never match.
// With `by_rank` set, the times are read from there, gathered in rank order
// once (see gather), so that a sweep reads them in memory order.
struct rt_by_rank {
    const ranked_column& ranked;
    const double* rt;
    R_xlen_t length;
    const double* by_rank = nullptr;
    double operator()(R_xlen_t rank) const {
        if (by_rank) return by_rank[rank];
        const std::uint32_t row = ranked.rows[rank];
        return static_cast<R_xlen_t>(row) < length ? rt[row] : R_NaN;
    }
    // Writes the time of every rank to out[0, size) and reads from there on.
    void gather(double* out) {
        for (R_xlen_t r = 0; r < ranked.size; ++r) out[r] = (*this)(r);
        by_rank = out;
    }
};

// Where the scan of one reference row begins in the search ranks.
//
// The sweep keeps a search start that only moves forward: each scan begins
// at the first rank of the previous scan that reached its window's lower
// end. This loses nothing while the lower ends do not fall from one
// reference row to the next, since a rank below an earlier lower end is then
// below every later one too. With a ppm at or above 1e6, negative m/z,
// infinities, or a half-width that overflows (ppm * mz beyond the largest
// double makes the window everything), the lower end can fall, and the ranks
// before the start would be skipped.
//
// So: the search ranks hold ascending numbers x[0] <= x[1] <= ... up to
// `numbered`, NaN after, and the ranks that reach the lower end `low` are
// exactly those from p = first rank with x >= low (none when `low` is NaN).
// The forward scan finds max(p, start). When p < start, which holds exactly
// when start > 0 and x[start - 1] >= low (the start is always a numbered
// rank that reached some lower end, or 0), the ranks p .. start - 1 are
// checked for a pair: rank r matches when x[r] is not above `high` and its
// retention time lies in [rtmin, rtmax]; the ranks not above `high` form a
// prefix of p .. start - 1, so the check stops at the first rank above it.
// If one matches, the scan begins at p, which finds every pair of the row;
// otherwise it begins at the start as before, and the skipped ranks held no
// pair. Every row thus emits exactly its pairs, in rank order, and a row
// that lost no pair before scans (and traces) exactly the ranks it did: the
// result and the trace change only where a pair was missing.
template <typename RtAt>
R_xlen_t scan_begin(const double* x, R_xlen_t start, double low, double high, RtAt rt_at,
                    double rtmin, double rtmax) {
    if (start == 0 || !(x[start - 1] >= low)) return start;
    auto value_at = [x](R_xlen_t i) { return x[i]; };
    const R_xlen_t p =
        first_not_below(0, start - 1, value_at, [low](double v) { return !(v >= low); });
    for (R_xlen_t r = p; r < start && !(x[r] > high); ++r) {
        const double y = rt_at(r);
        if (rtmin <= y && y <= rtmax) return p;
    }
    return start;
}

// Pairs every reference row with the search rows inside its windows, in
// ascending reference m/z, then ascending search m/z, appending 1-based row
// numbers; see scan_begin for where each scan starts.
//
// With a trace, every rank from the scan's beginning is visited and written
// out. Without one, the ranks below mzmin (which would only add a bare trace
// line) are skipped by a search, the end of the window is found first and
// only the ranks inside it are checked for their times, and the NaN ranks at
// the end, which never reach mzmin, are not visited; the pairs and their
// order are the same.
template <bool Trace>
void sweep(const ranked_column& reference, const rt_by_rank& reference_rt,
           const ranked_column& search, const rt_by_rank& search_rt, double ppm,
           double rt_tol, std::vector<int>& reference_numbers,
           std::vector<int>& search_numbers) {
    const double* x_at = search.mz.get();
    const R_xlen_t end = Trace ? search.size : search.numbered;
    // the search times in rank order (see rt_by_rank::gather)
    const double* times = search_rt.by_rank;
    constexpr R_xlen_t block = 64;
    R_xlen_t start = 0;
    for (R_xlen_t k = 0; k < reference.size; ++k) {
        const int reference_row = static_cast<int>(reference.rows[k]) + 1;
        // The trace shows the window of the column's own value (a -0 there
        // gives the ends 0 and -0); the ranked value, where -0 reads as +0,
        // gives the same comparisons.
        const double centre = Trace ? reference.column[reference.rows[k]] : reference.mz[k];
        const peakweaver::ppm_window window = peakweaver::window_of(centre, ppm);
        const double mzmin = window.low;
        const double mzmax = window.high;
        const double rt = reference_rt(k);
        const double rtmin = rt - rt_tol;
        const double rtmax = rt + rt_tol;
        if (Trace) {
            Rcpp::Rcout << "Getting ref: " << reference.rows[k] << " rt: " << rtmin << "-"
                        << rtmax << " mz: " << mzmin << "-" << mzmax << std::endl;
        }
        const R_xlen_t begin = scan_begin(x_at, start, mzmin, mzmax, search_rt, rtmin, rtmax);
        if (!Trace) {
            // The ranks from `begin` below mzmin are passed over by a search;
            // the window is the ranks from there up to the first above
            // mzmax (all the numbered ones when mzmax is NaN), and the
            // retention times are checked on that run alone.
            const R_xlen_t low = gallop_not_below(x_at, begin, end,
                                                  [mzmin](double v) { return !(v >= mzmin); });
            if (low < end) start = low;
            R_xlen_t high = low;
            while (high < end && !(x_at[high] > mzmax)) ++high;
            // Whether a time lies inside is as likely as not to differ from
            // one rank to the next, which a branch would mispredict: the ranks
            // inside are collected without one, a block at a time.
            for (R_xlen_t i = low; i < high;) {
                const R_xlen_t stop = high - i > block ? i + block : high;
                R_xlen_t inside[block];
                int count = 0;
                for (; i < stop; ++i) {
                    const double y = times[i];
                    inside[count] = i;
                    count += static_cast<int>(rtmin <= y) & static_cast<int>(y <= rtmax);
                }
                for (int j = 0; j < count; ++j) {
                    reference_numbers.push_back(reference_row);
                    search_numbers.push_back(static_cast<int>(search.rows[inside[j]]) + 1);
                }
            }
            continue;
        }
        // Only with a trace from here on: every rank from `begin` is visited
        // and written out.
        R_xlen_t next_start = start;
        bool in_window = false;
        R_xlen_t r = begin;
        for (; r < end; ++r) {
            const double x = x_at[r];
            Rcpp::Rcout << "   exp it: " << r << " mz: " << search.column[search.rows[r]]
                        << " rt: " << search_rt(r);
            if (x >= mzmin) {
                if (!in_window) {
                    next_start = r;
                    Rcpp::Rcout << " new start: " << r;
                }
                Rcpp::Rcout << " >= mzmin ";
                if (x > mzmax) {
                    Rcpp::Rcout << " > mzmax " << std::endl;
                    break;
                }
                Rcpp::Rcout << " x < mzmax ";
                const double y = search_rt(r);
                if (rtmin <= y && y <= rtmax) {
                    reference_numbers.push_back(reference_row);
                    search_numbers.push_back(static_cast<int>(search.rows[r]) + 1);
                    Rcpp::Rcout << " in rtrange ";
                }
                in_window = true;
            }
            Rcpp::Rcout << std::endl;
        }
        start = next_start;
    }
}

void check_row_count(R_xlen_t n) {
    // Row numbers go back to R as int.
    if (n > INT_MAX) Rcpp::stop("Too many rows for integer row numbers: %d.", n);
}

}  // namespace

// [[Rcpp::export(name = ".match_tables")]]
Rcpp::DataFrame match_tables(Rcpp::DataFrame db_table, Rcpp::DataFrame exp_table,
                             double ppm, double rt_tol, bool verbose) {
    // The smaller table is the reference (db_table on a tie); the columns are
    // looked up in a fixed order so that the first missing one is reported.
    const bool db_is_reference = exp_table.nrow() >= db_table.nrow();
    Rcpp::DataFrame& reference_table = db_is_reference ? db_table : exp_table;
    Rcpp::DataFrame& search_table = db_is_reference ? exp_table : db_table;
    Rcpp::NumericVector search_mz = search_table["mz"];
    Rcpp::NumericVector reference_mz = reference_table["mz"];
    Rcpp::NumericVector search_rt = search_table["rt"];
    Rcpp::NumericVector reference_rt = reference_table["rt"];
    check_row_count(search_mz.size());
    check_row_count(reference_mz.size());

    std::vector<int> reference_numbers;
    std::vector<int> search_numbers;
    {
        const ranked_column reference = rank_column(reference_mz.begin(), reference_mz.size());
        const ranked_column search = rank_column(search_mz.begin(), search_mz.size());
        // The sweep reads the search times over and over (each rank once
        // per window it lies in) and the reference times once each: both
        // are gathered in rank order first, so that the sweep reads them in
        // memory order (the gathering's own reads, by row, are independent
        // of each other and overlap; the sweep's would wait one by one).
        peakweaver::sort_buffer<double> search_times_ranked(static_cast<std::size_t>(search.size));
        rt_by_rank search_times{search, search_rt.begin(), search_rt.size()};
        search_times.gather(search_times_ranked.get());
        peakweaver::sort_buffer<double> reference_times_ranked(
            static_cast<std::size_t>(reference.size));
        rt_by_rank reference_times{reference, reference_rt.begin(), reference_rt.size()};
        reference_times.gather(reference_times_ranked.get());
        if (verbose) {
            sweep<true>(reference, reference_times, search, search_times, ppm, rt_tol,
                        reference_numbers, search_numbers);
        } else {
            sweep<false>(reference, reference_times, search, search_times, ppm, rt_tol,
                         reference_numbers, search_numbers);
        }
    }
    return Rcpp::DataFrame::create(
        Rcpp::Named("dbid") = db_is_reference ? reference_numbers : search_numbers,
        Rcpp::Named("expid") = db_is_reference ? search_numbers : reference_numbers);
}

namespace {

// One pair of match_features: 0-based rows and the signed ppm error.
struct feature_pair {
    std::uint32_t row;
    std::uint32_t ref_row;
    double ppm;
};

// By |ppm|, then reference row: the order of the pairs of one row of `x`.
// Through the order key, so that a NaN error (0 against a reference m/z of
// 0) sorts after every number, as R's order() puts it, and the comparison
// stays a strict weak order.
inline bool closer(const feature_pair& a, const feature_pair& b) {
    const std::uint64_t ka = peakweaver::order_key(std::fabs(a.ppm));
    const std::uint64_t kb = peakweaver::order_key(std::fabs(b.ppm));
    return ka < kb || (ka == kb && a.ref_row < b.ref_row);
}


// The pairs grouped by row of x (a counting sort, stable), the pairs of
// each row ordered by |ppm| and reference row, into `by_row`; with
// `closest` only the first pair of each row is kept. `kept` pairs of
// `by_row` are the result. `pairs` is emptied.
void order_by_row(std::vector<feature_pair>& pairs, R_xlen_t n_x, bool closest,
                  std::vector<feature_pair>& by_row, R_xlen_t& kept) {
    std::vector<std::size_t> first(static_cast<std::size_t>(n_x) + 1, 0);
    for (const feature_pair& pair : pairs) ++first[pair.row + 1];
    for (R_xlen_t i = 0; i < n_x; ++i) first[i + 1] += first[i];
    by_row.resize(pairs.size());
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (const feature_pair& pair : pairs) by_row[next[pair.row]++] = pair;
    }
    std::vector<feature_pair>().swap(pairs);
    kept = 0;
    for (R_xlen_t i = 0; i < n_x; ++i) {
        feature_pair* begin = by_row.data() + first[i];
        feature_pair* end = by_row.data() + first[i + 1];
        if (begin == end) continue;
        if (end - begin > 1) std::sort(begin, end, closer);
        if (closest) {
            by_row[kept++] = *begin;
        } else {
            kept += end - begin;
        }
    }
    if (!closest) kept = static_cast<R_xlen_t>(by_row.size());
}

}  // namespace

// Pairs the rows of x with the rows of ref whose m/z lies within
// ppm * ref mz / 1e6 + mz_tol of it (and, with `use_rt`, whose retention
// times differ by at most rt_tol). Returns the columns of the result: row,
// ref_row (1-based), mz, ref_mz, ppm, then rt, ref_rt, rt_diff with `use_rt`;
// ordered by row, then |ppm|, then ref_row; with `closest` only the first
// pair of each row. Without `ordered` (and without `closest`), in the
// order the sweep finds them, for a caller that orders them its own way.
// The arguments are checked by the R wrapper; the retention-time columns are
// read only with `use_rt`.
// [[Rcpp::export(name = ".match_features")]]
Rcpp::List match_features_columns(Rcpp::NumericVector x_mz, Rcpp::NumericVector ref_mz,
                                  SEXP x_rt_column, SEXP ref_rt_column, double ppm,
                                  double mz_tol, double rt_tol, bool use_rt, bool closest,
                                  bool ordered) {
    const R_xlen_t n_x = x_mz.size();
    const R_xlen_t n_ref = ref_mz.size();
    check_row_count(n_x);
    check_row_count(n_ref);
    Rcpp::NumericVector x_rt, ref_rt;
    if (use_rt) {
        x_rt = Rcpp::NumericVector(x_rt_column);
        ref_rt = Rcpp::NumericVector(ref_rt_column);
        if (x_rt.size() != n_x || ref_rt.size() != n_ref) {
            Rcpp::stop("Retention times and m/z values must be as many.");
        }
    }
    const double* x_rt_at = use_rt ? x_rt.begin() : nullptr;
    const double* ref_rt_at = use_rt ? ref_rt.begin() : nullptr;

    const ranked_column search = rank_column(x_mz.begin(), n_x);
    const ranked_column reference = rank_column(ref_mz.begin(), n_ref);

    // The sweep: reference rows in ascending m/z, each window found from the
    // previous one. For a reference value c with half-width w >= 0 the
    // values v with |v - c| <= w (as R computes it) are contiguous in
    // ascending order: below the window, |v - c| shrinks as v rises to c,
    // and above it, it grows. So the window starts at the first rank that is
    // not "below" (v < c and not |v - c| <= w) and ends at the first rank
    // "above" it. Its start is found from the previous row's start: forward
    // by galloping, or, when the rank before the previous start is already
    // not below (the lower end fell, as it can for negative m/z or huge
    // windows), by a binary search of the ranks before it.
    std::vector<feature_pair> pairs;
    const double* x_at = search.mz.get();
    R_xlen_t start = 0;
    for (R_xlen_t k = 0; k < reference.numbered; ++k) {
        const double c = reference.mz[k];
        const double w = peakweaver::ppm_half_width(c, ppm) + mz_tol;
        if (!(w >= 0)) continue;
        const std::uint32_t ref_row = reference.rows[k];
        // The error divides by the column's own value: c reads a -0 there as
        // +0, which would flip the sign of an infinite error. (v is the
        // ranked value too, but v - ref is the same for -0 and +0 unless ref
        // is a zero, and then the error is NaN either way.)
        const double ref = reference.column[ref_row];
        auto below = [c, w](double v) { return v < c && !(std::fabs(v - c) <= w); };
        R_xlen_t r;
        if (start > 0 && !below(x_at[start - 1])) {
            auto value_at = [x_at](R_xlen_t i) { return x_at[i]; };
            r = first_not_below(0, start - 1, value_at, below);
        } else {
            r = gallop_not_below(x_at, start, search.numbered, below);
        }
        start = r;
        for (; r < search.numbered; ++r) {
            const double v = x_at[r];
            if (!(std::fabs(v - c) <= w)) {
                if (v > c) break;
                continue;  // an infinite v equal to c: the distance is NaN
            }
            const std::uint32_t row = search.rows[r];
            if (use_rt && !(std::fabs(x_rt_at[row] - ref_rt_at[ref_row]) <= rt_tol)) continue;
            pairs.push_back(feature_pair{row, ref_row, (v - ref) / ref * 1000000.0});
        }
    }

    std::vector<feature_pair> by_row;
    R_xlen_t kept = 0;
    if (!ordered && !closest) {
        by_row.swap(pairs);
        kept = static_cast<R_xlen_t>(by_row.size());
    } else {
        order_by_row(pairs, n_x, closest, by_row, kept);
    }


    const double* xm = x_mz.begin();
    const double* rm = ref_mz.begin();
    Rcpp::IntegerVector row(kept), ref_row(kept);
    Rcpp::NumericVector mz(kept), ref(kept), ppm_error(kept);
    int* row_out = row.begin();
    int* ref_row_out = ref_row.begin();
    double* mz_out = mz.begin();
    double* ref_out = ref.begin();
    double* ppm_out = ppm_error.begin();
    for (R_xlen_t i = 0; i < kept; ++i) {
        const feature_pair& pair = by_row[i];
        row_out[i] = static_cast<int>(pair.row) + 1;
        ref_row_out[i] = static_cast<int>(pair.ref_row) + 1;
        mz_out[i] = xm[pair.row];
        ref_out[i] = rm[pair.ref_row];
        ppm_out[i] = pair.ppm;
    }
    Rcpp::List result = Rcpp::List::create(
        Rcpp::Named("row") = row, Rcpp::Named("ref_row") = ref_row, Rcpp::Named("mz") = mz,
        Rcpp::Named("ref_mz") = ref, Rcpp::Named("ppm") = ppm_error);
    if (use_rt) {
        Rcpp::NumericVector rt(kept), rt_ref(kept), rt_diff(kept);
        double* rt_out = rt.begin();
        double* rt_ref_out = rt_ref.begin();
        double* diff_out = rt_diff.begin();
        for (R_xlen_t i = 0; i < kept; ++i) {
            const feature_pair& pair = by_row[i];
            rt_out[i] = x_rt_at[pair.row];
            rt_ref_out[i] = ref_rt_at[pair.ref_row];
            diff_out[i] = rt_out[i] - rt_ref_out[i];
        }
        result["rt"] = rt;
        result["ref_rt"] = rt_ref;
        result["rt_diff"] = rt_diff;
    }
    return result;
}
