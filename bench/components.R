# The peak groupings on effluent_peaks, side by side with their peers in
# one run: group_isotopes() against nontarget::pattern.search() and
# pmd::getpaired(), group_adducts() against nontarget::adduct.search(),
# find_homologues() against nontarget::homol.search(), and find_components()
# on the whole list and on it repeated 10 and 100 times at shifted
# retention times (time over n log n should stay flat). Then the precision
# and recall of find_components() on simulated peak lists (the fixtures of
# tests/testthat/helper-components.R) at 3 and 5 ppm.
#
# The peers answer other questions (other rules, other outputs), so their
# results cannot be identical to ours: what each found is printed beside
# its time instead. A peer that is not installed (bash tools/install-deps.sh
# --bench) or fails is skipped, with the reason. Run from the package root
# after installing:
#   Rscript bench/components.R
library(Peakweaver)
source("bench/common.R")
source("tests/testthat/helper-components.R")

peaks <- effluent_peaks
reps <- 5
cat(sprintf("effluent_peaks: %d peaks\n", nrow(peaks)))
cat(machine_line(), "\n\n")

# Times `routes` alternately, prints the medians and the ratio to the first
# route, and returns the last result of each route.
compare <- function(title, routes, reps) {
    results <- list()
    wrapped <- lapply(names(routes), function(name) {
        function() results[[name]] <<- routes[[name]]()
    })
    names(wrapped) <- names(routes)
    times <- time_alternately(wrapped, reps = reps)
    medians <- apply(times, 2, stats::median)
    cat(title, "\n")
    print(data.frame(route = names(medians), median_s = signif(medians, 3),
                     ratio_to_peaks = signif(medians / medians[[1]], 3)), row.names = FALSE)
    invisible(results)
}

# A peer's routine, or NULL (with the reason printed) when its package is
# missing or the routine fails on these peaks three times in a row. Some
# peer routines fail now and then on the same input (nontarget's
# pattern.search asks for vectors of absurd sizes at times): a run that
# fails while timed is counted and reported, and its result is NULL.
peer <- function(package, make) {
    if (!requireNamespace(package, quietly = TRUE)) {
        cat(sprintf("  (skipped: %s is not installed; bash tools/install-deps.sh --bench)\n",
                    package))
        return(NULL)
    }
    route <- make()
    for (attempt in 1:3) {
        failure <- tryCatch({ route(); NULL }, error = function(e) conditionMessage(e))
        if (is.null(failure)) break
    }
    if (!is.null(failure)) {
        cat(sprintf("  (skipped: %s failed three times: %s)\n", package, failure))
        return(NULL)
    }
    function() {
        tryCatch(route(), error = function(e) {
            cat(sprintf("  (a run of %s failed: %s)\n", package, conditionMessage(e)))
            NULL
        })
    }
}

# the peak list as nontarget takes it: mz, intensity, rt (s), sorted by m/z
# (pattern.search fails on an unsorted list)
nontarget_peaks <- data.frame(mz = peaks$mz, intensity = peaks$intensity, rt = peaks$rt * 60)
nontarget_peaks <- nontarget_peaks[order(nontarget_peaks$mz), ]
rownames(nontarget_peaks) <- NULL
envipat_data <- function(name) {
    e <- new.env()
    utils::data(list = name, package = "enviPat", envir = e)
    e[[name]]
}

## Isotopes
routes <- list(group_isotopes = function() group_isotopes(peaks))
routes$pmd_getpaired <- peer("pmd", function() {
    input <- list(mz = peaks$mz, rt = peaks$rt * 60,
                  data = matrix(peaks$intensity, ncol = 1))
    function() {
        utils::capture.output(found <- suppressMessages(pmd::getpaired(input, rtcutoff = 3)))
        found
    }
})
found <- compare("Isotope peaks (seconds):", routes, 3)
mine <- found$group_isotopes
cat(sprintf("  group_isotopes: %d groups, %d isotope peaks\n",
            max(c(0L, mine$isotope_group), na.rm = TRUE),
            sum(!is.na(mine$isotope_role) & mine$isotope_role != "M")))
# nontarget's pattern.search fails now and then on the same input (it asks
# for vectors of absurd sizes; more often after earlier calls in the
# session, and always here when started from R), so each of its runs goes
# in a fresh session, timed there around the call alone.
if (requireNamespace("nontarget", quietly = TRUE)) {
    input <- tempfile(fileext = ".rds")
    saveRDS(nontarget_peaks, input)
    script <- tempfile(fileext = ".R")
    writeLines(c(
        "peaks <- readRDS(commandArgs(TRUE)[1])",
        "e <- new.env(); utils::data(list = 'isotopes', package = 'enviPat', envir = e)",
        "iso <- nontarget::make.isos(e$isotopes, use_isotopes = c('13C', '15N', '34S', '37Cl', '81Br', '41K'), use_charges = rep(1, 6))",
        "t <- system.time(utils::capture.output(found <- nontarget::pattern.search(peaks, iso, cutint = min(peaks$intensity), rttol = c(-3, 3), mztol = 3, mzfrac = 0.1, ppm = TRUE, inttol = 0.5, deter = FALSE)))[['elapsed']]",
        "groups <- tryCatch(sum(found[['Count of pattern groups']][, 2]), error = function(e) NA)",
        "cat('pattern groups:', groups, '\\n')",
        "cat(t, '\\n')"), script)
    runs <- lapply(1:3, function(i) {
        suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(script, input),
                                 stdout = TRUE, stderr = TRUE))
    })
    seconds <- suppressWarnings(vapply(runs, function(out) {
        if (length(out)) as.numeric(utils::tail(out, 1)) else NA_real_
    }, 0))
    if (all(is.na(seconds))) {
        cat(sprintf("  (skipped: nontarget's pattern.search failed in each fresh session: %s)\n",
                    paste(grep("^Error", unlist(runs), value = TRUE)[1], collapse = "")))
    } else {
        mine <- stats::median(time_alternately(list(group_isotopes = function()
            group_isotopes(peaks)), reps = reps))
        cat(sprintf("  pattern.search, each run in a fresh session: median %.3g s of %d runs, %.3g times group_isotopes (%.3g s); %s\n",
                    stats::median(seconds, na.rm = TRUE), sum(!is.na(seconds)),
                    stats::median(seconds, na.rm = TRUE) / mine, mine,
                    utils::head(runs[[which(!is.na(seconds))[1]]], 1)))
    }
} else {
    cat("  (skipped: nontarget is not installed; bash tools/install-deps.sh --bench)\n")
}
if (!is.null(found$pmd_getpaired)) {
    cat(sprintf("  getpaired: %s paired masses\n",
                if (is.null(found$pmd_getpaired$paired)) "?" else nrow(found$pmd_getpaired$paired)))
}
cat("\n")

## Adducts
adducts <- c("[M+H]+", "[M+Na]+", "[M+K]+", "[M+NH4]+")
routes <- list(group_adducts = function() group_adducts(peaks, adducts = adducts))
routes$nontarget_adduct.search <- peer("nontarget", function() {
    table <- envipat_data("adducts")
    function() {
        utils::capture.output(found <- nontarget::adduct.search(
            nontarget_peaks, table, rttol = 3, mztol = 3, ppm = TRUE,
            use_adducts = c("M+H", "M+Na", "M+K", "M+NH4"), ion_mode = "positive"))
        found
    }
})
found <- compare("Adduct ions (seconds):", routes, reps)
cat(sprintf("  group_adducts: %d groups of %d peaks\n",
            max(c(0L, found$group_adducts$adduct_group), na.rm = TRUE),
            sum(!is.na(found$group_adducts$adduct_group))))
if (!is.null(found$nontarget_adduct.search)) {
    cat(sprintf("  adduct.search: %s peaks with an adduct\n",
                sum(found$nontarget_adduct.search[["adducts"]][, "group ID"] != "0")))
}
cat("\n")

## Homologous series
routes <- list(find_homologues = function() find_homologues(peaks))
routes$nontarget_homol.search <- peer("nontarget", function() {
    isotopes <- envipat_data("isotopes")
    function() {
        utils::capture.output(found <- nontarget::homol.search(
            nontarget_peaks, isotopes, elements = c("C", "H", "O", "F"), use_C = FALSE,
            minmz = 14, maxmz = 120, minrt = 0, maxrt = 120, ppm = TRUE, mztol = 3,
            minlength = 5, mzfilter = FALSE, plotit = FALSE))
        found
    }
})
found <- compare("Homologous series (seconds):", routes, 3)
mine <- found$find_homologues
cat(sprintf("  find_homologues: %d series of %d peaks (%s)\n",
            max(c(0L, mine$series), na.rm = TRUE), sum(!is.na(mine$series)),
            paste(names(table(mine$unit[mine$position %in% 1L])),
                  table(mine$unit[mine$position %in% 1L]), collapse = ", ")))
if (!is.null(found$nontarget_homol.search)) {
    series <- found$nontarget_homol.search[["Homologue Series"]]
    cat(sprintf("  homol.search: %s series\n", if (is.null(series)) "?" else nrow(series)))
}
cat("\n")

## find_components() as the list grows
span <- max(peaks$rt) + 1
grown <- function(k) {
    out <- peaks[rep(seq_len(nrow(peaks)), k), ]
    out$rt <- out$rt + rep(seq_len(k) - 1, each = nrow(peaks)) * span
    out
}
sizes <- c(1, 10, 100)
lists <- lapply(sizes, grown)
seconds <- vapply(lists, function(list) {
    stats::median(time_alternately(list(run = function() find_components(list)),
                                   reps = if (nrow(list) > 1e5) 3 else reps))
}, 0)
n <- vapply(lists, nrow, 0)
cat("find_components() (seconds; the per-n-log-n column should stay flat):\n")
print(data.frame(peaks = n, median_s = signif(seconds, 3),
                 us_per_n_log2_n = signif(seconds / (n * log2(n)) * 1e6, 3)),
      row.names = FALSE)
cat("\n")

## Precision and recall on simulated peak lists
rows <- list()
for (seed in 1:3) {
    simulated <- simulated_components(seed = seed)
    for (ppm in c(3, 5)) {
        scores <- component_scores(simulated, find_components(simulated, ppm = ppm))
        rows[[length(rows) + 1L]] <- data.frame(seed = seed, ppm = ppm,
                                                lapply(scores, round, 3))
    }
}
cat("find_components() on simulated peak lists (isotopologues >= 5 % of M):\n")
print(do.call(rbind, rows), row.names = FALSE)
