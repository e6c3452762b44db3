# A slow, literal composition search: one candidate at a time, every mass
# and every remaining mass summed afresh, the console text built alongside.
# Returns the match matrix, the number of candidates and the text written
# for `verbose`.

bf_call <- function(target, ppm, masses, max_counts = NULL,
                    names = paste0("E", seq_along(masses)), verbose = 0L,
                    max_iterations = 0L) {
    .Call("_Peakweaver_brute_force_const", target, ppm, masses, max_counts, names,
          verbose, max_iterations, PACKAGE = "Peakweaver")
}

# Result and console text of one call.
bf_run <- function(...) {
    value <- NULL
    text <- capture.output(value <- bf_call(...))
    list(value = value, text = if (length(text)) paste0(paste(text, collapse = "\n"), "\n") else "")
}

oracle_round <- function(x) {
    whole <- trunc(x)
    q <- whole + (x - whole >= 0.5) - (x - whole <= -0.5)
    min(max(q, -2^31), 2^31 - 1)
}

oracle_search <- function(target, ppm, masses, max_counts = NULL,
                          names = paste0("E", seq_along(masses)), verbose = 0L,
                          max_iterations = 0L) {
    n <- length(masses)
    fmt <- function(x) paste(sprintf("%g", x), collapse = " ")
    text <- character()
    say <- function(...) if (verbose != 0L) text <<- c(text, ...)
    mass_of <- function(count) {
        total <- 0
        for (i in seq_len(n)) total <- total + masses[i] * count[i]
        total
    }
    maxima <- if (is.null(max_counts)) ceiling(target / masses) else as.double(max_counts)
    tolerance <- ppm * target / 1e6
    low <- target - tolerance
    high <- tolerance + target
    say("Element names:\n", paste0("\"", names, "\"", collapse = " "), "\n",
        "Mass-range target: ", fmt(low), "-", fmt(high), "\n")
    count <- c(maxima[1] + 1, rep(0, n - 1))
    say("Starting: ", fmt(count), "\n")
    rows <- list()
    iteration <- 0
    repeat {
        if (verbose == 1L) text <- c(text, "\riter: ", sprintf("%.0f", iteration), " cnt: ", fmt(count))
        if (max_iterations > 0 && iteration >= max_iterations) break
        iteration <- iteration + 1
        mass <- mass_of(count)
        match <- low <= mass && mass <= high
        if (match) {
            if (verbose == 1L) text <- c(text, " OK\n")
            rows[[length(rows) + 1L]] <- c(pmin(pmax(trunc(count), -2^31), 2^31 - 1),
                                           mass, mz_ppm(mass, target), iteration)
        }
        if (verbose == 2L) {
            text <- c(text, "Cur Iter: ", fmt(count), " mass: ", fmt(mass), " ",
                      as.integer(match), "\n")
        }
        p <- 1L
        for (i in rev(seq_len(n - 1L))) if (count[i] > 0) { p <- i; break }
        count[p] <- count[p] - 1
        if (count[p] < 0) break
        if (n == 1L) next
        count[n] <- 0
        for (l in (p + 1L):n) {
            q <- oracle_round((target - mass_of(count)) / masses[l])
            count[l] <- if (q < 1) 0 else if (q > maxima[l]) maxima[l] else q
        }
    }
    say("\n\r\n")
    value <- matrix(as.double(unlist(rows)), ncol = n + 3L, byrow = TRUE,
                    dimnames = list(NULL, c(names, "mass", "ppm", "iteration")))
    say("\nFound: ", nrow(value), " match in ", sprintf("%.0f", iteration), " iterations.", "\n")
    list(value = value, iterations = iteration, text = paste(text, collapse = ""))
}

# Random small searches: 1 to 4 elements, ties, whole and fractional
# maxima, tolerances from 0 to wide, iteration limits inside the walk.
random_search <- function() {
    n <- sample(1:4, 1)
    masses <- sample(c(1, 2, 3.5, 12, 14.003074, 15.994915, 1.007825, 7), n, replace = TRUE)
    target <- round(runif(1, 1, c(300, 150, 80, 45)[n]), sample(c(0, 0, 3), 1))
    max_counts <- NULL
    if (runif(1) < 0.4) {
        max_counts <- floor(runif(n, 0, 1.3) * ceiling(target / masses))
        if (runif(1) < 0.4) max_counts[sample(n, 1)] <- sample(c(0.5, 2.5, 7.25), 1)
    }
    list(target = target, ppm = sample(c(0, 1, 10, 1000, 30000), 1), masses = masses,
         max_counts = max_counts,
         max_iterations = sample(c(0L, 0L, -1L, sample.int(300, 1)), 1))
}
