# An exhaustive formula search in plain R: every count vector within the
# limits (expand.grid), its mass summed in the result's column order, its
# ion m/z through the adduct, kept when the ion lies in the ppm window of the
# measured value. Rules are applied afterwards by filters written from their
# definitions. Meant for small limits only. Limits may name isotope labels
# ("[13C]"): an atom of that isotope's mass, its element's valence, counted
# with its element by the ratio and HNOPS rules.

oracle_formulas <- function(mz, ppm, limits, adduct = "[M+H]+", rules = character(0)) {
    table <- Peakweaver::elements
    ion <- Peakweaver::adducts[Peakweaver::adducts$name == adduct, ]
    symbols <- names(limits)
    label <- regmatches(symbols, regexec("^\\[([0-9]+)([A-Za-z]+)\\]$", symbols))
    element <- vapply(seq_along(symbols), function(j) {
        if (length(label[[j]])) label[[j]][3] else symbols[j]
    }, "")
    number <- vapply(label, function(l) if (length(l)) as.numeric(l[2]) else 0, 0)
    # C, H, then the rest by element, each element's labels after it
    first <- if ("C" %in% element) match(element, c("C", "H"), nomatch = 3L) else
        rep(3L, length(element))
    order_of <- order(first, element, number, method = "radix")
    symbols <- symbols[order_of]
    element <- element[order_of]
    number <- number[order_of]
    ranges <- lapply(symbols, function(s) limits[[s]][1]:limits[[s]][2])
    grid <- as.matrix(expand.grid(ranges))
    colnames(grid) <- symbols
    grid <- grid[rowSums(grid) > 0, , drop = FALSE]
    natural <- Peakweaver::isotopes
    unit <- ifelse(number == 0, table$mass[match(element, table$symbol)],
                   natural$mass[match(paste(element, number),
                                      paste(natural$symbol, natural$mass_number))])
    valence <- table$valence[match(element, table$symbol)]
    mass <- numeric(nrow(grid))
    for (j in seq_along(symbols)) mass <- mass + unit[j] * grid[, j]
    theoretical <- (ion$n_molecules * mass + ion$mass_shift) / abs(ion$charge)
    rows <- list()
    for (i in seq_along(mz)) {
        if (is.na(mz[i])) next
        half <- ppm * mz[i] / 1e6
        hit <- which(theoretical >= mz[i] - half & theoretical <= mz[i] + half)
        if (length(hit) == 0L) next
        rows[[length(rows) + 1L]] <- data.frame(
            query = i, mass = mass[hit], mz = mz[i], ion_mz = theoretical[hit],
            ppm = (mz[i] - theoretical[hit]) / theoretical[hit] * 1e6,
            grid[hit, , drop = FALSE], check.names = FALSE)
    }
    if (length(rows) == 0L) return(NULL)
    found <- do.call(rbind, rows)
    counts <- as.matrix(found[symbols])
    keep <- rep(TRUE, nrow(found))
    for (rule in rules) keep <- keep & oracle_rule(rule, counts, valence, element)
    found <- found[keep, , drop = FALSE]
    found$formula <- format_formula(found[symbols])
    found[order(found$query, abs(found$ppm), found$formula, method = "radix"), ]
}

# Each rule from its definition, on a count matrix with symbol columns of
# the elements `element`.
oracle_rule <- function(rule, counts, valence, element = colnames(counts)) {
    n <- function(s) rowSums(counts[, element == s, drop = FALSE])
    switch(rule,
        rdbe = {
            r <- 1 + colSums(t(counts) * (valence - 2)) / 2
            r >= 0 & r == round(r)
        },
        senior = {
            total <- colSums(t(counts) * valence)
            largest <- apply(counts, 1, function(x) max(valence[x > 0]))
            total %% 2 == 0 & total >= 2 * largest & total >= 2 * (rowSums(counts) - 1)
        },
        ratios = , ratios_extended = {
            wide <- rule == "ratios_extended"
            high <- if (wide) c(H = 6, N = 4, O = 3, P = 2, S = 3, F = 6, Cl = 2, Br = 2, Si = 1)
                    else c(H = 3.1, N = 1.3, O = 1.2, P = 0.3, S = 0.8, F = 1.5, Cl = 0.8,
                           Br = 0.8, Si = 0.5)
            ok <- n("C") > 0
            for (s in names(high)) ok <- ok & n(s) / n("C") <= high[[s]]
            ok & n("H") / n("C") >= if (wide) 0.1 else 0.2
        },
        hnops = {
            N <- n("N"); O <- n("O"); P <- n("P"); S <- n("S")
            !(N > 1 & O > 1 & P > 1 & S > 1 & !(N < 10 & O < 20 & P < 4 & S < 3)) &
                !(N > 3 & O > 3 & P > 3 & !(N < 11 & O < 22 & P < 6)) &
                !(O > 1 & P > 1 & S > 1 & !(O < 14 & P < 3 & S < 3)) &
                !(P > 1 & S > 1 & N > 1 & !(P < 3 & S < 3 & N < 4)) &
                !(N > 6 & O > 6 & S > 6 & !(N < 19 & O < 14 & S < 8))
        })
}

# The columns of a find_formulas() result the oracle also gives, in the
# oracle's row order, as a plain data frame.
comparable <- function(found, symbols) {
    if (is.null(found) || nrow(found) == 0L) return(NULL)
    out <- as.data.frame(found)[c("query", "formula", "mass", "mz", "ion_mz", "ppm", symbols)]
    out[] <- lapply(out, function(x) if (is.integer(x)) as.double(x) else x)
    rownames(out) <- NULL
    out
}
