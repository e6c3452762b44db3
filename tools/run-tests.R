# Runs the whole test suite against the installed package and exits non-zero
# when any test fails or errors. Usage: Rscript tools/run-tests.R
# The tests that start worker processes or interrupt themselves run here,
# not on CRAN.
Sys.setenv(NOT_CRAN = "true")
library(testthat)
results <- as.data.frame(test_dir("tests/testthat", package = "Peakweaver",
                                  load_package = "installed",
                                  reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("\n%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
