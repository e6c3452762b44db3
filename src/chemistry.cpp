// Native help for the formulas of R/chemistry.R.

#include <Rcpp.h>
#include <algorithm>
#include <climits>
#include <string>
#include <vector>
#include "formula_text.h"
#include "frames.h"

namespace {

// Millions of formulas take seconds: the loops over them stay
// interruptible. Rcpp's check throws, so what the loop holds is freed.
void check_interrupt_every(R_xlen_t i) {
    if (i % 65536 == 65535) Rcpp::checkUserInterrupt();
}

}  // namespace

// The atoms of the formulas of the character vector `x`, as
// formula_counts() takes them: a list of `symbols` (each distinct symbol
// as written, in order of first appearance), and per distinct symbol of
// each formula its `formula` (position in x), `symbol` (position in
// `symbols`) and summed `count`, in the order of the formulas and of the
// symbols within each; and `bad`, the positions of the formulas that are
// not NA and fail the grammar or their brackets, which give no atoms.
// [[Rcpp::export(name = ".formula_atoms", rng = false)]]
SEXP formula_atoms_native(SEXP x) {
    if (TYPEOF(x) != STRSXP) Rcpp::stop("`x` must be a character vector.");
    const R_xlen_t n = Rf_xlength(x);
    if (n > INT_MAX) Rcpp::stop("`x` must have at most %d formulas.", INT_MAX);
    // through the data pointer: a lazy column is made once, not string by
    // string
    const SEXP* text = STRING_PTR_RO(x);
    peakweaver::FormulaAtoms atoms;
    peakweaver::FormulaScratch scratch;
    std::vector<int> bad;
    for (R_xlen_t i = 0; i < n; ++i) {
        check_interrupt_every(i);
        if (text[i] == NA_STRING) continue;
        if (!peakweaver::read_formula(CHAR(text[i]), static_cast<std::size_t>(LENGTH(text[i])),
                                      static_cast<std::size_t>(i), atoms, scratch)) {
            bad.push_back(static_cast<int>(i) + 1);
        }
    }
    const R_xlen_t m = static_cast<R_xlen_t>(atoms.symbol.size());
    Rcpp::IntegerVector formula(m), symbol(m);
    Rcpp::NumericVector count(m);
    for (R_xlen_t j = 0; j < m; ++j) {
        formula[j] = static_cast<int>(atoms.formula[j]) + 1;
        symbol[j] = atoms.symbol[j] + 1;
        count[j] = atoms.count[j];
    }
    Rcpp::CharacterVector symbols(atoms.symbols.size());
    for (std::size_t s = 0; s < atoms.symbols.size(); ++s) {
        symbols[s] = Rf_mkCharLenCE(atoms.symbols[s].data(),
                                    static_cast<int>(atoms.symbols[s].size()), CE_UTF8);
    }
    return Rcpp::List::create(Rcpp::Named("symbols") = symbols, Rcpp::Named("formula") = formula,
                              Rcpp::Named("symbol") = symbol, Rcpp::Named("count") = count,
                              Rcpp::Named("bad") = Rcpp::IntegerVector(bad.begin(), bad.end()));
}

// The formulas of the rows of `counts`, an integer or double matrix of
// whole counts of 0 or more in Hill order (as element_counts() gives them;
// a row of NA is NA), named by `symbols`: the columns in their order for a
// row with carbon (a count above 0 in any column of `carbon`, 1-based),
// else in the order `alphabetical` (1-based); counts of 0 left out, of 1
// written as the symbol alone.
// [[Rcpp::export(name = ".format_formulas", rng = false)]]
SEXP format_formulas_native(SEXP counts, SEXP symbols, SEXP alphabetical, SEXP carbon) {
    if ((TYPEOF(counts) != INTSXP && TYPEOF(counts) != REALSXP) || !Rf_isMatrix(counts)) {
        Rcpp::stop("`counts` must be an integer or double matrix.");
    }
    const R_xlen_t n = Rf_nrows(counts);
    const int k = Rf_ncols(counts);
    if (TYPEOF(symbols) != STRSXP || Rf_xlength(symbols) != k ||
        TYPEOF(alphabetical) != INTSXP || Rf_xlength(alphabetical) != k ||
        TYPEOF(carbon) != INTSXP) {
        Rcpp::stop("`symbols` and `alphabetical` must have one element per column.");
    }
    std::vector<int> by_letter(k);
    for (int j = 0; j < k; ++j) {
        const int at = INTEGER(alphabetical)[j];
        if (at == NA_INTEGER || at < 1 || at > k) Rcpp::stop("`alphabetical` is out of range.");
        by_letter[j] = at - 1;
    }
    std::vector<int> carbon_columns;
    for (R_xlen_t j = 0; j < Rf_xlength(carbon); ++j) {
        const int at = INTEGER(carbon)[j];
        if (at == NA_INTEGER || at < 1 || at > k) Rcpp::stop("`carbon` is out of range.");
        carbon_columns.push_back(at - 1);
    }
    std::vector<std::string> symbol(k);
    for (int j = 0; j < k; ++j) symbol[j] = CHAR(STRING_ELT(symbols, j));
    const bool integer = TYPEOF(counts) == INTSXP;
    const int* whole = integer ? INTEGER(counts) : nullptr;
    const double* real = integer ? nullptr : REAL(counts);
    auto count = [&](R_xlen_t i, int j) {
        const R_xlen_t at = i + static_cast<R_xlen_t>(j) * n;
        return integer ? (whole[at] == NA_INTEGER ? NA_REAL : whole[at]) : real[at];
    };
    Rcpp::Shield<SEXP> out(Rf_allocVector(STRSXP, n));
    std::string text;
    for (R_xlen_t i = 0; i < n; ++i) {
        check_interrupt_every(i);
        if (k > 0 && ISNAN(count(i, 0))) {
            SET_STRING_ELT(out, i, NA_STRING);
            continue;
        }
        bool organic = false;
        for (int j : carbon_columns) organic = organic || count(i, j) > 0;
        text.clear();
        for (int step = 0; step < k; ++step) {
            const int j = organic ? step : by_letter[step];
            const double c = count(i, j);
            if (!(c > 0)) continue;
            text += symbol[j];
            if (c > 1) peakweaver::append_count(text, c);
        }
        SET_STRING_ELT(out, i, Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE));
    }
    return out;
}

// The integer vectors `columns`, each of `n` values, side by side as an
// integer matrix of n rows: the count columns of a table as one block, on
// huge pages when large (a fresh block of a million counts costs more in
// page faults than in copying).
// [[Rcpp::export(name = ".bind_count_columns", rng = false)]]
SEXP bind_count_columns_native(SEXP columns, int n) {
    if (TYPEOF(columns) != VECSXP || n < 0) {
        Rcpp::stop("`columns` must be a list of integer vectors of `n` values.");
    }
    const R_xlen_t k = Rf_xlength(columns);
    for (R_xlen_t j = 0; j < k; ++j) {
        const SEXP column = VECTOR_ELT(columns, j);
        if (TYPEOF(column) != INTSXP || Rf_xlength(column) != n) {
            Rcpp::stop("`columns` must be a list of integer vectors of `n` values.");
        }
    }
    if (k > INT_MAX || (n > 0 && k > R_XLEN_T_MAX / n)) {
        Rcpp::stop("The count columns are too many to bind.");
    }
    Rcpp::Shield<SEXP> out(peakweaver::result_matrix(INTSXP, n, static_cast<int>(k)));
    for (R_xlen_t j = 0; j < k; ++j) {
        std::copy_n(INTEGER(VECTOR_ELT(columns, j)), n, INTEGER(out) + j * n);
    }
    return out;
}
