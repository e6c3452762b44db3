test_that("group_isotopes gives each isotope peak of hand-made patterns its role", {
    cases <- list(
        list(formula = "C6H4Cl2", adduct = "[M+H]+",
             roles = c("M", "13C", "37Cl", "13C37Cl", "37Cl2"), charge = 1L),
        list(formula = "C10H15BrS", adduct = "[M+H]+",
             roles = c("M", "13C", "34S", "81Br", "13C81Br", NA), charge = 1L),
        list(formula = "C9H7Br2N", adduct = "[M+H]+",
             roles = c("M", "13C", "81Br", "13C81Br", "81Br2", "13C81Br2"), charge = 1L),
        list(formula = "C20H30N4O4S", adduct = "[M+2H]2+",
             roles = c("M", "15N", "13C", "34S", "13C2"), charge = 2L)
    )
    for (case in cases) {
        peaks <- pattern_peaks(case$formula, case$adduct)
        found <- group_isotopes(peaks)
        label <- paste(case$formula, case$adduct)
        expect_identical(found$isotope_role, case$roles, label = label)
        grouped <- !is.na(case$roles)
        expect_identical(found$charge[grouped], rep(case$charge, sum(grouped)), label = label)
        expect_identical(found$parent[grouped], rep(1L, sum(grouped)), label = label)
        expect_true(all(abs(found$ppm[grouped][-1]) < 1e-6), label = label)
        carbons <- parse_formula(case$formula)[, "C"]
        expect_true(found$carbon_min[1] <= carbons && carbons <= found$carbon_max[1],
                    label = label)
    }
})

test_that("charge 2 halves the spacing, and a charge-1 13C peak is not taken for 13C2 at charge 2", {
    one <- pattern_peaks("C30H50O4", "[M+H]+")
    two <- pattern_peaks("C30H50O4", "[M+2H]2+")
    found_one <- group_isotopes(one[1:3, ])
    found_two <- group_isotopes(two[1:3, ])
    expect_identical(found_one$charge, rep(1L, 3))
    expect_identical(found_two$charge, rep(2L, 3))
    expect_equal(diff(two$mz[1:2]) * 2, diff(one$mz[1:2]), tolerance = 1e-6)
    expect_identical(found_two$isotope_role, c("M", "13C", "13C2"))
    # only charge 1 considered: the half spacing explains nothing, and the
    # 13C2 peak at charge 2 is a 13C spacing at charge 1
    expect_identical(group_isotopes(two[1:3, ], charges = 1)$isotope_role, c("M", NA, "13C"))
})

test_that("34S and 37Cl spacings are flagged ambiguous where the window holds both", {
    shift_34s <- isotopes$mass[isotopes$symbol == "S" & isotopes$mass_number == 34] -
        isotopes$mass[isotopes$symbol == "S" & isotopes$mass_number == 32]
    base <- 300
    # 0.2 mDa above the 34S spacing, 1.05 mDa below the 37Cl one; the ratio
    # 0.2 fits three or four S atoms and one Cl atom
    peaks <- data.frame(mz = c(base, base + shift_34s + 0.0002), intensity = c(1e5, 2e4),
                        rt = 1)
    cases <- data.frame(ppm = c(1, 5), role = c("34S", "34S"), ambiguous = c(FALSE, TRUE))
    for (i in seq_len(nrow(cases))) {
        found <- group_isotopes(peaks, ppm = cases$ppm[i])
        expect_identical(found$isotope_role, c("M", cases$role[i]), label = cases$ppm[i])
        expect_identical(found$ambiguous, c(FALSE, cases$ambiguous[i]), label = cases$ppm[i])
    }
    # without S among the elements, only 37Cl explains it
    found <- group_isotopes(peaks, ppm = 5, elements = c(C = 100, S = 0, Cl = 5, N = 20,
                                                          O = 30, Br = 3))
    expect_identical(found$isotope_role, c("M", "37Cl"))
    expect_identical(found$ambiguous, c(FALSE, FALSE))
})

test_that("isotope peaks must be plausible in intensity for the parent's mass", {
    spacing <- isotopes$mass[isotopes$symbol == "C" & isotopes$mass_number == 13] - 12
    rho <- 0.0107 / 0.9893
    # at m/z 150 at most 12 carbons: ratios up to 12 * rho * 1.5 pass
    cases <- data.frame(mz = c(150, 150, 150, 1000, 1000), ratio = c(0.1, 0.2, 0.004, 0.5, 1.9),
                        grouped = c(TRUE, FALSE, FALSE, TRUE, FALSE),
                        carbon_min = c(7L, NA, NA, 31L, NA), carbon_max = c(12L, NA, NA, 83L, NA))
    for (i in seq_len(nrow(cases))) {
        peaks <- data.frame(mz = cases$mz[i] + c(0, spacing), intensity = c(1, cases$ratio[i]),
                            rt = 0)
        found <- group_isotopes(peaks, charges = 1)
        expect_identical(!is.na(found$isotope_group[2]), cases$grouped[i], label = i)
        expect_identical(found$carbon_min[1], cases$carbon_min[i], label = i)
        expect_identical(found$carbon_max[1], cases$carbon_max[i], label = i)
        if (cases$grouped[i]) {
            n <- found$carbon_min[1]:found$carbon_max[1]
            expect_true(all(abs(cases$ratio[i] / (n * rho) - 1) <= 0.5), label = i)
        }
    }
})

test_that("peaks at the edge of the retention time window join, those past it do not", {
    peaks <- pattern_peaks("C10H15BrS")[1:2, ]
    cases <- data.frame(rt = c(5.25, 4.75, 5.25 + 1e-9, 4.75 - 1e-9),
                        grouped = c(TRUE, TRUE, FALSE, FALSE))
    for (i in seq_len(nrow(cases))) {
        peaks$rt[2] <- cases$rt[i]
        found <- group_isotopes(peaks, rt_tolerance = 0.25)
        expect_identical(!is.na(found$isotope_group[2]), cases$grouped[i], label = i)
    }
    # no retention times: every peak co-elutes
    peaks$rt[2] <- 100
    expect_identical(group_isotopes(peaks, rt_col = NULL)$isotope_role, c("M", "13C"))
})

test_that("empty, one-peak and missing inputs, and the caller's table is left unchanged", {
    empty <- data.frame(mz = double(), intensity = double(), rt = double())
    found <- group_isotopes(empty)
    expect_identical(nrow(found), 0L)
    expect_identical(names(found), c("mz", "intensity", "rt", "isotope_group", "isotope_role",
                                     "charge", "parent", "ion_mz", "ppm", "carbon_min", "carbon_max",
                                     "ambiguous"))
    one <- group_isotopes(data.frame(mz = 200, intensity = 1, rt = 1))
    expect_identical(one$isotope_group, NA_integer_)

    peaks <- pattern_peaks("C6H4Cl2")
    peaks$id <- letters[seq_len(nrow(peaks))]
    before <- peaks
    # a peak with NA m/z, NA intensity or NA rt belongs to no group
    for (column in c("mz", "intensity", "rt")) {
        damaged <- peaks
        damaged[[column]][3] <- NA
        found <- group_isotopes(damaged)
        expect_true(is.na(found$isotope_group[3]), label = column)
        expect_identical(found$isotope_role[c(1, 2)], c("M", "13C"), label = column)
    }
    found <- group_isotopes(peaks[c(5, 3, 1, 2), ])
    expect_identical(found$isotope_role, c("37Cl2", "37Cl", "M", "13C"))
    expect_identical(found$parent, rep(3L, 4))
    expect_identical(found$id, c("e", "c", "a", "b"))
    expect_identical(peaks, before)
})

test_that("group_isotopes agrees with the all-pairs oracle on random peak lists", {
    set.seed(20261217)
    formulas <- c("C6H4Cl2", "C10H15BrS", "C8H10N4O2", "C12H8Cl2O", "C15H22N2O3S",
                  "C9H7Br2N", "C20H30N4O4")
    for (trial in 1:12) {
        chosen <- sample(formulas, 3)
        peaks <- pattern_peaks(chosen, sample(c("[M+H]+", "[M+2H]2+"), 1),
                               rt = round(runif(3, 0, 0.2), 2), height = 1e5)
        peaks$mz <- peaks$mz * (1 + rnorm(nrow(peaks), sd = 1.5e-6))
        peaks$intensity <- peaks$intensity * runif(nrow(peaks), 0.8, 1.2)
        noise <- data.frame(mz = runif(8, 140, 400), intensity = runif(8, 1e3, 1e5),
                            rt = round(runif(8, 0, 0.2), 2), formula = NA, shift = NA)
        # a tie: the same peak twice
        peaks <- rbind(peaks, noise, peaks[2, ])
        peaks <- peaks[sample(nrow(peaks)), c("mz", "intensity", "rt")]
        for (ppm in c(2, 5)) {
            found <- group_isotopes(peaks, ppm = ppm, rt_tolerance = 0.05)
            expected <- oracle_group_isotopes(peaks, ppm = ppm, rt_tolerance = 0.05)
            expect_equal(as.list(found[names(expected)]), expected, tolerance = 1e-9,
                         label = sprintf("trial %d, ppm %g", trial, ppm))
        }
    }
})

test_that("group_isotopes refuses arguments it cannot use", {
    peaks <- data.frame(mz = 200, intensity = 1, rt = 1)
    cases <- list(
        list(call = quote(group_isotopes(list(mz = 1))), message = "`peaks` must be a data frame"),
        list(call = quote(group_isotopes(peaks, mz_col = "m")), message = "has no column \"m\""),
        list(call = quote(group_isotopes(peaks, ppm = -1)), message = "`ppm` must be a single finite number of 0 or more, not -1"),
        list(call = quote(group_isotopes(peaks, rt_tolerance = NA)), message = "`rt_tolerance` must be"),
        list(call = quote(group_isotopes(peaks, charges = 0)), message = "`charges` must be whole numbers from 1 to 10, not 0"),
        list(call = quote(group_isotopes(peaks, isotopes = "12C")), message = "`isotopes` must be isotopes of `Peakweaver::isotopes` other than the most abundant"),
        list(call = quote(group_isotopes(peaks, isotopes = "C13")), message = "`isotopes` must be distinct isotope names"),
        list(call = quote(group_isotopes(peaks, isotopes = "34S", elements = c(C = 9))), message = "`elements` must give a limit for S"),
        list(call = quote(group_isotopes(peaks, elements = c(C = 1.5))), message = "`elements` must be a named vector of whole element counts"),
        list(call = quote(group_isotopes(peaks, intensity_tolerance = "a")), message = "`intensity_tolerance` must be")
    )
    for (case in cases) {
        expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call))
    }
})

test_that("group_adducts joins the ions of one neutral mass and leaves the rest", {
    caffeine <- formula_mass("C8H10N4O2")
    peaks <- data.frame(mz = c(ion_mz(caffeine, c("[M+H]+", "[M+Na]+", "[2M+H]+")), 300,
                               ion_mz(caffeine, "[M+K]+")),
                        rt = c(4.33, 4.34, 4.33, 4.33, 4.40))
    found <- group_adducts(peaks)
    expect_identical(found$adduct_group, c(1L, 1L, 1L, NA, NA))
    expect_identical(found$adduct, c("[M+H]+", "[M+Na]+", "[2M+H]+", NA, NA))
    expect_equal(found$neutral_mass[1:3], rep(caffeine, 3), tolerance = 1e-9)
    expect_identical(found$alternatives, c(0L, 0L, 0L, 0L, 0L))
    # at the edge of the retention time window the K adduct joins
    peaks$rt <- c(4.25, 4.25, 4.25, 4.25, 4.5)
    expect_identical(group_adducts(peaks, rt_tolerance = 0.25)$adduct_group, c(1L, 1L, 1L, NA, 1L))
    expect_identical(group_adducts(peaks, rt_tolerance = 0.25 - 1e-9)$adduct_group,
                     c(1L, 1L, 1L, NA, NA))
})

test_that("a peak two groups could take goes to the one of more members, and counts the other", {
    mass <- 250
    na_h <- ion_mz(mass, "[M+Na]+")
    # the [M+Na]+ ion of `mass` read as [M+H]+ also matches this [M+Na]+ ion
    other <- ion_mz(neutral_mass(na_h, "[M+H]+"), "[M+Na]+") * (1 + 5e-7)
    peaks <- data.frame(mz = c(ion_mz(mass, "[M+H]+"), na_h, ion_mz(mass, "[M+K]+"), other),
                        rt = 1)
    found <- group_adducts(peaks)
    expect_identical(found$adduct_group, c(1L, 1L, 1L, NA))
    expect_identical(found$alternatives, c(0L, 1L, 0L, 1L))
    # without the K ion the two groups tie on members and the smaller error wins
    found <- group_adducts(peaks[-3, ])
    expect_identical(found$adduct_group, c(1L, 1L, NA))
    peaks$mz[4] <- peaks$mz[4] / (1 + 5e-7)
    peaks$mz[1] <- peaks$mz[1] * (1 + 1e-6)
    expect_identical(group_adducts(peaks[-3, ])$adduct_group, c(NA, 1L, 1L))
})

test_that("group_adducts on empty, one-peak and missing inputs leaves the caller's table alone", {
    expect_identical(nrow(group_adducts(data.frame(mz = double(), rt = double()))), 0L)
    expect_identical(group_adducts(data.frame(mz = 200, rt = 1))$adduct_group, NA_integer_)
    caffeine <- formula_mass("C8H10N4O2")
    peaks <- data.frame(mz = ion_mz(caffeine, c("[M+H]+", "[M+Na]+", "[M+K]+")), rt = 1,
                        id = c("a", "b", "c"))
    before <- peaks
    peaks_na <- peaks
    peaks_na$mz[2] <- NA
    found <- group_adducts(peaks_na)
    expect_identical(found$adduct, c("[M+H]+", NA, "[M+K]+"))
    expect_identical(found$alternatives, c(0L, NA, 0L))
    expect_identical(group_adducts(peaks, rt_col = NULL)$adduct_group, c(1L, 1L, 1L))
    expect_identical(group_adducts(peaks[3:1, ])$id, c("c", "b", "a"))
    expect_identical(peaks, before)
})

test_that("group_adducts agrees with the all-pairs oracle on random peak lists", {
    set.seed(7)
    for (trial in 1:15) {
        masses <- runif(4, 150, 400)
        ions <- expand.grid(mass = masses, adduct = c("[M+H]+", "[M+Na]+", "[M+K]+",
                                                      "[M+NH4]+", "[2M+H]+"),
                            stringsAsFactors = FALSE)
        ions <- ions[sample(nrow(ions), 10), ]
        peaks <- data.frame(mz = ion_mz(ions$mass, ions$adduct) * (1 + rnorm(10, sd = 1e-6)),
                            rt = round(runif(10, 0, 0.1), 2))
        peaks <- rbind(peaks, data.frame(mz = runif(10, 150, 800), rt = round(runif(10, 0, 0.1), 2)),
                       peaks[1, ])
        for (ppm in c(2, 10)) {
            found <- group_adducts(peaks, ppm = ppm)
            expected <- oracle_group_adducts(peaks, ppm = ppm)
            expect_equal(as.list(found[names(expected)]), expected, tolerance = 1e-9,
                         label = sprintf("trial %d, ppm %g", trial, ppm))
        }
    }
})

test_that("group_adducts refuses arguments it cannot use", {
    peaks <- data.frame(mz = 200, rt = 1)
    cases <- list(
        list(call = quote(group_adducts(peaks, adducts = "[M+H]+")), message = "`adducts` must be at least two distinct adduct names"),
        list(call = quote(group_adducts(peaks, adducts = c("[M+H]+", "[M+X]+"))), message = "`adducts`: the part \"X\" of \"[M+X]+\""),
        list(call = quote(group_adducts(peaks, ppm = NA)), message = "`ppm` must be a single finite number of 0 or more, not NA"),
        list(call = quote(group_adducts(peaks, rt_col = "time")), message = "has no column \"time\"")
    )
    for (case in cases) {
        expect_error(eval(case$call), case$message, fixed = TRUE, label = deparse(case$call))
    }
})

test_that("find_components joins isotope groups through adducts, and single peaks stand alone", {
    caffeine <- formula_mass("C8H10N4O2")
    h <- pattern_peaks("C8H10N4O2", "[M+H]+", rt = 4.33, height = 5e6)
    na <- pattern_peaks("C8H10N4O2", "[M+Na]+", rt = 4.34, height = 6e5)
    # the monoisotopic and 13C peaks (the 15N peak lies between them)
    peaks <- rbind(h[c(1, 3), ], na[c(1, 3), ], data.frame(mz = 300, intensity = 1e4, rt = 4.33,
                                                   formula = NA, shift = NA))
    found <- find_components(peaks)
    expect_named(found, c("peaks", "components"))
    expect_identical(found$peaks$component, c(1L, 1L, 1L, 1L, 2L))
    expect_identical(found$peaks$role,
                     c("[M+H]+", "[M+H]+ 13C", "[M+Na]+", "[M+Na]+ 13C", NA))
    expect_identical(found$components$main_ion, c(1L, 5L))
    expect_identical(found$components$members, c(4L, 1L))
    expect_identical(found$components$most_intense, c(1L, 5L))
    expect_equal(found$components$neutral_mass, c(caffeine, NA), tolerance = 1e-9)
    # without the adduct relation, two isotope groups and the single peak
    apart <- find_components(peaks, rt_tolerance = 0.005)
    expect_identical(apart$peaks$component, c(1L, 1L, 2L, 2L, 3L))
    expect_identical(apart$peaks$role, c("M", "13C", "M", "13C", NA))
    expect_identical(nrow(apart$components), 3L)
    expect_identical(found$components$component, 1:2)
    expect_identical(nrow(find_components(peaks[0, ])$components), 0L)
})

test_that("in-source fragments join their precursor's component", {
    h <- pattern_peaks("C8H10N4O2", "[M+H]+", rt = 4.33, height = 5e6)[c(1, 3), ]
    na <- pattern_peaks("C8H10N4O2", "[M+Na]+", rt = 4.34, height = 6e5)[1, ]
    water <- formula_mass("H2O")
    fragment <- function(mz, intensity = 1e5, rt = 4.33) {
        data.frame(mz = mz, intensity = intensity, rt = rt, formula = NA, shift = NA)
    }
    m <- h$mz[1]
    # the fragment and its loss of a second water; one too far in time, one
    # more intense than its precursor, one at no loss
    peaks <- rbind(h, na, fragment(m - water), fragment(m - 2 * water, 2e4),
                   fragment(m - formula_mass("NH3"), rt = 4.5),
                   fragment(m - formula_mass("CO2"), 9e6), fragment(m - 20))
    found <- find_components(peaks)
    expect_identical(found$peaks$component[1:5], rep(found$peaks$component[1], 5))
    expect_identical(found$peaks$role[4:5], c("[M+H-H2O]+", "[M+H-H2O-H2O]+"))
    expect_identical(found$peaks$adduct[4:5], c("[M+H-H2O]+", "[M+H-H2O-H2O]+"))
    expect_false(any(found$peaks$component[6:8] %in% found$peaks$component[1]))
    expect_equal(found$peaks$neutral_mass[1:5], rep(formula_mass("C8H10N4O2"), 5),
                 tolerance = 1e-6)
    expect_identical(nrow(found$components), 4L)
    expect_identical(found$components$members, tabulate(found$peaks$component, 4L))
    expect_identical(found$components$component, 1:4)
    # numbered by their main ions' m/z
    expect_false(is.unsorted(peaks$mz[found$components$main_ion]))
    # at a tolerance of 0, the fragments at the precursor's very time alone
    exact <- find_components(peaks, rt_tolerance = 0)
    expect_identical(exact$peaks$role[4:6], c("M-H2O", "M-H2O-H2O", NA))
    # a precursor of unknown adduct names the role alone; no losses, no joins
    alone <- find_components(peaks[c(1, 4), ])
    expect_identical(alone$peaks$role, c("M", "M-H2O"))
    expect_identical(alone$peaks$adduct, c(NA_character_, NA_character_))
    expect_identical(find_components(peaks[c(1, 4), ], losses = NULL)$peaks$component, 2:1)
    expect_error(find_components(peaks, losses = "Xy"), "Xy")
    expect_error(find_components(peaks, losses = c("H2O", "H2O")), "`losses` must be")
})

test_that("find_components agrees with group_isotopes and group_adducts on effluent_peaks", {
    peaks <- effluent_peaks[effluent_peaks$rt > 4 & effluent_peaks$rt < 5, ]
    before <- peaks
    found <- find_components(peaks, losses = NULL)
    expect_identical(peaks, before)
    isotopes_found <- group_isotopes(peaks)
    expect_identical(found$peaks$isotope_group, isotopes_found$isotope_group)
    expect_identical(found$peaks$isotope_role, isotopes_found$isotope_role)
    ions <- is.na(isotopes_found$isotope_role) | isotopes_found$isotope_role == "M"
    adducts_found <- group_adducts(peaks[ions, ])
    expect_identical(found$peaks$adduct[ions], adducts_found$adduct)
    # a component: the ions of one adduct group, of one isotope group, or one peak
    ion <- ifelse(ions, seq_len(nrow(peaks)), isotopes_found$parent)
    key <- ifelse(is.na(found$peaks$adduct_group), paste("ion", ion),
                  paste("adduct", found$peaks$adduct_group))
    expect_identical(as.integer(factor(found$peaks$component)),
                     as.integer(factor(key, levels = unique(key[order(found$peaks$component)]))))
    expect_identical(tabulate(found$peaks$component, nrow(found$components)),
                     found$components$members)
    # the caffeine [M+H]+ ion and its 13C peak share a component
    caffeine <- which(abs(peaks$mz - 195.0877) < 0.001 & abs(peaks$rt - 4.33) < 0.02)
    same <- found$peaks[found$peaks$component == found$peaks$component[caffeine], ]
    expect_true(all(c("[M+H]+", "[M+H]+ 13C", "[M+Na]+") %in% same$role))
    # components numbered by the ascending m/z of their main ion
    expect_false(is.unsorted(peaks$mz[found$components$main_ion]))
})

test_that("in-source loss pairs agree with the R reference, ties and missing values included", {
    loss_pairs <- getFromNamespace(".loss_pairs", "Peakweaver")
    losses <- c(H2O = 18.010565, NH3 = 17.026549, CO2 = 43.989829)
    set.seed(17)
    for (trial in 1:30) {
        n <- 200
        mz <- round(runif(n, 100, 400), 3)
        # fragments: ions at a precursor's m/z less a loss, some twice, some
        # at the same m/z as another precursor's fragment
        from <- sample(n, 60, TRUE)
        charge <- sample(c(1, 1, 2), n, TRUE)
        mz[1:60] <- mz[from] - losses[sample(3, 60, TRUE)] / charge[from] +
            rnorm(60, 0, 3e-6 * mz[from])
        mz[61:70] <- mz[1:10]
        rt <- round(runif(n, 0, 2), 2)
        rt[1:60] <- rt[from] + sample(c(0, 0.01, 0.05, 0.06), 60, TRUE)
        intensity <- sample(c(1e4, 2e4, 5e4, 1e5), n, TRUE)
        mz[sample(n, 3)] <- NA
        rt[sample(n, 3)] <- NA
        intensity[sample(n, 3)] <- NA
        donor <- sort(sample(which(!is.na(mz)), 150))
        for (rt_tolerance in c(0.05, 0, Inf)) {
            bin <- if (rt_tolerance == 0) match(rt, sort(unique(rt))) else
                if (is.finite(rt_tolerance)) floor(rt / rt_tolerance) else numeric(n)
            reach <- if (rt_tolerance > 0 && is.finite(rt_tolerance)) 1L else 0L
            expected <- oracle_loss_pairs(mz, rt, intensity, charge, donor, losses, 3,
                                          rt_tolerance)
            for (threads in c(1L, 2L)) {
                got <- loss_pairs(mz, rt, intensity, charge, as.double(bin), donor, losses, 3,
                                  rt_tolerance, reach, threads)
                expect_identical(got, expected,
                                 label = sprintf("trial %d, rt_tolerance %g, %d threads",
                                                 trial, rt_tolerance, threads))
            }
        }
    }
})

test_that("the groupings do not depend on the number of threads", {
    # wide windows, where many searches meet peaks an earlier group took
    settings <- list(default = list(), wide = list(ppm = 10, rt_tolerance = 0.3, charges = 1:3))
    shuffled <- effluent_peaks[sample(nrow(effluent_peaks)), ]
    for (name in names(settings)) {
        for (peaks in list(effluent_peaks, shuffled)) {
            isotopes <- lapply(c(1, 2, 4), function(threads) {
                do.call(group_isotopes, c(list(peaks, threads = threads), settings[[name]]))
            })
            expect_identical(isotopes[[2]], isotopes[[1]], label = name)
            expect_identical(isotopes[[3]], isotopes[[1]], label = name)
            wide <- settings[[name]][names(settings[[name]]) != "charges"]
            adducts <- lapply(c(1, 2, 4), function(threads) {
                do.call(group_adducts, c(list(peaks, threads = threads), wide))
            })
            expect_identical(adducts[[2]], adducts[[1]], label = name)
            expect_identical(adducts[[3]], adducts[[1]], label = name)
        }
    }
    expect_identical(find_components(effluent_peaks, threads = 2),
                     find_components(effluent_peaks, threads = 1))
    for (call in list(quote(group_isotopes(effluent_peaks, threads = 0)),
                      quote(group_adducts(effluent_peaks, threads = NA)),
                      quote(find_components(effluent_peaks, threads = 1.5)))) {
        expect_error(eval(call), "`threads` must be", label = deparse(call))
    }
})

test_that("a user interrupt stops threaded groupings of a long list, and R goes on", {
    skip_on_cran()
    skip_on_os("windows")
    span <- max(effluent_peaks$rt) + 1
    long <- effluent_peaks[rep(seq_len(nrow(effluent_peaks)), 100), ]
    long$rt <- long$rt + rep(0:99, each = nrow(effluent_peaks)) * span
    expected <- find_components(effluent_peaks[1:500, ], threads = 1)
    # find_components() runs both groupings on the threads; at 2000 ppm each
    # homologue window holds thousands of peaks
    for (call in list(function() find_components(long, threads = 2),
                      function() find_homologues(long, ppm = 2000, threads = 2))) {
        stopped <- interrupted(call)
        expect_identical(stopped$result, "stopped")
        expect_lt(stopped$elapsed, 5)
        expect_identical(find_components(effluent_peaks[1:500, ], threads = 2), expected)
    }
})

test_that("isotope and adduct assignments on simulated peak lists reach their precision and recall", {
    # known compounds as two or three adducts, 10 % intensity noise, up to
    # 2 ppm m/z noise, mixed into effluent_peaks, at the default tolerances
    for (seed in 1:3) {
        peaks <- simulated_components(seed = seed)
        scores <- component_scores(peaks, find_components(peaks))
        label <- sprintf("seed %d: %s", seed,
                         paste(names(scores), round(unlist(scores), 3), collapse = ", "))
        expect_gte(scores$isotope_recall, 0.95, label = label)
        expect_gte(scores$isotope_precision, 0.95, label = label)
        expect_gte(scores$adduct_recall, 0.9, label = label)
        expect_gte(scores$adduct_precision, 0.9, label = label)
    }
})

test_that("a peak at the nominal spacing of a merged centroid opens the next shift", {
    # one Br and one Cl: at this resolving power the M+2 centroid holds
    # 81Br and 37Cl and takes one role; the M+4 peak (81Br37Cl) must still
    # join, as 37Cl2, whose intensity it fits
    pattern <- isotope_pattern("C8H8BrClO", adduct = "[M+H]+", threshold = 0.01,
                               resolution = 70000)
    peaks <- data.frame(mz = pattern$ion_mz, intensity = 1e6 * pattern$abundance, rt = 2)
    found <- group_isotopes(peaks)
    expect_identical(found$parent, rep(1L, nrow(peaks)))
    expect_identical(found$isotope_role[pattern$shift == 4], "37Cl2")
})

test_that("find_formulas and screen_suspects search each component once, with its adduct", {
    h <- pattern_peaks("C8H10N4O2", "[M+H]+", rt = 4.33, height = 5e6)
    na <- pattern_peaks("C8H10N4O2", "[M+Na]+", rt = 4.33, height = 6e5)
    # glucose as [M+K]+, alone
    lone <- data.frame(mz = ion_mz(formula_mass("C6H12O6"), "[M+K]+"), intensity = 2e5, rt = 2,
                       formula = NA, shift = NA)
    peaks <- rbind(na[c(1, 3), ], h[c(1, 3), ], lone)
    grouped <- find_components(peaks)$peaks
    before <- grouped
    limits <- c(C = 12, H = 24, N = 6, O = 6)
    found <- find_formulas(grouped, 3, elements = limits, adduct = c("[M+K]+", "[M+H]+"),
                           progress = FALSE)
    # the caffeine component at its [M+H]+ ion (row 3) and as that adduct
    # alone; the lone peak as each adduct asked for
    expect_identical(unique(found$query), c(3L, 5L))
    expect_identical(unique(found$adduct[found$query == 3]), "[M+H]+")
    expect_identical(found$formula[found$query == 5 & found$adduct == "[M+K]+"][1], "C6H12O6")
    expect_identical(found$formula[found$query == 3 & found$rank == 1], "C8H10N4O2")
    unscored <- find_formulas(grouped, 3, elements = limits, isotopes = FALSE, keep = "role",
                              progress = FALSE)
    expect_identical(unscored$role[unscored$query == 3][1], "[M+H]+")
    expect_false("isotope_score" %in% names(unscored))

    suspects <- data.frame(name = c("caffeine", "glucose"),
                           formula = c("C8H10N4O2", "C6H12O6"))
    hits <- screen_suspects(grouped, suspects, adducts = c("[M+Na]+", "[M+K]+"), ppm = 3)
    # caffeine: one hit at its main ion, as its own adduct (screened though
    # not asked for); glucose as an adduct asked for. Screened without
    # components, both caffeine ions match
    expect_identical(as.data.frame(hits[c("suspect", "adduct", "row")]),
                     data.frame(suspect = c("caffeine", "glucose"),
                                adduct = c("[M+H]+", "[M+K]+"), row = c(3L, 5L)))
    expect_identical(nrow(screen_suspects(peaks, suspects, adducts = c("[M+H]+", "[M+Na]+"),
                                          ppm = 3)), 2L)
    expect_identical(grouped, before)
})
