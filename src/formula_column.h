#ifndef PEAKWEAVER_FORMULA_COLUMN_H
#define PEAKWEAVER_FORMULA_COLUMN_H

// The formula column of find_formulas(): a character vector whose strings
// are made only when R first reads it. Making 200,000 R strings takes tens
// of milliseconds on the main thread alone, longer than the search takes on
// several threads, and many callers never read them.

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

}  // namespace peakweaver

#endif
