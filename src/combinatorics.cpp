#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Counter exported as a data symbol of the library. The package sets it to 0
// at load and never writes it again; only code outside the package could.
int UniqueNumber = 0;

namespace {

// Writes one integer and a blank to the console.
void fun_print(int value) {
    Rcpp::Rcout << value << ' ';
}

// The listing can run to millions of lines; handing the console whole blocks
// instead of every piece of every line keeps it fast. An ostringstream
// formats exactly as the console stream does (general notation, six digits).
void flush_listing(std::ostringstream& buffer) {
    Rcpp::Rcout << buffer.str();
    buffer.str(std::string());
}

} // namespace

// Walks the pairs (first, second), first < second, from the pair after
// (u + 1, u + 2) up to (n - 2, n - 1) and prints "second:first=difference"
// for each. u is UniqueNumber; the package leaves it at 0, so position 0
// never takes part. Any other value is clamped to -1 .. INT_MAX - 2: the
// start never lies before position 0, the two announced numbers fit an int,
// and the walk itself runs on 64-bit positions, so no position outside
// 0 .. n - 1 is read whatever the counter holds.
// [[Rcpp::export(name = ".annotate_spectra")]]
Rcpp::NumericVector annotate_spectra(Rcpp::NumericVector x, bool print) {
    const long long u = std::min<long long>(std::max<long long>(UniqueNumber, -1),
                                            INT_MAX - 2);
    const int first_start = static_cast<int>(u + 1);
    fun_print(first_start);
    fun_print(first_start + 1);
    if (!print) {
        return x;
    }

    const double* values = x.begin();
    const long long n = x.size();
    const long long last = n - 1;
    long long first = first_start;
    long long second = first + 1;
    std::ostringstream buffer;
    while (first < n - 2) {
        if (second < last) {
            ++second;
        } else {
            ++first;
            second = first + 1;
        }
        buffer << second << ':' << first << '=' << values[second] - values[first] << '\n';
        if (buffer.tellp() >= 65536) {
            flush_listing(buffer);
        }
    }
    flush_listing(buffer);
    return x;
}

namespace {

// Number of k-combinations of n positions, or -1 when it exceeds `limit`
// (itself below 2^31). Walking i up to min(k, n - k) keeps every partial
// value C(n, i) increasing, so the first value past the limit ends the walk
// before a product can overflow 64 bits.
long long binomial_capped(long long n, long long k, long long limit) {
    const long long j = std::min(k, n - k);
    if (j == 0) {
        return 1;
    }
    if (n > limit) {
        return -1;  // C(n, j) >= n for j >= 1
    }
    unsigned long long count = 1;
    for (long long i = 0; i < j; ++i) {
        count = count * static_cast<unsigned long long>(n - i) /
                static_cast<unsigned long long>(i + 1);
        if (count > static_cast<unsigned long long>(limit)) {
            return -1;
        }
    }
    return static_cast<long long>(count);
}

struct matrix_request {
    int nrow;
    int ncol;
};

SEXP allocate_matrix(void* data) {
    const matrix_request* request = static_cast<const matrix_request*>(data);
    return Rf_allocMatrix(REALSXP, request->nrow, request->ncol);
}

SEXP allocation_failed(SEXP, void*) {
    return R_NilValue;
}

// A large result is written once from start to end into memory that is
// usually fresh from the kernel, so faulting it in 4 KiB pages can cost more
// than computing it (several times more on virtual machines). Where the kernel
// offers transparent huge pages on request, ask for them over the 2 MiB-aligned
// part of the block; the hint is dropped silently where it is not honoured.
void advise_huge_pages(double* data, long long count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge_page = std::uintptr_t(1) << 21;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + static_cast<std::uintptr_t>(count) * sizeof(double)) &
                               ~(huge_page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void) data;
    (void) count;
#endif
}

void fill(double* begin, long long count, double value) {
    std::fill(begin, begin + count, value);
}

// Enumerates the k-combinations of the n values in lexicographic order of
// positions and writes them as the rows of the column-major matrix `out`
// (nrow rows, k + 1 columns), the last column being |first - second|.
//
// This is the recursion "choose a position for depth d, then recurse on the
// positions after it", with its stack held in `position` and `run_start`
// so that a k close to n cannot exhaust the C stack. Depth d may only take
// positions up to n - k + d: a prefix that could not reach k values is never
// opened. Every subtree fills a contiguous block of rows, so the value chosen
// at depth d is written as one run over its block when the subtree closes,
// and only the last depth is written row by row.
//
// Preconditions (checked by combn_cpp): 2 <= k <= n and nrow = C(n, k).
void combn_recursive(const double* x, long long n, long long k, double* out,
                     long long nrow) {
    std::vector<long long> position(k);
    std::vector<long long> run_start(k);
    const long long last_depth = k - 1;
    double* const last_column = out + last_depth * nrow;
    double* const difference = out + k * nrow;
    long long row = 0;
    long long depth = 0;
    position[0] = 0;
    for (;;) {
        for (; depth < last_depth; ++depth) {
            run_start[depth] = row;
            position[depth + 1] = position[depth] + 1;
        }
        if (k == 2) {
            const double head = x[position[0]];
            for (long long i = position[last_depth]; i < n; ++i, ++row) {
                last_column[row] = x[i];
                difference[row] = std::fabs(head - x[i]);
            }
        } else {
            for (long long i = position[last_depth]; i < n; ++i, ++row) {
                last_column[row] = x[i];
            }
        }
        // Close finished subtrees until one depth can move to its next position.
        for (depth = last_depth - 1;; --depth) {
            if (depth < 0) {
                return;
            }
            const long long count = row - run_start[depth];
            fill(out + depth * nrow + run_start[depth], count, x[position[depth]]);
            if (depth == 1) {
                fill(difference + run_start[1], count,
                     std::fabs(x[position[0]] - x[position[1]]));
            }
            if (position[depth] < n - k + depth) {
                ++position[depth];
                break;
            }
        }
    }
}

} // namespace

// All k-combinations of the positions of x as the rows of an m x (k + 1)
// matrix, m = C(n, k), plus the column |value 1 - value 2| (0 for k < 2).
// k = 0 gives the single empty combination, k > n no rows. A negative k is
// an error, as is a matrix R cannot hold (more than INT_MAX rows or columns,
// more elements than a vector can have) or one whose memory cannot be had.
// [[Rcpp::export(name = ".combn_cpp")]]
Rcpp::NumericMatrix combn_cpp(Rcpp::NumericVector x, int k) {
    if (k < 0) {
        if (k == NA_INTEGER) {
            Rcpp::stop("the combination size k must not be NA.");
        }
        Rcpp::stop("the combination size k must be 0 or more, not %d.", k);
    }
    if (k == INT_MAX) {
        Rcpp::stop("a combination size of %d needs more matrix columns than R allows.", k);
    }
    const long long n = x.size();
    const int ncol = k + 1;
    if (k > n) {
        return Rcpp::NumericMatrix(0, ncol);
    }
    const long long nrow = binomial_capped(n, k, INT_MAX);
    if (nrow < 0) {
        Rcpp::stop("choosing %d of %lld values gives more than %d combinations, "
                   "the most rows an R matrix can have.", k, n, INT_MAX);
    }
    if (nrow > static_cast<long long>(R_XLEN_T_MAX / ncol)) {
        Rcpp::stop("the %lld x %d matrix of combinations has more elements than "
                   "an R vector can hold.", nrow, ncol);
    }

    matrix_request request = {static_cast<int>(nrow), ncol};
    SEXP allocated = R_tryCatchError(allocate_matrix, &request, allocation_failed, nullptr);
    if (Rf_isNull(allocated)) {
        Rcpp::stop("cannot allocate the %lld x %d matrix of combinations (%.1f GiB).",
                   nrow, ncol, static_cast<double>(nrow) * ncol * sizeof(double) / 1073741824.0);
    }
    Rcpp::NumericMatrix result(allocated);
    double* out = result.begin();
    advise_huge_pages(out, nrow * ncol);
    const double* values = x.begin();
    switch (k) {
    case 0:
        out[0] = 0.0;
        break;
    case 1:
        std::copy(values, values + n, out);
        fill(out + nrow, nrow, 0.0);
        break;
    default:
        combn_recursive(values, n, k, out, nrow);
    }
    return result;
}
