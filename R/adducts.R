#' Adducts from their notation
#'
#' Reads adducts written in the usual notation, `[nM+A-B...]z+` or
#' `[nM+A-B...]z-`, into the columns of [adducts]: `n` molecules (1 when
#' left out), then parts added (`+`) and removed (`-`), each an element
#' formula or one of the abbreviations below, with an optional count before
#' it (`2H`, `3ACN`), then the charge (`+`, `2+`, `-`, `3-`). A name of
#' [adducts] gives its row there; any other notation is read part by part,
#' so that adducts the table lacks, such as `"[M+H-NH3]+"`,
#' `"[M+FA-H]-"` or `"[M+2ACN+H]+"`, can be used wherever an adduct name
#' is taken: [ion_mz()], [neutral_mass()], [find_formulas()] and
#' [screen_suspects()] accept such strings, and also data frames with the
#' columns of [adducts].
#'
#' @section Abbreviations:
#' \describe{
#'   \item{`FA`}{formic acid, CH2O2}
#'   \item{`ACN`}{acetonitrile, C2H3N}
#'   \item{`HAc`, `Hac`}{acetic acid, C2H4O2}
#'   \item{`MeOH`}{methanol, CH4O}
#'   \item{`IsoProp`}{isopropanol, C3H8O}
#'   \item{`TFA`}{trifluoroacetic acid, C2HF3O2}
#'   \item{`DMSO`}{dimethyl sulfoxide, C2H6OS}
#' }
#' A formula may use the element symbols of [elements] only.
#'
#' @param x A character vector of adduct notations, or a data frame with the
#'   columns of [adducts] (returned checked).
#' @return A data frame with one row per element of `x` and the columns of
#'   [adducts]: `name` (the notation as given), `charge`, `n_molecules`,
#'   `mass_shift` (the mass of `adds` less that of `removes`, less `charge`
#'   electron masses), `adds` and `removes` (Hill formulas of the atoms
#'   added and removed, `""` for none).
#' @examples
#' adduct_info(c("[M+H]+", "[M+H-NH3]+", "[M+FA-H]-", "[2M+ACN+H]+", "[M+3H]3+"))
#' ion_mz(formula_mass("C8H10N4O2"), "[M+H-H2O]+")
#' @export
adduct_info <- function(x) {
    adduct_row(x, "x")
}

# The adduct definitions (the columns of `adducts`) of `adduct`: names of
# `adducts`, other notations read by read_adduct(), or a data frame of
# such rows, checked. Errors name `arg`.
adduct_row <- function(adduct, arg = "adduct") {
    if (is.data.frame(adduct)) return(checked_adducts(adduct, arg))
    if (!is.character(adduct) || is.object(adduct) || anyNA(adduct)) {
        fail(arg, "a character vector of adduct names or notations such as \"[M+H]+\" or \"[M+H-NH3]+\"",
             if (is.character(adduct) && anyNA(adduct)) NA else adduct)
    }
    table <- Peakweaver::adducts
    at <- match(adduct, table$name)
    rows <- at
    rows[is.na(rows)] <- 1L
    out <- structure(lapply(table, `[`, rows), class = "data.frame",
                     row.names = .set_row_names(length(rows)))
    other <- which(is.na(at))
    for (text in unique(adduct[other])) {
        read <- read_adduct(text, arg)
        for (column in names(read)) out[[column]][adduct == text] <- read[[column]]
    }
    out
}

adduct_abbreviations <- c(FA = "CH2O2", ACN = "C2H3N", HAc = "C2H4O2", Hac = "C2H4O2",
                          MeOH = "CH4O", IsoProp = "C3H8O", TFA = "C2HF3O2", DMSO = "C2H6OS")

# One adduct in notation, read into a list of the columns of `adducts`.
read_adduct <- function(text, arg) {
    whole <- regmatches(text, regexec("^\\[([0-9]*)M((?:[+-][^][+-]+)*)\\]([0-9]*)([+-])$", text))[[1L]]
    if (!length(whole)) {
        stop(sprintf(paste("`%s` must be adduct names or notations such as \"[M+H]+\",",
                           "\"[2M+Na]+\" or \"[M+FA-H]-\": [, the number of molecules, M,",
                           "parts added (+) and removed (-), ], then the charge; \"%s\" is not."),
                     arg, text), call. = FALSE)
    }
    molecules <- if (nzchar(whole[2L])) as.integer(whole[2L]) else 1L
    charge <- if (nzchar(whole[4L])) as.integer(whole[4L]) else 1L
    if (is.na(molecules) || molecules < 1L || is.na(charge) || charge < 1L) {
        stop(sprintf("`%s`: \"%s\" must have at least one molecule and a charge of at least 1.",
                     arg, text), call. = FALSE)
    }
    if (whole[5L] == "-") charge <- -charge
    parts <- regmatches(whole[3L], gregexpr("[+-][^+-]+", whole[3L]))[[1L]]
    columns <- count_columns()
    added <- removed <- stats::setNames(numeric(length(columns$name)), columns$name)
    for (part in parts) {
        piece <- regmatches(part, regexec("^([+-])([0-9]*)(.+)$", part))[[1L]]
        times <- if (nzchar(piece[3L])) as.numeric(piece[3L]) else 1
        formula <- piece[4L]
        if (formula %in% names(adduct_abbreviations)) formula <- adduct_abbreviations[[formula]]
        counts <- tryCatch(formula_counts(formula, arg), error = function(e) NULL)
        if (is.null(counts) || !is.finite(times) || times < 1) {
            stop(sprintf(paste("`%s`: the part \"%s\" of \"%s\" is neither a formula of the",
                               "elements of `elements` nor one of the abbreviations %s; the",
                               "known adducts are %s."),
                         arg, substring(part, 2L), text,
                         paste(names(adduct_abbreviations), collapse = ", "),
                         paste0("\"", Peakweaver::adducts$name, "\"", collapse = ", ")),
                 call. = FALSE)
        }
        total <- stats::setNames(times * counts[1L, ], colnames(counts))
        if (piece[2L] == "+") {
            added[names(total)] <- added[names(total)] + total
        } else {
            removed[names(total)] <- removed[names(total)] + total
        }
    }
    atoms_mass <- function(counts) sum(columns$mass[match(names(counts), columns$name)] * counts)
    as_formula <- function(counts) {
        counts <- counts[counts > 0]
        if (!length(counts)) return("")
        format_formula(matrix(counts, 1L, dimnames = list(NULL, names(counts))))
    }
    list(name = text, charge = charge, n_molecules = molecules,
         mass_shift = atoms_mass(added) - atoms_mass(removed) - charge * electron_mass,
         adds = as_formula(added), removes = as_formula(removed))
}

# A data frame of adduct definitions, checked: the columns of `adducts`
# (`adds` and `removes` may be left out), a name, a whole non-zero charge,
# at least one molecule and a finite mass shift in every row.
checked_adducts <- function(x, arg) {
    needed <- c("name", "charge", "n_molecules", "mass_shift")
    missing_columns <- setdiff(needed, names(x))
    if (length(missing_columns)) {
        stop(sprintf("`%s` as a data frame must have the columns of `adducts` (%s); it lacks %s.",
                     arg, paste(needed, collapse = ", "),
                     paste0("\"", missing_columns, "\"", collapse = ", ")), call. = FALSE)
    }
    ok <- is.character(x$name) && !anyNA(x$name) &&
        is.numeric(x$charge) && all(is.finite(x$charge) & x$charge != 0 &
                                        x$charge == trunc(x$charge)) &&
        is.numeric(x$n_molecules) && all(is.finite(x$n_molecules) & x$n_molecules >= 1 &
                                             x$n_molecules == trunc(x$n_molecules)) &&
        is.numeric(x$mass_shift) && all(is.finite(x$mass_shift))
    if (!ok) {
        fail(arg, paste("adduct rows with a name, a whole charge other than 0, a whole number",
                        "of molecules of 1 or more and a finite mass shift"), x)
    }
    out <- data.frame(name = x$name, charge = as.integer(x$charge),
                      n_molecules = as.integer(x$n_molecules),
                      mass_shift = as.double(x$mass_shift),
                      adds = if (is.null(x$adds)) "" else as.character(x$adds),
                      removes = if (is.null(x$removes)) "" else as.character(x$removes),
                      stringsAsFactors = FALSE)
    out
}
