# The peak groupings on effluent_peaks, side by side with their peers in
# one run: group_isotopes() against nontarget::pattern.search() and
# pmd::getpaired(), group_adducts() against nontarget::adduct.search(),
# find_homologues() against nontarget::homol.search(), and find_components()
# on the whole list and on it repeated 10 and 100 times at shifted
# retention times (time over n log n should stay flat), and the groupings
# on 2 threads against 1 on the repeated lists. Then the precision
# and recall of the isotope and adduct assignments of find_components() and
# of nontarget's pattern.search() and adduct.search() on simulated peak
# lists (the fixtures of tests/testthat/helper-components.R) at 3 and 5 ppm.
#
# nontarget's routines run each in a fresh R session (see
# in_fresh_session()), timed there around the call alone. The peers answer
# other questions (other rules, other outputs), so their results cannot be
# identical to ours: what each found is printed beside its time instead. A
# peer that is not installed (bash tools/install-deps.sh --bench) or fails
# is skipped, with the reason. Run from the package root after installing:
#   Rscript bench/components.R
library(Peakweaver)
source("bench/common.R")
source("tests/testthat/helper-components.R")

options(width = 120)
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
# (pattern.search fails on an unsorted list); `row` is the row of `list`
# behind each of its rows, nontarget's peak IDs
nontarget_list <- function(list) {
    row <- order(list$mz)
    list(peaks = data.frame(mz = list$mz[row], intensity = list$intensity[row],
                            rt = list$rt[row] * 60),
         row = row)
}
nontarget_peaks <- nontarget_list(peaks)$peaks
has_nontarget <- requireNamespace("nontarget", quietly = TRUE)
if (!has_nontarget) {
    cat("(nontarget is not installed, its parts are skipped; bash tools/install-deps.sh --bench)\n\n")
}

# nontarget's pattern.search fails inside a session that has called it
# before, and often in any session started from a script, with a bogus
# memory error; in a fresh session it runs. So each of nontarget's runs
# goes in its own Rscript: `lines` read `data` (saved here) and set
# `seconds` (system.time around the call alone, not the start-up) and
# `result`, which come back. A failed session is retried once, and the
# reason of each failure printed; NULL when both fail.
in_fresh_session <- function(what, lines, data) {
    input <- tempfile(fileext = ".rds")
    output <- tempfile(fileext = ".rds")
    script <- tempfile(fileext = ".R")
    on.exit(unlink(c(input, output, script)))
    saveRDS(data, input)
    writeLines(c("arguments <- commandArgs(TRUE)", "data <- readRDS(arguments[1])", lines,
                 "saveRDS(list(seconds = seconds, result = result), arguments[2])"), script)
    libraries <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))
    for (attempt in 1:2) {
        unlink(output)
        log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                        shQuote(c(script, input, output)),
                                        stdout = TRUE, stderr = TRUE, env = libraries))
        if (file.exists(output)) return(readRDS(output))
        why <- grep("error|cannot", log, ignore.case = TRUE, value = TRUE)
        cat(sprintf("  (%s failed in a fresh session%s: %s)\n", what,
                    if (attempt == 1L) ", retrying once" else ", given up",
                    if (length(why)) trimws(why[1])
                    else paste(utils::tail(log, 1), "(exit status", attr(log, "status"), ")")))
    }
    NULL
}

# `reps` runs of `lines` (see in_fresh_session()), each in its own session:
# their seconds (NA for a run that failed twice) and the last result.
fresh_sessions <- function(what, lines, data, reps) {
    runs <- lapply(seq_len(reps), function(i) in_fresh_session(what, lines, data))
    done <- Filter(Negate(is.null), runs)
    list(seconds = vapply(runs, function(run) if (is.null(run)) NA_real_ else run$seconds, 0),
         result = if (length(done)) done[[length(done)]]$result)
}

# Prints our median time against a peer's (timed in fresh sessions), the
# ratio peer / ours.
print_against <- function(ours, ours_seconds, peer, peer_seconds) {
    cat(sprintf("  %s: median %.3g s; %s, each run in a fresh session: median %.3g s of %d runs; %s is %.3g times faster\n",
                ours, stats::median(ours_seconds), peer, stats::median(peer_seconds, na.rm = TRUE),
                sum(!is.na(peer_seconds)), ours,
                stats::median(peer_seconds, na.rm = TRUE) / stats::median(ours_seconds)))
}

# the isotopes group_isotopes() looks for by default, at charge 1 (ours also
# tries charge 2)
pattern_lines <- c(
    "e <- new.env(); utils::data(list = 'isotopes', package = 'enviPat', envir = e)",
    "use <- c('13C', '15N', '34S', '37Cl', '81Br', '18O', '41K')",
    "iso <- nontarget::make.isos(e$isotopes, use_isotopes = use, use_charges = rep(1, length(use)))",
    "utils::capture.output(seconds <- system.time(result <- nontarget::pattern.search(data$peaks, iso, cutint = min(data$peaks$intensity), rttol = c(-3, 3), mztol = data$ppm, mzfrac = 0.1, ppm = TRUE, inttol = 0.5, deter = FALSE))[['elapsed']])")
adduct_lines <- c(
    "e <- new.env(); utils::data(list = 'adducts', package = 'enviPat', envir = e)",
    "utils::capture.output(seconds <- system.time(result <- nontarget::adduct.search(data$peaks, e$adducts, rttol = 3, mztol = data$ppm, ppm = TRUE, use_adducts = data$adducts, ion_mode = 'positive'))[['elapsed']])")
homol_lines <- c(
    "e <- new.env(); utils::data(list = 'isotopes', package = 'enviPat', envir = e)",
    "utils::capture.output(seconds <- system.time(result <- nontarget::homol.search(data$peaks, e$isotopes, elements = c('C', 'H', 'O', 'F'), use_C = FALSE, minmz = 14, maxmz = 120, minrt = 0, maxrt = 120, ppm = TRUE, mztol = data$ppm, minlength = 5, mzfilter = FALSE, plotit = FALSE))[['elapsed']])")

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
if (!is.null(found$pmd_getpaired)) {
    cat(sprintf("  getpaired: %s paired masses\n",
                if (is.null(found$pmd_getpaired$paired)) "?" else nrow(found$pmd_getpaired$paired)))
}
if (has_nontarget) {
    theirs <- fresh_sessions("pattern.search", pattern_lines,
                             list(peaks = nontarget_peaks, ppm = 3), reps = 3)
    if (all(is.na(theirs$seconds))) {
        cat("  (pattern.search skipped: every run failed twice)\n")
    } else {
        print_against("group_isotopes", time_alternately(list(group_isotopes = function()
            group_isotopes(peaks)), reps = reps), "pattern.search", theirs$seconds)
        cat(sprintf("  pattern.search: %d pattern groups, %d isotope peaks\n",
                    nrow(theirs$result[["Peaks in pattern groups"]]),
                    sum(lengths(strsplit(theirs$result[["Peaks in pattern groups"]][["peak IDs"]],
                                         ",")) - 1L)))
    }
}
cat("\n")

## Adducts
adducts <- c("[M+H]+", "[M+Na]+", "[M+K]+", "[M+NH4]+")
ours <- time_alternately(list(group_adducts = function()
    found <<- group_adducts(peaks, adducts = adducts)), reps = reps)
cat("Adduct ions:\n")
cat(sprintf("  group_adducts: %d groups of %d peaks\n",
            max(c(0L, found$adduct_group), na.rm = TRUE), sum(!is.na(found$adduct_group))))
if (has_nontarget) {
    theirs <- fresh_sessions("adduct.search", adduct_lines,
                             list(peaks = nontarget_peaks, ppm = 3,
                                  adducts = gsub("^\\[|\\][+]$", "", adducts)), reps = 3)
    if (!all(is.na(theirs$seconds))) {
        print_against("group_adducts", ours, "adduct.search", theirs$seconds)
        cat(sprintf("  adduct.search: %d groups of %d peaks\n",
                    nrow(theirs$result[["Peaks in adduct groups"]]),
                    sum(theirs$result[["adducts"]][, "group ID"] != "0")))
    }
}
cat("\n")

## Homologous series
ours <- time_alternately(list(find_homologues = function()
    found <<- find_homologues(peaks)), reps = 3)
cat("Homologous series:\n")
cat(sprintf("  find_homologues: %d series of %d peaks (%s)\n",
            max(c(0L, found$series), na.rm = TRUE), sum(!is.na(found$series)),
            paste(names(table(found$unit[found$position %in% 1L])),
                  table(found$unit[found$position %in% 1L]), collapse = ", ")))
if (has_nontarget) {
    theirs <- fresh_sessions("homol.search", homol_lines,
                             list(peaks = nontarget_peaks, ppm = 3), reps = 3)
    if (!all(is.na(theirs$seconds))) {
        print_against("find_homologues", ours, "homol.search", theirs$seconds)
        series <- theirs$result[["Homologue Series"]]
        cat(sprintf("  homol.search: %s series\n", if (is.null(series)) "?" else nrow(series)))
    }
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

## Two threads against one, on whole tables
# The list repeated 10 and 100 times (as above). Each pair of runs is one
# run on 1 thread and one on 2 (which goes first alternates), and the median
# of the per-pair ratios is given, which drifts of a shared machine's load
# touch less than a ratio of medians. Results are identical for 1, 2 and 4
# threads (checked first, on the 10 times list).
paired_threads <- function(run, pairs) {
    ratio <- one <- two <- numeric(pairs)
    for (i in seq_len(pairs)) {
        time <- function(threads) elapsed(function() run(threads))
        if (i %% 2L) {
            one[i] <- time(1)
            two[i] <- time(2)
        } else {
            two[i] <- time(2)
            one[i] <- time(1)
        }
        ratio[i] <- one[i] / two[i]
    }
    c(one = stats::median(one), two = stats::median(two), ratio = stats::median(ratio),
      low = unname(stats::quantile(ratio, 0.25)), high = unname(stats::quantile(ratio, 0.75)))
}
groupings <- list(group_isotopes = function(list, threads) group_isotopes(list, threads = threads),
                  group_adducts = function(list, threads) group_adducts(list, threads = threads),
                  find_components = function(list, threads) find_components(list, threads = threads),
                  find_homologues = function(list, threads) find_homologues(list, threads = threads))
for (name in names(groupings)) {
    one <- groupings[[name]](lists[[2]], 1)
    stopifnot(identical(groupings[[name]](lists[[2]], 2), one),
              identical(groupings[[name]](lists[[2]], 4), one))
}
rm(one)
rows <- list()
for (k in 2:3) {
    for (name in names(groupings)) {
        figures <- paired_threads(function(threads) groupings[[name]](lists[[k]], threads),
                                  pairs = if (k == 2) 21 else 5)
        rows[[length(rows) + 1L]] <- data.frame(
            routine = name, peaks = nrow(lists[[k]]), pairs = if (k == 2) 21 else 5,
            one_thread_s = signif(figures[["one"]], 3), two_threads_s = signif(figures[["two"]], 3),
            ratio = sprintf("%.2f (%.2f to %.2f)", figures[["ratio"]], figures[["low"]],
                            figures[["high"]]))
    }
}
cat("1 thread / 2 threads, median of per-pair ratios (quartiles):\n")
print(do.call(rbind, rows), row.names = FALSE)
print_cores(function() find_components(lists[[2]], threads = 1))
cat("\n")

## Precision and recall on simulated peak lists
# nontarget's groups put in the columns component_scores() reads: the peaks
# of each pattern group under its lowest m/z (its monoisotopic peak, as
# pattern.search documents), and each adduct group's peaks with their
# adducts. A peak in several groups keeps the first; a pattern group whose
# lowest peak already sits in an earlier group joins that group.
nontarget_components <- function(n, row, pattern, adduct) {
    p <- data.frame(isotope_group = rep(NA_integer_, n), isotope_role = NA_character_,
                    adduct_group = NA_integer_, adduct = NA_character_)
    ids <- lapply(strsplit(pattern[["Peaks in pattern groups"]][["peak IDs"]], ","),
                  function(id) row[sort(as.integer(id))])
    for (g in seq_along(ids)) {
        members <- ids[[g]]
        root <- members[1]
        into <- if (is.na(p$isotope_group[root])) g else p$isotope_group[root]
        if (is.na(p$isotope_group[root])) p$isotope_role[root] <- "M"
        free <- members[is.na(p$isotope_group[members])]
        p$isotope_group[free] <- into
        p$isotope_role[free[free != root]] <- "isotopologue"
    }
    groups <- adduct[["Peaks in adduct groups"]]
    ids <- lapply(strsplit(groups[["peak IDs"]], ","), function(id) row[as.integer(id)])
    names <- strsplit(groups[["adducts"]], "/")
    for (g in seq_along(ids)) {
        free <- !duplicated(ids[[g]]) & is.na(p$adduct_group[ids[[g]]])
        p$adduct_group[ids[[g]][free]] <- g
        p$adduct[ids[[g]][free]] <- paste0("[", names[[g]][free], "]+")
    }
    list(peaks = p)
}
# both of nontarget's searches in one fresh session, pattern.search first,
# with the adducts find_components() looks for by default
simulated_lines <- c(
    sub("result <- ", "pattern <- ", sub("seconds <- system.time(", "system.time(",
                                         pattern_lines, fixed = TRUE), fixed = TRUE),
    sub("result <- ", "adduct <- ", sub("seconds <- system.time(", "system.time(",
                                        adduct_lines, fixed = TRUE), fixed = TRUE),
    "result <- list(pattern = pattern, adduct = adduct); seconds <- NA")
rows <- list()
for (seed in 1:3) {
    simulated <- simulated_components(seed = seed)
    for (ppm in c(3, 5)) {
        scores <- component_scores(simulated, find_components(simulated, ppm = ppm))
        rows[[length(rows) + 1L]] <- data.frame(seed = seed, ppm = ppm, by = "find_components",
                                                lapply(scores, round, 3))
        if (!has_nontarget) next
        input <- nontarget_list(simulated)
        theirs <- in_fresh_session(sprintf("nontarget on simulated list %d at %g ppm", seed, ppm),
                                   simulated_lines, list(peaks = input$peaks, ppm = ppm,
                                        adducts = c("M+H", "M+Na", "M+K", "M+NH4", "2M+H")))
        if (is.null(theirs)) next
        scores <- component_scores(simulated, nontarget_components(
            nrow(simulated), input$row, theirs$result$pattern, theirs$result$adduct))
        rows[[length(rows) + 1L]] <- data.frame(seed = seed, ppm = ppm, by = "nontarget",
                                                lapply(scores, round, 3))
    }
}
rows <- do.call(rbind, rows)
cat("Simulated peak lists (tests/testthat/helper-components.R; isotopologues >= 5 % of M):\n")
cat("find_components() against nontarget's pattern.search() and adduct.search()\n")
print(rows, row.names = FALSE)
cat("mean over the lists:\n")
print(stats::aggregate(rows[c("isotope_recall", "isotope_precision", "adduct_recall",
                              "adduct_precision")], rows[c("by", "ppm")], function(x)
                                  round(mean(x), 3)), row.names = FALSE)
cat("\n", machine_line(), "\n", sep = "")
