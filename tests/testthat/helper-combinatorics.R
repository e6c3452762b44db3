# Slow, plainly correct versions of the combinatorics routines.

# Rows of all k-combinations of x's positions plus the |first - second| column,
# built from utils::combn over the positions.
combn_oracle <- function(x, k) {
    x <- as.double(x)
    n <- length(x)
    if (k > n) return(matrix(0, 0, k + 1))
    if (k == 0) return(matrix(0, 1, 1))
    positions <- utils::combn(n, k)
    values <- matrix(x[positions], ncol = k, byrow = TRUE)
    extra <- if (k >= 2) abs(values[, 1] - values[, 2]) else 0
    unname(cbind(values, extra))
}

# The console text of the pairwise listing, for a counter holding `counter`
# (clamped to -1 .. .Machine$integer.max - 2 as the routine does).
annotate_oracle <- function(x, print = TRUE, counter = 0) {
    start <- min(max(counter, -1), .Machine$integer.max - 2) + 1
    text <- sprintf("%.0f %.0f ", start, start + 1)
    n <- length(x)
    if (!print || start + 2 > n - 1) return(text)
    lines <- character()
    for (first in start:(n - 2)) {
        for (second in (first + 1):(n - 1)) {
            if (first == start && second == start + 1) next
            lines <- c(lines, sprintf("%d:%d=%s\n", second, first,
                                      format_like_stream(x[second + 1] - x[first + 1])))
        }
    }
    paste0(text, paste(lines, collapse = ""))
}

# A double as the C++ console stream writes it by default (%g, lower-case
# inf/nan). The sign of a NaN is left to the hardware, so NaN is not used here.
format_like_stream <- function(d) {
    ifelse(is.infinite(d), ifelse(d > 0, "inf", "-inf"), sprintf("%g", d))
}

# Exact console text written while `expr` runs, trailing line break included
# (a value it returns is not printed).
console_text <- function(expr) {
    file <- tempfile()
    on.exit(unlink(file))
    utils::capture.output(invisible(expr), file = file)
    readChar(file, file.size(file), useBytes = TRUE)
}

# A function that writes the package's exported counter UniqueNumber (which the
# package itself never changes) and returns the old value. It is compiled on
# the spot and finds the counter by its symbol in the loaded library.
compile_counter_setter <- function() {
    dir <- tempfile("counter")
    dir.create(dir)
    source_file <- file.path(dir, "set_counter.c")
    writeLines(c(
        "#include <dlfcn.h>",
        "#include <Rinternals.h>",
        "SEXP set_counter(SEXP library, SEXP value) {",
        "    void* handle = dlopen(CHAR(STRING_ELT(library, 0)), RTLD_NOW | RTLD_NOLOAD);",
        "    if (handle == NULL) error(\"library not loaded\");",
        "    int* counter = (int*) dlsym(handle, \"UniqueNumber\");",
        "    dlclose(handle);",
        "    if (counter == NULL) error(\"no symbol UniqueNumber\");",
        "    int old = *counter;",
        "    *counter = asInteger(value);",
        "    return ScalarInteger(old);",
        "}"), source_file)
    output <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                       c("CMD", "SHLIB", shQuote(source_file)),
                                       stdout = TRUE, stderr = TRUE))
    shared <- sub("\\.c$", .Platform$dynlib.ext, source_file)
    testthat::skip_if_not(file.exists(shared), "cannot compile the counter setter")
    dll <- dyn.load(shared)
    library_path <- getLoadedDLLs()[["Peakweaver"]][["path"]]
    function(value) .Call(dll$set_counter, library_path, as.integer(value))
}
