small <- list(C = c(0, 12), H = c(0, 20), N = c(0, 4), O = c(0, 5), S = c(0, 1))

# m/z values near real ions of the small space, and some anywhere.
sample_mz <- function(n, adduct = "[M+H]+", seed = 1) {
    set.seed(seed)
    counts <- cbind(C = sample(1:12, n, TRUE), H = sample(0:20, n, TRUE),
                    N = sample(0:4, n, TRUE), O = sample(0:5, n, TRUE),
                    S = sample(0:1, n, TRUE))
    ion <- ion_mz(formula_mass(counts), adduct)
    c(ion * (1 + rnorm(n, sd = 2e-6)), runif(5, 50, 400))
}

test_that("find_formulas finds exactly the formulas of an exhaustive search", {
    cases <- list(
        list(ppm = 5, adduct = "[M+H]+", limits = small),
        list(ppm = 0, adduct = "[M+H]+", limits = small),
        list(ppm = 30, adduct = "[M-H]-", limits = small),
        list(ppm = 20, adduct = "[M+2H]2+", limits = small),
        list(ppm = 20, adduct = "[2M+Na]+", limits = small),
        # windows of several H masses: many counts of the last element fit
        list(ppm = 8000, adduct = "[M+H]+", limits = small),
        list(ppm = 30000, adduct = "[M+Cl]-", limits = list(C = c(2, 8), H = c(1, 14), O = c(0, 3))),
        # minima above 0; no carbon (alphabetical formulas)
        list(ppm = 50, adduct = "[M+H]+", limits = list(C = c(3, 10), H = c(4, 18), N = c(1, 3), O = c(0, 4))),
        list(ppm = 2000, adduct = "[M+Na]+", limits = list(H = c(0, 10), N = c(0, 6), O = c(0, 8), S = c(0, 2))),
        list(ppm = 100, adduct = "[M+H]+", limits = list(O = c(1, 30))))
    for (i in seq_along(cases)) {
        case <- cases[[i]]
        mz <- sample_mz(12, case$adduct, seed = i)
        if (case$ppm == 0) mz[1:3] <- ion_mz(formula_mass(c("C6H12O6", "C2H5NO2", "CH4")), case$adduct)
        expected <- comparable(oracle_formulas(mz, case$ppm, case$limits, case$adduct),
                               names(case$limits))
        for (threads in 1:2) {
            together <- find_formulas(mz, case$ppm, case$limits, case$adduct, rules = NULL,
                                      threads = threads, progress = FALSE)
            expect_identical(comparable(together, names(case$limits))[names(expected)],
                             expected, info = sprintf("case %d, %d threads", i, threads))
        }
        one_by_one <- do.call(rbind, lapply(seq_along(mz), function(j) {
            found <- find_formulas(mz[j], case$ppm, case$limits, case$adduct, rules = NULL,
                                   progress = FALSE)
            found$query <- rep(j, nrow(found))
            found
        }))
        expect_identical(comparable(one_by_one, names(case$limits))[names(expected)], expected,
                         info = sprintf("case %d, one value at a time", i))
    }
})

test_that("each rule equals filtering the unruled result by its definition", {
    limits <- list(C = c(0, 10), H = c(0, 24), N = c(0, 4), O = c(0, 6), P = c(0, 2),
                   S = c(0, 2), Cl = c(0, 2))
    mz <- sample_mz(10, seed = 7)
    mz <- c(mz, ion_mz(formula_mass(c("C4H10NO4PS2", "C3H6N4O5P2S2", "CH4Cl2")), "[M+H]+"))
    rule_sets <- list("rdbe", "senior", "ratios", "ratios_extended", "hnops",
                      c("ratios", "ratios_extended"),
                      c("rdbe", "senior", "ratios", "hnops"))
    for (rules in rule_sets) {
        expected <- comparable(oracle_formulas(mz, 400, limits, rules = rules), names(limits))
        for (n in list(length(mz), 1L)) {
            found <- if (n == 1L) {
                do.call(rbind, lapply(seq_along(mz), function(j) {
                    f <- find_formulas(mz[j], 400, limits, rules = rules, progress = FALSE)
                    f$query <- rep(j, nrow(f))
                    f
                }))
            } else {
                find_formulas(mz, 400, limits, rules = rules, threads = 2, progress = FALSE)
            }
            expect_identical(comparable(found, names(limits))[names(expected)], expected,
                             info = paste(paste(rules, collapse = "+"), n))
        }
    }
})

test_that("labelled atoms are searched with their isotope's mass and their element's rules", {
    limits <- list(C = c(0, 8), "[13C]" = c(0, 6), H = c(0, 12), "[2H]" = c(0, 3),
                   N = c(0, 4), O = c(0, 3))
    mz <- ion_mz(formula_mass(c("[13C]6C2H10N4O2", "C8H7D3N4O2", "[13C]2C2H6D2O3",
                                "[13C]6H4N4")), "[M+H]+")
    mz <- c(mz, sample_mz(4, seed = 21))
    for (rules in list(character(0), c("rdbe", "senior"), c("ratios", "hnops"))) {
        expected <- comparable(oracle_formulas(mz, 20, limits, rules = rules), names(limits))
        found <- find_formulas(mz, 20, limits, rules = rules, threads = 2, progress = FALSE)
        expect_identical(comparable(found, names(limits))[names(expected)], expected,
                         info = paste(rules, collapse = "+"))
    }
    # "D" names deuterium; the formulas are written as format_formula() writes them
    found <- find_formulas(mz[2], 1, c(C = 8, D = 3, H = 10, N = 4, O = 2), progress = FALSE)
    expect_identical(found$formula, "C8H7[2H]3N4O2")
    expect_identical(tail(names(found), 5), c("C", "H", "[2H]", "N", "O"))
    expect_identical(found$rdbe, 6)
    found <- find_formulas(mz[1], 1, c(C = 8, "[13C]" = 6, H = 10, N = 4, O = 2),
                           rules = c("rdbe", "ratios"), progress = FALSE)
    expect_identical(found$formula, "C2[13C]6H10N4O2")
    expect_identical(found$formula, format_formula(found))
    # an element's valence is its labels' too: each of the ten hydrogens
    # raises the RDBE by 1 at valence 3
    ruled <- find_formulas(mz[2], 1, c(C = 8, D = 3, H = 10, N = 4, O = 2),
                           valences = c(H = 3), rules = NULL, progress = FALSE)
    expect_identical(ruled$rdbe, 6 + 10)
    expect_error(find_formulas(200, 3, c(C = 10, "[14C]" = 2), progress = FALSE),
                 "`elements` must hold element symbols .*, not \"\\[14C\\]\": \"\\[14C\\]\" is no stable isotope in `isotopes`; those of C are \\[12C\\], \\[13C\\]\\.")
    expect_error(find_formulas(200, 3, c(C = 10, D = 2, "[2H]" = 1), progress = FALSE),
                 "`elements` must name each element once; [2H] is repeated.", fixed = TRUE)
})

test_that("the caffeine ion gives C8H10N4O2 with its ppm error and RDBE", {
    caffeine <- formula_mass("C8H10N4O2")
    measured <- ion_mz(caffeine, "[M+H]+") * (1 + 1.5e-6)
    found <- find_formulas(measured, 3)
    row <- found[found$formula == "C8H10N4O2", ]
    expect_equal(nrow(row), 1L)
    expect_equal(row$ppm, 1.5, tolerance = 1e-6)
    expect_equal(row$rdbe, 6)
    expect_identical(row$ion_mz, ion_mz(row$mass, "[M+H]+"))
    expect_identical(row$mz, measured)
    expect_identical(row$adduct, "[M+H]+")
    expect_equal(row$mass, caffeine, tolerance = 1e-12)
    expect_identical(unname(unlist(row[c("C", "H", "N", "O", "P", "S")])), c(8L, 10L, 4L, 2L, 0L, 0L))
})

test_that("results are identical for one and two threads and with progress", {
    mz <- effluent_peaks$mz[seq(1, 11172, by = 37)]
    limits <- c(C = 30, H = 60, N = 6, O = 10, S = 2)
    one <- find_formulas(mz, 3, limits, threads = 1, progress = FALSE)
    expect_identical(find_formulas(mz, 3, limits, threads = 2, progress = FALSE), one)
    ticks <- 0
    expect_identical(Peakweaver:::find_formulas_prepared(
        Peakweaver:::prepare_formula_search(3, limits, "[M+H]+", "rdbe"), as.double(mz),
        0L, 2L, function(k) ticks <<- ticks + k)$formula, one$formula)
    expect_identical(ticks, as.double(length(mz)))
    expect_gt(nrow(one), 100)
    expect_true(all(diff(one$query) >= 0))
})

test_that("the formula column, made when first read, acts as an ordinary character vector", {
    mz <- effluent_peaks$mz[1:40]
    limits <- c(C = 30, H = 60, N = 6, O = 10, S = 2)
    found <- find_formulas(mz, 3, limits, threads = 2, progress = FALSE)
    expected <- format_formula(as.matrix(found[names(limits)]))
    # Read only after the search's own memory is long gone.
    formulas <- found$formula
    rm(found)
    invisible(gc())
    expect_identical(formulas, expected)

    fresh <- function() find_formulas(mz, 3, limits, progress = FALSE)
    copy <- fresh()$formula
    changed <- copy
    changed[2] <- "X"
    expect_identical(copy, expected)
    expect_identical(changed[1:2], c(expected[1], "X"))
    expect_identical(unserialize(serialize(fresh(), NULL))$formula, expected)
    expect_identical(sort(fresh()$formula), sort(expected))
    # subsets by every kind of position, before and after the strings are made
    positions <- list(c(3L, 1L, 3L), c(2.9, 1), c(3, NA), c(1, length(expected) + 1),
                      -1L, expected == expected[1], rev(seq_along(expected)), integer(0))
    for (at in positions) {
        lazy <- fresh()$formula
        expect_identical(lazy[at], expected[at])
        expect_identical(lazy[at][1], expected[at][1])
        expect_identical(lazy[at], expected[at])
    }
    reordered <- fresh()[rev(seq_along(expected)), ]
    expect_identical(reordered$formula, rev(expected))
    expect_identical(fresh()[2:3, "formula"], expected[2:3])
    expect_identical(fresh()$formula == expected[1], expected == expected[1])
})

test_that("limits are matched by name in every shape", {
    mz <- sample_mz(6, seed = 3)
    # Named maxima and double m/z take the direct route into the search;
    # a matrix, a list and integer m/z are checked and prepared in R.
    for (rules in list(NULL, "rdbe", c("senior", "hnops", "senior"))) {
        for (adduct in c("[M+H]+", "[M-H]-", "[2M+Na]+")) {
            as_vector <- find_formulas(mz, 10, c(O = 5L, C = 12L, N = 4L, H = 20L), adduct,
                                       rules, threads = 2, progress = FALSE)
            as_matrix <- find_formulas(mz, 10, rbind(max = c(N = 4, H = 20, O = 5, C = 12),
                                                     min = c(0, 0, 0, 0)), adduct, rules,
                                       progress = FALSE)
            as_list <- find_formulas(mz, 10, list(H = c(0, 20), C = 12, N = c(0, 4), O = 5),
                                     adduct, rules, progress = FALSE)
            info <- paste(adduct, paste(rules, collapse = "+"))
            expect_identical(as_matrix, as_vector, info = info)
            expect_identical(as_list, as_vector, info = info)
            # whole m/z values, with a window wide enough to hold formulas
            expect_identical(find_formulas(round(mz), 1000, c(O = 5, C = 12, N = 4, H = 20),
                                           adduct, rules, progress = FALSE),
                             find_formulas(as.integer(round(mz)), 1000, list(O = 5, C = 12, N = 4, H = 20),
                                           adduct, rules, progress = FALSE), info = info)
        }
    }
    expect_identical(names(as_vector), c("query", "adduct", "formula", "mass", "mz", "ion_mz",
                                         "ppm", "rdbe", "C", "H", "N", "O"))
})

test_that("missing and impossible values give no rows; no match gives all columns", {
    found <- find_formulas(c(NA, 195.08765, NaN, Inf, -195.08765, 0), 3,
                           c(C = 10, H = 20, N = 5, O = 5), progress = FALSE)
    expect_identical(unique(found$query), 2L)
    none <- find_formulas(c(NA_real_, 2), 1, c(C = 3, H = 1), progress = FALSE)
    expect_identical(nrow(none), 0L)
    expect_identical(vapply(none, typeof, ""),
                     c(query = "integer", adduct = "character", formula = "character",
                       mass = "double", mz = "double", ion_mz = "double", ppm = "double",
                       rdbe = "double", C = "integer", H = "integer"))
    expect_identical(names(find_formulas(numeric(0), 1, progress = FALSE)),
                     c("query", "adduct", "formula", "mass", "mz", "ion_mz", "ppm", "rdbe",
                       "C", "H", "N", "O", "P", "S"))
})

test_that("bad input is refused before any search, naming the argument", {
    cases <- list(
        list(list(195, -3), "`ppm` must be .*, not -3"),
        list(list(195, NA), "`ppm` must be"),
        list(list(195, Inf), "`ppm` must be"),
        list(list(195, 2e6), "`ppm` must be"),
        list(list("195", 3), "`mz` must be a numeric vector"),
        list(list(factor(195), 3), "`mz` must be a numeric vector"),
        list(list(195, 3, c(C = 10, Xx = 2)), "`elements` must hold element symbols.*\"Xx\""),
        list(list(195, 3, c(10, 20)), "`elements` must name every element"),
        list(list(195, 3, list(C = c(5, 2))), "`elements` must have each maximum at least its minimum"),
        list(list(195, 3, c(C = -1)), "`elements` must give whole counts"),
        list(list(195, 3, c(C = 2.5)), "`elements` must give whole counts"),
        list(list(195, 3, c(C = 2, C = 3)), "`elements` must name each element once"),
        list(list(195, 3, c(C = NA, H = 2)), "`elements` must give whole counts"),
        list(list(195, 3, c(C = 10, 2)), "`elements` must name every element"),
        list(list(195, 3, adduct = "[M+Q]+"), "`adduct`: the part \"Q\" of .*known adducts are \"\\[M\\+H\\]\\+\""),
        list(list(195, 3, rules = "golden"), "`rules` must be NULL or some of .*\"golden\""),
        list(list(195, 3, rules = c("rdbe", NA)), "`rules` must be NULL or some of"),
        list(list(195, 3, threads = 0), "`threads` must be"),
        list(list(195, 3, threads = 1.5), "`threads` must be"),
        list(list(195, 3, threads = NULL), "`threads` must be"),
        list(list(195, 3, threads = .Machine$integer.max),
             "`threads` must be a single whole number from 1 to 1024"),
        list(list(195, 3, max_rows = -1), "`max_rows` must be a single whole number"),
        list(list(195, 3, max_rows = NA), "`max_rows` must be a single whole number"),
        list(list(195, 3, progress = NA), "`progress` must be TRUE or FALSE"))
    for (case in cases) {
        expect_error(do.call(find_formulas, case[[1]]), case[[2]],
                     info = case[[2]])
    }
    # the default number of threads comes from the option, checked as given
    with_options(list(Peakweaver.threads = 0),
                 expect_error(find_formulas(195, 3), "`threads` must be"))
    values <- c(195.08765, 237.10224)
    with_options(list(Peakweaver.threads = 2L),
                 expect_identical(find_formulas(values, 3, progress = FALSE),
                                  find_formulas(values, 3, threads = 1, progress = FALSE)))
})

test_that("a search that finds more than max_rows rows stops with an error", {
    # one value with millions of formulas: stopped long before memory runs out
    expect_error(find_formulas(3000, ppm = 1e4,
                               elements = c(C = 200, H = 400, N = 40, O = 60, P = 10, S = 10),
                               rules = NULL, max_rows = 1e5, progress = FALSE),
                 "stopped at [0-9]+ rows, more than `max_rows` \\(100000\\): narrow `ppm`")
    # the limit holds for the whole result, on any number of threads, and
    # comes from the option
    mz <- effluent_peaks$mz[1:200]
    limits <- c(C = 20, H = 40, N = 4, O = 6)
    all <- find_formulas(mz, 5, limits, progress = FALSE)
    n <- nrow(all)
    for (threads in 1:2) {
        expect_identical(find_formulas(mz, 5, limits, threads = threads, max_rows = n,
                                       progress = FALSE), all)
        expect_error(find_formulas(mz, 5, limits, threads = threads, max_rows = n - 1,
                                   progress = FALSE),
                     sprintf("more than `max_rows` \\(%d\\)", n - 1))
        with_options(list(Peakweaver.max_rows = n - 1),
                     expect_error(find_formulas(mz, 5, limits, threads = threads,
                                                progress = FALSE), "`max_rows`"))
    }
    expect_identical(nrow(find_formulas(numeric(0), 5, max_rows = 0, progress = FALSE)), 0L)
})

test_that("a user interrupt stops threaded and two-element searches, and R goes on", {
    skip_on_cran()
    skip_on_os("windows")
    set.seed(20)
    many <- runif(2e5, 100, 1500)
    searches <- list(
        # workers walk while the main thread waits: the interrupt must be
        # taken only after they are joined
        two_threads = function() find_formulas(many, ppm = 5, threads = 2, progress = FALSE),
        with_progress = function() {
            Peakweaver:::find_formulas_prepared(
                Peakweaver:::prepare_formula_search(5, c(C = 100, H = 200, N = 20, O = 30,
                                                         P = 5, S = 5), "[M+H]+", "rdbe"),
                many, 0L, 2L, function(k) NULL)
        },
        # the last pair alone: billions of carbon counts to step through
        two_elements = function() {
            find_formulas(2.5e10 + 0.3, ppm = 0, rules = NULL, progress = FALSE,
                          elements = c(C = .Machine$integer.max, H = .Machine$integer.max))
        })
    expected <- find_formulas(195.08765, 3, c(C = 10, H = 20, N = 4, O = 2), progress = FALSE)
    for (round in 1:2) {
        for (name in names(searches)) {
            stopped <- interrupted(searches[[name]])
            expect_identical(stopped$result, "stopped", info = name)
            expect_lt(stopped$elapsed, 5)
            # the next search, on threads too, gives its usual answer
            expect_identical(find_formulas(195.08765, 3, c(C = 10, H = 20, N = 4, O = 2),
                                           threads = 2, progress = FALSE), expected)
        }
    }
})

test_that("progress = TRUE shows a bar under Rscript, with or without global handlers", {
    skip_on_cran()
    run <- function(code) {
        out <- system2(file.path(R.home("bin"), "Rscript"),
                       c("--vanilla", "-e", shQuote(code)), stdout = TRUE, stderr = TRUE,
                       env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
        paste(out, collapse = "\n")
    }
    search <- paste("library(Peakweaver);",
                    "x <- find_formulas(effluent_peaks$mz[1:3000], 3, progress = TRUE,",
                    "threads = %d); cat('rows', nrow(x))")
    for (threads in 1:2) {
        code <- sprintf(search, threads)
        expect_match(run(code), "100%.*rows [0-9]+")
        if (requireNamespace("progressr", quietly = TRUE)) {
            expect_match(run(paste("progressr::handlers(global = TRUE);", code)),
                         "100%.*rows [0-9]+")
        }
    }
})

test_that("a peak table is searched by its rows and, with rt and intensity, ranked by isotopes", {
    peaks <- effluent_peaks[1:400, ]
    plain <- find_formulas(peaks$mz, 3, progress = FALSE)
    expect_identical(find_formulas(peaks, 3, isotopes = FALSE, progress = FALSE), plain)
    expect_identical(find_formulas(peaks["mz"], 3, progress = FALSE), plain)
    ranked <- find_formulas(peaks, 3, progress = FALSE)
    expect_identical(ranked, score_isotopes(plain, peaks))
    expect_true(all(c("isotope_score", "rank") %in% names(ranked)))
    expect_setequal(paste(ranked$query, ranked$formula), paste(plain$query, plain$formula))
    # caffeine's [M+H]+ comes first among the candidates of its peak, its M+1 found
    at <- which.min(abs(effluent_peaks$mz - 195.08765))
    near <- effluent_peaks[abs(effluent_peaks$rt - effluent_peaks$rt[at]) <= 0.1, ]
    row <- which.min(abs(near$mz - 195.08765))
    caffeine <- find_formulas(near, 3, progress = FALSE)
    best <- caffeine[caffeine$query == row & caffeine$rank == 1, ]
    expect_identical(best$formula, "C8H10N4O2")
    expect_gte(best$isotopes_found, 1L)
    expect_error(find_formulas(peaks$mz, 3, isotopes = TRUE, progress = FALSE),
                 "`isotopes = TRUE` needs a peak table")
    expect_error(find_formulas(peaks["rt"], 3, progress = FALSE), "`mz` has no column \"mz\"")
    expect_error(find_formulas(peaks, 3, isotopes = NA, progress = FALSE),
                 "`isotopes` must be TRUE or FALSE")
})

test_that("several adducts are searched in one call, marked and ordered by query, then adduct", {
    mz <- c(ion_mz(formula_mass("C8H10N4O2"), "[M+Na]+"), 195.08765, NA)
    limits <- c(C = 12, H = 24, N = 5, O = 4)
    adducts_given <- c("[M+Na]+", "[M+H]+", "[M+H-H2O]+")
    both <- find_formulas(mz, 5, limits, adduct = adducts_given, progress = FALSE)
    expect_identical(names(both)[1:3], c("query", "adduct", "formula"))
    each <- lapply(adducts_given, function(a) find_formulas(mz, 5, limits, adduct = a,
                                                            progress = FALSE))
    expected <- do.call(rbind, each)
    expected <- expected[order(expected$query, match(expected$adduct, adducts_given),
                               method = "radix"), ]
    rownames(expected) <- NULL
    expect_identical(both, expected)
    expect_true(all(c("[M+Na]+", "[M+H]+") %in% both$adduct[both$formula == "C8H10N4O2"]))
    expect_identical(find_formulas(mz, 5, limits, adduct = adduct_info(adducts_given),
                                   progress = FALSE), both)
    expect_error(find_formulas(mz, 5, limits, adduct = adducts_given, max_rows = nrow(both) - 1,
                               progress = FALSE), "more than `max_rows`")
    expect_error(find_formulas(mz, 5, limits, adduct = c("[M+H]+", "[M+H]+"), progress = FALSE),
                 "`adduct` must be adducts named once each")
    # scored with each row's own adduct
    near <- effluent_peaks[abs(effluent_peaks$rt - 4.33) <= 0.1, ]
    ranked <- find_formulas(near, 3, adduct = c("[M+H]+", "[M+Na]+"), progress = FALSE)
    expect_true(all(c("adduct", "isotope_score", "rank") %in% names(ranked)))
})

test_that("keep carries the peak table's columns into the candidates", {
    peaks <- effluent_peaks[1:300, ]
    peaks$peak_id <- paste0("p", seq_len(nrow(peaks)))
    found <- find_formulas(peaks, 3, isotopes = FALSE, keep = c("peak_id", "rt"),
                           progress = FALSE)
    expect_identical(found$peak_id, peaks$peak_id[found$query])
    expect_identical(found$rt, peaks$rt[found$query])
    both <- find_formulas(peaks, 3, adduct = c("[M+H]+", "[M+Na]+"), isotopes = FALSE,
                          keep = "peak_id", progress = FALSE)
    expect_identical(both$peak_id, peaks$peak_id[both$query])
    expect_error(find_formulas(peaks$mz, 3, keep = "rt", progress = FALSE),
                 "`keep` needs a peak table in `mz`")
    expect_error(find_formulas(peaks, 3, keep = "mz", progress = FALSE),
                 "`keep` names \"mz\", which the result has already")
})

test_that("the names of the m/z values come along as a column", {
    mz <- c(caffeine = 195.08765, none = NA, other = 237.10224)
    named <- find_formulas(mz, 3, c(C = 20, H = 40, N = 6, O = 6), progress = FALSE)
    plain <- find_formulas(unname(mz), 3, c(C = 20, H = 40, N = 6, O = 6), progress = FALSE)
    expect_identical(named[names(plain)], plain)
    expect_identical(names(named)[1:2], c("query", "name"))
    expect_identical(named$name, names(mz)[plain$query])
    both <- find_formulas(mz, 3, c(C = 20, H = 40, N = 6, O = 6), adduct = c("[M+H]+", "[M+Na]+"),
                          progress = FALSE)
    expect_identical(names(both)[1:3], c("query", "name", "adduct"))
    expect_identical(both$name, names(mz)[both$query])
    expect_identical(names(find_formulas(c(a = 1), 3, progress = FALSE))[1:2], c("query", "name"))
})

test_that("bare molecular ions are judged as ions, and valences can be chosen", {
    choline <- formula_mass("C5H14NO") - electron_mass  # C5H14NO+, [M]+
    limits <- c(C = 10, H = 30, N = 3, O = 3)
    found <- find_formulas(choline, 2, limits, adduct = "[M]+", rules = c("rdbe", "senior"),
                           progress = FALSE)
    expect_true("C5H14NO" %in% found$formula)
    expect_identical(found$rdbe[found$formula == "C5H14NO"], 0)
    # the same formula as the neutral molecule of [M+H]+ is an odd-electron one: refused
    neutral <- find_formulas(ion_mz(formula_mass("C5H13NO") + 0, "[M+H]+"), 2, limits,
                             rules = c("rdbe", "senior"), progress = FALSE)
    expect_false("C5H14NO" %in% neutral$formula)
    # every [M]+ formula passes exactly when the neutral rules pass with the charge counted
    all <- find_formulas(choline, 50, limits, adduct = "[M]+", rules = NULL, progress = FALSE)
    counts <- as.matrix(all[c("C", "H", "N", "O")])
    twice <- 2 + counts %*% (c(4, 1, 3, 2) - 2) + 1
    expect_setequal(find_formulas(choline, 50, limits, adduct = "[M]+", rules = "rdbe",
                                  progress = FALSE)$formula,
                    all$formula[twice >= 0 & twice %% 2 == 0])
    # valences: P 5 makes phosphate esters pass the RDBE rule as a whole number
    mz <- ion_mz(formula_mass("C3H9O4P"), "[M+H]+")  # trimethyl phosphate
    p3 <- find_formulas(mz, 3, c(C = 5, H = 15, O = 5, P = 1), progress = FALSE)
    p5 <- find_formulas(mz, 3, c(C = 5, H = 15, O = 5, P = 1), valences = c(P = 5, S = 6),
                        progress = FALSE)
    expect_identical(p5$rdbe[p5$formula == "C3H9O4P"], 1)
    expect_identical(p3$rdbe[p3$formula == "C3H9O4P"], 0)
    expect_error(find_formulas(mz, 3, valences = c(5, 6), progress = FALSE),
                 "`valences` must name each element once")
    expect_error(find_formulas(mz, 3, valences = c(Xx = 5), progress = FALSE), "\"Xx\"")
})
