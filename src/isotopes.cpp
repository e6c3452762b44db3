// R's side of the isotope pattern engine (isotope_engine.h) and of the
// isotope scores (isotope_score.h): the counts, the isotope table and the
// peak list that isotope_pattern() and score_isotopes() prepared are read
// here, and the peaks or scores made into R vectors. R objects are made only
// here, and only when no worker thread runs.

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>
#include "isotope_engine.h"
#include "isotope_score.h"
#include "frames.h"
#include "lazy_columns.h"
#include "parts.h"
#include "stores.h"

namespace {

void check_interrupt(void*) {
    R_CheckUserInterrupt();
}

// A user interrupt stops the computation between blocks of formulas:
// R_ToplevelExec() takes the jump of R_CheckUserInterrupt() and returns
// FALSE, and the interrupt is raised again once the engine has returned.
class RMonitor : public peakweaver::PatternMonitor {
public:
    bool keep_going() override {
        if (!interrupted && !R_ToplevelExec(check_interrupt, nullptr)) interrupted = true;
        return !interrupted;
    }
    bool interrupted = false;
};

// The isotopes of the elements of the columns of `counts` (an integer
// matrix of counts of 0 or more, checked here), from the isotope table read
// as .isotope_pattern() documents it.
std::vector<peakweaver::IsotopeElement> read_elements(SEXP counts, SEXP element, SEXP mass,
                                                      SEXP abundance, SEXP shift) {
    if (TYPEOF(counts) != INTSXP || !Rf_isMatrix(counts)) {
        Rcpp::stop("`counts` must be an integer matrix.");
    }
    const R_xlen_t n = Rf_nrows(counts);
    const int k = Rf_ncols(counts);
    const R_xlen_t r = Rf_xlength(element);
    if (TYPEOF(element) != INTSXP || TYPEOF(mass) != REALSXP || TYPEOF(abundance) != REALSXP ||
        TYPEOF(shift) != INTSXP || Rf_xlength(mass) != r || Rf_xlength(abundance) != r ||
        Rf_xlength(shift) != r) {
        Rcpp::stop("The isotope table must be given as integer `element` and `shift` and double "
                   "`mass` and `abundance` of one length.");
    }
    std::vector<peakweaver::IsotopeElement> elements(k);
    const int* el = INTEGER(element);
    for (R_xlen_t i = 0; i < r; ++i) {
        const double m = REAL(mass)[i], a = REAL(abundance)[i];
        if (el[i] < 1 || el[i] > k || !(std::isfinite(m) && m > 0) || !(a > 0 && a <= 1) ||
            INTEGER(shift)[i] == NA_INTEGER) {
            Rcpp::stop("The isotope table holds an element out of range or a mass or abundance "
                       "that is not positive.");
        }
        peakweaver::IsotopeElement& e = elements[el[i] - 1];
        e.mass.push_back(m);
        e.abundance.push_back(a);
        e.shift.push_back(INTEGER(shift)[i]);
    }
    const int* c = INTEGER(counts);
    for (int j = 0; j < k; ++j) {
        bool used = false;
        for (R_xlen_t i = 0; i < n; ++i) {
            if (c[i + j * n] == NA_INTEGER || c[i + j * n] < 0) {
                Rcpp::stop("`counts` must hold counts of 0 or more.");
            }
            used = used || c[i + j * n] > 0;
        }
        if (used && elements[j].mass.empty()) Rcpp::stop("Element %d has no isotopes.", j + 1);
    }
    return elements;
}

}  // namespace

// The counts of the ions whose molecules are the rows of `counts` (an
// integer or double matrix) and whose adducts change count j by
// delta[row[i] - 1, j] (a double matrix of whole numbers, one row per
// adduct; `row` one per row of `counts`, or one for all): one new matrix,
// on huge pages when large, where R would copy the matrix and then each
// changed column twice. NA stays NA. The matrix is integer when `counts`
// is and every count stays within int, else double (R's checks then name
// the formula with too many atoms).
// [[Rcpp::export(name = ".ion_counts", rng = false)]]
SEXP ion_counts_native(SEXP counts, SEXP delta, SEXP row) {
    if ((TYPEOF(counts) != INTSXP && TYPEOF(counts) != REALSXP) || !Rf_isMatrix(counts) ||
        TYPEOF(delta) != REALSXP || !Rf_isMatrix(delta) || TYPEOF(row) != INTSXP) {
        Rcpp::stop("`counts` must be a numeric matrix, `delta` a double matrix and `row` an "
                   "integer vector.");
    }
    const R_xlen_t n = Rf_nrows(counts);
    const int k = Rf_ncols(counts), adducts = Rf_nrows(delta);
    const R_xlen_t rows = Rf_xlength(row);
    if (Rf_ncols(delta) != k || (rows != 1 && rows != n)) {
        Rcpp::stop("`delta` must have the columns of `counts`, and `row` one value or one per "
                   "row.");
    }
    const int* r = INTEGER(row);
    for (R_xlen_t i = 0; i < rows; ++i) {
        if (r[i] == NA_INTEGER || r[i] < 1 || r[i] > adducts) {
            Rcpp::stop("`row` must name rows of `delta`.");
        }
    }
    const double* d = REAL(delta);
    for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(adducts) * k; ++i) {
        if (!(std::abs(d[i]) <= INT_MAX) || d[i] != std::trunc(d[i])) {
            Rcpp::stop("`delta` must hold whole numbers of atoms.");
        }
    }
    const auto change = [&](int j, R_xlen_t i) {
        return d[static_cast<R_xlen_t>(j) * adducts + r[rows == 1 ? 0 : i] - 1];
    };
    // Integer counts stay integer unless a sum leaves int.
    bool integer = TYPEOF(counts) == INTSXP;
    for (int j = 0; j < k && integer; ++j) {
        const double* dj = d + static_cast<R_xlen_t>(j) * adducts;
        if (std::all_of(dj, dj + adducts, [](double x) { return x == 0; })) continue;
        const int* from = INTEGER(counts) + static_cast<R_xlen_t>(j) * n;
        for (R_xlen_t i = 0; i < n; ++i) {
            if (from[i] == NA_INTEGER) continue;
            const double sum = from[i] + change(j, i);
            if (!(sum <= INT_MAX && sum > INT_MIN)) {
                integer = false;
                break;
            }
        }
    }
    Rcpp::Shield<SEXP> out(
        peakweaver::result_matrix(integer ? INTSXP : REALSXP, static_cast<int>(n), k));
    Rf_setAttrib(out, R_DimNamesSymbol, Rf_getAttrib(counts, R_DimNamesSymbol));
    for (int j = 0; j < k; ++j) {
        const R_xlen_t at = static_cast<R_xlen_t>(j) * n;
        if (TYPEOF(counts) == INTSXP) {
            const int* from = INTEGER(counts) + at;
            if (integer) {
                int* to = INTEGER(out) + at;
                for (R_xlen_t i = 0; i < n; ++i) {
                    to[i] = from[i] == NA_INTEGER ? NA_INTEGER
                                                  : static_cast<int>(from[i] + change(j, i));
                }
            } else {
                double* to = REAL(out) + at;
                for (R_xlen_t i = 0; i < n; ++i) {
                    to[i] = from[i] == NA_INTEGER ? NA_REAL : from[i] + change(j, i);
                }
            }
        } else {
            const double* from = REAL(counts) + at;
            double* to = REAL(out) + at;
            for (R_xlen_t i = 0; i < n; ++i) to[i] = from[i] + change(j, i);
        }
    }
    return out;
}

// The isotope patterns of the formulas whose element counts are the rows of
// the integer matrix `counts` (no NA, 0 or more), its column j holding the
// element whose isotopes are the rows of the table where `element` is j
// (1-based; `mass`, `abundance` and `shift` the isotopes' exact masses,
// abundances summing to 1 per element and mass number differences to the
// monoisotopic isotope). `resolution` 0 gives the fine structure; else the
// centroids at that resolving power at m/z 200, `scaling` 1, 2 or 3 for
// orbitrap, tof or fticr. `charge` (one per formula) 0 gives neutral
// masses, else m/z of the ion. Each formula's peaks are labelled with its
// `query` (int), `formula` and `adduct` (strings; `adduct` NULL gives NA):
// a data frame of `query`, `adduct`, `formula`, `ion_mz`, `abundance`,
// `probability` and `shift`, by row of `counts` and then m/z.
// [[Rcpp::export(name = ".isotope_pattern", rng = false)]]
SEXP isotope_pattern_native(SEXP counts, SEXP element, SEXP mass, SEXP abundance, SEXP shift,
                            double threshold, double resolution, int scaling, SEXP charge,
                            double electron_mass, int threads, double max_peaks, SEXP query,
                            SEXP formula, SEXP adduct) {
    if (TYPEOF(counts) != INTSXP || !Rf_isMatrix(counts)) {
        Rcpp::stop("`counts` must be an integer matrix.");
    }
    const R_xlen_t n = Rf_nrows(counts);
    if (TYPEOF(query) != INTSXP || Rf_xlength(query) != n || TYPEOF(formula) != STRSXP ||
        Rf_xlength(formula) != n ||
        (!Rf_isNull(adduct) && (TYPEOF(adduct) != STRSXP || Rf_xlength(adduct) != n))) {
        Rcpp::stop("`query`, `formula` and `adduct` must give one label per formula.");
    }
    const std::vector<peakweaver::IsotopeElement> elements =
        read_elements(counts, element, mass, abundance, shift);
    if (!(threshold >= 0 && threshold <= 1) || !(resolution >= 0 && std::isfinite(resolution)) ||
        scaling < 1 || scaling > 3 || !std::isfinite(electron_mass) ||
        threads < 1 || !(max_peaks >= 1)) {
        Rcpp::stop("The settings of the isotope pattern are out of range.");
    }
    if (TYPEOF(charge) != INTSXP || Rf_xlength(charge) != n) {
        Rcpp::stop("`charge` must be an integer vector with one value per formula.");
    }
    for (R_xlen_t i = 0; i < n; ++i) {
        if (INTEGER(charge)[i] == NA_INTEGER) Rcpp::stop("`charge` must not be NA.");
    }
    const int* c = INTEGER(counts);

    peakweaver::PatternSettings settings;
    settings.threshold = threshold;
    settings.resolution = resolution;
    settings.scaling = scaling == 1   ? peakweaver::ResolutionScaling::orbitrap
                       : scaling == 2 ? peakweaver::ResolutionScaling::tof
                                      : peakweaver::ResolutionScaling::fticr;
    settings.charges = INTEGER(charge);
    settings.electron_mass = electron_mass;
    settings.max_peaks = max_peaks >= 1e15 ? static_cast<std::size_t>(1e15)
                                           : static_cast<std::size_t>(max_peaks);
    RMonitor monitor;
    peakweaver::PatternTable table;
    std::size_t failed = 0;
    switch (peakweaver::isotope_patterns(elements, c, static_cast<std::size_t>(n), settings,
                                         threads, monitor, table, failed)) {
    case peakweaver::PatternEnd::finished:
        break;
    case peakweaver::PatternEnd::stopped:
        throw Rcpp::internal::InterruptedException();
    case peakweaver::PatternEnd::too_many_peaks:
        Rcpp::stop("The pattern of formula %.0f has more than %.0f peaks: raise `threshold`.",
                   static_cast<double>(failed) + 1, max_peaks);
    case peakweaver::PatternEnd::out_of_memory:
        Rcpp::stop("The isotope patterns do not fit in memory: raise `threshold` or give fewer "
                   "formulas at a time.");
    case peakweaver::PatternEnd::no_threads:
        Rcpp::stop("%d threads could not be started: ask for fewer `threads`.", threads);
    }

    std::size_t rows = 0;
    for (const auto& piece : table.pieces) rows += piece.size();
    if (rows > static_cast<std::size_t>(INT_MAX)) {
        Rcpp::stop("The isotope patterns have more than %d peaks: raise `threshold` or give "
                   "fewer formulas at a time.", INT_MAX);
    }
    const R_xlen_t m = static_cast<R_xlen_t>(rows);
    const char* names[] = {"query",     "adduct",      "formula", "ion_mz",
                           "abundance", "probability", "shift"};
    const SEXPTYPE types[] = {INTSXP, STRSXP, STRSXP, REALSXP, REALSXP, REALSXP, INTSXP};
    Rcpp::Shield<SEXP> frame(Rf_allocVector(VECSXP, 7));
    Rcpp::Shield<SEXP> frame_names(Rf_allocVector(STRSXP, 7));
    for (int j = 0; j < 7; ++j) {
        if (types[j] != STRSXP) {
            SET_VECTOR_ELT(frame, j, peakweaver::result_column(types[j], m));
        } else if (m == 0) {
            SET_VECTOR_ELT(frame, j, Rf_allocVector(STRSXP, 0));
        }
        SET_STRING_ELT(frame_names, j, Rf_mkChar(names[j]));
    }
    // The adduct and formula of each formula's peaks: its labels repeated
    // over them, made into strings only when read.
    if (m > 0) {
        Rcpp::Shield<SEXP> ends(Rf_allocVector(INTSXP, n));
        std::size_t end = 0;
        for (R_xlen_t i = 0; i < n; ++i) {
            end += table.sizes[i];
            INTEGER(ends)[i] = static_cast<int>(end);
        }
        SET_VECTOR_ELT(frame, 2, peakweaver::repeated_column(formula, ends));
        if (Rf_isNull(adduct)) {
            Rcpp::Shield<SEXP> none(Rf_ScalarString(NA_STRING));
            Rcpp::Shield<SEXP> all(Rf_ScalarInteger(static_cast<int>(m)));
            SET_VECTOR_ELT(frame, 1, peakweaver::repeated_column(none, all));
        } else {
            SET_VECTOR_ELT(frame, 1, peakweaver::repeated_column(adduct, ends));
        }
    }
    int* label = INTEGER(VECTOR_ELT(frame, 0));
    double* mz = REAL(VECTOR_ELT(frame, 3));
    double* relative = REAL(VECTOR_ELT(frame, 4));
    double* probability = REAL(VECTOR_ELT(frame, 5));
    int* nominal = INTEGER(VECTOR_ELT(frame, 6));
    const int* queries = INTEGER(query);
    // Each piece written by a thread into the columns allocated above, at
    // the rows and formulas where it starts; no R call in there.
    const std::size_t pieces = table.pieces.size();
    std::vector<std::size_t> first_row(pieces + 1, 0);
    for (std::size_t k = 0; k < pieces; ++k) {
        first_row[k + 1] = first_row[k] + table.pieces[k].size();
    }
    auto write = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const peakweaver::IsotopePeak* peaks = table.pieces[k].data();
            std::size_t out = first_row[k];
            for (std::size_t i = table.first_formula[k]; i < table.first_formula[k + 1]; ++i) {
                const std::size_t size = table.sizes[i];
                double top = 0;
                for (std::size_t p = 0; p < size; ++p) top = std::max(top, peaks[p].probability);
                for (std::size_t p = 0; p < size; ++p, ++out) {
                    label[out] = queries[i];
                    mz[out] = peaks[p].mass;
                    relative[out] = peaks[p].probability / top;
                    probability[out] = peaks[p].probability;
                    nominal[out] = peaks[p].shift;
                }
                peaks += size;
            }
        }
    };
    peakweaver::in_parts(pieces, rows >= 65536 ? std::min<int>(threads, pieces) : 1, write);
    return peakweaver::as_data_frame(frame, frame_names, m);
}

namespace {

// The tiers of the n candidates by the element-ratio ranges `ratios`, as
// .isotope_scores() takes them, on up to `threads` threads.
void ratio_tiers(SEXP ratios, R_xlen_t n, int threads, peakweaver::huge_vector<int>& tier) {
    const auto item = [&](const char* name) {
        const SEXP names = Rf_getAttrib(ratios, R_NamesSymbol);
        for (R_xlen_t j = 0; j < Rf_xlength(ratios); ++j) {
            if (std::strcmp(CHAR(STRING_ELT(names, j)), name) == 0) return VECTOR_ELT(ratios, j);
        }
        return R_NilValue;
    };
    if (TYPEOF(ratios) != VECSXP || Rf_isNull(Rf_getAttrib(ratios, R_NamesSymbol))) {
        Rcpp::stop("`ratios` must be NULL or a named list.");
    }
    const SEXP counts = item("counts"), element = item("element"), low = item("low"),
               high = item("high"), carbon = item("carbon"), possible = item("possible");
    if ((TYPEOF(counts) != INTSXP && TYPEOF(counts) != REALSXP) || !Rf_isMatrix(counts) ||
        Rf_nrows(counts) != n || TYPEOF(element) != INTSXP ||
        Rf_xlength(element) != Rf_ncols(counts) || TYPEOF(low) != REALSXP ||
        TYPEOF(high) != REALSXP || Rf_xlength(high) != Rf_xlength(low) ||
        TYPEOF(carbon) != INTSXP || Rf_xlength(carbon) != 1 || TYPEOF(possible) != LGLSXP ||
        Rf_xlength(possible) != 1 || LOGICAL(possible)[0] == NA_LOGICAL) {
        Rcpp::stop("`ratios` must hold `counts` (one row per candidate), `element`, `low`, "
                   "`high`, `carbon` and `possible`.");
    }
    peakweaver::RatioRule rule;
    const R_xlen_t elements = Rf_xlength(low);
    rule.element.assign(INTEGER(element), INTEGER(element) + Rf_xlength(element));
    rule.low.assign(REAL(low), REAL(low) + elements);
    rule.high.assign(REAL(high), REAL(high) + elements);
    rule.carbon = INTEGER(carbon)[0];
    rule.possible = LOGICAL(possible)[0];
    for (int e : rule.element) {
        if (e == NA_INTEGER || e < -1 || e >= elements) {
            Rcpp::stop("`ratios$element` must be elements of `ratios$low`, or -1.");
        }
    }
    if (rule.carbon == NA_INTEGER || rule.carbon < -1 || rule.carbon >= elements) {
        Rcpp::stop("`ratios$carbon` must be an element of `ratios$low`, or -1.");
    }
    peakweaver::single_columns(rule);
    for (R_xlen_t e = 0; e < elements; ++e) {
        if (std::isnan(rule.low[e]) || std::isnan(rule.high[e])) {
            Rcpp::stop("`ratios$low` and `ratios$high` must not hold NA.");
        }
    }
    const std::size_t k = static_cast<std::size_t>(Rf_ncols(counts));
    const std::size_t rows = static_cast<std::size_t>(n);
    const int* whole = TYPEOF(counts) == INTSXP ? INTEGER(counts) : nullptr;
    const double* real = TYPEOF(counts) == REALSXP ? REAL(counts) : nullptr;
    int* out = tier.data();
    const int parts = rows >= 65536 ? threads : 1;
    // each part's room, made here: the bodies must not allocate
    std::vector<std::vector<double>> sums(parts, std::vector<double>(elements));
    auto body = [&](std::size_t from, std::size_t to) {
        int me = 0;
        while (peakweaver::part_begin(rows, parts, me) != from) ++me;
        if (whole) {
            peakweaver::ratio_tiers(whole, rows, k, rule, from, to, sums[me], out);
        } else {
            peakweaver::ratio_tiers(real, rows, k, rule, from, to, sums[me], out);
        }
    };
    try {
        peakweaver::in_parts(rows, parts, body);
    } catch (const std::system_error&) {
        Rcpp::stop("%d threads could not be started: ask for fewer `threads`.", threads);
    }
}

// Copies column j of `from` to `to` in the order `order` (1-based rows of
// `from`), rows [begin, end).
template <typename T>
void reorder_rows(const T* from, T* to, const int* order, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) to[i] = from[order[i] - 1];
}

// A numeric column to fill in a new order: from, to, and the width of a
// value in bytes.
struct Reordered {
    const void* from;
    void* to;
    int width;
};

// Whether the vector x of n values holds one value throughout (the same
// bits, or the same string): then it is its own reordering.
bool constant_column(SEXP x, R_xlen_t n) {
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP: {
        const int* v = TYPEOF(x) == INTSXP ? INTEGER_RO(x) : LOGICAL_RO(x);
        for (R_xlen_t i = 1; i < n; ++i) {
            if (v[i] != v[0]) return false;
        }
        return true;
    }
    case REALSXP: {
        const double* v = REAL_RO(x);
        for (R_xlen_t i = 1; i < n; ++i) {
            if (std::memcmp(&v[i], &v[0], sizeof(double)) != 0) return false;
        }
        return true;
    }
    case STRSXP: {
        const SEXP* v = STRING_PTR_RO(x);
        for (R_xlen_t i = 1; i < n; ++i) {
            if (v[i] != v[0]) return false;
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Whether the character vector x holds one string throughout, as an adduct
// column of "[M+H]+" does: R keeps one copy of each string in each
// encoding, so the same pointer means the same string, and a pointer test
// on 200,000 rows takes a fraction of the time of `==`. False for anything
// else, empty or not character, and for a column whose equal strings
// differ in encoding, which `==` must then tell.
// [[Rcpp::export(name = ".one_string", rng = false)]]
bool one_string_native(SEXP x) {
    return TYPEOF(x) == STRSXP && Rf_xlength(x) > 0 && constant_column(x, Rf_xlength(x));
}

namespace {

// A column of the same type as `x` (length n) holding x[order], `order`
// the integer vector `order_column`: logical, integer and double vectors
// without attributes are listed in `numeric` for the threads to fill;
// character vectors without attributes become permuted columns, made when
// read; a column of one value is returned as it is. Other columns give
// NULL: R reorders them, with the methods their classes have.
SEXP ordered_column(SEXP x, SEXP order_column, R_xlen_t n, std::vector<Reordered>& numeric) {
    if (ATTRIB(x) != R_NilValue || Rf_xlength(x) != n) return R_NilValue;
    // Strings not yet made (find_formulas()' formulas) are not made here,
    // not even to see whether they are all one.
    if (TYPEOF(x) == STRSXP && DATAPTR_OR_NULL(x) == nullptr) {
        return peakweaver::permuted_column(x, order_column);
    }
    // an adduct column of "[M+H]+" throughout, say
    if (constant_column(x, n)) return x;
    switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP: {
        const SEXPTYPE type = TYPEOF(x);
        // read before the allocation, which may materialise x
        const void* from = type == REALSXP  ? static_cast<const void*>(REAL_RO(x))
                           : type == INTSXP ? static_cast<const void*>(INTEGER_RO(x))
                                            : static_cast<const void*>(LOGICAL_RO(x));
        SEXP to = peakweaver::result_column(type, n);
        void* into = type == REALSXP  ? static_cast<void*>(REAL(to))
                     : type == INTSXP ? static_cast<void*>(INTEGER(to))
                                      : static_cast<void*>(LOGICAL(to));
        numeric.push_back({from, into, type == REALSXP ? 8 : 4});
        return to;
    }
    case STRSXP:
        // made when read, if ever: find_formulas()' formulas need not be
        // made at all to be reordered
        return peakweaver::permuted_column(x, order_column);
    default:
        return R_NilValue;
    }
}

// Fills the `numeric` columns, rows in parts on up to `threads` threads.
void fill_reordered(const std::vector<Reordered>& numeric, const int* order, R_xlen_t n,
                    int threads) {
    const std::size_t rows = static_cast<std::size_t>(n);
    auto body = [&](std::size_t begin, std::size_t end) {
        for (const Reordered& c : numeric) {
            if (c.width == 8) {
                reorder_rows(static_cast<const double*>(c.from), static_cast<double*>(c.to),
                             order, begin, end);
            } else {
                reorder_rows(static_cast<const int*>(c.from), static_cast<int*>(c.to), order,
                             begin, end);
            }
        }
    };
    const int parts = rows >= 65536 ? threads : 1;
    try {
        peakweaver::in_parts(rows, parts, body);
    } catch (const std::system_error&) {
        Rcpp::stop("%d threads could not be started: ask for fewer `threads`.", threads);
    }
}

}  // namespace

// The isotope scores of the candidates whose element counts are the rows of
// `counts`, with the isotope table as .isotope_pattern() takes it: their
// centroids at resolving power `resolution` (orbitrap scaling, threshold
// 1e-3) of the ions of charge `charge` (one per candidate, not 0). `peak`
// is each candidate's M, a 1-based row of the peak list `peak_mz`, `peak_rt`,
// `peak_intensity` (no NA); `error` NULL, or the candidates' mass errors in
// ppm; `ratios` NULL, or the element-ratio ranges that candidates rank
// first within (those outside follow, whatever their merit): a list of
// `counts` (the candidates' element counts, an integer or double matrix),
// `element` (each column's element, 0-based, or -1), `low` and `high` (per
// element), `carbon` (the element that is carbon, or -1) and `possible`
// (FALSE: no candidate can be within). `shortfall` is the deficit of an
// isotope peak, as a fraction of its M's intensity, that still agrees.
// `spacings` are the isotope pair spacings whose unexplained peaks count
// against a candidate. A list of the columns `isotope_score`,
// `isotopes_expected`, `isotopes_found`, `m1_ratio`, `m2_ratio`, `rank`
// (in the candidates' order) and `order` (the candidates, 1-based, by peak
// and then rank), as score_isotopes() documents them. With `carry`, a list
// of columns of one value per candidate, the score columns are instead in
// the order `order`, and the list gains `columns`: those of `carry` in that
// order, or NULL for a column that R must reorder itself (one with
// attributes, or not a logical, integer, double or character vector).
// [[Rcpp::export(name = ".isotope_scores", rng = false)]]
SEXP isotope_scores_native(SEXP counts, SEXP element, SEXP mass, SEXP abundance, SEXP shift,
                           double resolution, SEXP charge, double electron_mass, SEXP peak,
                           SEXP peak_mz, SEXP peak_rt, SEXP peak_intensity, SEXP error,
                           SEXP ratios,
                           double ppm, double rt_tolerance, double intensity_tolerance,
                           double noise, double shortfall, SEXP spacings, SEXP carry,
                           int threads) {
    if (TYPEOF(counts) != INTSXP || !Rf_isMatrix(counts)) {
        Rcpp::stop("`counts` must be an integer matrix.");
    }
    const R_xlen_t n = Rf_nrows(counts);
    const std::vector<peakweaver::IsotopeElement> elements =
        read_elements(counts, element, mass, abundance, shift);
    if (carry != R_NilValue && TYPEOF(carry) != VECSXP) {
        Rcpp::stop("`carry` must be NULL or a list of columns.");
    }
    if (!(resolution > 0 && std::isfinite(resolution)) || !std::isfinite(electron_mass) ||
        !(ppm >= 0 && std::isfinite(ppm)) || !(rt_tolerance >= 0) ||
        !(intensity_tolerance > 0 && std::isfinite(intensity_tolerance)) ||
        !(noise >= 0 && std::isfinite(noise)) || !(shortfall >= 0 && std::isfinite(shortfall)) ||
        threads < 1) {
        Rcpp::stop("The settings of the isotope scores are out of range.");
    }
    const R_xlen_t peaks = Rf_xlength(peak_mz);
    if (TYPEOF(peak_mz) != REALSXP || TYPEOF(peak_rt) != REALSXP ||
        TYPEOF(peak_intensity) != REALSXP || Rf_xlength(peak_rt) != peaks ||
        Rf_xlength(peak_intensity) != peaks || peaks >= INT_MAX) {
        Rcpp::stop("The peak list must be given as double `peak_mz`, `peak_rt` and "
                   "`peak_intensity` of one length.");
    }
    for (R_xlen_t p = 0; p < peaks; ++p) {
        if (std::isnan(REAL(peak_mz)[p]) || std::isnan(REAL(peak_rt)[p]) ||
            std::isnan(REAL(peak_intensity)[p])) {
            Rcpp::stop("The peak list must not hold NA.");
        }
    }
    if (TYPEOF(charge) != INTSXP || Rf_xlength(charge) != n || TYPEOF(peak) != INTSXP ||
        Rf_xlength(peak) != n ||
        (error != R_NilValue && (TYPEOF(error) != REALSXP || Rf_xlength(error) != n))) {
        Rcpp::stop("`charge`, `peak` and `error` must have one value per candidate.");
    }
    std::vector<int> peak0(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        const int z = INTEGER(charge)[i], p = INTEGER(peak)[i];
        if (z == NA_INTEGER || z == 0) Rcpp::stop("`charge` must be whole numbers other than 0.");
        if (p == NA_INTEGER || p < 1 || p > peaks) {
            Rcpp::stop("`peak` must be rows of the peak list.");
        }
        peak0[i] = p - 1;
    }
    // left uninitialised when the ratios fill it, on the threads
    peakweaver::huge_vector<int> tier(n);
    if (ratios != R_NilValue) {
        ratio_tiers(ratios, n, threads, tier);
    } else {
        std::fill(tier.begin(), tier.end(), 0);
    }
    if (TYPEOF(spacings) != REALSXP) Rcpp::stop("`spacings` must be a double vector.");

    peakweaver::PatternSettings pattern;
    pattern.threshold = 1e-3;
    pattern.resolution = resolution;
    pattern.scaling = peakweaver::ResolutionScaling::orbitrap;
    pattern.charges = INTEGER(charge);
    pattern.electron_mass = electron_mass;
    peakweaver::ScoreCandidates candidates{INTEGER(counts), static_cast<std::size_t>(n),
                                           peak0.data(),
                                           error == R_NilValue ? nullptr : REAL(error),
                                           tier.data()};
    peakweaver::ScorePeaks list{REAL(peak_mz), REAL(peak_rt), REAL(peak_intensity),
                                static_cast<std::size_t>(peaks)};
    peakweaver::ScoreSettings settings;
    settings.ppm = ppm;
    settings.rt_tolerance = rt_tolerance;
    settings.intensity_tolerance = intensity_tolerance;
    settings.noise = noise;
    settings.shortfall = shortfall;
    settings.spacings.assign(REAL(spacings), REAL(spacings) + Rf_xlength(spacings));
    settings.missing = NA_REAL;

    const bool ordered = carry != R_NilValue;
    const int m = ordered ? 8 : 7;
    const char* names[] = {"isotope_score", "isotopes_expected", "isotopes_found", "m1_ratio",
                           "m2_ratio", "rank", "order", "columns"};
    const SEXPTYPE types[] = {REALSXP, INTSXP, INTSXP, REALSXP, REALSXP, INTSXP, INTSXP};
    Rcpp::Shield<SEXP> out(Rf_allocVector(VECSXP, m));
    Rcpp::Shield<SEXP> out_names(Rf_allocVector(STRSXP, m));
    for (int j = 0; j < m; ++j) {
        if (j < 7) SET_VECTOR_ELT(out, j, peakweaver::result_column(types[j], n));
        SET_STRING_ELT(out_names, j, Rf_mkChar(names[j]));
    }
    Rf_setAttrib(out, R_NamesSymbol, out_names);
    // In order: the scores are written in the candidates' order to room of
    // our own (left uninitialised: the workers fill it), then reordered.
    const std::size_t rows = ordered ? static_cast<std::size_t>(n) : 0;
    peakweaver::huge_vector<double> score_room(rows), m1_room(rows), m2_room(rows);
    peakweaver::huge_vector<int> expected_room(rows), found_room(rows), rank_room(rows);
    peakweaver::ScoreColumns columns =
        ordered ? peakweaver::ScoreColumns{score_room.data(),    expected_room.data(),
                                           found_room.data(),    m1_room.data(),
                                           m2_room.data(),       rank_room.data(),
                                           INTEGER(VECTOR_ELT(out, 6))}
                : peakweaver::ScoreColumns{REAL(VECTOR_ELT(out, 0)),    INTEGER(VECTOR_ELT(out, 1)),
                                           INTEGER(VECTOR_ELT(out, 2)), REAL(VECTOR_ELT(out, 3)),
                                           REAL(VECTOR_ELT(out, 4)),    INTEGER(VECTOR_ELT(out, 5)),
                                           INTEGER(VECTOR_ELT(out, 6))};
    RMonitor monitor;
    std::size_t failed = 0;
    switch (peakweaver::score_candidates(elements, pattern, candidates, list, settings, threads,
                                         monitor, columns, failed)) {
    case peakweaver::PatternEnd::finished:
        break;
    case peakweaver::PatternEnd::stopped:
        throw Rcpp::internal::InterruptedException();
    case peakweaver::PatternEnd::too_many_peaks:
        Rcpp::stop("The pattern of candidate %.0f has too many peaks.",
                   static_cast<double>(failed) + 1);
    case peakweaver::PatternEnd::out_of_memory:
        Rcpp::stop("The isotope scores do not fit in memory: give fewer candidates at a time.");
    case peakweaver::PatternEnd::no_threads:
        Rcpp::stop("%d threads could not be started: ask for fewer `threads`.", threads);
    }
    if (!ordered) return out;
    const int* order = INTEGER(VECTOR_ELT(out, 6));
    std::vector<Reordered> numeric = {
        {score_room.data(), REAL(VECTOR_ELT(out, 0)), 8},
        {expected_room.data(), INTEGER(VECTOR_ELT(out, 1)), 4},
        {found_room.data(), INTEGER(VECTOR_ELT(out, 2)), 4},
        {m1_room.data(), REAL(VECTOR_ELT(out, 3)), 8},
        {m2_room.data(), REAL(VECTOR_ELT(out, 4)), 8},
        {rank_room.data(), INTEGER(VECTOR_ELT(out, 5)), 4}};
    const R_xlen_t carried = Rf_xlength(carry);
    SET_VECTOR_ELT(out, 7, Rf_allocVector(VECSXP, carried));
    const SEXP reordered = VECTOR_ELT(out, 7);
    Rf_setAttrib(reordered, R_NamesSymbol, Rf_getAttrib(carry, R_NamesSymbol));
    for (R_xlen_t j = 0; j < carried; ++j) {
        SET_VECTOR_ELT(reordered, j,
                       ordered_column(VECTOR_ELT(carry, j), VECTOR_ELT(out, 6), n, numeric));
    }
    fill_reordered(numeric, order, n, threads);
    return out;
}
