# Calls a registered entry point by its registered name.
call_entry <- function(name, ...) {
    .Call(paste0("_Peakweaver_", name), ..., PACKAGE = "Peakweaver")
}

# The condition an expression signals, or NULL when it signals none.
caught <- function(expr) tryCatch({ expr; NULL }, error = function(e) e)
