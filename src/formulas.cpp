// find_formulas() on the native side: the search that the R wrapper has
// checked and prepared as a plain list, run by the formula engine
// (formula_walk.h), and its matches made into the data frame that
// find_formulas() returns. R objects are made only here, and only when no
// worker thread runs.

#include <Rcpp.h>
#include <R_ext/Utils.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#include "lazy_columns.h"
#include "formula_walk.h"
#include "frames.h"
#include "parts.h"

namespace {

using peakweaver::FormulaMatches;
using peakweaver::FormulaPlan;
using peakweaver::FormulaSpan;
using peakweaver::FormulaStore;

// The field `name` of the list `prepared` (R_NilValue when absent).
SEXP field(SEXP prepared, const char* name) {
    SEXP names = Rf_getAttrib(prepared, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP || Rf_xlength(names) != Rf_xlength(prepared)) return R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(names); ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(prepared, i);
    }
    return R_NilValue;
}

[[noreturn]] void malformed() {
    Rcpp::stop("`prepared` must be a search prepared by prepare_formula_search().");
}

// A field of `type` and length `k` (k < 0: any length): what is read
// through raw pointers must be there.
SEXP typed_field(SEXP prepared, const char* name, SEXPTYPE type, R_xlen_t k) {
    SEXP value = field(prepared, name);
    if (TYPEOF(value) != type || (k >= 0 && Rf_xlength(value) != k)) malformed();
    return value;
}

double scalar_field(SEXP prepared, const char* name) {
    return REAL(typed_field(prepared, name, REALSXP, 1))[0];
}

// The plan of the list that prepare_formula_search() makes; its values are
// checked there. Only what the walk cannot survive is checked again: a
// mass or limits that would make it endless or read out of bounds.
FormulaPlan make_plan(SEXP prepared) {
    if (TYPEOF(prepared) != VECSXP) malformed();
    SEXP symbol = typed_field(prepared, "symbol", STRSXP, -1);
    const R_xlen_t k = Rf_xlength(symbol);
    if (k < 1 || k > 1000) malformed();
    const double* mass = REAL(typed_field(prepared, "mass", REALSXP, k));
    const int* min = INTEGER(typed_field(prepared, "minimum", INTSXP, k));
    const int* max = INTEGER(typed_field(prepared, "maximum", INTSXP, k));
    const int* valence = INTEGER(typed_field(prepared, "valence", INTSXP, k));
    const double* ratio_low = REAL(typed_field(prepared, "ratio_low", REALSXP, k));
    const double* ratio_high = REAL(typed_field(prepared, "ratio_high", REALSXP, k));
    const int* rules = LOGICAL(typed_field(prepared, "rules", LGLSXP, 4));
    // Isotope labels: each element's element and mass number (0 unless
    // labelled); without them, every symbol is a natural element.
    SEXP element = field(prepared, "element");
    const int* mass_number = nullptr;
    if (element != R_NilValue) {
        typed_field(prepared, "element", STRSXP, k);
        mass_number = INTEGER(typed_field(prepared, "mass_number", INTSXP, k));
    }
    std::vector<peakweaver::ElementLimits> elements(static_cast<std::size_t>(k));
    for (R_xlen_t i = 0; i < k; ++i) {
        if (!(std::isfinite(mass[i]) && mass[i] > 0) || min[i] < 0 || max[i] < min[i] ||
            valence[i] == NA_INTEGER || STRING_ELT(symbol, i) == NA_STRING ||
            (mass_number && (STRING_ELT(element, i) == NA_STRING || mass_number[i] < 0))) {
            malformed();
        }
        elements[i] = {CHAR(STRING_ELT(symbol, i)), mass[i], min[i], max[i], valence[i],
                       ratio_low[i], ratio_high[i],
                       CHAR(STRING_ELT(mass_number ? element : symbol, i)),
                       mass_number ? mass_number[i] : 0};
    }
    peakweaver::FormulaRules chosen;
    chosen.rdbe = rules[0] == TRUE;
    chosen.senior = rules[1] == TRUE;
    chosen.ratios = rules[2] == TRUE;
    chosen.hnops = rules[3] == TRUE;
    if (field(prepared, "rule_charge") != R_NilValue) {
        const double counted = scalar_field(prepared, "rule_charge");
        if (!(counted == std::trunc(counted) && std::fabs(counted) <= 1000)) malformed();
        chosen.charge = static_cast<int>(counted);
    }
    const double n_molecules = scalar_field(prepared, "n_molecules");
    const double shift = scalar_field(prepared, "mass_shift");
    const double charge = scalar_field(prepared, "charge");
    const double ppm = scalar_field(prepared, "ppm");
    if (!(n_molecules > 0 && std::isfinite(n_molecules) && std::isfinite(shift) && charge != 0 &&
          std::isfinite(charge) && ppm >= 0 && std::isfinite(ppm))) {
        malformed();
    }
    return peakweaver::plan_formula_search(elements, chosen, n_molecules, shift, charge, ppm);
}

void check_interrupt(void*) {
    R_CheckUserInterrupt();
}

// The search's monitor in R: a user interrupt stops it, and `progress` (an
// R function or NULL) hears of the values finished.
class RMonitor : public peakweaver::SearchMonitor {
public:
    explicit RMonitor(SEXP progress) : progress(progress) {}

    // R_CheckUserInterrupt() jumps on an interrupt; R_ToplevelExec() takes
    // the jump and returns FALSE, so that the search can stop and join its
    // threads before the interrupt is raised again.
    bool keep_going() override {
        if (!interrupted && !R_ToplevelExec(check_interrupt, nullptr)) interrupted = true;
        return !interrupted;
    }
    bool wants_reports() const override { return progress != R_NilValue; }
    // Rcpp's call turns an R error or interrupt into a C++ exception.
    void report(std::int64_t done) override {
        Rcpp::Function tick(progress);
        tick(static_cast<double>(done));
    }

    bool interrupted = false;

private:
    SEXP progress;
};

// The data frame of the matches: the query number (after `query_offset`),
// the formula, the neutral mass, the ion m/z and the RDBE computed as the
// walk computed them, the ppm, and the counts under the symbols' names.
// The numbers of many rows are written by `threads` threads, into columns
// allocated before they start. The formula column takes the workers' text
// (emptying the stores of it) and makes its strings when first read.
SEXP shape(const FormulaPlan& p, SEXP symbols, FormulaMatches& found, int query_offset,
           int threads) {
    const std::vector<FormulaSpan>& spans = found.spans;
    std::vector<R_xlen_t> first_row(spans.size() + 1, 0);
    for (std::size_t v = 0; v < spans.size(); ++v) {
        first_row[v + 1] = first_row[v] + static_cast<R_xlen_t>(spans[v].end - spans[v].begin);
    }
    const R_xlen_t rows = first_row[spans.size()];
    const int columns = 6 + p.k;
    auto text = std::make_unique<peakweaver::FormulaText>();
    text->row.resize(static_cast<std::size_t>(rows));
    const char** row_text = text->row.data();
    Rcpp::Shield<SEXP> frame(Rf_allocVector(VECSXP, columns));
    Rcpp::Shield<SEXP> names(Rf_allocVector(STRSXP, columns));
    const char* leading[] = {"query", "formula", "mass", "mz", "ppm", "rdbe"};
    const SEXPTYPE types[] = {INTSXP, STRSXP, REALSXP, REALSXP, REALSXP, REALSXP};
    for (int j = 0; j < columns; ++j) {
        // The formula column comes last, when the text is complete.
        if (j != 1) {
            SET_VECTOR_ELT(frame, j, peakweaver::result_column(j < 6 ? types[j] : INTSXP, rows));
        }
        SET_STRING_ELT(names, j, j < 6 ? Rf_mkChar(leading[j])
                                       : STRING_ELT(symbols, p.given[j - 6]));
    }
    int* q = INTEGER(VECTOR_ELT(frame, 0));
    double *ma = REAL(VECTOR_ELT(frame, 2)), *io = REAL(VECTOR_ELT(frame, 3)),
           *pp = REAL(VECTOR_ELT(frame, 4)), *rd = REAL(VECTOR_ELT(frame, 5));
    std::vector<int*> cp(p.k);
    for (int i = 0; i < p.k; ++i) cp[i] = INTEGER(VECTOR_ELT(frame, 6 + i));
    auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t v = begin; v < end; ++v) {
            const FormulaSpan& span = spans[v];
            const FormulaStore& a = found.stores[span.store];
            R_xlen_t row = first_row[v];
            const char* formula = span.text;
            for (std::size_t r = span.begin; r < span.end; ++r, ++row) {
                row_text[row] = formula;
                formula += std::strlen(formula) + 1;
                q[row] = query_offset + static_cast<int>(v) + 1;
                const double mass = a.mass[r];
                ma[row] = mass;
                io[row] = p.ion_of(mass);
                pp[row] = a.ppm[r];
                peakweaver::count_t weight = p.base_weight;
                for (int i = 0; i < p.k; ++i) {
                    const int c = a.counts[r * p.k + i];
                    cp[i][row] = c;
                    weight += c * (p.valence[i] - 2);
                }
                rd[row] = static_cast<double>(weight) / 2.0;
            }
        }
    };
    peakweaver::in_parts(spans.size(), rows >= 65536 ? std::max(threads, 1) : 1, fill);
    for (FormulaStore& store : found.stores) text->arenas.push_back(std::move(store.arena));
    SET_VECTOR_ELT(frame, 1, rows > 0 ? peakweaver::formula_column(std::move(text))
                                      : Rf_allocVector(STRSXP, 0));
    return peakweaver::as_data_frame(frame, names, rows);
}

}  // namespace

// The formulas of each value of the double vector `mz` for the search
// `prepared` by prepare_formula_search(), on `threads` threads, as the data
// frame find_formulas() returns. `query_offset` is added to the 1-based
// query numbers, so that chunks of a longer vector number their rows as the
// whole would. The search stops with an error once it has more than
// `max_rows` rows. `progress` (an R function or NULL) is called with the
// number of values finished since its last call, about every 0.1 s on one
// thread and 0.2 s on several (whose workers pause for it), and once at
// the end.
// [[Rcpp::export(name = ".find_formulas", rng = false)]]
SEXP find_formulas_native(SEXP prepared, SEXP mz, int query_offset, int threads,
                          double max_rows, SEXP progress) {
    if (TYPEOF(mz) != REALSXP) Rcpp::stop("`mz` must be a double vector.");
    if (progress != R_NilValue && !Rf_isFunction(progress)) {
        Rcpp::stop("`progress` must be NULL or a function.");
    }
    const R_xlen_t n = Rf_xlength(mz);
    if (query_offset < 0 || static_cast<double>(query_offset) + static_cast<double>(n) > INT_MAX) {
        Rcpp::stop("`query_offset` plus the number of values must fit in an integer.");
    }
    if (threads < 1) Rcpp::stop("`threads` must be 1 or more.");
    // Row numbers of a data frame are int.
    if (!(max_rows >= 0 && max_rows <= INT_MAX)) {
        Rcpp::stop("`max_rows` must be from 0 to 2147483647.");
    }
    const FormulaPlan plan = make_plan(prepared);
    RMonitor monitor(progress);
    FormulaMatches found;
    std::int64_t reached = 0;
    const peakweaver::SearchEnd end =
        peakweaver::search_formulas(plan, REAL(mz), n, threads, static_cast<std::int64_t>(max_rows),
                                    monitor, found, reached);
    switch (end) {
    case peakweaver::SearchEnd::finished:
        break;
    case peakweaver::SearchEnd::stopped:
        throw Rcpp::internal::InterruptedException();
    case peakweaver::SearchEnd::too_many_rows:
        Rcpp::stop("The search stopped at %.0f rows, more than `max_rows` (%.0f): narrow `ppm` "
                   "or the element limits, or raise `max_rows`.",
                   static_cast<double>(reached), max_rows);
    case peakweaver::SearchEnd::out_of_memory:
        Rcpp::stop("The formulas found do not fit in memory: narrow `ppm` or the element "
                   "limits, or search fewer values at a time.");
    case peakweaver::SearchEnd::no_threads:
        Rcpp::stop("%d threads could not be started: ask for fewer `threads`.", threads);
    }
    return shape(plan, typed_field(prepared, "symbol", STRSXP, plan.k), found, query_offset,
                 static_cast<int>(found.stores.size()));
}
