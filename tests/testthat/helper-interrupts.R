# Runs `call` (a function of no arguments) while a shell in the background
# sends this R process SIGINT after `after` seconds. Gives `result`, the
# string "stopped" when the interrupt reached R as an interrupt, else what
# `call` returned, and `elapsed`, the seconds the call took.
#
# All of the command must run in that shell: with "sleep 1; kill" R would
# wait in system() for the sleep, ignoring SIGINT until the shell has
# exited, and a kill that came first would be lost. When the call ends
# first, the shell is killed, so that its signal cannot hit later tests.
interrupted <- function(call, after = 1) {
    sender <- tempfile()
    on.exit(unlink(sender))
    system(sprintf("sh -c 'echo $$ > %s; sleep %g; kill -INT %d'", sender, after,
                   Sys.getpid()), wait = FALSE)
    started <- Sys.time()
    result <- tryCatch(call(), interrupt = function(e) "stopped")
    elapsed <- as.numeric(Sys.time() - started, units = "secs")
    if (!identical(result, "stopped") && file.exists(sender)) {
        tools::pskill(as.integer(readLines(sender, warn = FALSE)), tools::SIGTERM)
    }
    list(result = result, elapsed = elapsed)
}
