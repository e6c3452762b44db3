#ifndef PEAKWEAVER_FRAMES_H
#define PEAKWEAVER_FRAMES_H

// Data frames made natively, for the glue of the families that return one.

#include <Rcpp.h>
#include <R_ext/Rallocators.h>
#include <climits>
#include <cstdlib>
#include <new>
#include "stores.h"

namespace peakweaver {

namespace detail {

// R's custom allocator for large columns: R asks these for a vector's whole
// block and hands it back when the vector is collected. They may not throw.
inline void* allocate_column(R_allocator_t*, std::size_t bytes) {
    try {
        return huge_page_memory(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;  // R then raises its own "cannot allocate" error
    }
}

inline void free_column(R_allocator_t*, void* block) {
    std::free(block);
}

}  // namespace detail

// A logical, integer or double vector of n values, uninitialised, for a
// result column. A column of 1 MiB or more is placed on huge pages (see
// huge_page_allocator): a fresh 4 KiB page costs a fault when first
// written, and on a virtual machine the faults of a table of a million rows
// take longer than filling it. Freed by R as any vector.
inline SEXP result_column(SEXPTYPE type, R_xlen_t n) {
    const std::size_t size = type == REALSXP ? sizeof(double) : sizeof(int);
    if (n > 0 && static_cast<std::size_t>(n) <= static_cast<std::size_t>(-1) / size &&
        takes_huge_pages(static_cast<std::size_t>(n) * size)) {
        // R keeps its own copy of the allocator in the block.
        R_allocator_t allocator = {detail::allocate_column, detail::free_column, nullptr,
                                   nullptr};
        return Rf_allocVector3(type, n, &allocator);
    }
    return Rf_allocVector(type, n);
}

// An integer or double matrix of `rows` x `cols` values, uninitialised,
// placed as result_column() places a column of that many values.
inline SEXP result_matrix(SEXPTYPE type, int rows, int cols) {
    Rcpp::Shield<SEXP> out(result_column(type, static_cast<R_xlen_t>(rows) * cols));
    Rcpp::Shield<SEXP> dim(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = cols;
    Rf_setAttrib(out, R_DimSymbol, dim);
    return out;
}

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
