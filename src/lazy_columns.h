#ifndef PEAKWEAVER_LAZY_COLUMNS_H
#define PEAKWEAVER_LAZY_COLUMNS_H

// Character columns whose strings are made only when R first reads them.
// Making hundreds of thousands of R strings takes tens of milliseconds on
// the main thread alone, often longer than the native work that found the
// rows, and the columns hold 8 bytes a row that many callers never read.

#include <Rcpp.h>
#include <memory>
#include <vector>
#include "stores.h"

namespace peakweaver {

// The formulas of a result, as the workers wrote them: each row's text, NUL
// ended, in the arenas of the search's stores, which the column keeps until
// it has made its strings.
struct FormulaText {
    std::vector<PageArena> arenas;
    std::vector<const char*> row;
};

// A character vector of the rows of `text`, which it owns from here on.
// Its strings are made, all at once, the first time R asks for any of
// them (an element, the data pointer, a copy); it then behaves as an
// ordinary character vector, and is saved as one.
SEXP formula_column(std::unique_ptr<FormulaText> text);

// A character vector in which each string of `labels` (a character vector)
// is repeated over a run of rows: labels[i] fills the rows from ends[i - 1]
// (0 for the first) to ends[i] - 1. `ends` is an integer vector as long as
// `labels`, never falling, its last value the vector's length. The column holds
// `labels` and `ends` (both marked not mutable here) until R first asks for
// a string, then makes all of them, as formula_column() does.
SEXP repeated_column(SEXP labels, SEXP ends);

// A character vector of the strings of `source` (a character vector) in
// the order `order` (an integer vector of 1-based positions in `source`,
// each valid), made, as formula_column()'s are, the first time R asks for
// any. Until then it holds both, marked not mutable here; when `source` is
// a formula column whose strings are not made, they are made from its text
// in this order, and `source` itself stays unmade.
SEXP permuted_column(SEXP source, SEXP order);

}  // namespace peakweaver

#endif
