# The argument checkers: what passes, what each refusal says. The wording of
# every wrapper's refusals is pinned here once; the family tests check only
# which argument a wrapper refuses.

checker <- function(name) getFromNamespace(name, "Peakweaver")

# Runs `call` (a function of no arguments) and gives the error message, or
# NULL when nothing was raised.
message_of <- function(call) {
    tryCatch({ call(); NULL }, error = function(e) conditionMessage(e))
}

test_that("format_number writes every double the shortest way that reads back", {
    format_number <- checker("format_number")
    cases <- list(
        list(0, "0"), list(-0, "0"), list(1, "1"), list(-3, "-3"), list(1.5, "1.5"),
        list(100, "100"), list(0.1, "0.1"), list(1 / 3, "0.3333333333333333"),
        list(1e6, "1e6"), list(3e9, "3e9"), list(123456.7, "123456.7"),
        list(2^53, "9007199254740992"), list(2^31 - 1, "2147483647"),
        list(9.007199e15, "9.007199e15"), list(0.00012, "1.2e-4"), list(0.0012, "0.0012"),
        list(1e-300, "1e-300"), list(5e-324, "5e-324"),
        list(.Machine$double.xmax, "1.7976931348623157e308"),
        list(0.1 + 0.2, "0.30000000000000004"),
        list(NA, "NA"), list(NA_real_, "NA"), list(NaN, "NaN"), list(Inf, "Inf"),
        list(-Inf, "-Inf"), list(7L, "7")
    )
    for (case in cases) {
        expect_identical(format_number(case[[1]]), case[[2]], label = case[[2]])
    }
    # Every written form reads back as the value itself.
    set.seed(3)
    values <- c(runif(200, -1e3, 1e3), 10^runif(200, -300, 300), rnorm(100) * 2^53)
    for (v in values) {
        expect_identical(as.double(format_number(v)), v, label = format(v, digits = 17))
    }
})

test_that("describe names values in R users' terms", {
    describe <- checker("describe")
    cases <- list(
        list(NULL, "NULL"), list(NA, "NA"), list(NA_real_, "NA"), list(NA_character_, "NA"),
        list(NaN, "NaN"), list(TRUE, "TRUE"), list(-2.5, "-2.5"), list(2^53, "9007199254740992"),
        list("24", "the string \"24\""),
        list(strrep("x", 40), paste0("the string \"", strrep("x", 27), "...\"")),
        list(c(1, 2), "a numeric vector of length 2"), list(1:3, "a numeric vector of length 3"),
        list(numeric(0), "a numeric vector of length 0"),
        list(letters, "a character vector of length 26"),
        list(c(TRUE, NA), "a logical vector of length 2"),
        list(matrix(1:6, 2), "a numeric matrix of 2 x 3"),
        list(1i, "a complex value"), list(as.raw(1), "a raw value"),
        list(factor("a"), "a factor"), list(Sys.time(), "a date-time"),
        list(as.POSIXlt(Sys.time()), "a date-time"), list(Sys.Date(), "a Date"),
        list(as.difftime(1, units = "mins"), "a difftime"),
        list(data.frame(mz = 1), "a data frame"), list(list(1, 2), "a list of length 2"),
        list(sum, "a function"), list(function(x) x, "a function"),
        list(globalenv(), "an environment"), list(quote(mz), "a symbol"),
        list(quote(f(x)), "a call"),
        list(structure(1, class = "units"), "an object of class units")
    )
    for (case in cases) {
        expect_identical(describe(case[[1]]), case[[2]], label = case[[2]])
    }
})

test_that("check_number passes numbers within its bounds and returns a double", {
    check_number <- checker("check_number")
    expect_identical(check_number(5L, "n"), 5)
    expect_identical(check_number(TRUE, "n"), 1)
    expect_identical(check_number(-Inf, "n"), -Inf)
    expect_identical(check_number(0, "ppm", min = 0, max = 1e6, finite = TRUE), 0)
    expect_identical(check_number(1e6, "ppm", min = 0, max = 1e6, finite = TRUE), 1e6)
    expect_identical(check_number(NA, "rt", allow_na = TRUE), NA_real_)
    expect_identical(check_number(NaN, "rt", allow_na = TRUE, min = 0), NaN)
    expect_identical(check_number(c(a = 3), "n"), 3)
    expect_identical(check_number(matrix(3), "n", whole = TRUE), 3)
    expect_identical(check_number(structure(3, class = "some_numbers"), "n"), 3)
})

test_that("check_number words every refusal the same way", {
    check_number <- checker("check_number")
    cases <- list(
        list(quote(check_number(-3, "ppm", min = 0, max = 1e6, finite = TRUE)),
             "`ppm` must be a single finite number from 0 to 1e6, not -3."),
        list(quote(check_number(Inf, "ppm", min = 0, max = 1e6, finite = TRUE)),
             "`ppm` must be a single finite number from 0 to 1e6, not Inf."),
        list(quote(check_number(NA, "ppm", min = 0, max = 1e6, finite = TRUE)),
             "`ppm` must be a single finite number from 0 to 1e6, not NA."),
        list(quote(check_number(NaN, "mz")), "`mz` must be a single number, not NaN."),
        list(quote(check_number(-0.5, "tolerance", min = 0)),
             "`tolerance` must be a single number of 0 or more, not -0.5."),
        list(quote(check_number(2, "p", max = 1)), "`p` must be a single number of 1 or less, not 2."),
        list(quote(check_number(2^53, "n", max = 2^53 - 1)),
             "`n` must be a single number of 9007199254740991 or less, not 9007199254740992."),
        list(quote(check_number(1.5, "n", whole = TRUE)), "`n` must be a single whole number, not 1.5."),
        list(quote(check_number(Inf, "n", whole = TRUE)), "`n` must be a single whole number, not Inf."),
        list(quote(check_number(c(1, 2), "rt", allow_na = TRUE)),
             "`rt` must be a single number or NA, not a numeric vector of length 2."),
        list(quote(check_number(numeric(0), "mz")), "`mz` must be a single number, not a numeric vector of length 0."),
        list(quote(check_number(NULL, "mz")), "`mz` must be a single number, not NULL."),
        list(quote(check_number("5", "ppm")),
             "`ppm` must be a single number, not the string \"5\"; convert it with as.numeric(ppm)."),
        list(quote(check_number(factor(5), "ppm")),
             "`ppm` must be a single number, not a factor; convert it with as.numeric(as.character(ppm))."),
        list(quote(check_number(as.difftime(5, units = "mins"), "rt_tolerance")),
             paste0("`rt_tolerance` must be a single number, not a difftime; convert it with ",
                    "as.numeric(rt_tolerance, units = \"secs\") (or \"mins\").")),
        list(quote(check_number(list(5), "ppm")),
             "`ppm` must be a single number, not a list of length 1; give a vector, e.g. unlist(ppm)."),
        list(quote(check_number(1i, "ppm")), "`ppm` must be a single number, not a complex value.")
    )
    for (case in cases) {
        expect_identical(message_of(function() eval(case[[1]])), case[[2]], label = case[[2]])
    }
    # Raised without a call, so that the message alone is printed.
    expect_null(conditionCall(tryCatch(check_number("a", "x"), error = identity)))
})

test_that("check_whole_number gives an integer within the int range", {
    check_whole_number <- checker("check_whole_number")
    expect_identical(check_whole_number(3, "k"), 3L)
    expect_identical(check_whole_number(0, "k", min = 0), 0L)
    expect_identical(check_whole_number(-.Machine$integer.max, "k"), -.Machine$integer.max)
    cases <- list(
        list(quote(check_whole_number(-1, "k", min = 0)),
             "`k` must be a single whole number from 0 to 2147483647, not -1."),
        list(quote(check_whole_number(3e9, "k", min = 0)),
             "`k` must be a single whole number from 0 to 2147483647, not 3e9."),
        list(quote(check_whole_number(2.5, "verbose")),
             "`verbose` must be a single whole number from -2147483647 to 2147483647, not 2.5."),
        list(quote(check_whole_number(NA_integer_, "verbose", min = 0, max = 2)),
             "`verbose` must be a single whole number from 0 to 2, not NA.")
    )
    for (case in cases) {
        expect_identical(message_of(function() eval(case[[1]])), case[[2]], label = case[[2]])
    }
})

test_that("check_flag takes TRUE or FALSE only", {
    check_flag <- checker("check_flag")
    expect_identical(check_flag(TRUE, "verbose"), TRUE)
    expect_identical(check_flag(c(a = FALSE), "verbose"), FALSE)
    cases <- list(
        list(NA, "`verbose` must be TRUE or FALSE, not NA."),
        list(1, "`verbose` must be TRUE or FALSE, not 1."),
        list("TRUE", "`verbose` must be TRUE or FALSE, not the string \"TRUE\"."),
        list(c(TRUE, FALSE), "`verbose` must be TRUE or FALSE, not a logical vector of length 2.")
    )
    for (case in cases) {
        expect_identical(message_of(function() check_flag(case[[1]], "verbose")), case[[2]],
                         label = case[[2]])
    }
})

test_that("check_numeric_vector refuses non-numbers and says how to convert them", {
    check_numeric_vector <- checker("check_numeric_vector")
    for (ok in list(numeric(0), c(1, NA, NaN, Inf), 1:3, c(TRUE, NA), matrix(1:4, 2),
                    c(a = 1), structure(c(1, 2), class = "some_numbers"))) {
        expect_identical(check_numeric_vector(ok, "mz"), ok)
    }
    cases <- list(
        list(factor(c(100.1, 200.2)),
             "`mz` must be a numeric vector, not a factor; convert it with as.numeric(as.character(mz))."),
        list(as.POSIXct("2024-01-01 10:00:00", tz = "UTC") + 1:3,
             paste0("`mz` must be a numeric vector, not a date-time; give seconds instead, ",
                    "e.g. as.numeric(mz - min(mz), units = \"secs\").")),
        list(as.POSIXlt("2024-01-01 10:00:00", tz = "UTC"),
             paste0("`mz` must be a numeric vector, not a date-time; give seconds instead, ",
                    "e.g. as.numeric(mz - min(mz), units = \"secs\").")),
        list(as.Date("2024-01-01") + 0:1,
             "`mz` must be a numeric vector, not a Date; give days instead, e.g. as.numeric(mz - min(mz))."),
        list(as.difftime(c(1, 2), units = "mins"),
             paste0("`mz` must be a numeric vector, not a difftime; convert it with ",
                    "as.numeric(mz, units = \"secs\") (or \"mins\").")),
        list(c("100.1", "200.2"),
             "`mz` must be a numeric vector, not a character vector of length 2; convert it with as.numeric(mz)."),
        list(list(1, 2), "`mz` must be a numeric vector, not a list of length 2; give a vector, e.g. unlist(mz)."),
        list(data.frame(mz = 1), "`mz` must be a numeric vector, not a data frame; give one of its columns."),
        list(NULL, "`mz` must be a numeric vector, not NULL."),
        list(c(1i, 2i), "`mz` must be a numeric vector, not a complex vector of length 2."),
        list(sum, "`mz` must be a numeric vector, not a function.")
    )
    for (case in cases) {
        expect_identical(message_of(function() check_numeric_vector(case[[1]], "mz")), case[[2]],
                         label = case[[2]])
    }
    # The argument's name, as the wrapper gives it, is the one in the hint.
    expect_match(message_of(function() check_numeric_vector(factor(1), "features$mz")),
                 "as.numeric(as.character(features$mz))", fixed = TRUE)
})

test_that("check_choice gives one of the choices", {
    check_choice <- checker("check_choice")
    choices <- c("all", "closest")
    expect_identical(check_choice(choices, "duplicates", choices), "all")
    expect_identical(check_choice("closest", "duplicates", choices), "closest")
    cases <- list(
        list("first", choices, "`duplicates` must be one of \"all\" or \"closest\", not the string \"first\"."),
        list("clo", choices, "`duplicates` must be one of \"all\" or \"closest\", not the string \"clo\"."),
        list(NA_character_, choices, "`duplicates` must be one of \"all\" or \"closest\", not NA."),
        list(1, c("a", "b", "c"), "`duplicates` must be one of \"a\", \"b\" or \"c\", not 1."),
        list(c("all", "all"), choices,
             "`duplicates` must be one of \"all\" or \"closest\", not a character vector of length 2.")
    )
    for (case in cases) {
        expect_identical(message_of(function() check_choice(case[[1]], "duplicates", case[[2]])),
                         case[[3]], label = case[[3]])
    }
})

test_that("conversion hints are given only for values that as.numeric reads", {
    check_numeric_vector <- checker("check_numeric_vector")
    hint <- "; convert it with as.numeric(elements)."
    factor_hint <- "; convert it with as.numeric(as.character(elements))."
    cases <- list(
        list("CHNO", "not the string \"CHNO\"."),
        list("195,0877", "not the string \"195,0877\"."),
        list(c("195.0877", "C"), "not a character vector of length 2."),
        list("195.0877", paste0("not the string \"195.0877\"", hint)),
        list(c(" 1e3", NA, "Inf"), paste0("not a character vector of length 3", hint)),
        list(factor(c("C", "H")), "not a factor."),
        list(factor(c("4.33", "5")), paste0("not a factor", factor_hint))
    )
    for (case in cases) {
        expect_identical(message_of(function() check_numeric_vector(case[[1]], "elements")),
                         paste("`elements` must be a numeric vector,", case[[2]]),
                         label = case[[2]])
    }
})

test_that("column names and numeric columns are checked with the table's own name", {
    check_column_name <- checker("check_column_name")
    check_numeric_column <- checker("check_numeric_column")
    expect_identical(check_column_name("mz", "mz_col"), "mz")
    expect_null(check_column_name(NULL, "rt_col", allow_null = TRUE))
    peaks <- data.frame(mz = c(100, 200), rt = factor(c("1.5", "2")), when = Sys.Date() + 0:1)
    expect_identical(check_numeric_column(peaks, "features", "mz", "mz_col"), c(100, 200))
    expect_identical(check_numeric_column(list(mz = 1:2), "features", "mz", "mz_col"), 1:2)
    cases <- list(
        list(quote(check_column_name(c("mz", "rt"), "mz_col")),
             "`mz_col` must be a single column name, not a character vector of length 2."),
        list(quote(check_column_name(NA_character_, "mz_col")),
             "`mz_col` must be a single column name, not NA."),
        list(quote(check_column_name(NULL, "mz_col")),
             "`mz_col` must be a single column name, not NULL."),
        list(quote(check_column_name(1, "rt_col", allow_null = TRUE)),
             "`rt_col` must be a single column name or NULL, not 1."),
        list(quote(check_numeric_column(1:3, "features", "mz", "mz_col")),
             "`features` must be a data frame, not a numeric vector of length 3."),
        list(quote(check_numeric_column(peaks, "features", "m/z", "mz_col")),
             "`features` has no column \"m/z\" (`mz_col`); its columns are \"mz\", \"rt\", \"when\"."),
        list(quote(check_numeric_column(list(1), "features", "mz", "mz_col")),
             "`features` has no column \"mz\" (`mz_col`); it has no named columns."),
        list(quote(check_numeric_column(as.list(stats::setNames(1:12, LETTERS[1:12])),
                                        "features", "mz", "mz_col")),
             paste0("`features` has no column \"mz\" (`mz_col`); its columns are ",
                    paste0("\"", LETTERS[1:10], "\"", collapse = ", "), " and 2 more.")),
        list(quote(check_numeric_column(peaks, "suspects", "rt", "ref_rt_col")),
             paste0("`suspects$rt` must be a numeric vector, not a factor; ",
                    "convert it with as.numeric(as.character(suspects$rt)).")),
        list(quote(check_numeric_column(peaks, "suspects", "when", "ref_rt_col")),
             paste0("`suspects$when` must be a numeric vector, not a Date; ",
                    "give days instead, e.g. as.numeric(suspects$when - min(suspects$when)).")),
        list(quote(check_numeric_column(list(mz = 1:2, rt = 1), "features", "rt", "rt_col")),
             "`features$rt` has 1 values for 2 rows.")
    )
    for (case in cases) {
        expect_identical(message_of(function() eval(case[[1]])), case[[2]], label = case[[2]])
    }
})

test_that("column ranges agree with min, max and anyNA column by column", {
    column_ranges <- checker(".column_ranges")
    oracle <- function(x) {
        per_column <- function(f, empty) {
            vapply(seq_len(ncol(x)), function(j) {
                v <- x[!is.na(x[, j]), j]
                if (length(v)) as.double(f(v)) else empty
            }, 0)
        }
        list(low = per_column(min, Inf), high = per_column(max, -Inf),
             na = vapply(seq_len(ncol(x)), function(j) anyNA(x[, j]), TRUE))
    }
    set.seed(7)
    whole <- matrix(sample(c(-5:5, .Machine$integer.max, -.Machine$integer.max), 66, TRUE), 11)
    whole[c(3, 20, 21, 40)] <- NA
    whole[, 5] <- NA  # a column of NA alone
    real <- matrix(c(1.5, NaN, -Inf, NA, 2, Inf, NA, NaN, 0, -0, 3, 1e308), 3)
    cases <- list(whole, real, whole[0, , drop = FALSE], matrix(integer(0), 4, 0),
                  matrix(7L, 1, 1), matrix(c(NA, 9L, 2L, 5L, 3L), 5))
    for (x in cases) expect_identical(column_ranges(x), oracle(x))
    expect_error(column_ranges(1:3), "integer or double matrix")
    expect_error(column_ranges(matrix("a")), "integer or double matrix")
})
