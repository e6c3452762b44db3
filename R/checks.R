# Argument checks shared by the exported wrappers. Each stops with a message
# that names the argument and says what was expected.

check_scalar_number <- function(x, name, finite = FALSE) {
    ok <- (is.numeric(x) || is.logical(x)) && length(x) == 1L
    if (finite) {
        if (!ok || !is.finite(x)) {
            stop(sprintf("`%s` must be a single finite number, not %s.",
                         name, describe(x)), call. = FALSE)
        }
    } else if (!ok) {
        stop(sprintf("`%s` must be a single number, not %s.", name, describe(x)),
             call. = FALSE)
    }
    invisible(x)
}

check_flag <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x)) {
        stop(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(x)),
             call. = FALSE)
    }
    invisible(x)
}

check_numeric_vector <- function(x, name) {
    if (!(is.numeric(x) || is.logical(x)) || is.object(x) && !is.numeric(unclass(x))) {
        stop(sprintf("`%s` must be a numeric vector, not %s.", name, describe(x)),
             call. = FALSE)
    }
    invisible(x)
}

# Short description of a value for error messages.
describe <- function(x) {
    if (is.null(x)) return("NULL")
    if (length(x) == 1L && is.atomic(x) && is.na(x)) return("NA")
    if (is.atomic(x) && length(x) != 1L) {
        return(sprintf("%s %s vector of length %d", article(typeof(x)), typeof(x),
                       length(x)))
    }
    if (is.atomic(x)) {
        if (is.numeric(x) && !is.finite(x)) return(format(x))
        return(sprintf("%s %s value", article(typeof(x)), typeof(x)))
    }
    sprintf("an object of type %s", typeof(x))
}

article <- function(word) if (grepl("^[aeiou]", word)) "an" else "a"

# A single whole number from `minimum` up to the largest integer, returned as
# an integer: sizes, levels and limits that native code takes as int.
check_whole_number <- function(x, name, minimum = -.Machine$integer.max) {
    ok <- (is.numeric(x) || is.logical(x)) && length(x) == 1L && !is.na(x) &&
        x == trunc(x) && x >= minimum && x <= .Machine$integer.max
    if (!ok) {
        what <- if (minimum == 0) "a single whole number of 0 or more" else "a single whole number"
        shown <- if (is.numeric(x) && length(x) == 1L && !is.na(x)) format(x) else describe(x)
        stop(sprintf("`%s` must be %s, not %s.", name, what, shown), call. = FALSE)
    }
    as.integer(x)
}
