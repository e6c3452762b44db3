# One vocabulary for the columns of results (mz measured, ion_mz theoretical,
# ppm of the one against the other, adduct wherever one is involved), the
# caller's columns carried by `keep`, and the rounded printing of results.

caffeine <- formula_mass("C8H10N4O2")

# The [M+H]+ and [M+Na]+ ions of caffeine, a little off, the 13C peak of the
# first and a peak that nothing explains.
vocabulary_peaks <- function() {
    pattern <- isotope_pattern("C8H10N4O2", adduct = "[M+H]+", resolution = 7e4)
    thirteen <- pattern[pattern$shift == 1L, ]
    data.frame(id = c("p1", "p2", "p3", "p4"),
               mz = c(ion_mz(caffeine, "[M+H]+") * (1 + 1.5e-6),
                      ion_mz(caffeine, "[M+Na]+") * (1 - 1e-6),
                      thirteen$ion_mz[which.max(thirteen$abundance)] * (1 + 0.5e-6), 500.1),
               rt = c(4.33, 4.33, 4.34, 7),
               intensity = c(5e6, 1e6, 5e6 * 0.0967, 1e4),
               flag = c(TRUE, FALSE, TRUE, NA), stringsAsFactors = FALSE)
}

test_that("results name measured m/z mz, theoretical ion_mz, their error ppm and the adduct", {
    peaks <- vocabulary_peaks()
    limits <- c(C = 10, H = 20, N = 5, O = 3, Na = 1)
    several <- find_formulas(peaks$mz, 3, limits, adduct = c("[M+H]+", "[M+Na]+"),
                             progress = FALSE)
    one <- find_formulas(peaks$mz, 3, limits, progress = FALSE)
    scored <- find_formulas(peaks, 3, limits, adduct = c("[M+H]+", "[M+Na]+"),
                            progress = FALSE)
    ranked <- score_isotopes(several, peaks)
    hits <- screen_suspects(peaks, data.frame(name = "caffeine", formula = "C8H10N4O2"),
                            ppm = 3)
    pattern <- isotope_pattern(c("C8H10N4O2", "CH2Cl2"), adduct = c("[M+H]+", "[M+Cl]-"))
    neutral <- isotope_pattern("C8H10N4O2")
    isotopes <- group_isotopes(peaks)
    components <- find_components(peaks)$peaks
    per_component <- find_formulas(components, 3, limits, progress = FALSE)
    ion_of <- function(mass, adduct) mapply(ion_mz, mass, adduct, USE.NAMES = FALSE)
    # measured: the m/z of the input row; theoretical: the ion of the row's
    # formula or mass; NULL: the result has no such column.
    cases <- list(
        list(name = "find_formulas, two adducts", result = several,
             measured = peaks$mz[several$query], ion = ion_of(several$mass, several$adduct),
             adduct = TRUE),
        list(name = "find_formulas, one adduct", result = one,
             measured = peaks$mz[one$query], ion = ion_mz(one$mass, "[M+H]+"), adduct = TRUE),
        list(name = "find_formulas on a peak table, scored", result = scored,
             measured = peaks$mz[scored$query], ion = ion_of(scored$mass, scored$adduct),
             adduct = TRUE),
        list(name = "find_formulas on components", result = per_component,
             measured = peaks$mz[per_component$query],
             ion = ion_of(per_component$mass, per_component$adduct), adduct = TRUE),
        list(name = "score_isotopes", result = ranked, measured = peaks$mz[ranked$query],
             ion = ion_of(ranked$mass, ranked$adduct), adduct = TRUE),
        list(name = "screen_suspects", result = hits, measured = peaks$mz[hits$row],
             ion = ion_of(rep(caffeine, nrow(hits)), hits$adduct), adduct = TRUE),
        list(name = "isotope_pattern", result = pattern, measured = NULL,
             ion = NULL, adduct = TRUE),
        list(name = "isotope_pattern, neutral", result = neutral, measured = NULL,
             ion = NULL, adduct = TRUE),
        list(name = "group_isotopes", result = isotopes, measured = peaks$mz,
             ion = NULL, adduct = FALSE),
        list(name = "group_adducts", result = group_adducts(peaks), measured = peaks$mz,
             ion = NULL, adduct = TRUE),
        list(name = "find_components", result = components, measured = peaks$mz,
             ion = NULL, adduct = TRUE))
    for (case in cases) {
        result <- case$result
        label <- case$name
        expect_s3_class(result, c("peakweaver_table", "data.frame"), exact = TRUE)
        if (is.null(case$measured)) {
            expect_false("mz" %in% names(result), label = label)
        } else {
            expect_identical(result$mz, case$measured, label = label)
        }
        if (!is.null(case$ion)) expect_equal(result$ion_mz, case$ion, tolerance = 1e-14,
                                             label = label)
        if ("ppm" %in% names(result)) {
            expect_equal(result$ppm, (result$mz - result$ion_mz) / result$ion_mz * 1e6,
                         tolerance = 1e-12, label = label)
        }
        expect_identical("adduct" %in% names(result), case$adduct, label = label)
        if (case$adduct) expect_type(result$adduct, "character")
    }
    expect_gt(nrow(several), 1L)
    expect_identical(unique(one$adduct), "[M+H]+")
    # one search per component, at its main ion: caffeine's [M+H]+ (p4 has
    # no formula within these limits)
    expect_identical(unique(per_component$query), 1L)
    expect_identical(unique(per_component$adduct), "[M+H]+")
    expect_true(all(c("[M+H]+", "[M+Na]+") %in% hits$adduct))
    expect_identical(unique(pattern$adduct), c("[M+H]+", "[M+Cl]-"))
    expect_identical(unique(neutral$adduct), NA_character_)
    expect_equal(neutral$ion_mz[neutral$shift == 0L], caffeine, tolerance = 1e-14)
    expect_equal(pattern$ion_mz[pattern$shift == 0L],
                 c(ion_mz(caffeine, "[M+H]+"), ion_mz(formula_mass("CH2Cl2"), "[M+Cl]-")),
                 tolerance = 1e-14)
    # the 13C peak is measured against the m/z its M and the spacing predict
    thirteen <- which(isotopes$isotope_role == "13C")
    expect_identical(isotopes$id[thirteen], "p3")
    expect_identical(is.na(isotopes$ion_mz), is.na(isotopes$ppm))

    # match_features pairs two measured values: mz and ref_mz, no ion_mz
    ref <- data.frame(mz = peaks$mz * (1 + 2e-6))
    pairs <- match_features(peaks, ref, ppm = 3)
    expect_s3_class(pairs, c("peakweaver_table", "data.frame"), exact = TRUE)
    expect_identical(pairs$mz, peaks$mz[pairs$row])
    expect_identical(pairs$ref_mz, ref$mz[pairs$ref_row])
    expect_equal(pairs$ppm, (pairs$mz - pairs$ref_mz) / pairs$ref_mz * 1e6, tolerance = 1e-12)
    expect_false(any(c("ion_mz", "adduct") %in% names(pairs)))
})

test_that("results print m/z with five decimals and ppm with two, and stay data frames", {
    x <- data.frame(mz = c(195.087730, 300.1234567), id = c("a", "b"))
    ref <- data.frame(mz = c(195.087652, 300.12346))
    pairs <- match_features(x, ref, ppm = 5, keep = "id")
    expect_identical(capture.output(print(pairs)),
                     c("  row ref_row        mz    ref_mz   ppm id",
                       "1   1       1 195.08773 195.08765  0.40  a",
                       "2   2       2 300.12346 300.12346 -0.01  b"))
    expect_identical(capture.output(print(pairs, row.names = FALSE)),
                     c(" row ref_row        mz    ref_mz   ppm id",
                       "   1       1 195.08773 195.08765  0.40  a",
                       "   2       2 300.12346 300.12346 -0.01  b"))
    expect_identical(capture.output(print(pairs[0, ])),
                     c("[1] row     ref_row mz      ref_mz  ppm     id     ",
                       "<0 rows> (or 0-length row.names)"))
    expect_identical(as.character(format(pairs)$ppm), c("0.40", "-0.01"))
    # the values are not rounded
    expect_identical(pairs$ppm, (x$mz - ref$mz) / ref$mz * 1e6)
    expect_identical(pairs$mz, x$mz)
    # a plain data frame on request; subsets keep the class, columns are vectors
    plain <- as.data.frame(pairs)
    expect_identical(class(plain), "data.frame")
    expect_identical(unclass(plain), unclass(pairs))
    expect_s3_class(pairs[2, ], "peakweaver_table")
    expect_s3_class(pairs[, c("mz", "ppm")], "peakweaver_table")
    expect_s3_class(head(pairs, 1), "peakweaver_table")
    expect_identical(pairs[, "ppm"], plain$ppm)
    expect_identical(as.data.frame(pairs[pairs$ppm > 0, ]), plain[plain$ppm > 0, ])
    expect_identical(class(merge(x, pairs, by = "id")), "data.frame")
    # a tibble or data.table in gives a table of this class from functions
    # that return their input with columns added
    skip_if_not_installed("tibble")
    expect_s3_class(group_adducts(tibble::as_tibble(vocabulary_peaks())),
                    c("peakweaver_table", "data.frame"), exact = TRUE)
})

# `keep` of every function that builds a new table from the caller's, and
# every column of the input in those that add columns to it, for tables made
# by `make`; zero-row results keep each column and its type.
expect_keeps_columns <- function(make) {
    peaks <- make(vocabulary_peaks())
    suspects <- make(data.frame(name = "caffeine", formula = "C8H10N4O2", cas = "58-08-2",
                                stringsAsFactors = FALSE))
    limits <- c(C = 10, H = 20, N = 5, O = 3, Na = 1)
    found <- find_formulas(peaks, 3, limits, isotopes = FALSE, progress = FALSE)
    with_id <- find_formulas(peaks, 3, limits, isotopes = FALSE, keep = "id", progress = FALSE)
    class_of <- function(table, columns) vapply(columns, function(j) class(table[[j]])[1], "")
    # result, zero-row result, the input it keeps from and the rows it
    # keeps, the columns and the prefix of their names
    cases <- list(
        list(name = "screen_suspects keep",
             call = function(s) screen_suspects(peaks, s, ppm = 3, keep = c("id", "flag")),
             from = peaks, by = "row", columns = c("id", "flag"), prefix = ""),
        list(name = "screen_suspects suspect_keep",
             call = function(s) screen_suspects(peaks, s, ppm = 3, suspect_keep = "cas"),
             from = suspects, by = "suspect_row", columns = "cas", prefix = "suspect_"),
        list(name = "match_features keep",
             call = function(s) match_features(peaks, if (nrow(s)) peaks else peaks[0, ],
                                               ppm = 3, keep = c("id", "flag")),
             from = peaks, by = "row", columns = c("id", "flag"), prefix = ""),
        list(name = "match_features ref_keep",
             call = function(s) match_features(peaks, if (nrow(s)) peaks else peaks[0, ],
                                               ppm = 3, ref_keep = c("id", "flag")),
             from = peaks, by = "ref_row", columns = c("id", "flag"), prefix = "ref_"),
        list(name = "find_formulas keep",
             call = function(s) find_formulas(peaks, if (nrow(s)) 3 else 0, limits,
                                              keep = c("id", "flag"), progress = FALSE),
             from = peaks, by = "query", columns = c("id", "flag"), prefix = ""),
        list(name = "find_formulas keep, two adducts",
             call = function(s) find_formulas(peaks, if (nrow(s)) 3 else 0, limits,
                                              adduct = c("[M+H]+", "[M+Na]+"),
                                              keep = TRUE, progress = FALSE),
             from = peaks, by = "query", columns = c("id", "rt", "intensity", "flag"),
             prefix = ""),
        list(name = "score_isotopes keep",
             call = function(s) score_isotopes(if (nrow(s)) found else found[0, ], peaks,
                                               keep = c("id", "flag")),
             from = peaks, by = "query", columns = c("id", "flag"), prefix = ""),
        list(name = "isotope_pattern keep",
             call = function(s) {
                 x <- if (nrow(s)) with_id else with_id[0, ]
                 isotope_pattern(x, adduct = x$adduct, keep = "id")
             },
             from = peaks, by = "query", columns = "id", prefix = ""))
    for (case in cases) {
        result <- case$call(suspects)
        empty <- case$call(suspects[0, ])
        kept <- paste0(case$prefix, case$columns)
        label <- sprintf("%s (%s)", case$name, class(peaks)[1])
        expect_gt(nrow(result), 0L)
        for (j in seq_along(kept)) {
            expect_identical(result[[kept[j]]], case$from[[case$columns[j]]][result[[case$by]]],
                             label = label)
        }
        expect_identical(nrow(empty), 0L, label = label)
        expect_identical(names(empty), names(result), label = label)
        expect_identical(class_of(empty, names(empty)), class_of(result, names(result)),
                         label = label)
        expect_identical(unname(class_of(empty, kept)), unname(class_of(case$from, case$columns)),
                         label = label)
    }
    # the groupings return the table with every column of the input
    groupings <- list(group_isotopes, group_adducts, function(p) find_components(p)$peaks,
                      find_homologues)
    for (group in groupings) {
        for (input in list(peaks, peaks[0, ])) {
            result <- group(input)
            expect_identical(nrow(result), nrow(input))
            expect_identical(as.list(result)[names(input)], as.list(input))
        }
    }
}

test_that("keep carries the columns of data frames, zero rows included", {
    expect_keeps_columns(identity)
})

test_that("keep carries the columns of data.tables, zero rows included", {
    skip_if_not_installed("data.table")
    expect_keeps_columns(data.table::as.data.table)
})

test_that("keep carries the columns of tibbles, zero rows included", {
    skip_if_not_installed("tibble")
    expect_keeps_columns(tibble::as_tibble)
})

test_that("a feature table with an id column goes through the workflow and joins back by id", {
    # the peaks of 4 to 5 min, in another order and with an id of their own
    window <- effluent_peaks[effluent_peaks$rt >= 4 & effluent_peaks$rt <= 5, ]
    set.seed(11)
    features <- data.frame(id = sprintf("F%04d", seq_len(nrow(window))), window,
                           stringsAsFactors = FALSE)[sample(nrow(window)), ]
    rownames(features) <- NULL
    joins_back <- function(result, label) {
        joined <- merge(features, result, by = "id", suffixes = c("", ".result"))
        expect_identical(nrow(joined), nrow(result), label = label)
        expect_identical(joined$mz, joined$mz.result, label = label)
    }

    hits <- screen_suspects(features, micropollutants, ppm = 3, keep = "id")
    expect_gt(nrow(hits), 3L)
    joins_back(hits, "screen_suspects")

    found <- find_formulas(features, 3, adduct = c("[M+H]+", "[M+Na]+"), isotopes = FALSE,
                           keep = "id", progress = FALSE)
    joins_back(found, "find_formulas")
    # by query, then adduct as given, then |ppm|
    expect_identical(order(found$query, match(found$adduct, c("[M+H]+", "[M+Na]+")),
                           abs(found$ppm), method = "radix"), seq_len(nrow(found)))
    ranked <- score_isotopes(found, features)
    joins_back(ranked, "score_isotopes")
    expect_identical(order(ranked$query, ranked$rank, method = "radix"), seq_len(nrow(ranked)))
    at_once <- find_formulas(features, 3, adduct = c("[M+H]+", "[M+Na]+"), keep = "id",
                             progress = FALSE)
    expect_identical(at_once[names(ranked)], ranked)

    error <- mass_error(hits, by = "mz")
    corrected <- recalibrate(features, error)
    expect_identical(corrected$id, features$id)
    expect_identical(corrected$mz_uncorrected, features$mz)
    again <- screen_suspects(corrected, micropollutants, ppm = 3, keep = "id")
    expect_true(all(hits$id %in% again$id))
    joined <- merge(corrected, again, by = "id", suffixes = c("", ".hit"))
    expect_identical(joined$mz, joined$mz.hit)

    components <- find_components(features)
    expect_identical(components$peaks$id, features$id)

    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 800, height = 600)
    plot_mass_errors(hits, limits = 3)
    plot_peak_map(features, hits)
    plot_candidates(ranked, limits = 3)
    grDevices::dev.off()
    expect_gt(file.size(file), 0)
    unlink(file)
})
