// The lazy formula column of find_formulas() (formula_column.h), as an
// ALTREP character vector. data1 holds the native text (an external
// pointer) until the strings are made; data2 then holds them as an
// ordinary character vector, and the native text is freed.

#include "formula_column.h"
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>
#include <utility>

namespace {

using peakweaver::FormulaText;

R_altrep_class_t formula_class;

FormulaText* native_text(SEXP x) {
    SEXP pointer = R_altrep_data1(x);
    return pointer == R_NilValue ? nullptr : static_cast<FormulaText*>(R_ExternalPtrAddr(pointer));
}

void free_text(SEXP pointer) {
    delete static_cast<FormulaText*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

// The strings of the column, made on the first call. An interrupt while
// they are made leaves the column as it was, to be made again.
SEXP made_strings(SEXP x) {
    SEXP made = R_altrep_data2(x);
    if (made != R_NilValue) return made;
    const FormulaText* text = native_text(x);
    const R_xlen_t n = static_cast<R_xlen_t>(text->row.size());
    made = PROTECT(Rf_allocVector(STRSXP, n));
    const char* const* row = text->row.data();
    for (R_xlen_t i = 0; i < n; ++i) {
        // Millions of strings take seconds: stay interruptible.
        if ((i & 65535) == 65535) R_CheckUserInterrupt();
        SET_STRING_ELT(made, i, Rf_mkCharCE(row[i], CE_UTF8));
    }
    R_set_altrep_data2(x, made);
    free_text(R_altrep_data1(x));
    R_set_altrep_data1(x, R_NilValue);
    UNPROTECT(1);
    return made;
}

R_xlen_t column_length(SEXP x) {
    SEXP made = R_altrep_data2(x);
    if (made != R_NilValue) return Rf_xlength(made);
    return static_cast<R_xlen_t>(native_text(x)->row.size());
}

SEXP column_elt(SEXP x, R_xlen_t i) {
    return STRING_ELT(made_strings(x), i);
}

void column_set_elt(SEXP x, R_xlen_t i, SEXP value) {
    SET_STRING_ELT(made_strings(x), i, value);
}

void* column_dataptr(SEXP x, Rboolean) {
    return const_cast<void*>(DATAPTR_RO(made_strings(x)));
}

const void* column_dataptr_or_null(SEXP x) {
    SEXP made = R_altrep_data2(x);
    return made == R_NilValue ? nullptr : DATAPTR_RO(made);
}

// No formula is NA; once made, the strings may have been changed.
int column_no_na(SEXP x) {
    return R_altrep_data2(x) == R_NilValue ? 1 : 0;
}

SEXP column_duplicate(SEXP x, Rboolean) {
    return Rf_duplicate(made_strings(x));
}

Rboolean column_inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" formulas (%s)\n", R_altrep_data2(x) == R_NilValue ? "not yet made" : "made");
    return TRUE;
}

}  // namespace

// [[Rcpp::init]]
void register_formula_column(DllInfo* dll) {
    formula_class = R_make_altstring_class("peakweaver_formulas", "Peakweaver", dll);
    R_set_altrep_Length_method(formula_class, column_length);
    R_set_altrep_Duplicate_method(formula_class, column_duplicate);
    R_set_altrep_Inspect_method(formula_class, column_inspect);
    R_set_altvec_Dataptr_method(formula_class, column_dataptr);
    R_set_altvec_Dataptr_or_null_method(formula_class, column_dataptr_or_null);
    R_set_altstring_Elt_method(formula_class, column_elt);
    R_set_altstring_Set_elt_method(formula_class, column_set_elt);
    R_set_altstring_No_NA_method(formula_class, column_no_na);
}

namespace peakweaver {

SEXP formula_column(std::unique_ptr<FormulaText> text) {
    // The finalizer is in place before the pointer takes the text, so that
    // no failure between the two can leak it.
    SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(pointer, free_text, TRUE);
    R_SetExternalPtrAddr(pointer, text.release());
    SEXP column = R_new_altrep(formula_class, pointer, R_NilValue);
    UNPROTECT(1);
    return column;
}

}  // namespace peakweaver
