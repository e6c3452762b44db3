#ifndef PEAKWEAVER_NUMERIC_H
#define PEAKWEAVER_NUMERIC_H

// Arithmetic shared by the families: the order-preserving key of a double,
// and the ppm window and ppm spread of m/z values. Plain functions on
// doubles: nothing here allocates or touches the R API, so they may run in
// hot loops and off the main thread.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// A row and the order key of its value: sorted, rows by value, ties by row.
struct peak_order {
    std::uint64_t key;
    std::size_t row;
    bool operator<(const peak_order& other) const {
        return key != other.key ? key < other.key : row < other.row;
    }
};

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

// Whether x is R's NA_real_: a NaN whose low word is 1954.
inline bool is_r_na(double x) {
    if (!std::isnan(x)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0xFFFFFFFFu) == 1954;
}

// A number as every message writes it: the fewest significant digits (1
// to 17) that read back as the same double, in fixed notation unless
// scientific notation is shorter, exponents without "+" or leading zeros
// (2^53 is 9007199254740992, 1e6 is 1e6, 2.5e-7 is 2.5e-7); -0 as 0; NA
// (R's NaN of payload 1954), NaN, Inf and -Inf by name.
inline std::string format_number(double x) {
    if (is_r_na(x)) return "NA";
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    if (x == 0) return "0";
    char text[400];  // a fixed-notation double has at most 309 digits before the point
    int digits = 1;
    for (; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, x);
        if (std::strtod(text, nullptr) == x) break;
    }
    if (digits > 17) {
        digits = 17;
        std::snprintf(text, sizeof text, "%.*e", digits - 1, x);
    }
    const std::string written(text);
    const std::size_t e = written.find('e');
    const int exponent = std::atoi(written.c_str() + e + 1);
    const std::string scientific =
        exponent == 0 ? written.substr(0, e) : written.substr(0, e) + "e" + std::to_string(exponent);
    std::snprintf(text, sizeof text, "%.*f", std::max(digits - 1 - exponent, 0), x);
    const std::string fixed(text);
    return scientific.size() < fixed.size() ? scientific : fixed;
}

}  // namespace peakweaver

#endif
