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
#' `NA` gives a row of `NA`. The empty string `""` is the empty formula: a
#' row of zeros, mass 0 (use `NA` for a missing formula). Anything else that
#' is not a formula is an error that names the formula and what is wrong
#' with it: an unknown element symbol, a lower-case letter where a symbol
#' should start, a count that is not a whole number, an unbalanced or empty
#' bracket, or any other character (blanks, square brackets, charges, dots).
#'
#' @param x A character vector of molecular formulas.
#' @return An integer matrix with one row per formula (the formulas are the
#'   row names) and one column per element that occurs in any of them,
#'   named by its symbol. Columns are in Hill order: C, then H, then the
#'   others alphabetically; without any C, all alphabetically.
#' @seealso [format_formula()] for the way back, [formula_mass()].
#' @examples
#' parse_formula(c("C8H10N4O2", "CH3COOH", "(CH3)3N", "H2O", NA))
#' @export
parse_formula <- function(x) {
    if (is.logical(x) && all(is.na(x))) x <- as.character(x)
    if (!is.character(x) || is.object(x)) {
        fail("x", "a character vector of formulas", x)
    }
    n <- length(x)
    present <- which(!is.na(x))
    text <- x[present]

    # The grammar, checked on all formulas at once; only a formula that fails
    # is looked at closely, to say what is wrong with it.
    wellformed <- grepl("^(?:[A-Z][a-z]*+[0-9]*+|[()][0-9]*+)*+$", text, perl = TRUE)
    bracketed <- grepl("(", text, fixed = TRUE) | grepl(")", text, fixed = TRUE)
    wellformed[bracketed] <- wellformed[bracketed] &
        vapply(text[bracketed], brackets_problem, "", USE.NAMES = FALSE) == ""
    if (!all(wellformed)) {
        bad <- which(!wellformed)
        formula_error(x, present[bad[1]], formula_problem(text[bad[1]]), length(bad) - 1L)
    }
    if (any(bracketed)) {
        text[bracketed] <- vapply(text[bracketed], expand_brackets, "", USE.NAMES = FALSE)
    }

    # Split before every capital: each piece is a symbol with its count. The
    # text holds only letters and digits here, so a blank marks the cuts.
    tokens <- strsplit(gsub("([A-Z])", " \\1", text), " ", fixed = TRUE)
    token <- unlist(tokens, use.names = FALSE)
    row <- rep.int(present, lengths(tokens))
    real <- nzchar(token)
    token <- token[real]
    row <- row[real]
    digits <- sub("^[A-Za-z]+", "", token)
    symbol <- substr(token, 1L, nchar(token) - nchar(digits))
    count <- rep(1, length(token))
    given <- nzchar(digits)
    count[given] <- as.numeric(digits[given])

    table <- Peakweaver::elements
    unknown <- which(!symbol %in% table$symbol)
    if (length(unknown)) {
        others <- length(unique(row[unknown])) - 1L
        formula_error(x, row[unknown[1]],
                      sprintf("\"%s\" is no element symbol; known symbols are %s",
                              symbol[unknown[1]], paste(table$symbol, collapse = ", ")),
                      others)
    }

    columns <- hill_order(unique(symbol))
    cell <- row + (match(symbol, columns) - 1) * n
    total <- numeric(n * length(columns))
    # A symbol can repeat within a formula: add the counts in rounds, each
    # round taking one token per cell.
    while (length(cell)) {
        first <- !duplicated(cell)
        total[cell[first]] <- total[cell[first]] + count[first]
        cell <- cell[!first]
        count <- count[!first]
    }
    too_large <- which(total > .Machine$integer.max)
    if (length(too_large)) {
        i <- (too_large[1] - 1) %% n + 1
        symbol <- columns[(too_large[1] - 1) %/% n + 1]
        formula_error(x, i, sprintf("the count of %s is larger than %d", symbol,
                                    .Machine$integer.max), 0L)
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
#' elements alphabetically. A count of 1 is written without a digit and
#' elements with a count of 0 are left out, so that a row of zeros gives
#' `""`.
#'
#' @param counts A matrix or data frame of whole, non-negative element
#'   counts, one row per formula. Columns named by an element symbol of
#'   [elements] are the counts; other columns (a data frame from a search
#'   carries `mass`, `ppm` and the like) are ignored. A row with `NA` in any
#'   element column gives `NA`.
#' @return A character vector with one formula per row of `counts`.
#' @seealso [parse_formula()] for the way back.
#' @examples
#' counts <- parse_formula(c("CH3COOH", "NH3", "ClH"))
#' format_formula(counts)
#' format_formula(data.frame(H = 2, O = 1, mass = 18.0106))
#' @export
format_formula <- function(counts) {
    counts <- element_counts(counts, "counts")
    n <- nrow(counts)
    symbols <- as.character(colnames(counts))
    pieces <- lapply(seq_along(symbols), function(j) {
        count <- counts[, j]
        piece <- character(n)
        piece[which(count == 1)] <- symbols[j]
        many <- which(count > 1)
        piece[many] <- paste0(symbols[j], sprintf("%.0f", count[many]))
        piece
    })
    names(pieces) <- symbols
    join <- function(rows, order) {
        if (!length(order)) return(character(length(rows)))
        do.call(paste0, lapply(pieces[order], `[`, rows))
    }
    out <- character(n)
    carbon <- if ("C" %in% symbols) which(counts[, "C"] > 0) else integer(0)
    other <- setdiff(seq_len(n), carbon)
    out[carbon] <- join(carbon, symbols)
    out[other] <- join(other, sort(symbols, method = "radix"))
    if (length(symbols)) out[is.na(counts[, 1L])] <- NA_character_
    out
}

#' Monoisotopic mass of molecular formulas
#'
#' The neutral monoisotopic mass: the sum of the counts times the masses of
#' the most abundant isotopes in [elements].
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
#' @export
formula_mass <- function(x) {
    if (is.character(x) || is.logical(x) && !is.matrix(x) && all(is.na(x))) {
        counts <- parse_formula(x)
    } else if (is.matrix(x) || is.data.frame(x)) {
        counts <- element_counts(x, "x")
    } else {
        fail("x", "a character vector of formulas or a matrix of element counts", x)
    }
    symbols <- as.character(colnames(counts))
    # Summed column by column in the order of `elements`, so that a formula's
    # mass does not depend on the other formulas or on the column order.
    table <- Peakweaver::elements
    total <- numeric(nrow(counts))
    for (k in sort(match(symbols, table$symbol))) {
        total <- total + counts[, match(table$symbol[k], symbols)] * table$mass[k]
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
#' @param adduct Adduct names from `adducts$name`, such as `"[M+H]+"`,
#'   `"[M+Na]+"` or `"[M-H]-"`. An unknown name is an error listing the
#'   known ones.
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
    n <- recycled_length(length(value), length(adduct), name, "adduct")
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

# Rows of `adducts` (name, charge, n_molecules, mass_shift) for the given
# names, in their order; an unknown name is an error naming `arg`.
adduct_row <- function(adduct, arg = "adduct") {
    table_rows(Peakweaver::adducts, adduct_index(adduct, arg))
}

# Positions in `adducts` of the given names; an unknown name is an error
# naming `arg`.
adduct_index <- function(adduct, arg = "adduct") {
    names <- Peakweaver::adducts$name
    if (!is.character(adduct) || is.object(adduct)) {
        fail(arg, "a character vector of adduct names such as \"[M+H]+\"", adduct)
    }
    row <- match(adduct, names)
    if (anyNA(row)) {
        bad <- unique(adduct[is.na(row)])
        stop(sprintf("`%s` must name known adducts (%s), not %s.", arg,
                     paste0("\"", names, "\"", collapse = ", "), quote_values(bad)),
             call. = FALSE)
    }
    row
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

table_rows <- function(table, row) {
    out <- table[row, , drop = FALSE]
    rownames(out) <- NULL
    out
}

# C, H, then the rest alphabetically, by bytes so that no locale matters;
# without C, all alphabetically.
hill_order <- function(symbols) {
    symbols <- unique(as.character(symbols))
    sorted <- symbols[order(symbols, method = "radix")]
    if (!"C" %in% symbols) return(sorted)
    first <- if ("H" %in% symbols) c("C", "H") else "C"
    c(first, sorted[!sorted %in% first])
}

# The element columns of a count matrix or data frame, as a double matrix
# in Hill order. Columns not named by an element symbol are left out; a
# row with NA in any element column becomes all NA.
element_counts <- function(counts, arg) {
    if (!is.matrix(counts) && !is.data.frame(counts)) {
        fail(arg, "a matrix or data frame of element counts", counts)
    }
    columns <- colnames(counts)
    if (ncol(counts) > 0L && is.null(columns)) {
        stop(sprintf("`%s` must have column names that are element symbols, such as \"C\" and \"H\".",
                     arg), call. = FALSE)
    }
    columns <- as.character(columns)
    symbols <- Peakweaver::elements$symbol
    keep <- which(columns %in% symbols)
    if (ncol(counts) > 0L && !length(keep)) {
        stop(sprintf("`%s` must have columns named by element symbols (%s), not only %s.",
                     arg, paste(symbols, collapse = ", "), quote_values(columns)), call. = FALSE)
    }
    if (anyDuplicated(columns[keep])) {
        stop(sprintf("`%s` must have one column per element, not two named \"%s\".",
                     arg, columns[keep][anyDuplicated(columns[keep])]), call. = FALSE)
    }
    keep <- keep[order(match(columns[keep], hill_order(columns[keep])))]
    n <- nrow(counts)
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
        column <- as.double(column)
        bad <- which(!is.na(column) & !(is.finite(column) & column >= 0 & column == trunc(column)))
        if (length(bad)) {
            stop(sprintf("`%s` must hold whole counts of 0 or more, not %s (column \"%s\", row %d).",
                         arg, format(column[bad[1]], digits = 15), columns[keep[j]], bad[1]),
                 call. = FALSE)
        }
        out[, j] <- column
    }
    if (length(keep)) out[rowSums(is.na(out)) > 0, ] <- NA_real_
    out
}

# Stops with a message naming formula i of x and what is wrong with it.
formula_error <- function(x, i, problem, others) {
    more <- if (others > 0L) {
        sprintf(" (and %d more formula%s with problems)", others, if (others == 1L) "" else "s")
    } else ""
    stop(sprintf("Can't read formula %d of `x`, \"%s\": %s%s.", i, x[i], problem, more),
         call. = FALSE)
}

# What is wrong with a formula that fails the grammar, in words.
formula_problem <- function(formula) {
    first <- substr(formula, 1L, 1L)
    if (grepl("^[a-z]", first)) {
        return(sprintf("it starts with the lower-case letter \"%s\"; element symbols start with a capital letter, as in \"C\" or \"Cl\"",
                       first))
    }
    decimal <- regmatches(formula, regexpr("[0-9]*\\.[0-9]+|[0-9]+\\.[0-9]*", formula))
    if (length(decimal)) {
        return(sprintf("the count \"%s\" is not a whole number", decimal))
    }
    brackets <- brackets_problem(formula)
    if (nzchar(brackets)) return(brackets)
    # The first character that no token covers.
    matches <- gregexpr("[A-Z][a-z]*[0-9]*|\\(|\\)[0-9]*", formula)[[1]]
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
        sprintf("the count at position %d follows no element symbol or bracket", at)
    } else {
        sprintf("the character \"%s\" at position %d does not belong in a formula (element symbols, whole counts and round brackets)",
                char, at)
    }
}

# "" when the round brackets of a formula pair up and none is empty, else
# what is wrong with them.
brackets_problem <- function(formula) {
    chars <- strsplit(formula, "", fixed = TRUE)[[1]]
    depth <- 0L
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

# A well-formed formula with its bracket groups multiplied out:
# "(CH3)3N" becomes "C3H9N".
expand_brackets <- function(formula) {
    group <- "\\(([^()]*)\\)([0-9]*)"
    while (grepl("(", formula, fixed = TRUE)) {
        at <- regexpr(group, formula)
        found <- regmatches(formula, at)
        inner <- sub(group, "\\1", found)
        times <- sub(group, "\\2", found)
        times <- if (nzchar(times)) as.numeric(times) else 1
        parts <- regmatches(inner, gregexpr("[A-Z][a-z]*[0-9]*", inner))[[1]]
        symbol <- sub("[0-9]+$", "", parts)
        digits <- substr(parts, nchar(symbol) + 1L, nchar(parts))
        count <- ifelse(nzchar(digits), suppressWarnings(as.numeric(digits)), 1)
        regmatches(formula, at) <- paste0(symbol, sprintf("%.0f", count * times),
                                          collapse = "")
    }
    formula
}

quote_values <- function(x) {
    shown <- ifelse(is.na(x), "NA", paste0("\"", x, "\""))
    if (length(shown) > 5L) shown <- c(shown[1:5], sprintf("and %d more", length(shown) - 5L))
    paste(shown, collapse = ", ")
}
