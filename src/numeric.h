#ifndef PEAKWEAVER_NUMERIC_H
#define PEAKWEAVER_NUMERIC_H

// Arithmetic shared by the families: the order-preserving key of a double,
// and the ppm window and ppm spread of m/z values. Plain functions on
// doubles: nothing here allocates or touches the R API, so they may run in
// hot loops and off the main thread.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace peakweaver {

// Order-preserving key of a double: for numbers a and b, a < b exactly when
// order_key(a) < order_key(b). -0 and +0 get the same key (they compare
// equal); -Inf gets the lowest key of a number, +Inf the highest. Every NaN,
// NA included, gets the one key UINT64_MAX, above +Inf: NaN sorts after every
// number, and all NaN tie. Comparing keys is thus a strict weak order for any
// input, which `<` on doubles is not once NaN is present.
inline std::uint64_t order_key(double value) {
    if (value != value) return UINT64_MAX;
    if (value == 0) value = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t sign = 0x8000000000000000ULL;
    return (bits & sign) ? ~bits : (bits | sign);
}

// The number whose key is `key`, for keys of numbers (not UINT64_MAX).
// Zero comes back as +0.
inline double key_value(std::uint64_t key) {
    const std::uint64_t sign = 0x8000000000000000ULL;
    const std::uint64_t bits = (key & sign) ? (key & ~sign) : ~key;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The closed window of values within `ppm` of `centre`: centre minus and
// plus ppm * centre / 1e6. The half-width is the product first, then a true
// division by 1e6 (a multiplication by 1e-6 can differ in the last bit).
// Nothing is checked: with a negative ppm or centre, `low` is the larger
// end; NaN and infinities flow through.
struct ppm_window {
    double low;
    double high;
};

// ppm of `centre`: ppm * centre / 1e6, the half-width of window_of.
inline double ppm_half_width(double centre, double ppm) {
    return ppm * centre / 1000000.0;
}

inline ppm_window window_of(double centre, double ppm) {
    const double half_width = ppm_half_width(centre, ppm);
    return ppm_window{centre - half_width, centre + half_width};
}

// Spread of two values in ppm of their mean: (max - min) / mean * 1e6. The
// maximum and minimum propagate NaN as a scan from the first value does (a
// NaN first value wins, else a NaN second value), and the mean is summed in
// long double with one correction pass, so 1.5e308 and 1.7e308 have a finite
// mean. The result carries the sign of the mean; 0 and 0 give NaN.
inline double ppm_spread(double a, double b) {
    double largest, smallest;
    if (a != a) {
        largest = smallest = a;
    } else if (b != b) {
        largest = smallest = b;
    } else {
        largest = b > a ? b : a;
        smallest = b < a ? b : a;
    }
    long double mean = (0.0L + a + b) / 2;
    if (std::isfinite(static_cast<double>(mean))) {
        const long double correction = (0.0L + (a - mean)) + (b - mean);
        mean += correction / 2;
    }
    return (largest - smallest) / static_cast<double>(mean) * 1000000.0;
}

}  // namespace peakweaver

#endif
