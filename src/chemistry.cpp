// Native help for the formulas of R/chemistry.R.

#include <Rcpp.h>
#include <climits>
#include "formula_reader.h"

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
