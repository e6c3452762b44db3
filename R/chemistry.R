# Molecular formulas, monoisotopic masses and adduct ions, built on the
# `elements` and `adducts` tables.

#' Electron mass
#'
#' The rest mass of the electron in unified atomic mass units (u), the
#' CODATA 2018 recommended value. The mass shifts in [adducts] include it: a
#' positive ion has lost electrons, a negative ion has gained them.
#'
#' @format A single number: 5.48579909065e-4.
#' @source E. Tiesinga, P. J. Mohr, D. B. Newell and B. N. Taylor, CODATA
#'   recommended values of the fundamental physical constants: 2018, Reviews
#'   of Modern Physics 93 (2021) 025010.
#' @examples
#' electron_mass
#' # the proton mass, up to the binding energy of the hydrogen atom
#' elements$mass[elements$symbol == "H"] - electron_mass
#' @export
electron_mass <- 5.48579909065e-4

#' Parse molecular formulas
#'
#' Turns molecular formulas into a matrix of element counts.
#'
#' A formula is a run of element symbols (a capital letter, then any
#' lower-case letters), each followed by an optional whole count (1 when
#' left out). Symbols may come in any order and repeat: `"CH3COOH"` is
#' C2H4O2. Round brackets group atoms, with an optional count after the
#' closing bracket, and may nest: `"(CH3)3N"` is C3H9N. The symbols are
#' those of [elements].
#'
#' An atom of one isotope (a label) is written as its mass number and
#' element symbol in square brackets, `"[13C]"`, `"[2H]"`, `"[15N]"`,
#' `"[18O]"`, with a count after the bracket like any symbol: `"[13C]6"`.
#' `"D"` is deuterium, `"[2H]"`. Each labelled atom is exactly that isotope
#' (its mass is the isotope's in [isotopes]); its element's symbol alone is
#' an atom of the natural element. So `"[13C]6C2H10N4O2"` is caffeine with
#' six carbons labelled, and `"C8H7D3N4O2"` caffeine-d3. The labels are the
#' isotopes of [isotopes] (their stable, natural isotopes); another one,
#' such as `"[14C]"`, is an error that names it and the isotopes of its
#' element.
#'
#' `NA` gives a row of `NA`. The empty string `""` is the empty formula: a
#' row of zeros, mass 0 (use `NA` for a missing formula). Anything else that
#' is not a formula is an error that names the formulas (the first five, and
#' how many more) and what is wrong with each: an unknown element symbol, a
#' lower-case letter where a symbol should start, a count that is not a
#' whole number, an unbalanced or empty bracket, a dot joining the parts of
#' a salt or hydrate (`"C7H15NO3.HCl"`; write the whole, `"C7H16ClNO3"`), or
#' any other character (blanks, charges, square brackets that hold no
#' isotope label).
#'
#' @param x A character vector of molecular formulas.
#' @return An integer matrix with one row per formula (the formulas are the
#'   row names) and one column per element or label that occurs in any of
#'   them, named by its symbol; a label's column is named as in `"[13C]"`,
#'   and deuterium's `"[2H]"` (also when written `"D"`). Columns are in Hill
#'   order: C, then H, then the others alphabetically, each element's
#'   labels right after it by mass number (C, \[13C\], H, \[2H\], N,
#'   \[15N\], ...); without any carbon, all alphabetically in the same way.
#' @seealso [format_formula()] for the way back, [formula_mass()].
#' @examples
#' parse_formula(c("C8H10N4O2", "CH3COOH", "(CH3)3N", "H2O", NA))
#' # labelled caffeine: d3 and 13C6
#' parse_formula(c("C8H7D3N4O2", "[13C]6C2H10N4O2"))
#' @export
parse_formula <- function(x) {
    if (is.logical(x) && all(is.na(x))) x <- as.character(x)
    if (!is.character(x) || is.object(x)) {
        fail("x", "a character vector of formulas", x)
    }
    formula_counts(x, "x")
}

# The counts matrix of parse_formula() for a character vector `x`; errors
# name `x` as `arg`. Linear in the total length of the formulas.
formula_counts <- function(x, arg) {
    n <- length(x)
    # Per formula, each distinct symbol with its count (brackets multiplied
    # out), read natively; `bad` are the formulas that fail the grammar.
    atoms <- .formula_atoms(x)
    written <- atoms$symbols
    # "D" is deuterium, counted with any "[2H]" of the same formula.
    both_h2 <- "D" %in% written && "[2H]" %in% written
    written[written == "D"] <- "[2H]"
    unknown_written <- !is_count_column(written)
    columns <- hill_order(unique(written[!unknown_written]))
    unknown <- unknown_written[atoms$symbol]
    known <- !unknown
    cell <- atoms$formula[known] + (match(written, columns)[atoms$symbol[known]] - 1) * n
    count <- atoms$count[known]
    total <- numeric(n * length(columns))
    if (both_h2) {
        cells <- unique(cell)
        total[cells] <- rowsum(count, match(cell, cells), reorder = FALSE)[, 1L]
    } else {
        total[cell] <- count
    }

    # Every formula that can't be read, with what is wrong with it (the
    # first thing found); the words for a misformed one are found only when
    # it is shown.
    misformed <- length(atoms$bad)
    bad <- c(atoms$bad, atoms$formula[unknown])
    problem <- rep(NA_character_, misformed)
    unknown_symbol <- logical(misformed)
    if (any(unknown)) {
        symbol <- written[atoms$symbol[unknown]]
        problem <- c(problem, unknown_problem(symbol))
        unknown_symbol <- c(unknown_symbol, !column_parts(symbol)$element %in%
                                                Peakweaver::elements$symbol)
    }
    too_large <- which(!(total <= .Machine$integer.max))
    if (length(too_large)) {
        bad <- c(bad, (too_large - 1) %% n + 1)
        problem <- c(problem, sprintf("the count of %s is larger than %d",
                                      columns[(too_large - 1) %/% n + 1],
                                      .Machine$integer.max))
        unknown_symbol <- c(unknown_symbol, rep(FALSE, length(too_large)))
    }
    if (length(bad)) {
        first <- order(bad, method = "radix")
        first <- first[!duplicated(bad[first])]
        stop_formulas(x, arg, bad[first], problem[first], unknown_symbol[first])
    }
    counts <- matrix(as.integer(total), n, length(columns),
                     dimnames = list(x, columns))
    counts[is.na(x), ] <- NA_integer_
    counts
}

#' Format element counts as molecular formulas
#'
#' Writes element counts as formula strings in Hill order: C, then H, then
#' the other elements alphabetically; in a formula without carbon, all
#' elements alphabetically. Isotope labels (columns such as `"[13C]"` and
#' `"[2H]"`, see [parse_formula()]) follow their element, by mass number:
#' `"C2[13C]6H7[2H]3N4O2"`; deuterium is written `"[2H]"`, and a formula
#' whose only carbon is labelled counts as one with carbon. A count of 1 is
#' written without a digit and
#' elements with a count of 0 are left out, so that a row of zeros gives
#' `""`.
#'
#' @param counts A matrix or data frame of whole, non-negative element
#'   counts, one row per formula. Columns named by an element symbol of
#'   [elements] or an isotope label (`"[13C]"`) are the counts; other columns (a data frame from a search
#'   carries `mass`, `ppm` and the like) are ignored. A row with `NA` in any
#'   element column gives `NA`.
#' @return A character vector with one formula per row of `counts`.
#' @seealso [parse_formula()] for the way back.
#' @examples
#' counts <- parse_formula(c("CH3COOH", "NH3", "ClH"))
#' format_formula(counts)
#' format_formula(data.frame(H = 2, O = 1, mass = 18.0106))
#' format_formula(parse_formula("[13C]6C2H7D3N4O2"))
#' @export
format_formula <- function(counts) {
    counts <- element_counts(counts, "counts", integer_ok = TRUE)
    symbols <- as.character(colnames(counts))
    .format_formulas(counts, symbols, match(alphabetical_order(symbols), symbols),
                     which(column_parts(symbols)$element == "C"))
}

#' Monoisotopic mass of molecular formulas
#'
#' The neutral monoisotopic mass: the sum of the counts times the masses of
#' the most abundant isotopes in [elements], and for labelled atoms
#' (`"[13C]"`, `"D"`, see [parse_formula()]) the masses of their isotopes in
#' [isotopes].
#'
#' @param x A character vector of formulas (as [parse_formula()] reads
#'   them), or a matrix or data frame of element counts (as
#'   [format_formula()] takes them).
#' @return A double vector of masses in u, one per formula; `NA` for a
#'   missing formula.
#' @seealso [ion_mz()] for the m/z of an ion of the molecule.
#' @examples
#' formula_mass(c("C8H10N4O2", "H2O"))
#' formula_mass(parse_formula("C8H10N4O2"))
#' # caffeine-d3 and [13C]6-caffeine
#' formula_mass(c("C8H7D3N4O2", "[13C]6C2H10N4O2")) - formula_mass("C8H10N4O2")
#' @export
formula_mass <- function(x) {
    if (is.character(x) || is.logical(x) && !is.matrix(x) && all(is.na(x))) {
        counts <- parse_formula(x)
    } else if (is.matrix(x) || is.data.frame(x)) {
        counts <- element_counts(x, "x")
    } else {
        fail("x", "a character vector of formulas or a matrix of element counts", x)
    }
    counts_mass(counts)
}

# The monoisotopic masses of the rows of a matrix of element counts whose
# columns are element symbols and isotope labels.
counts_mass <- function(counts) {
    symbols <- as.character(colnames(counts))
    # Summed column by column in the order of `elements` (then the labels),
    # so that a formula's mass does not depend on the other formulas or on
    # the column order.
    table <- count_columns()
    total <- numeric(nrow(counts))
    for (k in sort(match(symbols, table$name))) {
        total <- total + counts[, match(table$name[k], symbols)] * table$mass[k]
    }
    unname(total)
}

#' m/z of adduct ions and neutral masses back from m/z
#'
#' `ion_mz()` gives the m/z of the ion that the adduct makes of a molecule
#' of neutral monoisotopic mass `mass`; `neutral_mass()` goes back from the
#' m/z of such an ion to the neutral mass. With the adduct's charge z,
#' number of molecules k and mass shift s (from [adducts]; s includes the
#' electrons):
#' \deqn{m/z = (k M + s) / |z|, \qquad M = (|z| \cdot m/z - s) / k.}{m/z = (k M + s) / |z|,   M = (|z| m/z - s) / k.}
#' The two are inverses of each other up to rounding.
#'
#' Both functions are vectorised over both arguments, which are recycled
#' to the longer length when one length is a multiple of the other (as in R
#' arithmetic); other lengths are an error. A zero length gives a zero
#' length result.
#'
#' @param mass Neutral monoisotopic masses (u), for instance from
#'   [formula_mass()].
#' @param mz m/z values of adduct ions.
#' @param adduct Adducts: names from `adducts$name`, such as `"[M+H]+"`,
#'   `"[M+Na]+"` or `"[M-H]-"`, other adducts in their notation (see
#'   [adduct_info()], e.g. `"[M+H-NH3]+"`), or a data frame with the columns
#'   of [adducts].
#' @return A double vector: m/z values for `ion_mz()`, neutral masses (u)
#'   for `neutral_mass()`. Names of `mass` or `mz` are kept when the result
#'   has their length.
#' @examples
#' caffeine <- formula_mass("C8H10N4O2")
#' ion_mz(caffeine, c("[M+H]+", "[M+Na]+", "[M+2H]2+", "[2M+H]+"))
#' neutral_mass(195.087652, "[M+H]+")
#' neutral_mass(ion_mz(caffeine, "[M-H]-"), "[M-H]-") - caffeine
#' @export
ion_mz <- function(mass, adduct = "[M+H]+") {
    check_numeric_vector(mass, "mass")
    shift_ions(mass, adduct, "mass", to_ion = TRUE)
}

#' @rdname ion_mz
#' @export
neutral_mass <- function(mz, adduct = "[M+H]+") {
    check_numeric_vector(mz, "mz")
    shift_ions(mz, adduct, "mz", to_ion = FALSE)
}

shift_ions <- function(value, adduct, name, to_ion) {
    ion <- adduct_row(adduct)
    n <- recycled_length(length(value), nrow(ion), name, "adduct")
    if (n == 0L) return(numeric(0))
    x <- rep_len(as.double(value), n)
    charge <- abs(rep_len(ion$charge, n))
    molecules <- rep_len(ion$n_molecules, n)
    shift <- rep_len(ion$mass_shift, n)
    out <- if (to_ion) (molecules * x + shift) / charge else (charge * x - shift) / molecules
    if (length(value) == n && !is.null(names(value))) names(out) <- names(value)
    out
}

# Length of the result of recycling two vectors as R arithmetic does; an
# error where R would only warn.
recycled_length <- function(n1, n2, name1, name2) {
    if (n1 == 0L || n2 == 0L) return(0L)
    n <- max(n1, n2)
    if (n %% min(n1, n2) != 0L) {
        stop(sprintf("`%s` and `%s` must have lengths that recycle: equal, one of them 1, or one a multiple of the other, not %d and %d.",
                     name1, name2, n1, n2), call. = FALSE)
    }
    n
}

# Rows of `elements` (symbol, mass, valence) for the given symbols, in their
# order; an unknown symbol is an error naming `arg`.
element_row <- function(symbols, arg = "symbols") {
    table_rows(Peakweaver::elements, element_index(symbols, arg))
}

# Positions in `elements` of the given symbols; an unknown symbol is an
# error naming `arg`.
element_index <- function(symbols, arg = "symbols") {
    known <- Peakweaver::elements$symbol
    if (!is.character(symbols) || is.object(symbols)) {
        fail(arg, "a character vector of element symbols such as \"C\"", symbols)
    }
    row <- match(symbols, known)
    if (anyNA(row)) {
        bad <- unique(symbols[is.na(row)])
        stop(sprintf("`%s` must hold element symbols (%s), not %s.", arg,
                     paste(known, collapse = ", "), quote_values(bad)),
             call. = FALSE)
    }
    row
}

# Whether each of `symbols` names a count column (one of
# count_columns()$name); labels, which start with "[", are few.
is_count_column <- function(symbols) {
    known <- symbols %in% Peakweaver::elements$symbol
    labelled <- startsWith(symbols, "[")
    if (any(labelled, na.rm = TRUE)) {
        known[which(labelled)] <- symbols[which(labelled)] %in% count_columns()$name
    }
    known
}

# Positions in count_columns() of element symbols and isotope labels ("D"
# for "[2H]"); an unknown one is an error naming `arg`.
column_index <- function(symbols, arg) {
    if (!is.character(symbols) || is.object(symbols)) {
        fail(arg, "a character vector of element symbols such as \"C\" or labels such as \"[13C]\"",
             symbols)
    }
    symbols[symbols %in% "D"] <- "[2H]"
    row <- match(symbols, count_columns()$name)
    if (anyNA(row)) {
        bad <- unique(symbols[is.na(row)])
        stop(sprintf("`%s` must hold element symbols (%s) or isotope labels such as \"[13C]\" and \"D\", not %s: %s.",
                     arg, paste(Peakweaver::elements$symbol, collapse = ", "), quote_values(bad),
                     unknown_problem(bad[1L])), call. = FALSE)
    }
    row
}

# The names that count columns may have: the element symbols of `elements`
# and a label for each isotope of `isotopes` ("[13C]", an atom that is that
# isotope), with the element, mass number (0 for the natural element), mass
# and valence (the element's) of each; the elements first, in their order.
count_columns <- function() {
    table <- Peakweaver::elements
    natural <- Peakweaver::isotopes
    element <- c(table$symbol, natural$symbol)
    list(name = c(table$symbol, paste0("[", natural$mass_number, natural$symbol, "]")),
         element = element,
         mass_number = c(integer(nrow(table)), natural$mass_number),
         mass = c(table$mass, natural$mass),
         valence = table$valence[match(element, table$symbol)])
}

# The element and mass number (0 for a plain symbol) of each of `symbols`,
# element symbols or labels such as "[13C]".
column_parts <- function(symbols) {
    symbols <- as.character(symbols)
    # labels start with "[": most columns are plain symbols
    if (!any(startsWith(symbols, "["), na.rm = TRUE)) {
        return(list(element = symbols, mass_number = numeric(length(symbols))))
    }
    labelled <- grepl("^\\[[0-9]+[A-Za-z]+\\]$", symbols)
    element <- symbols
    element[labelled] <- sub("^\\[[0-9]+([A-Za-z]+)\\]$", "\\1", symbols[labelled])
    mass_number <- numeric(length(symbols))
    mass_number[labelled] <- as.numeric(sub("^\\[([0-9]+).*$", "\\1", symbols[labelled]))
    list(element = element, mass_number = mass_number)
}

# Why symbols that are not count columns can't be read: an unknown element,
# or a label of an isotope that `isotopes` does not hold.
unknown_problem <- function(symbols) {
    parts <- column_parts(symbols)
    natural <- Peakweaver::isotopes
    vapply(seq_along(symbols), function(i) {
        element <- parts$element[i]
        if (parts$mass_number[i] == 0 || !element %in% natural$symbol) {
            return(sprintf("\"%s\" is no element symbol", element))
        }
        own <- sprintf("[%d%s]", natural$mass_number[natural$symbol == element], element)
        sprintf("\"%s\" is no stable isotope in `isotopes`; those of %s are %s", symbols[i],
                element, paste(own, collapse = ", "))
    }, "")
}

table_rows <- function(table, row) {
    out <- table[row, , drop = FALSE]
    rownames(out) <- NULL
    out
}

# C, H, then the rest alphabetically, by bytes so that no locale matters;
# without carbon, all alphabetically. Labels follow their element, by mass
# number: C, [13C], H, [2H], N, [15N].
hill_order <- function(symbols) {
    symbols <- unique(as.character(symbols))
    if (length(symbols) < 2L) return(symbols)
    parts <- column_parts(symbols)
    rank <- if ("C" %in% parts$element) match(parts$element, c("C", "H"), nomatch = 3L) else
        integer(length(symbols))
    symbols[order(rank, parts$element, parts$mass_number, method = "radix")]
}

# All alphabetically, labels after their element: the order of a formula
# without carbon.
alphabetical_order <- function(symbols) {
    parts <- column_parts(symbols)
    symbols[order(parts$element, parts$mass_number, method = "radix")]
}

# The element columns of a count matrix or data frame, as a double matrix
# in Hill order. Columns not named by an element symbol are left out; a
# row with NA in any element column becomes all NA. With `integer_ok`,
# counts read from an integer matrix or integer columns stay integer.
element_counts <- function(counts, arg, integer_ok = FALSE) {
    if (!is.matrix(counts) && !is.data.frame(counts)) {
        fail(arg, "a matrix or data frame of element counts", counts)
    }
    columns <- colnames(counts)
    if (ncol(counts) > 0L && is.null(columns)) {
        stop(sprintf("`%s` must have column names that are element symbols, such as \"C\" and \"H\".",
                     arg), call. = FALSE)
    }
    columns <- as.character(columns)
    keep <- which(is_count_column(columns))
    if (ncol(counts) > 0L && !length(keep)) {
        stop(sprintf("`%s` must have columns named by element symbols (%s) or isotope labels such as \"[13C]\", not only %s.",
                     arg, paste(Peakweaver::elements$symbol, collapse = ", "),
                     quote_values(columns)), call. = FALSE)
    }
    if (anyDuplicated(columns[keep])) {
        stop(sprintf("`%s` must have one column per element, not two named \"%s\".",
                     arg, columns[keep][anyDuplicated(columns[keep])]), call. = FALSE)
    }
    # the kept names are distinct: the Hill order of them places them
    keep <- keep[match(hill_order(columns[keep]), columns[keep])]
    n <- nrow(counts)
    # A plain numeric matrix whose counts all pass is taken in one piece;
    # anything else goes column by column, which finds the fault to name.
    if (is.matrix(counts) && (is.integer(counts) || is.double(counts)) &&
        !is.object(counts)) {
        out <- if (identical(keep, seq_along(columns))) counts else counts[, keep, drop = FALSE]
        # an integer matrix in one native pass for both NA and negatives
        integer <- is.integer(out)
        ranges <- if (integer) .column_ranges(out)
        if (integer && !any(ranges$low < 0) ||
            !integer && all(is.na(out) | is.finite(out) & out >= 0 & out == trunc(out))) {
            if (!(integer && integer_ok)) storage.mode(out) <- "double"
            dimnames(out) <- list(NULL, columns[keep])
            has_na <- if (integer) any(ranges$na) else anyNA(out)
            if (length(keep) && has_na) out[rowSums(is.na(out)) > 0, ] <- NA
            return(out)
        }
    }
    # So are the integer columns of a data frame (as find_formulas() gives
    # them), as one vector: no column is converted on its own.
    if (is.data.frame(counts) && length(keep) &&
        all(vapply(unclass(counts)[keep], function(column)
            is.integer(column) && !is.object(column) && length(column) == n, TRUE))) {
        out <- .bind_count_columns(unname(unclass(counts)[keep]), n)
        # one pass over the counts for both NA and negatives
        ranges <- .column_ranges(out)
        has_na <- any(ranges$na)
        if (!any(ranges$low < 0)) {
            dimnames(out) <- list(NULL, columns[keep])
            if (!integer_ok) storage.mode(out) <- "double"
            if (has_na) out[rowSums(is.na(out)) > 0, ] <- NA
            return(out)
        }
    }
    out <- matrix(0, n, length(keep), dimnames = list(NULL, columns[keep]))
    for (j in seq_along(keep)) {
        column <- if (is.data.frame(counts)) counts[[keep[j]]] else counts[, keep[j]]
        if (!(is.numeric(column) || is.logical(column)) || is.object(column)) {
            stop(sprintf("`%s` must hold numbers in its element columns, but column \"%s\" is %s.",
                         arg, columns[keep[j]], describe(column)), call. = FALSE)
        }
        if (length(column) != n) {
            stop(sprintf("`%s` must have as many values in each element column as it has rows, not %d in column \"%s\" for %d rows.",
                         arg, length(column), columns[keep[j]], n), call. = FALSE)
        }
        # Integer and logical columns hold only whole finite numbers: their
        # sign is all there is to check.
        whole <- is.integer(column) || is.logical(column)
        column <- as.double(column)
        bad <- if (whole) {
            if (isTRUE(any(column < 0, na.rm = TRUE))) which(column < 0) else integer(0)
        } else {
            which(!is.na(column) & !(is.finite(column) & column >= 0 & column == trunc(column)))
        }
        if (length(bad)) {
            stop(sprintf("`%s` must hold whole counts of 0 or more, not %s (column \"%s\", row %d).",
                         arg, format(column[bad[1]], digits = 15), columns[keep[j]], bad[1]),
                 call. = FALSE)
        }
        out[, j] <- column
    }
    if (length(keep) && anyNA(out)) out[rowSums(is.na(out)) > 0, ] <- NA_real_
    out
}

# Stops with a message that lists the formulas of `x` (named `arg`) that
# can't be read: their positions `at`, in order, and what is wrong with
# each (NA: a formula that fails the grammar, put in words here). The first
# five are shown; when one of these has an unknown symbol (`unknown`), the
# known ones are listed.
stop_formulas <- function(x, arg, at, problem, unknown) {
    shown <- seq_len(min(length(at), 5L))
    unknown <- any(unknown[shown])
    words <- problem[shown]
    words[is.na(words)] <- vapply(x[at[shown][is.na(words)]], formula_problem, "",
                                  USE.NAMES = FALSE)
    known <- paste(Peakweaver::elements$symbol, collapse = ", ")
    quoted <- vapply(x[at[shown]], shorten, "", width = 40L, USE.NAMES = FALSE)
    if (length(at) == 1L) {
        stop(sprintf("Can't read formula %d of `%s`, \"%s\": %s%s.", at, arg, quoted,
                     words, if (unknown) paste0("; known symbols are ", known) else ""),
             call. = FALSE)
    }
    lines <- sprintf("* formula %d, \"%s\": %s", at[shown], quoted, words)
    if (length(at) > length(shown)) {
        lines <- c(lines, sprintf("* and %d more", length(at) - length(shown)))
    }
    stop(sprintf("Can't read %d formulas of `%s`:\n%s%s", length(at), arg,
                 paste(lines, collapse = "\n"),
                 if (unknown) paste0("\nKnown element symbols are ", known, ".") else ""),
         call. = FALSE)
}

# One token of a formula: an element symbol or an isotope label ("[13C]")
# with its count, "(", or ")" with its count.
formula_token <- "(?:[A-Z][a-z]*|\\[[0-9]+[A-Z][a-z]*\\])[0-9]*|\\(|\\)[0-9]*"

# What is wrong with a formula that fails the grammar, in words.
formula_problem <- function(formula) {
    first <- substr(formula, 1L, 1L)
    if (grepl("^[a-z]", first)) {
        return(sprintf("it starts with the lower-case letter \"%s\"; element symbols start with a capital letter, as in \"C\" or \"Cl\"",
                       first))
    }
    # A dot before a symbol (or a number and a symbol) joins the parts of a
    # salt or a hydrate: "C7H15NO3.HCl", "CuSO4.5H2O".
    joint <- regexpr(".", formula, fixed = TRUE)
    if (joint > 0 && grepl("^\\.[0-9]*[A-Z([]", substring(formula, joint))) {
        whole <- joined_formula(formula)
        return(sprintf("the \".\" at position %d joins two parts, as in a salt or a hydrate; write the whole as one formula%s",
                       joint, if (is.na(whole)) "" else sprintf(", \"%s\"", whole)))
    }
    decimal <- regmatches(formula, regexpr("[0-9]*\\.[0-9]+", formula))
    if (length(decimal)) {
        return(sprintf("the count \"%s\" is not a whole number", decimal))
    }
    brackets <- brackets_problem(formula)
    if (nzchar(brackets)) return(brackets)
    # The first character that no token covers.
    matches <- gregexpr(formula_token, formula)[[1]]
    covered <- logical(nchar(formula))
    if (matches[1] > 0) {
        for (k in seq_along(matches)) {
            covered[matches[k] + seq_len(attr(matches, "match.length")[k]) - 1L] <- TRUE
        }
    }
    at <- which(!covered)[1]
    char <- substr(formula, at, at)
    if (grepl("[a-z]", char)) {
        sprintf("the lower-case letter \"%s\" at position %d follows no capital letter; element symbols start with a capital letter, as in \"C\" or \"Cl\"",
                char, at)
    } else if (grepl("[0-9]", char)) {
        sprintf("the count at position %d follows no element symbol or \")\"",
                at)
    } else if (char == "[") {
        sprintf("the \"[\" at position %d starts no isotope label, a mass number and an element symbol in square brackets such as \"[13C]\"",
                at)
    } else {
        sprintf("the character \"%s\" at position %d does not belong in a formula (element symbols, isotope labels, whole counts and round brackets)",
                char, at)
    }
}

# The parts of a formula joined by dots ("C7H15NO3.HCl", "CuSO4.5H2O", a
# part's leading number multiplying it) as one formula in Hill order; NA
# when a part can't be read.
joined_formula <- function(formula) {
    parts <- strsplit(formula, ".", fixed = TRUE)[[1]]
    times <- sub("^([0-9]*).*$", "\\1", parts)
    parts <- substring(parts, nchar(times) + 1L)
    times <- ifelse(nzchar(times), suppressWarnings(as.numeric(times)), 1)
    counts <- tryCatch(formula_counts(parts, "parts"), error = function(e) NULL)
    if (is.null(counts) || !all(nzchar(parts))) return(NA_character_)
    total <- matrix(colSums(counts * times), 1L, dimnames = list(NULL, colnames(counts)))
    if (any(total > .Machine$integer.max)) return(NA_character_)
    format_formula(total)
}

# "" when the round brackets of a formula pair up and none is empty, else
# what is wrong with them.
brackets_problem <- function(formula) {
    chars <- strsplit(formula, "", fixed = TRUE)[[1]]
    open <- integer(0)
    for (at in seq_along(chars)) {
        if (chars[at] == "(") {
            open <- c(open, at)
        } else if (chars[at] == ")") {
            if (!length(open)) {
                return(sprintf("the \")\" at position %d closes no \"(\"", at))
            }
            if (open[length(open)] == at - 1L) {
                return(sprintf("the brackets at position %d hold nothing", at - 1L))
            }
            open <- open[-length(open)]
        }
    }
    if (length(open)) {
        return(sprintf("the \"(\" at position %d is never closed", open[length(open)]))
    }
    ""
}

quote_values <- function(x) {
    shown <- ifelse(is.na(x), "NA", paste0("\"", x, "\""))
    if (length(shown) > 5L) shown <- c(shown[1:5], sprintf("and %d more", length(shown) - 5L))
    paste(shown, collapse = ", ")
}
