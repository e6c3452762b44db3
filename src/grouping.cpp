#include <Rcpp.h>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "key_sort.h"
#include "numeric.h"

namespace {

using peakweaver::key_histogram;
using peakweaver::load_key;
using peakweaver::store_key;

// The order key of every number in x[0, n), in their order, written to
// keys[0, m) and counted in `histogram`; NaN and NA are left out. Returns m.
R_xlen_t key_numbers(const double* x, R_xlen_t n, double* keys, key_histogram& histogram) {
    R_xlen_t m = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        const std::uint64_t key = peakweaver::order_key(x[i]);
        if (key == UINT64_MAX) continue;
        store_key(keys + m++, key);
        histogram.add(key);
    }
    return m;
}

// The same, and the NaN patterns (NA among them) of x moved to its end in
// their original order, so that x[0, m) is free for the sort.
R_xlen_t split_off_nan(double* x, R_xlen_t n, double* keys, key_histogram& histogram) {
    R_xlen_t m = 0, nan_count = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        const std::uint64_t key = peakweaver::order_key(x[i]);
        if (key == UINT64_MAX) {
            // nan_count <= i: this slot has been read already
            std::memcpy(x + nan_count++, x + i, sizeof(double));
            continue;
        }
        store_key(keys + m++, key);
        histogram.add(key);
    }
    if (nan_count > 0 && m > 0) {
        std::memmove(x + m, x, size_t(nan_count) * sizeof(double));
    }
    return m;
}

// Numbers the groups of the m ascending numbers whose keys are sorted[0, m):
// out[i] = group of the i-th; a gap greater than `tol` opens the next group,
// anything else (equal to `tol`, or a comparison with NaN such as
// Inf - Inf) joins. With `values`, the i-th number is written there too.
// Reading sorted[i] before writing out[i] or values[i] is safe when either
// is `sorted` itself. Returns the last group number (0 when m is 0).
double number_groups(const double* sorted, R_xlen_t m, double tol, double* out,
                     double* values) {
    if (m == 0) return 0;
    double group = 1.0;
    double previous = peakweaver::key_value(load_key(sorted));
    if (values) values[0] = previous;
    out[0] = group;
    for (R_xlen_t i = 1; i < m; ++i) {
        const double v = peakweaver::key_value(load_key(sorted + i));
        if (v - previous > tol) group += 1.0;
        if (values) values[i] = v;
        out[i] = group;
        previous = v;
    }
    return group;
}

}  // namespace

// Sorts `x` ascending in its own storage and numbers the groups of the sorted
// values (see number_groups). NA and NaN go after every number, in the order
// they had, and form one last group of their own: a missing value is near no
// m/z value, and joining it to the group of the largest numbers would spoil
// that group's summaries. -0 is written back as 0 (they are equal).
// The result's storage serves as the sort's scratch buffer before it
// receives the group numbers, so the sort allocates only the histograms.
// [[Rcpp::export(name = ".mz_vec_aggregate")]]
Rcpp::NumericVector mz_vec_aggregate(Rcpp::NumericVector x, double tol) {
    // R keeps a sortedness record for some alternative representations
    // (a compact sequence such as as.numeric(5:1) records "decreasing") and
    // does not clear it when the values are written through the data
    // pointer; sorting such a vector in place would leave sort() and
    // is.unsorted() answering from a stale record.
    if (ALTREP(x)) {
        int order = REAL_IS_SORTED(x);
        if (order != UNKNOWN_SORTEDNESS && order != SORTED_INCR) {
            Rcpp::stop("Cannot sort this vector in place: R records it as "
                       "already ordered another way (a compact sequence "
                       "such as as.numeric(5:1)). Pass a copy, such as "
                       "`mz + 0`.");
        }
    }
    const R_xlen_t n = x.size();
    Rcpp::NumericVector groups(Rcpp::no_init(n));
    if (n == 0) return groups;

    double* values = x.begin();
    double* out = groups.begin();
    key_histogram histogram;
    const R_xlen_t m = split_off_nan(values, n, out, histogram);
    const int passes = peakweaver::radix_sort_keys(out, values, std::size_t(m), histogram);
    const double* sorted = passes % 2 == 1 ? values : out;
    double group = number_groups(sorted, m, tol, out, values);
    for (R_xlen_t i = m; i < n; ++i) out[i] = group + 1.0;
    return groups;
}

// The group numbers of mz_vec_aggregate for a copy of `x`: the same result,
// and `x` is only read. The sort's second buffer is the copy's storage.
// [[Rcpp::export(name = ".mz_vec_aggregate_copy")]]
Rcpp::NumericVector mz_vec_aggregate_copy(SEXP x_in, double tol) {
    Rcpp::NumericVector x(x_in);
    const R_xlen_t n = x.size();
    Rcpp::NumericVector groups(Rcpp::no_init(n));
    if (n == 0) return groups;
    double* out = groups.begin();
    key_histogram histogram;
    const R_xlen_t m = key_numbers(x.begin(), n, out, histogram);
    peakweaver::sort_buffer<double> scratch(static_cast<std::size_t>(m));
    const int passes =
        peakweaver::radix_sort_keys(out, scratch.get(), std::size_t(m), histogram);
    const double* sorted = passes % 2 == 1 ? scratch.get() : out;
    double group = number_groups(sorted, m, tol, out, nullptr);
    for (R_xlen_t i = m; i < n; ++i) out[i] = group + 1.0;
    return groups;
}

// Group numbers of the values of `x` in their own order: the numbers sorted
// ascending form groups where each value joins the one before it when they
// are equal or when the gap is at most ppm * value / 1e6 + tol (value the
// larger of the two); any other gap, and any gap from or to an infinite value, opens the
// next group. Groups are numbered 1, 2, ... with rising values; NA and NaN
// get NA. `x` is only read.
// [[Rcpp::export(name = ".group_mz")]]
Rcpp::IntegerVector group_mz_numbers(SEXP x_in, double ppm, double tol) {
    Rcpp::NumericVector x(x_in);
    const R_xlen_t n = x.size();
    // Group numbers are int, and positions ride along the sort as 32 bits.
    if (n > INT_MAX) Rcpp::stop("`mz` must have at most %d values, not %.0f.", INT_MAX, double(n));
    Rcpp::IntegerVector groups(Rcpp::no_init(n));
    if (n == 0) return groups;
    const double* values = x.begin();
    int* out = groups.begin();

    // The sort hands out the numbers in ascending order with their
    // positions, one bucket at a time; each is numbered as it comes and its
    // number written at its position. The sorted keys themselves are never
    // stored whole.
    peakweaver::sort_buffer<double> keys(static_cast<std::size_t>(n));
    peakweaver::sort_buffer<std::uint32_t> positions(static_cast<std::size_t>(n));
    int group = 0;
    double previous = 0;
    auto key_at = [values](std::size_t i) { return peakweaver::order_key(values[i]); };
    auto number = [&](std::size_t rank, const double* sorted, const std::uint32_t* at,
                      std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) {
            const double v = peakweaver::key_value(load_key(sorted + j));
            const bool joins = rank + j > 0 &&
                               (v == previous ||
                                (std::isfinite(v) && std::isfinite(previous) &&
                                 v - previous <= tol + peakweaver::ppm_half_width(v, ppm)));
            if (!joins) ++group;
            out[at[j]] = group;
            previous = v;
        }
    };
    const std::size_t m = peakweaver::sort_with_positions(static_cast<std::size_t>(n), key_at,
                                                          keys.get(), positions.get(), number);
    if (m < static_cast<std::size_t>(n)) {
        for (R_xlen_t i = 0; i < n; ++i) {
            if (values[i] != values[i]) out[i] = NA_INTEGER;
        }
    }
    return groups;
}
