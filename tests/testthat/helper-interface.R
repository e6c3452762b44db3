# Calls a registered entry point by its name after the "_Peakweaver_" prefix,
# e.g. call_entry("mz_range", 100, 10): the one way the tests reach a routine
# without its R wrapper.
call_entry <- function(name, ...) {
    .Call(paste0("_Peakweaver_", name), ..., PACKAGE = "Peakweaver")
}

# The condition an expression signals, or NULL when it signals none.
caught <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)

# The registered entry points, in their order of registration: the name
# after the "_Peakweaver_" prefix, the conversion each argument goes through
# (one per argument, so length(kinds) is the argument count), one valid call,
# and what a returned value must look like. Their names, argument counts and
# order are fixed; test-interface.R checks the registration against this
# table and test-hostile.R feeds every argument every kind of value.
entry_points <- list(
    list(name = "brute_force_const",
         kinds = c("scalar double", "scalar double", "numeric", "nullable numeric",
                   "character", "scalar integer", "scalar integer"),
         # max_iterations keeps every walk short whatever else is given
         args = list(24, 10, c(12, 1), NULL, c("C", "H"), 0L, 50L),
         sane = function(value, args) {
             is.matrix(value) && is.double(value) &&
                 ncol(value) == length(args[[5]]) + 3 &&
                 all(value[, ncol(value)] >= 1 & value[, ncol(value)] <= 2^31)
         }),
    list(name = "annotate_spectra",
         kinds = c("numeric", "scalar logical"),
         # printing would list every pair of a hostile vector of 1e5 values
         args = list(c(10, 20, 35, 55, 80), FALSE),
         sane = function(value, args) {
             is.double(value) && length(value) == length(args[[1]])
         }),
    list(name = "combn_cpp",
         kinds = c("numeric", "scalar integer"),
         args = list(c(1, 4, 9, 16), 2L),
         sane = function(value, args) {
             is.matrix(value) && is.double(value) && ncol(value) >= 1 &&
                 nrow(value) <= choose(length(args[[1]]), ncol(value) - 1)
         }),
    list(name = "mz_vec_aggregate",
         kinds = c("numeric", "scalar double"),
         args = list(c(3, 1, 2), 0.5),
         sane = function(value, args) {
             is.double(value) && length(value) == length(args[[1]]) &&
                 (length(value) == 0 || value[1] == 1 && all(diff(value) %in% c(0, 1)))
         }),
    list(name = "get_range",
         kinds = c("numeric", "scalar double", "scalar double"),
         args = list(c(1, 2, 3), 1.5, 2.5),
         sane = function(value, args) {
             is.integer(value) && length(value) == 2 && !anyNA(value) &&
                 all(value >= 0 & value <= max(0, length(args[[1]]) - 1))
         }),
    list(name = "match_tables",
         kinds = c("data frame", "data frame", "scalar double", "scalar double",
                   "scalar logical"),
         args = list(data.frame(mz = c(300, 200), rt = c(10, 20)),
                     data.frame(mz = c(200.001, 300.002, 199.9), rt = c(20.3, 10, 20)),
                     10, 0.5, TRUE),
         sane = function(value, args) {
             rows <- function(table) {
                 tryCatch(max(lengths(as.list(table)), 0), error = function(e) 0)
             }
             is.data.frame(value) && identical(names(value), c("dbid", "expid")) &&
                 is.integer(value$dbid) && is.integer(value$expid) &&
                 all(value$dbid >= 1 & value$dbid <= rows(args[[1]])) &&
                 all(value$expid >= 1 & value$expid <= rows(args[[2]]))
         }),
    list(name = "mz_ppm",
         kinds = c("scalar double", "scalar double"),
         args = list(100, 100.001),
         sane = function(value, args) is.double(value) && length(value) == 1),
    list(name = "mz_range",
         kinds = c("scalar double", "scalar double"),
         args = list(100, 10),
         sane = function(value, args) {
             is.double(value) && length(value) == 2 && is.null(attributes(value))
         })
)

# Every exported function with one valid call (arguments by position).
# test-hostile.R feeds each argument every kind of value and fails for an
# export missing here: a new export gets its row.
wrapper_calls <- list(
    list(name = "mz_range", args = list(100, 10)),
    list(name = "mz_ppm", args = list(100, 100.001)),
    list(name = "get_range", args = list(c(1, 2, 3), 1.5, 2.5)),
    list(name = "match_tables",
         args = list(data.frame(mz = c(300, 200), rt = c(10, 20)),
                     data.frame(mz = c(200.001, 300.002, 199.9), rt = c(20.3, 10, 20)),
                     10, 0.5)),
    list(name = "mz_vec_aggregate", args = list(c(3, 1, 2), 0.5)),
    # an iteration limit keeps a walk towards a huge target short
    list(name = "brute_force_const",
         args = list(24, 10, c(C = 12, H = 1), NULL, c("C", "H"), 0L, 50L)),
    list(name = "combn_cpp", args = list(c(1, 4, 9, 16), 2)),
    list(name = "annotate_spectra", args = list(c(10, 20, 35, 55, 80), FALSE)),
    list(name = "parse_formula", args = list(c("C8H10N4O2", "CH3COOH"))),
    list(name = "format_formula", args = list(data.frame(C = c(8, 2), H = c(10, 4))),
         tables = 1),
    list(name = "formula_mass", args = list("C8H10N4O2"), tables = 1),
    list(name = "ion_mz", args = list(194.08, "[M+H]+")),
    list(name = "neutral_mass", args = list(195.09, "[M+H]+")),
    list(name = "group_mz", args = list(c(100.002, 250.3, 100, 100.0005), 5, 0.001)),
    list(name = "match_features",
         args = list(data.frame(mz = c(200.001, 300.002, 199.9), rt = c(20.3, 10, 20)),
                     data.frame(mz = c(300, 200), rt = c(10, 20)), 10),
         tables = 1:2),
    list(name = "screen_suspects",
         args = list(data.frame(mz = c(195.08765, 217.0696), rt = c(4.3, 4.3)),
                     data.frame(name = "Caffeine", formula = "C8H10N4O2")),
         tables = 1:2),
    list(name = "find_formulas",
         args = list(c(195.0877, NA), 3, c(C = 10, H = 20, N = 4, O = 4), "[M+H]+", "rdbe",
                     1L, FALSE)),
    list(name = "adduct_info", args = list(c("[M+H]+", "[M+H-NH3]+"))),
    list(name = "mass_error", args = list(data.frame(ppm = c(1, 2, 1.5), mz = c(100, 300, 200)),
                                          "mz", 0.5),
         tables = 1),
    list(name = "recalibrate", args = list(data.frame(mz = c(100, 200), rt = c(1, 2)), 1.5),
         tables = 1),
    list(name = "isotope_pattern",
         args = list(c("C8H10N4O2", "CH2Cl2"), "[M+H]+", 1e-3, 7e4, "orbitrap", isotopes, 1L),
         tables = c(1, 6)),
    list(name = "score_isotopes",
         args = list(data.frame(row = 1L, formula = "C8H10N4O2"),
                     data.frame(mz = c(195.08765, 196.0910), rt = 4.33,
                                intensity = c(5e6, 4.4e5)),
                     "[M+H]+", 5, 0.05, 7e4, 0.3, 0.01, 1e4, "ratios", isotopes, 1L),
         tables = c(1, 2, 11)),
    list(name = "plot_mass_errors",
         args = list(data.frame(rt = c(1, 2), ppm = c(-1, 2), adduct = "[M+H]+",
                                suspect = c("a", "b"), intensity = c(1e4, 1e6)),
                     3, "suspect"),
         tables = 1),
    list(name = "plot_peak_map",
         args = list(data.frame(mz = c(100, 200), rt = c(1, 2)),
                     data.frame(mz = 200, rt = 2, suspect = "b", adduct = "[M+H]+")),
         tables = 1:2),
    list(name = "plot_candidates",
         args = list(data.frame(query = 1L, formula = c("C8H10N4O2", "C6H12N5O3"),
                                ppm = c(0.4, -1), rdbe = c(6, 2)),
                     1, 3, c("a", "b"),
                     data.frame(mz = 195.08765, rt = 4.33, intensity = 5e6), 3, 0.05),
         tables = c(1, 5)),
    list(name = "group_isotopes",
         args = list(data.frame(mz = c(195.08765, 196.0910), rt = 4.33,
                                intensity = c(5e6, 4.4e5)),
                     3, 0.05, c("13C", "37Cl"), 1:2, 0.5, c(C = 20, Cl = 2), "mz", "rt",
                     "intensity"),
         tables = 1),
    list(name = "group_adducts",
         args = list(data.frame(mz = c(195.08765, 217.0696), rt = 4.33),
                     c("[M+H]+", "[M+Na]+"), 3, 0.05, "mz", "rt"),
         tables = 1),
    list(name = "find_components",
         args = list(data.frame(mz = c(195.08765, 196.0910, 217.0696), rt = 4.33,
                                intensity = c(5e6, 4.4e5, 6e5)),
                     3, 0.05, c("[M+H]+", "[M+Na]+"), c("13C", "37Cl"), 1:2, 0.5,
                     c(C = 20, Cl = 2), "mz", "rt", "intensity", c("H2O", "NH3")),
         tables = 1),
    list(name = "find_homologues",
         args = list(data.frame(mz = c(200, 214.01565, 228.0313), rt = c(1, 2, 3)),
                     c("CH2", "CF2"), 3, 2, TRUE, "mz", "rt"),
         tables = 1)
)
