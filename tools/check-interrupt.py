#!/usr/bin/env python3
"""Ctrl-C in a real terminal stops long searches, and R goes on unharmed.

Starts interactive R (R --vanilla -q) on a pseudo-terminal, types long
searches (brute_force_const(), and find_formulas() on two threads, with and
without its progress bar, and over two elements), sends Ctrl-C (the byte
0x03, which the terminal turns into SIGINT) two to two and a half seconds
into each, and measures the time until R's prompt comes back; then checks
that the next searches, a threaded one among them, give their usual
answers.

Usage, from the package root after installing the package:
    R_LIBS=/path/to/library python3 tools/check-interrupt.py [--reps N] [--busy]

--busy keeps a busy loop running beside R (on a 2-core machine, the other
core). Exits non-zero when a search does not stop within --limit seconds
(default 1) after Ctrl-C or the next search goes wrong. R is killed when it
does not come back at all.
"""

import argparse
import os
import pty
import random
import re
import select
import signal
import subprocess
import sys
import time

SEARCHES = {
    # a real search with matches: runs for minutes without the interrupt
    "C H N O P S at 20000, 5 ppm":
        "x <- brute_force_const(20000, 5, c(C = 12, H = 1.00782503207, "
        "N = 14.0030740048, O = 15.99491461956, P = 30.97376163, S = 31.97207100))",
    # even masses, odd target: no match at all, for hours
    "ten even masses at 1001, 5 ppm":
        "x <- brute_force_const(1001, 5, setNames(seq(2, 20, 2), letters[1:10]))",
    # worker threads walk while the main thread waits (and, with the bar,
    # pauses them to report)
    "find_formulas, 5e4 values, 2 threads":
        "x <- find_formulas(runif(5e4, 100, 1500), ppm = 5, threads = 2, progress = FALSE)",
    "find_formulas, 5e4 values, 2 threads, progress bar":
        "x <- find_formulas(runif(5e4, 100, 1500), ppm = 5, threads = 2, progress = TRUE)",
    # the last pair alone, over billions of carbon counts
    "find_formulas, C and H at 2.5e10":
        "x <- find_formulas(2.5e10 + 0.3, ppm = 0, rules = NULL, elements = "
        "c(C = .Machine$integer.max, H = .Machine$integer.max))",
}
# Before the interrupts, a threaded search's result on one thread; after
# each, searches whose answers are known, the threaded one among them.
REFERENCE = (b"ref <- find_formulas(effluent_peaks$mz[1:2000], 5, threads = 1, "
             b"progress = FALSE)\n")
NEXT = (b"c(nrow(brute_force_const(24, 10, c(C = 12, H = 1))) == 3, "
        b"identical(find_formulas(effluent_peaks$mz[1:2000], 5, threads = 2, "
        b"progress = FALSE), ref))\n")
NEXT_ANSWER = b"[1] TRUE TRUE"
# R's prompt, after a newline or readline's escape sequences
PROMPT = re.compile(rb"(^|\n|[a-z])> $")


def read_until(fd, pattern, timeout):
    """Reads the terminal until its output ends with `pattern`; the output
    and the time it took, or None for the output on timeout."""
    out = b""
    start = time.monotonic()
    while True:
        left = timeout - (time.monotonic() - start)
        if left <= 0:
            return None, time.monotonic() - start
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return None, time.monotonic() - start
            if not chunk:
                return None, time.monotonic() - start
            out += chunk
            if pattern.search(out):
                return out, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--busy", action="store_true")
    parser.add_argument("--limit", type=float, default=1.0)
    parser.add_argument("--verbose", action="store_true", help="show what R wrote")
    args = parser.parse_args()

    busy = None
    if args.busy:
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("R", ["R", "--vanilla", "-q"])
    failures = 0
    try:
        out, _ = read_until(fd, PROMPT, 30)
        if out is None:
            raise SystemExit("check-interrupt: R did not start")
        os.write(fd, b"suppressPackageStartupMessages(library(Peakweaver))\n")
        if read_until(fd, PROMPT, 30)[0] is None:
            raise SystemExit("check-interrupt: the package did not load")
        os.write(fd, REFERENCE)
        if read_until(fd, PROMPT, 60)[0] is None:
            raise SystemExit("check-interrupt: the reference search did not end")
        for rep in range(args.reps):
            for name, line in SEARCHES.items():
                os.write(fd, line.encode() + b"\n")
                # the echo of the line, then no prompt until the search ends;
                # Ctrl-C two seconds in, at a random point of the walk's
                # interrupt checks (four a second)
                early, _ = read_until(fd, PROMPT, 2 + random.uniform(0, 0.5))
                if early is not None:
                    print(f"{name}: the search ended before Ctrl-C")
                    failures += 1
                    continue
                os.write(fd, b"\x03")
                out, waited = read_until(fd, PROMPT, 15)
                if out is None:
                    print(f"{name}: no prompt 15 s after Ctrl-C; R killed")
                    os.kill(pid, signal.SIGKILL)
                    return 1
                ok = waited <= args.limit
                failures += not ok
                os.write(fd, NEXT)
                after, _ = read_until(fd, PROMPT, 15)
                next_ok = after is not None and NEXT_ANSWER in after
                failures += not next_ok
                if args.verbose:
                    print(repr(out[-60:]))
                print(f"rep {rep + 1}, {name}: prompt {waited:.3f} s after Ctrl-C"
                      f"{'' if ok else ' (too late)'}; next search "
                      f"{'as before' if next_ok else 'WRONG'}", flush=True)
        os.write(fd, b"q('no')\n")
        time.sleep(0.5)
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        if busy is not None:
            busy.kill()
            busy.wait()
    load = open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else []
    print(f"{failures} failures; load average {' '.join(load)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
