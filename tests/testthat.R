library(testthat)
library(Peakweaver)

test_check("Peakweaver")
