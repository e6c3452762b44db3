features_x <- data.frame(mzmed = c(200.001, 300.002, 199.9, 200.0012),
                         rtmed = c(20.3, 10, 20, 19))
features_ref <- data.frame(mass = c(300, 200, 200.0011), rt = c(10, 20, 20))

test_that("match_features reports signed errors in the documented order", {
    result <- match_features(features_x, features_ref, ppm = 10, mz_col = "mzmed",
                             ref_mz_col = "mass")
    expect_identical(names(result), c("row", "ref_row", "mz", "ref_mz", "ppm"))
    expect_identical(result$row, c(1L, 1L, 2L, 4L, 4L))
    # row 1 is 0.5 ppm from 200.0011 and 5 ppm from 200; row 4 the other way
    expect_identical(result$ref_row, c(3L, 2L, 1L, 3L, 2L))
    expect_equal(result$ppm, (result$mz - result$ref_mz) / result$ref_mz * 1e6)
    expect_lt(result$ppm[1], 0)

    closest <- match_features(features_x, features_ref, ppm = 10, mz_col = "mzmed",
                              ref_mz_col = "mass", duplicates = "closest")
    expect_identical(closest$row, c(1L, 2L, 4L))
    expect_identical(closest$ref_row, c(3L, 1L, 3L))

    timed <- match_features(features_x, features_ref, ppm = 10, rt_tolerance = 0.5,
                            mz_col = "mzmed", rt_col = "rtmed", ref_mz_col = "mass",
                            ref_rt_col = "rt")
    expect_identical(names(timed), c("row", "ref_row", "mz", "ref_mz", "ppm",
                                     "rt", "ref_rt", "rt_diff"))
    expect_identical(timed$row, c(1L, 1L, 2L))
    expect_identical(timed$rt_diff, timed$rt - timed$ref_rt)

    none <- match_features(features_x, features_ref, ppm = 0, mz_col = "mzmed",
                           ref_mz_col = "mass", rt_col = "rtmed", ref_rt_col = "rt",
                           rt_tolerance = 1)
    expect_identical(nrow(none), 0L)
    expect_identical(names(none), names(timed))
})

test_that("match_features equals the all-pairs oracle on seeded tables", {
    for (seed in 1:150) {
        case <- random_feature_tables(seed, special = seed > 100)
        closest <- seed %% 3 == 0
        x <- data.frame(m = case$x$mz, r = case$x$rt)
        ref <- data.frame(m = case$ref$mz, r = case$ref$rt)
        got <- match_features(x, ref, ppm = case$ppm, mz_tolerance = case$mz_tolerance,
                              rt_tolerance = case$rt_tolerance, mz_col = "m", rt_col = "r",
                              duplicates = if (closest) "closest" else "all")
        want <- match_features_oracle(case$x$mz, case$ref$mz, case$ppm, case$mz_tolerance,
                                      case$x$rt, case$ref$rt, case$rt_tolerance, closest)
        expect_identical(as.data.frame(got), want, label = sprintf("seed %d", seed))
    }
})

test_that("match_features keeps the sign of a reference m/z of -0 in the ppm error", {
    # (mz - ref_mz) / ref_mz * 1e6 divides by a signed zero; the sorted copy
    # of the reference column reads -0 as +0, which flipped the infinities.
    cases <- data.frame(
        ref_mz = c(0, 0, 0, 0, -0, -0, -0, -0),
        mz = c(5e-4, -5e-4, 0, -0, 5e-4, -5e-4, 0, -0),
        ppm = c(Inf, -Inf, NaN, NaN, -Inf, Inf, NaN, NaN)
    )
    for (i in seq_len(nrow(cases))) {
        case <- cases[i, ]
        label <- sprintf("mz %s against ref_mz %s", format(case$mz),
                         if (1 / case$ref_mz < 0) "-0" else "0")
        result <- match_features(data.frame(mz = case$mz), data.frame(mz = case$ref_mz),
                                 ppm = 5, mz_tolerance = 1e-3)
        expect_identical(result$ppm, case$ppm, label = label)
        expect_identical(1 / result$ref_mz, 1 / case$ref_mz, label = label)
        expect_identical(result$ppm, (result$mz - result$ref_mz) / result$ref_mz * 1e6,
                         label = label)
    }
})

test_that("the window does not depend on which table is larger", {
    # 100 lies within 10% of 110.5 only with the window around 110.5; rows
    # far away change the sizes of the tables, not the pairs.
    far <- c(5000, 6000, 7000, 8000)
    cases <- list(list(x = 100, ref = 110.5), list(x = c(100, far), ref = 110.5),
                  list(x = 100, ref = c(110.5, far)))
    for (case in cases) {
        result <- match_features(data.frame(mz = case$x), data.frame(mz = case$ref),
                                 ppm = 1e5)
        expect_identical(as.data.frame(result[c("row", "ref_row")]),
                         data.frame(row = 1L, ref_row = 1L),
                         label = sprintf("%d x %d rows", length(case$x), length(case$ref)))
        swapped <- match_features(data.frame(mz = case$ref), data.frame(mz = case$x),
                                  ppm = 1e5)
        expect_identical(nrow(swapped), 0L)
    }
    for (seed in 1:30) {
        case <- random_feature_tables(seed + 500)
        x <- data.frame(mz = case$x$mz)
        padded <- data.frame(mz = c(case$x$mz, runif(60, 5000, 6000)))
        expect_identical(match_features(x, data.frame(mz = case$ref$mz), ppm = case$ppm),
                         match_features(padded, data.frame(mz = case$ref$mz),
                                        ppm = case$ppm),
                         label = sprintf("seed %d", seed))
    }
})

test_that("match_features takes the tables as analysts hold them and changes none", {
    x <- data.frame(MZ = c(200.001, 300.002), rt = c(20, NA), other = c("a", "b"))
    ref <- list(mass = c(300, 200))
    alias <- x
    result <- match_features(x, ref, ppm = 10, mz_col = "MZ", ref_mz_col = "mass")
    expect_identical(result$ref_row, c(2L, 1L))
    # NA retention times do not matter when retention times are not used
    expect_identical(match_features(x, ref, ppm = 10, mz_col = "MZ", ref_mz_col = "mass",
                                    rt_col = NULL, ref_rt_col = NULL, rt_tolerance = 1),
                     result)
    kept <- data.frame(MZ = c(200.001, 300.002), rt = c(20, NA), other = c("a", "b"))
    expect_identical(x, kept)
    expect_identical(alias, kept)

    integers <- match_features(data.frame(mz = c(200L, 300L)), data.frame(mz = 300L), ppm = 0)
    expect_identical(integers$mz, 300)

    # the bundled data, by m/z alone: the suspects have no retention time
    before <- unserialize(serialize(list(effluent_peaks, micropollutants), NULL))
    hits <- match_features(effluent_peaks, micropollutants, ppm = 3)
    expect_gt(nrow(hits), 0)
    expect_true(all(abs(hits$ppm) <= 3 + 1e-9))
    expect_identical(list(effluent_peaks, micropollutants), before)

    skip_if_not_installed("data.table")
    table <- data.table::data.table(mz = c(300.002, 200.001), rt = c(10, 20))
    data.table::setkey(table, mz)
    snapshot <- data.table::copy(table)
    expect_identical(match_features(table, data.frame(mz = 200, rt = 20), ppm = 10,
                                    rt_tolerance = 1)$row, 1L)
    group_mz(table$mz, ppm = 5)
    mz_vec_aggregate(table$mz, 0.1)
    expect_identical(table, snapshot)
    expect_identical(data.table::key(table), "mz")
})

test_that("match_features refuses what it cannot match, in the user's terms", {
    x <- data.frame(mz = c(200, 300), rt = c(1, 2))
    stamp <- as.POSIXct("2024-01-01", tz = "UTC") + c(1, 2)
    cases <- list(
        list(args = list(x, data.frame(mass = 200)),
             message = "`ref` has no column \"mz\" (`ref_mz_col`); its columns are \"mass\"."),
        list(args = list(x, x, mz_col = 2),
             message = "`mz_col` must be a single column name, not 2."),
        list(args = list("a", x), message = "`x` must be a data frame, not the string \"a\"."),
        list(args = list(transform(x, mz = factor(mz)), x),
             message = "`x$mz` must be a numeric vector, not a factor"),
        list(args = list(transform(x, rt = stamp), x, rt_tolerance = 1),
             message = "`x$rt` must be a numeric vector, not a date-time"),
        list(args = list(x, transform(x, rt = as.difftime(rt, units = "mins")), rt_tolerance = 1),
             message = "`ref$rt` must be a numeric vector, not a difftime"),
        list(args = list(x, x, ppm = -1),
             message = "`ppm` must be a single finite number from 0 to 1e6, not -1."),
        list(args = list(x, x, mz_tolerance = Inf),
             message = "`mz_tolerance` must be a single finite number"),
        list(args = list(x, x, rt_tolerance = NA),
             message = "`rt_tolerance` must be a single number of 0 or more, not NA."),
        list(args = list(x, x, duplicates = "first"),
             message = "`duplicates` must be one of \"all\" or \"closest\""),
        list(args = list(x, x, rt_col = NULL, ref_rt_col = "rt", rt_tolerance = 1),
             message = "`rt_col` and `ref_rt_col` must both name columns or both be NULL")
    )
    for (case in cases) {
        expect_error(do.call(match_features, case$args), case$message, fixed = TRUE,
                     label = case$message)
    }
    # a date-time column is not read when retention times are not used
    expect_identical(nrow(match_features(transform(x, rt = stamp), x)), 2L)
})

test_that("group_mz numbers groups in the order of the input", {
    cases <- list(
        list(name = "empty", mz = numeric(), tolerance = 1, ppm = 0, groups = integer()),
        list(name = "gap equal to the tolerance joins", mz = c(2.5, 1, 1.5),
             tolerance = 0.5, ppm = 0, groups = c(2L, 1L, 1L)),
        list(name = "groups chain", mz = c(11.2, 10.4, 10, 10.8), tolerance = 0.5, ppm = 0,
             groups = c(1L, 1L, 1L, 1L)),
        list(name = "ppm of the larger value", mz = c(1000.01, 1000),
             tolerance = 0, ppm = 10, groups = c(1L, 1L)),
        list(name = "ppm just short", mz = c(1000.0101, 1000), tolerance = 0, ppm = 10,
             groups = c(2L, 1L)),
        list(name = "ties share a group at zero tolerance", mz = c(2, 1, 2, 1),
             tolerance = 0, ppm = 0, groups = c(2L, 1L, 2L, 1L)),
        list(name = "missing values get NA", mz = c(NA, 3, NaN, 1), tolerance = 5, ppm = 0,
             groups = c(NA, 1L, NA, 1L)),
        list(name = "infinities stand alone", mz = c(Inf, 1e308, -Inf, Inf, 0),
             tolerance = Inf, ppm = 10, groups = c(3L, 2L, 1L, 3L, 2L))
    )
    for (case in cases) {
        mz <- case$mz
        expect_identical(group_mz(mz, case$ppm, case$tolerance), case$groups,
                         label = case$name)
        expect_identical(group_mz_oracle(mz, case$ppm, case$tolerance), case$groups,
                         label = paste(case$name, "(oracle)"))
        expect_identical(mz, case$mz, label = paste(case$name, "input kept"))
    }
    expect_identical(group_mz(c(a = 2, b = 1), 0, 0.5), c(a = 2L, b = 1L))
    expect_identical(group_mz(c(3L, 1L, 2L), 0, 1), c(1L, 1L, 1L))
})

test_that("group_mz reads its second argument as ppm, as the other m/z functions do", {
    # 5 ppm of 100 is 0.0005: 100.0004 joins 100 and 100.002 does not. Read
    # as an absolute tolerance of 5, the 5 put all three in one group.
    mz <- c(100, 100.0004, 100.002)
    cases <- list(
        list(call = quote(group_mz(mz, 5)), groups = c(1L, 1L, 2L)),
        list(call = quote(group_mz(mz, 5, 0.002)), groups = c(1L, 1L, 1L)),
        list(call = quote(group_mz(mz, 0, 0.0005)), groups = c(1L, 1L, 2L)),
        list(call = quote(group_mz(mz, tolerance = 0.0001, ppm = 0)), groups = c(1L, 2L, 3L))
    )
    for (case in cases) {
        expect_identical(eval(case$call), case$groups, label = deparse(case$call))
    }
    expect_identical(group_mz(effluent_peaks$mz, 5), group_mz(effluent_peaks$mz, ppm = 5))
})

test_that("group_mz equals the sort-and-walk oracle on seeded inputs", {
    for (seed in 1:80) {
        input <- aggregate_inputs(seed)
        ppm <- sample(c(0, 0, 1, 5, 1e6), 1)
        mz <- input$x
        kept <- mz + 0
        expect_identical(group_mz(mz, ppm, input$tol), group_mz_oracle(kept, ppm, input$tol),
                         label = sprintf("seed %d, tolerance %g, ppm %g", seed, input$tol, ppm))
        expect_identical(mz, kept, label = sprintf("seed %d: input kept", seed))
    }
    peaks <- transform(effluent_peaks, group = group_mz(mz, ppm = 5))
    expect_identical(peaks$group, group_mz_oracle(effluent_peaks$mz, 5))
})

test_that("group_mz equals the oracle on thousands of spread, clustered and tied values", {
    shapes <- c("spread", "cluster", "ties", "ulps", "signs", "mixed")
    for (seed in seq_along(shapes)) {
        mz <- bucket_sort_values(seed, 20000, shapes[seed])
        mz[sample(20000, 50)] <- NA
        for (tolerance in c(0, 1e-10)) {
            expect_identical(group_mz(mz, 0, tolerance), group_mz_oracle(mz, 0, tolerance),
                             label = sprintf("%s values, tolerance %g", shapes[seed], tolerance))
        }
    }
})

test_that("group_mz equals the oracle when an outlier crowds the values into few buckets", {
    # A zero below m/z values of 100 to 1000 leaves one bucket per binary
    # order of magnitude: the largest holds more keys than stay in cache and
    # is split again.
    set.seed(11)
    mz <- c(runif(150000, 100, 1000), 0, rep(c(512, 700.25), 40))
    mz <- sample(mz)
    expect_identical(group_mz(mz, 0, 1e-9), group_mz_oracle(mz, 0, 1e-9))
})

test_that("group_mz refuses arguments it would mishandle", {
    cases <- list(
        list(args = list(factor(1:2)), message = "`mz` must be a numeric vector, not a factor"),
        list(args = list(1:2, 0, -1), message = "`tolerance` must be a single number of 0 or more, not -1."),
        list(args = list(1:2, NA), message = "`ppm` must be a single finite number from 0 to 1e6, not NA."),
        list(args = list(1:2, 2e6), message = "`ppm` must be a single finite number from 0 to 1e6, not 2e6."),
        list(args = list(1:2, tolerance = 0.001),
             message = "`ppm` must be given: a single finite number from 0 to 1e6 (0 to group by the absolute `tolerance` alone).")
    )
    for (case in cases) {
        expect_error(do.call(group_mz, case$args), case$message, fixed = TRUE,
                     label = case$message)
    }
})

test_that("keep and ref_keep carry the tables' own columns into the result, zero rows included", {
    x <- data.frame(mz = c(100, 200.0001, 300), rt = 1:3, id = c("a", "b", "c"),
                    area = c(1.5, 2.5, 3.5), stringsAsFactors = FALSE)
    ref <- data.frame(mz = c(200, 100), rt = c(2, 1), name = c("two", "one"),
                      stringsAsFactors = FALSE)
    plain <- match_features(x, ref, ppm = 5)
    kept <- match_features(x, ref, ppm = 5, keep = c("id", "area"), ref_keep = "name")
    expect_identical(kept[names(plain)], plain)
    expect_identical(kept$id, x$id[plain$row])
    expect_identical(kept$area, x$area[plain$row])
    expect_identical(kept$ref_name, ref$name[plain$ref_row])
    everything <- match_features(x, ref, ppm = 5, keep = TRUE, ref_keep = TRUE)
    expect_identical(names(everything), c(names(plain), "rt", "id", "area", "ref_rt", "ref_name"))
    none <- match_features(x, ref[0, ], ppm = 5, keep = c("id", "area"), ref_keep = "name")
    expect_identical(nrow(none), 0L)
    expect_identical(lapply(none[c("id", "area", "ref_name")], class),
                     list(id = "character", area = "numeric", ref_name = "character"))
    expect_error(match_features(x, ref, keep = "sample"),
                 "`keep` names columns that `x` lacks: \"sample\"")
    expect_error(match_features(x, ref, keep = "mz"), "`keep` names \"mz\", which the result has already")
    expect_error(match_features(x, ref, keep = NA), "`keep` must be TRUE, FALSE, NULL or distinct column names")
    # the tables are not changed
    expect_identical(x$id, c("a", "b", "c"))
})
