#ifndef PEAKWEAVER_FRAMES_H
#define PEAKWEAVER_FRAMES_H

// Data frames made natively, for the glue of the families that return one.

#include <Rcpp.h>
#include <climits>

namespace peakweaver {

// Makes the list `frame` of columns of `rows` values each a data frame with
// column names `names` and compact row names, as .set_row_names() makes
// them. `rows` is at most INT_MAX (R's row names are int).
inline SEXP as_data_frame(SEXP frame, SEXP names, R_xlen_t rows) {
    Rf_setAttrib(frame, R_NamesSymbol, names);
    Rcpp::Shield<SEXP> row_names(Rf_allocVector(INTSXP, rows > 0 ? 2 : 0));
    if (rows > 0) {
        INTEGER(row_names)[0] = NA_INTEGER;
        INTEGER(row_names)[1] = -static_cast<int>(rows);
    }
    Rf_setAttrib(frame, R_RowNamesSymbol, row_names);
    Rf_setAttrib(frame, R_ClassSymbol, Rf_mkString("data.frame"));
    return frame;
}

}  // namespace peakweaver

#endif
