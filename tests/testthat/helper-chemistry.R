# Slow, plain reference code for the formula functions: a character-by-
# character reader, a formatter that sorts by a written-out alphabet, and
# random formulas whose counts are known from the way they were written.

# Element symbols in alphabetical order, written out.
alphabet_symbols <- c("B", "Br", "C", "Cl", "F", "H", "I", "K", "N", "Na", "O",
                      "P", "S", "Se", "Si")

# Reads one formula, one character at a time, with bracket groups handled by
# recursion; a named numeric vector of counts (zeros kept, symbols in order
# of first appearance). Assumes a well-formed formula.
oracle_parse <- function(formula) {
    chars <- strsplit(formula, "")[[1]]
    pos <- 1L
    number <- function() {
        digits <- ""
        while (pos <= length(chars) && chars[pos] %in% as.character(0:9)) {
            digits <- paste0(digits, chars[pos])
            pos <<- pos + 1L
        }
        if (digits == "") 1 else as.numeric(digits)
    }
    add <- function(total, more) {
        for (s in names(more)) {
            total[s] <- (if (is.na(total[s])) 0 else total[s]) + more[[s]]
        }
        total
    }
    group <- function() {
        total <- numeric(0)
        while (pos <= length(chars) && chars[pos] != ")") {
            if (chars[pos] == "(") {
                pos <<- pos + 1L
                inner <- group()
                stopifnot(chars[pos] == ")")
                pos <<- pos + 1L
                total <- add(total, inner * number())
            } else {
                symbol <- chars[pos]
                pos <<- pos + 1L
                while (pos <= length(chars) && chars[pos] %in% letters) {
                    symbol <- paste0(symbol, chars[pos])
                    pos <<- pos + 1L
                }
                total <- add(total, stats::setNames(number(), symbol))
            }
        }
        total
    }
    out <- group()
    stopifnot(pos > length(chars))
    out
}

# Hill-order string of a named count vector.
oracle_format <- function(counts) {
    counts <- counts[counts > 0]
    present <- alphabet_symbols[alphabet_symbols %in% names(counts)]
    if ("C" %in% present) present <- c("C", intersect("H", present), setdiff(present, c("C", "H")))
    paste0(present, ifelse(counts[present] == 1, "", counts[present]), collapse = "")
}

# Random formulas with known counts: each element's count split over one or
# two tokens, the tokens shuffled, sometimes a run of them put in brackets
# with a multiplier. Returns the strings and a list of the true counts.
random_formulas <- function(n, seed) {
    set.seed(seed)
    strings <- character(n)
    truth <- vector("list", n)
    for (i in seq_len(n)) {
        symbols <- sample(alphabet_symbols, sample(1:6, 1))
        counts <- stats::setNames(sample(c(1:3, 1:40), length(symbols), replace = TRUE), symbols)
        tokens <- character(0)
        for (s in symbols) {
            k <- counts[[s]]
            split <- if (k > 1 && stats::runif(1) < 0.3) sample(seq_len(k - 1), 1) else k
            parts <- c(split, k - split)
            parts <- parts[parts > 0]
            tokens <- c(tokens, paste0(s, ifelse(parts == 1 & stats::runif(length(parts)) < 0.5,
                                                 "", parts)))
        }
        tokens <- sample(tokens)
        if (stats::runif(1) < 0.3) {
            times <- sample(2:4, 1)
            inside <- sample(symbols, 1)
            extra <- sample(1:3, 1)
            tokens <- c(tokens, sprintf("(%s%d)%d", inside, extra, times))
            counts[[inside]] <- counts[[inside]] + extra * times
        }
        strings[i] <- paste(tokens, collapse = "")
        truth[[i]] <- counts
    }
    list(strings = strings, truth = truth)
}

# Named count vectors as one count matrix, columns alphabetical.
counts_matrix <- function(list_of_counts) {
    symbols <- alphabet_symbols[alphabet_symbols %in% unlist(lapply(list_of_counts, names))]
    out <- matrix(0L, length(list_of_counts), length(symbols), dimnames = list(NULL, symbols))
    for (i in seq_along(list_of_counts)) {
        out[i, names(list_of_counts[[i]])] <- as.integer(list_of_counts[[i]])
    }
    out
}

# The same counts whatever the column order and storage mode: compare
# count matrices as alphabetically ordered double matrices without row names.
as_alphabetical <- function(m) {
    m <- m[, alphabet_symbols[alphabet_symbols %in% colnames(m)], drop = FALSE]
    storage.mode(m) <- "double"
    rownames(m) <- NULL
    m
}
