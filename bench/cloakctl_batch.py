#!/usr/bin/env python3
"""cloakctl_batch.py - `cloakctl cloak` as a whole process on a generated
batch of clients, beside the in-process rate of the same lines.

    bench/cloakctl_batch.py [--build DIR] [--config FILE] [--lines N] [--small N]

Generates N clients (IPv4, IPv6, host names; fixed seed), one per line,
pipes them through `cloakctl -c FILE cloak` under /usr/bin/time -v, and
prints cloaks per second, peak resident memory (also for the small batch,
to show it stays flat) and the rate as a share of cloak_batch_inproc's on
the same file. Whole process: best of --rounds runs.
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TARGET_SHARE = 0.75


def ipv4(rng):
    return "%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256), rng.randrange(256),
                            rng.randrange(256))


def ipv6(rng):
    groups = ["%x" % rng.randrange(0x10000) for _ in range(8)]
    groups[0], groups[1] = "2001", "db8"
    form = rng.randrange(4)
    if form == 0:
        return ":".join(groups)
    if form == 1:
        # a run of zero groups, compressed the usual way
        start = rng.randrange(2, 6)
        return ":".join(groups[:start]) + "::" + ":".join(groups[start + 2:])
    if form == 2:
        return "2001:db8::" + groups[7]
    return "2001:db8:%s::%s:%s" % (groups[2], groups[6], groups[7])


WORDS = ["dsl", "cable", "pool", "dyn", "static", "res", "fiber", "mobile", "cust", "broadband"]
DOMAINS = ["example.net", "example.com", "example.org", "isp.example", "telecom.example.co"]


def host_name(rng):
    a = [rng.randrange(256) for _ in range(4)]
    form = rng.randrange(4)
    if form == 0:
        head = "host-%d-%d-%d-%d" % tuple(a)
    elif form == 1:
        head = "%s%d-%d" % (rng.choice(WORDS), a[0], a[1] * 256 + a[2])
    elif form == 2:
        head = "c-%d-%d-%d-%d.%s%d.%s" % (a[0], a[1], a[2], a[3], rng.choice(WORDS),
                                          rng.randrange(1, 9), rng.choice(["ma", "ca", "tx"]))
    else:
        head = "%x%x.%s.%s" % (a[0] * 256 + a[1], a[2] * 256 + a[3], rng.choice(WORDS),
                               rng.choice(WORDS))
    return head + "." + rng.choice(DOMAINS)


def generate(path, lines, seed=4):
    """40% IPv4, 20% IPv6, 40% host names, in a shuffled order."""
    rng = random.Random(seed)
    makers = [ipv4] * 4 + [ipv6] * 2 + [host_name] * 4
    with open(path, "w", encoding="ascii") as f:
        for _ in range(lines):
            f.write(rng.choice(makers)(rng))
            f.write("\n")


def run_cloakctl(cloakctl, config, input_path, output_path):
    """Wall seconds and peak resident kilobytes of one whole-process run."""
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-v", cloakctl, "-c", config, "cloak"],
                              stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, check=False)
        took = time.perf_counter() - start
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        sys.exit("cloakctl failed (%d):\n%s" % (proc.returncode, err))
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    return took, int(rss.group(1)) if rss else -1


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                    help="build tree with cloakctl and the bench binaries")
    ap.add_argument("--config", default=os.path.join(ROOT, "examples", "cloak.conf"))
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--small", type=int, default=100000,
                    help="size of the second batch, to compare peak memory with")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    cloakctl = os.path.join(args.build, "bin", "cloakctl")
    inproc = os.path.join(args.build, "bench", "cloak_batch_inproc")
    for exe in (cloakctl, inproc):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the cloakctl and cloak_batch_inproc targets" % exe)

    with tempfile.TemporaryDirectory(prefix="cloakctl_batch.") as tmp:
        results = {}
        for lines in (args.small, args.lines):
            input_path = os.path.join(tmp, "clients.%d" % lines)
            output_path = os.path.join(tmp, "cloaks.%d" % lines)
            generate(input_path, lines)
            runs = [run_cloakctl(cloakctl, args.config, input_path, output_path)
                    for _ in range(args.rounds)]
            if count_lines(output_path) != lines:
                sys.exit("cloakctl wrote %d lines for %d" % (count_lines(output_path), lines))
            best = min(t for t, _ in runs)
            peak = max(r for _, r in runs)
            out = subprocess.run([inproc, args.config, input_path, str(args.rounds)],
                                 capture_output=True, text=True, check=True).stdout
            rate_in = float(re.search(r"cloaks_per_second (\S+)", out).group(1))
            results[lines] = (lines / best, rate_in, peak)

    print("%-10s %16s %16s %8s %12s" % ("lines", "whole process/s", "in process/s", "share",
                                         "peak RSS"))
    for lines, (rate_whole, rate_in, peak) in sorted(results.items()):
        print("%-10d %16.0f %16.0f %7.1f%% %9d KiB" % (lines, rate_whole, rate_in,
                                                       100 * rate_whole / rate_in, peak))
    rate_whole, rate_in, _ = results[args.lines]
    share = rate_whole / rate_in
    print("target: whole process at least %.0f%% of in process: %s" %
          (100 * TARGET_SHARE, "ok" if share >= TARGET_SHARE else "MISSED"))
    return 0 if share >= TARGET_SHARE else 1


if __name__ == "__main__":
    sys.exit(main())
