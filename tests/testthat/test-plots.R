# Each plot is drawn to a png file in tempdir(); the label layout is read
# back as boxes and checked against the plot region, the other labels and
# the points.

plot_hits <- data.frame(
    suspect = c("Caffeine", "Carbamazepine", "Diclofenac", "Metformin", "Sotalol",
                "Atenolol", "Tramadol", "Lidocaine"),
    adduct = c("[M+H]+", "[M+H]+", "[M+Na]+", "[M+H]+", "[M+H]+", "[M+H]+", "[M+Na]+",
               "[M+H]+"),
    rt = c(4.3, 6.7, 13.4, 1.0, 1.8, 2.2, 5.5, 4.6),
    mz = c(195.0877, 237.1022, 318.0061, 130.1087, 273.1267, 267.1703, 286.1777, 235.1805),
    ppm = c(0.3, 0.2, -0.5, -2.2, 0.5, -0.1, -0.3, -0.2),
    intensity = c(2e6, 8e5, 3e4, 5e6, 4e5, 1e6, 6e6, 2e5)
)

plot_candidate_table <- data.frame(
    query = c(1L, 1L, 1L, 2L, 2L, 2L, 2L),
    formula = c("C8H10N4O2", "C3H11N8O", "C6H8N7P", "C15H12N2O", "C12H12N6",
                "C9H18N4S2", "C10H14N5OP"),
    ppm = c(0.4, -1.8, 2.6, 0.1, -0.9, 1.7, -2.4),
    rdbe = c(6, 2, 6.5, 11, 10, 3, 7),
    isotope_score = c(0.95, 0.2, NA, 0.9, 0.6, 0.1, 0.4),
    rank = c(1L, 2L, 3L, 1L, 2L, 4L, 3L)
)

test_that("the plots draw to a png device and report the labels they place", {
    cases <- list(
        list(name = "mass errors", f = plot_mass_errors, args = list(plot_hits, limits = 3),
             n = nrow(plot_hits)),
        list(name = "mass errors, no intensity, no labels", f = plot_mass_errors,
             args = list(plot_hits[c("rt", "ppm", "adduct")], labels = NULL),
             n = nrow(plot_hits)),
        list(name = "mass errors, no rows", f = plot_mass_errors,
             args = list(plot_hits[0, ]), n = 0),
        list(name = "peak map with hits", f = plot_peak_map,
             args = list(effluent_peaks[1:500, ], plot_hits), n = nrow(plot_hits)),
        list(name = "peak map alone", f = plot_peak_map,
             args = list(effluent_peaks[1:500, ]), n = 0),
        list(name = "candidates, scored", f = plot_candidates,
             args = list(plot_candidate_table, limits = 3), n = nrow(plot_candidate_table)),
        list(name = "candidates, scored, with observed and predicted isotope peaks",
             f = plot_candidates, args = list(plot_candidate_table, peaks = effluent_peaks),
             n = nrow(plot_candidate_table)),
        list(name = "candidates of peak 1, unscored, in groups", f = plot_candidates,
             args = list(plot_candidate_table[1:4], query = 1,
                         groups = c("a", "b", "a", "b", "b", "a", "a")),
             n = nrow(plot_candidate_table))
    )
    for (case in cases) {
        file <- tempfile(fileext = ".png")
        grDevices::png(file, width = 7, height = 6, units = "in", res = 72)
        placed <- tryCatch(do.call(case$f, case$args), finally = grDevices::dev.off())
        expect_type(placed, "logical")
        expect_length(placed, case$n)
        expect_true(file.exists(file) && file.size(file) > 0, label = case$name)
    }
})

test_that("every hit of the mass-error plot is named, and the most candidates are taken", {
    grDevices::png(tempfile(fileext = ".png"), width = 7, height = 6, units = "in", res = 72)
    on.exit(grDevices::dev.off())
    expect_true(all(plot_mass_errors(plot_hits, limits = 3)))
    # peak 2 has four candidates, peak 1 three: only peak 2's rows are named
    placed <- plot_candidates(plot_candidate_table)
    expect_identical(placed, plot_candidate_table$query == 2L)
})

test_that("labels lie inside the plot region, apart from each other, the points and blocks", {
    grDevices::png(tempfile(fileext = ".png"), width = 5, height = 4, units = "in", res = 72)
    on.exit(grDevices::dev.off())
    graphics::plot.new()
    graphics::plot.window(c(0, 10), c(0, 10), xaxs = "i", yaxs = "i")
    # a crowded cluster, points by the edges, a missing point, a blocked corner
    x <- c(5, 5.1, 5.2, 4.9, 5, 9.9, 0.1, 5, NA, 1, 8)
    y <- c(5, 5, 5.1, 4.9, 5.2, 9.9, 0.1, 0.1, 3, 9.5, 2)
    labels <- c("first", "second", "third", "fourth", "fifth", "corner", "origin",
                "bottom", "missing", "blocked", "alone")
    blocked <- c(0, 3, 8, 10)
    cases <- list(list(max_steps = 40, all = TRUE), list(max_steps = 0, all = FALSE))
    for (case in cases) {
        at <- label_layout(x, y, labels, cex = 1, max_steps = case$max_steps,
                           blocked = blocked)
        expect_identical(nrow(at), length(x))
        expect_false(at$placed[9])
        expect_true(at$placed[11])
        expect_identical(all(at$placed[-9]), case$all)
        if (case$max_steps == 0) expect_equal(at$y[at$placed], y[at$placed])
        boxes <- at[at$placed, ]
        usr <- graphics::par("usr")
        expect_true(all(boxes$x0 >= usr[1] & boxes$x1 <= usr[2] &
                            boxes$y0 >= usr[3] & boxes$y1 <= usr[4]))
        overlap <- function(a, b) a$x0 < b$x1 & b$x0 < a$x1 & a$y0 < b$y1 & b$y0 < a$y1
        for (i in seq_len(nrow(boxes))) {
            others <- boxes[-i, ]
            expect_false(any(overlap(boxes[i, ], others)), label = rownames(boxes)[i])
            expect_false(overlap(boxes[i, ], list(x0 = 0, x1 = 3, y0 = 8, y1 = 10)))
            covered <- boxes$x0[i] <= x & x <= boxes$x1[i] & boxes$y0[i] <= y & y <= boxes$y1[i]
            expect_false(any(covered, na.rm = TRUE), label = rownames(boxes)[i])
        }
        # the anchor is the box's end next to the point
        expect_equal(boxes$x, ifelse(boxes$right, boxes$x0, boxes$x1) + 0)
        expect_equal(boxes$y, (boxes$y0 + boxes$y1) / 2)
    }
})

test_that("tables without the plotted columns are refused by name", {
    grDevices::png(tempfile(fileext = ".png"))
    on.exit(grDevices::dev.off())
    cases <- list(
        list(plot_mass_errors, list(plot_hits[c("rt", "adduct")]),
             "`hits` has no column \"ppm\"; its columns are \"rt\", \"adduct\"."),
        list(plot_mass_errors, list(plot_hits, labels = "name"),
             "`hits` has no column \"name\""),
        list(plot_mass_errors, list(as.list(plot_hits)),
             "`hits` must be a data frame, not a list of length 6."),
        list(plot_mass_errors, list(transform(plot_hits, ppm = as.character(ppm))),
             "`hits$ppm` must be a numeric vector"),
        list(plot_mass_errors, list(plot_hits, limits = -1),
             "`limits` must be a single number from 0 to 1e6, not -1."),
        list(plot_mass_errors, list(transform(plot_hits, ppm = c(-1e308, 1e308))),
             "`hits` holds values too far apart to plot."),
        list(plot_peak_map, list(effluent_peaks["mz"]), "`features` has no column \"rt\""),
        list(plot_peak_map, list(effluent_peaks, plot_hits[c("rt", "mz")]),
             "`hits` has no column \"suspect\""),
        list(plot_candidates, list(plot_candidate_table[c("query", "formula", "ppm")]),
             "`candidates` has no column \"rdbe\""),
        list(plot_candidates, list(plot_candidate_table, query = 3),
             "`query` must be one of the queries of `candidates` (1, 2), not 3."),
        list(plot_candidates, list(plot_candidate_table[0, ]),
             "`candidates` has no candidates to plot."),
        list(plot_candidates, list(plot_candidate_table, peaks = effluent_peaks[1, ]),
             "`query` must be a row of `peaks` (1 to 1), as score_isotopes() takes it, not 2."),
        list(plot_candidates, list(plot_candidate_table, groups = 1:2),
             "`groups` must be NULL or a vector of 7 values")
    )
    for (case in cases) {
        expect_error(do.call(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
    }
})
