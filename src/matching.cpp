#include <Rcpp.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>
#include "tolerance.h"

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

// Key first, then position: positions are distinct, so this is a strict
// total order and any sort by it has one result.
inline bool goes_before(const keyed_position& a, const keyed_position& b) {
    return a.key < b.key || (a.key == b.key && a.position < b.position);
}

void insertion_sort(keyed_position* items, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const keyed_position item = items[i];
        std::size_t j = i;
        while (j > 0 && goes_before(item, items[j - 1])) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = item;
    }
}

// In-place most-significant-digit radix sort by `goes_before`, one key byte
// per level from byte `byte` down (American flag sort). A byte that is the
// same for all items is passed over; short runs, and runs of equal keys once
// the bytes are used up, are finished by comparison. In place because memory
// is the cost here: every fresh page is a fault, and a sort that needs a
// second buffer of the items pays for it on every call.
void radix_sort(keyed_position* items, std::size_t n, int byte) {
    const std::size_t short_run = 32;
    if (n <= short_run) {
        insertion_sort(items, n);
        return;
    }
    std::size_t count[256];
    int shift = 8 * byte;
    for (;; --byte, shift -= 8) {
        if (byte < 0) {
            std::sort(items, items + n, goes_before);
            return;
        }
        std::fill(count, count + 256, std::size_t{0});
        for (std::size_t i = 0; i < n; ++i) ++count[(items[i].key >> shift) & 0xFF];
        if (count[(items[0].key >> shift) & 0xFF] != n) break;
    }
    std::size_t head[256];
    std::size_t tail[256];
    std::size_t offset = 0;
    for (int digit = 0; digit < 256; ++digit) {
        head[digit] = offset;
        offset += count[digit];
        tail[digit] = offset;
    }
    // Cycle each misplaced item into its run until every run is full.
    for (int digit = 0; digit < 256; ++digit) {
        while (head[digit] < tail[digit]) {
            keyed_position item = items[head[digit]];
            int home = static_cast<int>((item.key >> shift) & 0xFF);
            while (home != digit) {
                std::swap(item, items[head[home]++]);
                home = static_cast<int>((item.key >> shift) & 0xFF);
            }
            items[head[digit]++] = item;
        }
    }
    std::size_t run_start = 0;
    for (int digit = 0; digit < 256; ++digit) {
        if (count[digit] > 1) radix_sort(items + run_start, count[digit], byte - 1);
        run_start += count[digit];
    }
}

}  // namespace

// Rearranges `order` so that the values at its positions ascend, NaN after
// every number. Equal values come by ascending position, so ties come out by
// row when `order` holds 0..n-1. Every element of `order` must be a valid
// position in `values`.
template <typename T>
void sort_indices(const T* values, std::vector<unsigned long long>& order) {
    std::vector<keyed_position> items(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        items[i] = keyed_position{sort_key(values[order[i]]), order[i]};
    }
    radix_sort(items.data(), items.size(), 7);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = items[i].position;
}

template <typename T>
void sort_indices(const std::vector<T>& values, std::vector<unsigned long long>& order) {
    sort_indices(values.data(), order);
}

// 0-based order permutation of `x`: ascending, NaN last, ties by position.
// The values are read in place: a copy would cost one fresh page per 512
// values, which on large tables is a good part of the time of the sort.
std::vector<unsigned long long> sorted_index(const Rcpp::NumericVector& x) {
    std::vector<unsigned long long> order(x.size());
    std::iota(order.begin(), order.end(), 0ULL);
    sort_indices(x.begin(), order);
    return order;
}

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

// One table seen in ascending m/z: rank r is row order[r], and its m/z is
// copied to ranked_mz[r] so that the sweep reads m/z in memory order. The
// ranks from `numbered` on hold the NaN m/z values.
struct ranked_table {
    std::vector<unsigned long long> order;
    std::vector<double> ranked_mz;
    R_xlen_t numbered;
    const double* rt;
    R_xlen_t rt_length;

    double mz_at(R_xlen_t rank) const { return ranked_mz[rank]; }
    // A retention-time column shorter than its m/z column (a malformed data
    // frame) is not read past its end; the missing times are NaN and never
    // match.
    double rt_at(R_xlen_t rank) const {
        const unsigned long long row = order[rank];
        return row < static_cast<unsigned long long>(rt_length) ? rt[row] : R_NaN;
    }
    int row_number(R_xlen_t rank) const { return static_cast<int>(order[rank]) + 1; }
};

ranked_table rank_table(const Rcpp::NumericVector& mz, const Rcpp::NumericVector& rt) {
    // Row numbers go back to R as int.
    if (mz.size() > INT_MAX) Rcpp::stop("Too many rows for integer row numbers: %d.", mz.size());
    ranked_table table{sorted_index(mz), {}, 0, rt.begin(), rt.size()};
    const R_xlen_t n = static_cast<R_xlen_t>(table.order.size());
    const double* values = mz.begin();
    table.ranked_mz.resize(n);
    for (R_xlen_t r = 0; r < n; ++r) table.ranked_mz[r] = values[table.order[r]];
    R_xlen_t numbered = n;
    while (numbered > 0 && ISNAN(table.ranked_mz[numbered - 1])) --numbered;
    table.numbered = numbered;
    return table;
}

// First rank in [from, to) of the numbered ranks whose m/z is >= `mzmin`,
// or `to`. It gallops from `from`, because the first in-window rank is
// usually close to the previous one. A NaN `mzmin` is reached by no value.
R_xlen_t first_at_least(const ranked_table& table, R_xlen_t from, R_xlen_t to, double mzmin) {
    auto mz_at = [&table](R_xlen_t rank) { return table.mz_at(rank); };
    auto below = [mzmin](double v) { return !(v >= mzmin); };
    R_xlen_t step = 1;
    while (from < to && below(mz_at(from))) {
        R_xlen_t ahead = to - from > step ? from + step : to;
        if (ahead == to || !below(mz_at(ahead))) {
            return first_not_below(from + 1, ahead, mz_at, below);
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
// Without one, the ranks below mzmin (which would only add a bare trace line)
// are skipped by a search, and the NaN ranks at the end, which never reach
// mzmin, are not visited; the pairs and their order are the same.
template <bool Trace>
void sweep(const ranked_table& reference, const ranked_table& search, double ppm,
           double rt_tol, std::vector<int>& reference_numbers,
           std::vector<int>& search_numbers) {
    const R_xlen_t n_reference = static_cast<R_xlen_t>(reference.order.size());
    const R_xlen_t end = Trace ? static_cast<R_xlen_t>(search.order.size()) : search.numbered;
    R_xlen_t start = 0;
    for (R_xlen_t k = 0; k < n_reference; ++k) {
        const double mz = reference.mz_at(k);
        const double rt = reference.rt_at(k);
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
        R_xlen_t r = Trace ? start : first_at_least(search, start, end, mzmin);
        for (; r < end; ++r) {
            const double x = search.mz_at(r);
            if (Trace) {
                Rcpp::Rcout << "   exp it: " << r << " mz: " << x << " rt: " << search.rt_at(r);
            }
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
                const double y = search.rt_at(r);
                if (rtmin <= y && y <= rtmax) {
                    reference_numbers.push_back(reference.row_number(k));
                    search_numbers.push_back(search.row_number(r));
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
