// The lazy character columns of lazy_columns.h, as ALTREP character
// vectors. data2 holds the strings once they are made, as an ordinary
// character vector; until then data1 holds what they are made from: for a
// formula column the native text (an external pointer, freed once the
// strings are made), for a repeated column the list (labels, ends), for a
// permuted column the list (source, order).

#include "lazy_columns.h"
#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>
#include <utility>

namespace {

using peakweaver::FormulaText;

R_altrep_class_t formula_class, repeated_class, permuted_class;

// Millions of strings take seconds: the loops that make them stay
// interruptible. An interrupt leaves the column as it was, to be made again.
constexpr R_xlen_t interrupt_every = 65536;

FormulaText* native_text(SEXP x) {
    SEXP pointer = R_altrep_data1(x);
    return pointer == R_NilValue ? nullptr : static_cast<FormulaText*>(R_ExternalPtrAddr(pointer));
}

void free_text(SEXP pointer) {
    delete static_cast<FormulaText*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

// Keeps the strings made for `x` and lets go of what they were made from;
// a native text is freed at once rather than at a later collection.
void keep_made(SEXP x, SEXP made) {
    R_set_altrep_data2(x, made);
    const SEXP source = R_altrep_data1(x);
    if (TYPEOF(source) == EXTPTRSXP) free_text(source);
    R_set_altrep_data1(x, R_NilValue);
}

// The strings of a formula column, made on the first call.
SEXP made_formulas(SEXP x) {
    SEXP made = R_altrep_data2(x);
    if (made != R_NilValue) return made;
    const FormulaText* text = native_text(x);
    const R_xlen_t n = static_cast<R_xlen_t>(text->row.size());
    made = PROTECT(Rf_allocVector(STRSXP, n));
    const char* const* row = text->row.data();
    for (R_xlen_t i = 0; i < n; ++i) {
        if (i % interrupt_every == interrupt_every - 1) R_CheckUserInterrupt();
        SET_STRING_ELT(made, i, Rf_mkCharCE(row[i], CE_UTF8));
    }
    keep_made(x, made);
    UNPROTECT(1);
    return made;
}

R_xlen_t formula_rows(SEXP x) {
    return static_cast<R_xlen_t>(native_text(x)->row.size());
}

// The strings of a repeated column, made on the first call.
SEXP made_repeats(SEXP x) {
    SEXP made = R_altrep_data2(x);
    if (made != R_NilValue) return made;
    const SEXP labels = VECTOR_ELT(R_altrep_data1(x), 0);
    const int* ends = INTEGER(VECTOR_ELT(R_altrep_data1(x), 1));
    const R_xlen_t runs = Rf_xlength(labels);
    made = PROTECT(Rf_allocVector(STRSXP, runs > 0 ? ends[runs - 1] : 0));
    R_xlen_t row = 0;
    for (R_xlen_t i = 0; i < runs; ++i) {
        const SEXP label = STRING_ELT(labels, i);
        for (; row < ends[i]; ++row) {
            if (row % interrupt_every == interrupt_every - 1) R_CheckUserInterrupt();
            SET_STRING_ELT(made, row, label);
        }
    }
    keep_made(x, made);
    UNPROTECT(1);
    return made;
}

R_xlen_t repeated_rows(SEXP x) {
    const SEXP ends = VECTOR_ELT(R_altrep_data1(x), 1);
    return Rf_xlength(ends) > 0 ? INTEGER(ends)[Rf_xlength(ends) - 1] : 0;
}

// The strings of a permuted column, made on the first call: from the text
// of a formula column not yet made, else from the source's strings.
SEXP made_permutation(SEXP x) {
    SEXP made = R_altrep_data2(x);
    if (made != R_NilValue) return made;
    const SEXP source = VECTOR_ELT(R_altrep_data1(x), 0);
    const SEXP order = VECTOR_ELT(R_altrep_data1(x), 1);
    const int* at = INTEGER(order);
    const R_xlen_t n = Rf_xlength(order);
    made = PROTECT(Rf_allocVector(STRSXP, n));
    const bool from_text = ALTREP(source) && R_altrep_inherits(source, formula_class) &&
                           R_altrep_data2(source) == R_NilValue;
    if (from_text) {
        const char* const* row = native_text(source)->row.data();
        for (R_xlen_t i = 0; i < n; ++i) {
            if (i % interrupt_every == interrupt_every - 1) R_CheckUserInterrupt();
            SET_STRING_ELT(made, i, Rf_mkCharCE(row[at[i] - 1], CE_UTF8));
        }
    } else {
        const SEXP* strings = STRING_PTR_RO(source);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (i % interrupt_every == interrupt_every - 1) R_CheckUserInterrupt();
            SET_STRING_ELT(made, i, strings[at[i] - 1]);
        }
    }
    keep_made(x, made);
    UNPROTECT(1);
    return made;
}

R_xlen_t permuted_rows(SEXP x) {
    return Rf_xlength(VECTOR_ELT(R_altrep_data1(x), 1));
}

// The methods, the same for every class given the functions that count
// the rows before the strings are made and that make them.
template <R_xlen_t (*rows)(SEXP)>
R_xlen_t column_length(SEXP x) {
    SEXP made = R_altrep_data2(x);
    return made != R_NilValue ? Rf_xlength(made) : rows(x);
}

template <SEXP (*made)(SEXP)>
SEXP column_elt(SEXP x, R_xlen_t i) {
    return STRING_ELT(made(x), i);
}

template <SEXP (*made)(SEXP)>
void column_set_elt(SEXP x, R_xlen_t i, SEXP value) {
    SET_STRING_ELT(made(x), i, value);
}

template <SEXP (*made)(SEXP)>
void* column_dataptr(SEXP x, Rboolean) {
    return const_cast<void*>(DATAPTR_RO(made(x)));
}

const void* column_dataptr_or_null(SEXP x) {
    SEXP made = R_altrep_data2(x);
    return made == R_NilValue ? nullptr : DATAPTR_RO(made);
}

template <SEXP (*made)(SEXP)>
SEXP column_duplicate(SEXP x, Rboolean) {
    return Rf_duplicate(made(x));
}

Rboolean column_inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" lazy strings (%s)\n", R_altrep_data2(x) == R_NilValue ? "not yet made" : "made");
    return TRUE;
}

// No formula is NA; once made, the strings may have been changed.
int formulas_no_na(SEXP x) {
    return R_altrep_data2(x) == R_NilValue ? 1 : 0;
}

template <SEXP (*made)(SEXP), R_xlen_t (*rows)(SEXP)>
void set_string_methods(R_altrep_class_t& cls) {
    R_set_altrep_Length_method(cls, column_length<rows>);
    R_set_altrep_Duplicate_method(cls, column_duplicate<made>);
    R_set_altrep_Inspect_method(cls, column_inspect);
    R_set_altvec_Dataptr_method(cls, column_dataptr<made>);
    R_set_altvec_Dataptr_or_null_method(cls, column_dataptr_or_null);
    R_set_altstring_Elt_method(cls, column_elt<made>);
    R_set_altstring_Set_elt_method(cls, column_set_elt<made>);
}

}  // namespace

// [[Rcpp::init]]
void register_lazy_columns(DllInfo* dll) {
    formula_class = R_make_altstring_class("peakweaver_formulas", "Peakweaver", dll);
    set_string_methods<made_formulas, formula_rows>(formula_class);
    R_set_altstring_No_NA_method(formula_class, formulas_no_na);
    repeated_class = R_make_altstring_class("peakweaver_repeated", "Peakweaver", dll);
    set_string_methods<made_repeats, repeated_rows>(repeated_class);
    permuted_class = R_make_altstring_class("peakweaver_permuted", "Peakweaver", dll);
    set_string_methods<made_permutation, permuted_rows>(permuted_class);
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

namespace {

// An ALTREP column of class `cls` holding the list (first, second), both
// marked not mutable.
SEXP column_of_pair(R_altrep_class_t cls, SEXP first, SEXP second) {
    MARK_NOT_MUTABLE(first);
    MARK_NOT_MUTABLE(second);
    SEXP parts = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(parts, 0, first);
    SET_VECTOR_ELT(parts, 1, second);
    SEXP column = R_new_altrep(cls, parts, R_NilValue);
    UNPROTECT(1);
    return column;
}

}  // namespace

SEXP repeated_column(SEXP labels, SEXP ends) {
    return column_of_pair(repeated_class, labels, ends);
}

SEXP permuted_column(SEXP source, SEXP order) {
    return column_of_pair(permuted_class, source, order);
}

}  // namespace peakweaver
