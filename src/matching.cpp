#include <Rcpp.h>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>
#include "tolerance.h"

namespace {

// First position in [from, to) at which `below` turns false. `below` must be
// true for a prefix of the range and false after it; when it is not (NaN
// among the values), the search still ends inside [from, to].
template <typename Pred>
R_xlen_t first_not_below(const double* x, R_xlen_t from, R_xlen_t to, Pred below) {
    while (from < to) {
        R_xlen_t mid = from + (to - from) / 2;
        if (below(x[mid])) {
            from = mid + 1;
        } else {
            to = mid;
        }
    }
    return from;
}

// Order-preserving map of a double onto an unsigned key: comparing keys
// gives the order of `<` on the values, with -0 equal to 0, and every NaN
// (NA included) equal to every other NaN and above +Inf. A strict weak order
// whatever the input, with NaN after every number.
inline std::uint64_t sort_key(double value) {
    if (value != value) return UINT64_MAX;
    if (value == 0) value = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t sign = 0x8000000000000000ULL;
    return (bits & sign) ? ~bits : (bits | sign);
}

struct keyed_position {
    std::uint64_t key;
    unsigned long long position;
};

// Least-significant-digit radix sort on the key, one byte per pass. It is
// stable, so equal keys keep the order they came in; a pass in which every
// key has the same byte would change nothing and is skipped.
void radix_sort(std::vector<keyed_position>& items) {
    const std::size_t n = items.size();
    if (n < 2) return;
    std::vector<std::size_t> counts(8 * 256, 0);
    for (const keyed_position& item : items) {
        for (int pass = 0; pass < 8; ++pass) {
            ++counts[pass * 256 + ((item.key >> (8 * pass)) & 0xFF)];
        }
    }
    std::vector<keyed_position> buffer(n);
    keyed_position* from = items.data();
    keyed_position* to = buffer.data();
    for (int pass = 0; pass < 8; ++pass) {
        const int shift = 8 * pass;
        std::size_t* count = &counts[pass * 256];
        if (count[(from[0].key >> shift) & 0xFF] == n) continue;
        std::size_t offset = 0;
        for (int digit = 0; digit < 256; ++digit) {
            std::size_t here = count[digit];
            count[digit] = offset;
            offset += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            to[count[(from[i].key >> shift) & 0xFF]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != items.data()) std::memcpy(items.data(), from, n * sizeof(keyed_position));
}

}  // namespace

// Rearranges `order` so that the values at its positions ascend, NaN after
// every number. Equal values keep the relative order they have in `order`
// (stable), which makes ties come out by row when `order` starts as 0..n-1.
template <typename T>
void sort_indices(const std::vector<T>& values, std::vector<unsigned long long>& order) {
    std::vector<keyed_position> items(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        items[i] = keyed_position{sort_key(values[order[i]]), order[i]};
    }
    radix_sort(items);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = items[i].position;
}

// 0-based order permutation of `x`: ascending, NaN last, ties by position.
std::vector<unsigned long long> sorted_index(const Rcpp::NumericVector& x) {
    std::vector<double> values(x.begin(), x.end());
    std::vector<unsigned long long> order(values.size());
    std::iota(order.begin(), order.end(), 0ULL);
    sort_indices(values, order);
    return order;
}

// [[Rcpp::export(name = ".get_range")]]
std::vector<int> get_range(std::vector<double> x, double lo, double hi) {
    // Positions go back to R as int; x is expected ascending but not checked.
    const R_xlen_t n = static_cast<R_xlen_t>(x.size());
    if (n > INT_MAX) Rcpp::stop("Too many values for integer positions: %d.", n);
    std::vector<int> range{0, 0};
    if (n == 0) return range;
    R_xlen_t p = first_not_below(x.data(), 0, n, [lo](double v) { return v < lo; });
    R_xlen_t q = first_not_below(x.data(), 0, n, [hi](double v) { return !(v > hi); });
    if (p > 0) range[0] = static_cast<int>(p < n ? p : n - 1);
    if (q > 0) range[1] = static_cast<int>(q - 1);
    return range;
}

namespace {

// One table laid out in ascending m/z: rank r holds row order[r], with its
// m/z and retention time copied next to each other so that the sweep reads
// memory in order. The NaN m/z values sit in the ranks from `numbered` on.
struct ranked_table {
    std::vector<unsigned long long> order;
    std::vector<double> mz;
    std::vector<double> rt;
    R_xlen_t numbered;
};

// A retention-time column shorter than its m/z column (a malformed data
// frame) cannot be read past its end; the missing times count as NaN and
// never match.
ranked_table rank_table(const Rcpp::NumericVector& mz, const Rcpp::NumericVector& rt) {
    ranked_table table;
    table.order = sorted_index(mz);
    const R_xlen_t n = static_cast<R_xlen_t>(table.order.size());
    if (n > INT_MAX) Rcpp::stop("Too many rows for integer row numbers: %d.", n);
    const double* mz_in = mz.begin();
    const double* rt_in = rt.begin();
    const R_xlen_t n_rt = rt.size();
    table.mz.resize(n);
    table.rt.resize(n);
    for (R_xlen_t r = 0; r < n; ++r) {
        const R_xlen_t row = static_cast<R_xlen_t>(table.order[r]);
        table.mz[r] = mz_in[row];
        table.rt[r] = row < n_rt ? rt_in[row] : R_NaN;
    }
    R_xlen_t numbered = n;
    while (numbered > 0 && ISNAN(table.mz[numbered - 1])) --numbered;
    table.numbered = numbered;
    return table;
}

// First rank in [from, to) of an ascending run whose m/z is >= `mzmin`, or
// `to`. It gallops from `from` because the next in-window rank is usually
// close to the previous one. A NaN `mzmin` is reached by no value.
R_xlen_t first_at_least(const double* mz, R_xlen_t from, R_xlen_t to, double mzmin) {
    auto below = [mzmin](double v) { return !(v >= mzmin); };
    R_xlen_t step = 1;
    while (from < to && below(mz[from])) {
        R_xlen_t ahead = to - from > step ? from + step : to;
        if (ahead == to || !below(mz[ahead])) {
            return first_not_below(mz, from + 1, ahead, below);
        }
        from = ahead;
        step *= 2;
    }
    return from;
}

// Pairs every reference row with the search rows inside its windows, in
// ascending reference m/z, then ascending search m/z, appending 1-based row
// numbers. The search start only moves forward: the next scan begins at the
// first rank of this one that reached mzmin.
//
// With a trace, every rank from the search start is visited and written out.
// Without one, the ranks below mzmin (which only add a bare trace line) are
// skipped by a search, and the NaN ranks at the end, which never reach
// mzmin, are not visited; the pairs and their order are the same.
template <bool Trace>
void sweep(const ranked_table& reference, const ranked_table& search, double ppm,
           double rt_tol, std::vector<int>& reference_numbers,
           std::vector<int>& search_numbers) {
    const R_xlen_t n_reference = static_cast<R_xlen_t>(reference.order.size());
    const R_xlen_t end = Trace ? static_cast<R_xlen_t>(search.order.size()) : search.numbered;
    const double* search_mz = search.mz.data();
    const double* search_rt = search.rt.data();
    R_xlen_t start = 0;
    for (R_xlen_t k = 0; k < n_reference; ++k) {
        const double mz = reference.mz[k];
        const double rt = reference.rt[k];
        // The window of mz_range, computed here without its R vector.
        const double half_width = ppm * mz / 1000000.0;
        const double mzmin = mz - half_width;
        const double mzmax = mz + half_width;
        const double rtmin = rt - rt_tol;
        const double rtmax = rt + rt_tol;
        if (Trace) {
            Rcpp::Rcout << "Getting ref: " << reference.order[k] << " rt: " << rtmin << "-"
                        << rtmax << " mz: " << mzmin << "-" << mzmax << std::endl;
        }
        R_xlen_t next_start = start;
        bool in_window = false;
        R_xlen_t r = Trace ? start : first_at_least(search_mz, start, end, mzmin);
        for (; r < end; ++r) {
            const double x = search_mz[r];
            const double y = search_rt[r];
            if (Trace) Rcpp::Rcout << "   exp it: " << r << " mz: " << x << " rt: " << y;
            if (x >= mzmin) {
                if (!in_window) {
                    next_start = r;
                    if (Trace) Rcpp::Rcout << " new start: " << r;
                }
                if (Trace) Rcpp::Rcout << " >= mzmin ";
                if (x > mzmax) {
                    if (Trace) Rcpp::Rcout << " > mzmax " << std::endl;
                    break;
                }
                if (Trace) Rcpp::Rcout << " x < mzmax ";
                if (rtmin <= y && y <= rtmax) {
                    reference_numbers.push_back(static_cast<int>(reference.order[k]) + 1);
                    search_numbers.push_back(static_cast<int>(search.order[r]) + 1);
                    if (Trace) Rcpp::Rcout << " in rtrange ";
                }
                in_window = true;
            }
            if (Trace) Rcpp::Rcout << std::endl;
        }
        start = next_start;
    }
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

    const ranked_table reference = rank_table(reference_mz, reference_rt);
    const ranked_table search = rank_table(search_mz, search_rt);
    std::vector<int> reference_numbers;
    std::vector<int> search_numbers;
    if (verbose) {
        sweep<true>(reference, search, ppm, rt_tol, reference_numbers, search_numbers);
    } else {
        sweep<false>(reference, search, ppm, rt_tol, reference_numbers, search_numbers);
    }
    return Rcpp::DataFrame::create(
        Rcpp::Named("dbid") = db_is_reference ? reference_numbers : search_numbers,
        Rcpp::Named("expid") = db_is_reference ? search_numbers : reference_numbers);
}
