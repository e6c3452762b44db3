# Argument checks shared by the exported wrappers.
#
# Every failure is worded one way:
#     `<name>` must be <what was expected>, not <what was given>.
# optionally followed by "; <how to fix it>." when the value is of a kind a
# user can convert (a factor, a date-time, a Date, a difftime, text, a list).
# Errors are raised with call. = FALSE: the message names the argument, so
# the internal call adds nothing. Numbers in messages are written by
# format_number(), so a value reads the same in every message.

# A single number within [min, max], returned as a double.
#   allow_na  NA and NaN pass (and are returned as they are).
#   finite    Inf and -Inf are refused.
#   whole     only whole numbers pass (implies finite).
# Logical scalars count as numbers (TRUE is 1), as in R's arithmetic; so do
# classed numbers for which is.numeric() holds (not factors, dates, date-times
# or difftimes, whose numbers mean something else).
check_number <- function(x, name, min = -Inf, max = Inf, allow_na = FALSE,
                         finite = FALSE, whole = FALSE) {
    is_scalar <- (is.numeric(x) || is.logical(x) && !is.object(x)) && length(x) == 1L
    ok <- is_scalar && if (is.na(x)) {
        allow_na
    } else {
        (!finite && !whole || is.finite(x)) && (!whole || x == trunc(x)) &&
            x >= min && x <= max
    }
    if (!ok) {
        expected <- paste0(if (whole) "a single whole number" else if (finite)
                               "a single finite number" else "a single number",
                           describe_range(min, max), if (allow_na) " or NA")
        fail(name, expected, x, numbers = TRUE)
    }
    as.double(x)
}

# A single whole number from `min` to `max` (at most the int range), returned
# as an integer: sizes, levels and limits that native code takes as int.
check_whole_number <- function(x, name, min = -.Machine$integer.max,
                               max = .Machine$integer.max) {
    as.integer(check_number(x, name, min = min, max = max, whole = TRUE))
}

# TRUE or FALSE, not NA.
check_flag <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x) || is.object(x)) {
        fail(name, "TRUE or FALSE", x)
    }
    as.vector(x)
}

# A vector of numbers (double, integer or logical; any length; NA allowed),
# returned unchanged. Matrices pass; values whose numbers mean something else
# (factor levels, dates, durations in some unit) are refused with the
# conversion that gives the numbers.
check_numeric_vector <- function(x, name) {
    if (!is.atomic(x) || !(is.numeric(x) || is.logical(x)) ||
        is.object(x) && !is.numeric(x)) {
        fail(name, "a numeric vector", x, numbers = TRUE)
    }
    invisible(x)
}

# One string out of `choices`. The whole vector of choices (a function's
# default, as with match.arg()) gives the first.
check_choice <- function(x, name, choices) {
    if (identical(x, choices)) return(choices[[1L]])
    if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
        quoted <- paste0("\"", choices, "\"")
        listed <- if (length(quoted) <= 2L) paste(quoted, collapse = " or ") else
            paste0(paste(quoted[-length(quoted)], collapse = ", "), " or ",
                   quoted[length(quoted)])
        fail(name, paste("one of", listed), x)
    }
    x
}

# Raises the error "`name` must be <expected>, not <x>.", followed, when
# numbers were expected, by the conversion that gives them, if there is one.
fail <- function(name, expected, x, numbers = FALSE) {
    hint <- if (numbers) conversion_hint(x, name)
    stop(sprintf("`%s` must be %s, not %s%s.", name, expected, describe(x),
                 if (is.null(hint)) "" else paste0("; ", hint)),
         call. = FALSE)
}

# How to turn x into the numbers it stands for, or NULL when there is no
# such conversion to suggest. Text (and factor levels) gets a hint only when
# as.numeric() reads every value: not for "CHNO" or "195,0877".
conversion_hint <- function(x, name) {
    if (is.factor(x)) {
        if (!reads_as_numbers(levels(x))) return(NULL)
        return(sprintf("convert it with as.numeric(as.character(%s))", name))
    }
    if (inherits(x, "POSIXt")) {
        return(sprintf("give seconds instead, e.g. as.numeric(%s - min(%s), units = \"secs\")",
                       name, name))
    }
    if (inherits(x, "Date")) {
        return(sprintf("give days instead, e.g. as.numeric(%s - min(%s))", name, name))
    }
    if (inherits(x, "difftime")) {
        return(sprintf("convert it with as.numeric(%s, units = \"secs\") (or \"mins\")",
                       name))
    }
    if (is.character(x) && !is.object(x)) {
        if (!reads_as_numbers(x)) return(NULL)
        return(sprintf("convert it with as.numeric(%s)", name))
    }
    if (is.data.frame(x)) {
        return("give one of its columns")
    }
    if (is.list(x) && !is.object(x)) {
        return(sprintf("give a vector, e.g. unlist(%s)", name))
    }
    NULL
}

# TRUE when as.numeric() turns every string that is not NA into a number.
reads_as_numbers <- function(text) {
    !anyNA(suppressWarnings(as.numeric(text[!is.na(text)])))
}

# A single column name, or NULL where `allow_null`; returned as it is.
check_column_name <- function(column, arg, allow_null = FALSE) {
    if (allow_null && is.null(column)) return(NULL)
    if (!is.character(column) || length(column) != 1L || is.na(column)) {
        fail(arg, if (allow_null) "a single column name or NULL" else "a single column name",
             column)
    }
    column
}

# "its columns are "a", "b"" for a message about a table's columns: the
# first ten of them, then how many more.
describe_columns <- function(table) {
    shown <- names(table)
    if (length(shown) == 0L) return("it has no named columns")
    sprintf("its columns are %s%s",
            paste0("\"", shown[seq_len(min(10L, length(shown)))], "\"", collapse = ", "),
            if (length(shown) > 10L) sprintf(" and %d more", length(shown) - 10L) else "")
}

# The column `column` of the table `table` (a data frame or a list of
# columns), for the argument `column_arg`, checked to be numbers, one per
# row. Messages call the table `table_name` and the column
# `table_name$column`; values whose numbers mean something else (factor
# codes, dates) are refused with the conversion that gives the numbers.
# Returned as a plain vector.
check_numeric_column <- function(table, table_name, column, column_arg) {
    if (!is.list(table)) {
        fail(table_name, "a data frame", table)
    }
    check_column_name(column, column_arg)
    values <- table[[column]]
    if (is.null(values) || !column %in% names(table)) {
        stop(sprintf("`%s` has no column \"%s\" (`%s`); %s.", table_name, column,
                     column_arg, describe_columns(table)), call. = FALSE)
    }
    check_numeric_vector(values, sprintf("%s$%s", table_name, column))
    rows <- if (is.data.frame(table)) nrow(table) else length(table[[1L]])
    if (length(values) != rows) {
        stop(sprintf("`%s$%s` has %d values for %d rows.", table_name, column,
                     length(values), rows), call. = FALSE)
    }
    if (is.object(values) || !is.null(dim(values))) values <- as.vector(values)
    values
}

# Short description of a value for messages: the value itself for a single
# number, NA, TRUE or FALSE; else what kind of thing it is, in R users'
# terms ("a factor", "a date-time", "a character vector of length 3").
describe <- function(x) {
    if (is.null(x)) return("NULL")
    if (is.factor(x)) return("a factor")
    if (inherits(x, "POSIXt")) return("a date-time")
    if (inherits(x, "Date")) return("a Date")
    if (inherits(x, "difftime")) return("a difftime")
    if (is.data.frame(x)) return("a data frame")
    if (is.object(x)) {
        return(sprintf("an object of class %s", paste(class(x), collapse = "/")))
    }
    if (is.atomic(x) && length(x) == 1L) {
        if (is.logical(x)) return(as.character(x))
        if (is.na(x) && !is.nan(x)) return("NA")
        if (is.numeric(x)) return(format_number(x))
        if (is.character(x)) return(sprintf("the string \"%s\"", shorten(x)))
        return(sprintf("%s %s value", article(typeof(x)), typeof(x)))
    }
    if (is.atomic(x)) {
        type <- if (is.numeric(x)) "numeric" else typeof(x)
        if (is.matrix(x)) {
            return(sprintf("%s %s matrix of %d x %d", article(type), type, nrow(x), ncol(x)))
        }
        return(sprintf("%s %s vector of length %.0f", article(type), type, length(x)))
    }
    switch(typeof(x),
           list = sprintf("a list of length %.0f", length(x)),
           closure = , builtin = , special = "a function",
           environment = "an environment",
           symbol = "a symbol",
           language = "a call",
           sprintf("an object of type %s", typeof(x)))
}

# A double as short as it can be written and still read back as the same
# value: the fewest significant digits (1 to 17) that round-trip, in fixed
# notation unless scientific notation is shorter; exponents without "+" or
# leading zeros (1e6, 2.5e-7); -0 as 0; NA, NaN, Inf and -Inf by name.
# 2^53 is 9007199254740992, 1e6 is 1e6, 0.1 is 0.1, 1/3 is 0.3333333333333333.
# Written natively, where the composition search's messages use it too.
format_number <- function(x) .format_number(as.double(x))

# " from min to max", " of min or more", " of max or less" or "".
describe_range <- function(min, max) {
    if (min > -Inf && max < Inf) {
        sprintf(" from %s to %s", format_number(min), format_number(max))
    } else if (min > -Inf) {
        sprintf(" of %s or more", format_number(min))
    } else if (max < Inf) {
        sprintf(" of %s or less", format_number(max))
    } else {
        ""
    }
}

shorten <- function(text, width = 30L) {
    if (nchar(text, type = "chars", allowNA = TRUE) %in% NA) return("?")
    if (nchar(text) > width) paste0(substr(text, 1L, width - 3L), "...") else text
}

article <- function(word) if (grepl("^[aeiou]", word)) "an" else "a"


# The result `result` (a data frame) with the columns `keep` of `table` at
# the rows `rows` appended, each named `prefix` plus its own name: `keep` is
# NULL or FALSE (none), TRUE (every column whose name the result does not
# already have) or column names of `table`, which must exist and must not
# clash with the result's columns. `arg` and `table_name` name the
# arguments in errors.
keep_columns <- function(result, table, rows, keep, arg, table_name, prefix = "") {
    if (is.null(keep) || isFALSE(keep)) return(result)
    columns <- names(table)
    if (isTRUE(keep)) {
        keep <- columns[!paste0(prefix, columns) %in% names(result)]
    } else {
        if (!is.character(keep) || anyNA(keep) || anyDuplicated(keep)) {
            fail(arg, "TRUE, FALSE, NULL or distinct column names", keep)
        }
        absent <- setdiff(keep, columns)
        if (length(absent)) {
            stop(sprintf("`%s` names columns that `%s` lacks: %s; %s.", arg, table_name,
                         quote_values(absent), describe_columns(table)), call. = FALSE)
        }
        clash <- keep[paste0(prefix, keep) %in% names(result)]
        if (length(clash)) {
            stop(sprintf("`%s` names %s, which the result has already; rename %s in `%s` first.",
                         arg, quote_values(paste0(prefix, clash)),
                         if (length(clash) == 1L) "it" else "them", table_name), call. = FALSE)
        }
    }
    for (column in keep) {
        values <- table[[column]]
        result[[paste0(prefix, column)]] <- if (is.null(dim(values))) values[rows] else
            values[rows, , drop = FALSE]
    }
    result
}
