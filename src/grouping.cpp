#include <Rcpp.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The sort works on the 64-bit patterns of the doubles. Every load and store
// of a pattern goes through memcpy, so the same storage can hold doubles and
// keys in turn without breaking the aliasing rules; compilers turn each copy
// into a single move.
typedef std::uint64_t bits_t;

const bits_t sign_bit = 0x8000000000000000ULL;
const bits_t infinity_bits = 0x7FF0000000000000ULL;

// 11-bit digits: six passes cover 64 bits, and 2048 buckets per pass keep
// the scatter targets few enough to stay in cache.
const int digit_bits = 11;
const int digit_count = 6;
const R_xlen_t bucket_count = R_xlen_t(1) << digit_bits;
const bits_t digit_mask = bits_t(bucket_count - 1);

inline bits_t load_bits(const double* p) {
    bits_t b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

inline void store_bits(double* p, bits_t b) {
    std::memcpy(p, &b, sizeof b);
}

inline bool bits_are_nan(bits_t b) {
    return (b & ~sign_bit) > infinity_bits;
}

// Maps the pattern of a non-NaN double to a key whose unsigned order is the
// numeric order: negative values get every bit flipped, the others only the
// sign bit. -Inf maps lowest, +Inf highest, and -0.0 sits just below +0.0
// (they compare equal, so either order groups the same).
inline bits_t key_of(bits_t b) {
    return b ^ ((bits_t(0) - (b >> 63)) | sign_bit);
}

inline double value_of(bits_t key) {
    bits_t b = key ^ (((key >> 63) - 1) | sign_bit);
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

inline R_xlen_t digit_of(bits_t key, int d) {
    return R_xlen_t((key >> (d * digit_bits)) & digit_mask);
}

// Moves the NaN patterns (NA among them) of x[0, n) to its end, in their
// original order, and writes the keys of the other values, in their original
// order, to keys[0, m); counts holds the digit histograms of those keys.
// Returns m, the number of values that are not NaN.
R_xlen_t split_off_nan(double* x, double* keys, R_xlen_t n,
                       R_xlen_t* counts) {
    R_xlen_t m = 0, nan_count = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        bits_t b = load_bits(x + i);
        if (bits_are_nan(b)) {
            // nan_count <= i: this slot has been read already
            store_bits(x + nan_count++, b);
            continue;
        }
        bits_t key = key_of(b);
        store_bits(keys + m++, key);
        for (int d = 0; d < digit_count; ++d) {
            ++counts[d * bucket_count + digit_of(key, d)];
        }
    }
    if (nan_count > 0 && m > 0) {
        std::memmove(x + m, x, size_t(nan_count) * sizeof(double));
    }
    return m;
}

// LSD radix sort of the keys in a[0, m), with b[0, m) as the other buffer.
// A pass is skipped when every key has the same digit there. Returns the
// buffer that holds the sorted keys (a or b).
double* radix_sort_keys(double* a, double* b, R_xlen_t m, R_xlen_t* counts) {
    for (int d = 0; d < digit_count; ++d) {
        R_xlen_t* offset = counts + d * bucket_count;
        if (offset[digit_of(load_bits(a), d)] == m) continue;
        R_xlen_t start = 0;
        for (R_xlen_t k = 0; k < bucket_count; ++k) {
            R_xlen_t size = offset[k];
            offset[k] = start;
            start += size;
        }
        for (R_xlen_t i = 0; i < m; ++i) {
            bits_t key = load_bits(a + i);
            store_bits(b + offset[digit_of(key, d)]++, key);
        }
        std::swap(a, b);
    }
    return a;
}

}  // namespace

// Sorts `x` ascending in its own storage and numbers the groups of the sorted
// values: a gap greater than `tol` opens the next group, anything else
// (equal to `tol`, or a comparison with NaN such as Inf - Inf) joins.
// NA and NaN go after every number, in the order they had, and form one last
// group of their own: a missing value is near no m/z value, and joining it to
// the group of the largest numbers would spoil that group's summaries.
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
    std::vector<R_xlen_t> counts(size_t(digit_count) * bucket_count, 0);

    const R_xlen_t m = split_off_nan(values, out, n, counts.data());
    double group = 1.0;
    if (m > 0) {
        // Reading sorted[i] before writing out[i] is safe even when the keys
        // ended up in `out` itself.
        const double* sorted = radix_sort_keys(out, values, m, counts.data());
        double previous = value_of(load_bits(sorted));
        values[0] = previous;
        out[0] = group;
        for (R_xlen_t i = 1; i < m; ++i) {
            double v = value_of(load_bits(sorted + i));
            if (v - previous > tol) group += 1.0;
            values[i] = v;
            out[i] = group;
            previous = v;
        }
        if (m < n) group += 1.0;
    }
    for (R_xlen_t i = m; i < n; ++i) out[i] = group;
    return groups;
}
