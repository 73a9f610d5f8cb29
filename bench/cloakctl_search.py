#!/usr/bin/env python3
"""cloakctl_search.py - the searches of `cloakctl uncloak` and `rekey` as
whole processes.

    bench/cloakctl_search.py [--build DIR] [--config FILE] [--lines N] [--rounds N]
                             [--hint PREFIX]

1. A ban list of N (10,000) IPv4 cloaks and masks (a third each of full
   cloaks, *.C2.C3.IP and *.*.C3.IP, fixed seed) through `uncloak -j 1`
   and `rekey -j 1`, against `cloakctl cloak -j 1` on a batch of as many IPv4
   addresses as the module calls the search needs: the 65,536 of the /16
   table, 256 per /16 that a *.C2.C3.IP or full cloak needs, 256 per /24
   that a full cloak needs. A ratio near 1 would mean the search costs
   what those module calls cost; the searches compute the tested
   component themselves and call the module only to check and confirm.
   Also with the default -j.
2. An IPv6 hint search (a /40 by default: 2^24 candidates) with -j 1, 2,
   4, 8: the rate per worker and the speed-up over one; with the build's
   bench/search_lanes, also the time a candidate at -j 1 beside the MD5
   lane floor of the lane width the search used (CLOAKCTL_LANES, or the
   widest the processor has), measured in the same run.

Best of --rounds runs of each; only ratios are worth quoting.
"""

import argparse
import os
import random
import re
import string
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def best_time(argv, stdin_path, rounds, expect_lines):
    best = None
    for _ in range(rounds):
        with open(stdin_path, "rb") as stdin:
            start = time.perf_counter()
            p = subprocess.run(argv, stdin=stdin, capture_output=True, check=False)
            took = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(argv[1:4]), p.returncode,
                                             p.stderr.decode(errors="replace")[:500]))
        if p.stdout.count(b"\n") != expect_lines:
            sys.exit("%s wrote %d lines for %d" % (argv, p.stdout.count(b"\n"), expect_lines))
        best = took if best is None else min(best, took)
    return best


def write_new_keys(path):
    """rekey's NEW: three keys from a fixed seed, so that every run
    translates the same list the same way. Keys drawn afresh could make a
    cloak of the list one under both key sets now and then (a /16 table
    holds 65,536 of the 2^32 values), which rekey rightly reports."""
    rng = random.Random(13)
    keys = []
    for _ in range(3):
        key = [rng.choice(string.ascii_uppercase), rng.choice(string.ascii_lowercase),
               rng.choice(string.digits)]
        key += [rng.choice(string.ascii_letters + string.digits) for _ in range(37)]
        rng.shuffle(key)
        keys.append("".join(key))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("set {\n    cloak-keys {\n%s    };\n};\n" %
                "".join('        "%s";\n' % k for k in keys))


def cloak_all(cloakctl, config, addresses, tmp):
    path = os.path.join(tmp, "addresses")
    with open(path, "w") as f:
        f.write("".join(a + "\n" for a in addresses))
    with open(path, "rb") as stdin:
        out = subprocess.run([cloakctl, "-c", config, "cloak"], stdin=stdin,
                             capture_output=True, check=True).stdout
    return out.decode().split("\n")[:-1]


def ban_list(cloakctl, config, lines, tmp):
    """The ban list file and the number of module calls its search needs."""
    rng = random.Random(11)
    addresses = ["%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256), rng.randrange(256),
                                  rng.randrange(256)) for _ in range(lines)]
    cloaks = cloak_all(cloakctl, config, addresses, tmp)
    out, sixteens, twenty_fours = [], set(), set()
    for n, (address, cloak) in enumerate(zip(addresses, cloaks)):
        c1, c2, c3, _ = cloak.split(".")
        a = address.split(".")
        form = n % 3
        if form == 0:
            out.append("*!*@" + cloak)
            twenty_fours.add(tuple(a[:3]))
        elif form == 1:
            out.append("*!*@*.%s.%s.IP" % (c2, c3))
        else:
            out.append("*!*@*.*.%s.IP" % c3)
        if form < 2:
            sixteens.add(tuple(a[:2]))
    path = os.path.join(tmp, "bans")
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in out))
    return path, 65536 + 256 * len(sixteens) + 256 * len(twenty_fours)


def lane_floor(build, config):
    """(width, one block a lane in ns, blocks a candidate) from the build's
    search_lanes, or None without it."""
    tool = os.path.join(build, "bench", "search_lanes")
    if not os.access(tool, os.X_OK):
        return None
    out = subprocess.run([tool, config, str(1 << 20), "3"], capture_output=True, text=True,
                         check=True).stdout
    lanes = re.search(r"lanes (\w+) \(\d+\): one block a lane ([\d.]+) ns", out)
    blocks = re.search(r"floor ([\d.]+) blocks", out)
    return lanes.group(1), float(lanes.group(2)), float(blocks.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                    help="build tree with cloakctl")
    ap.add_argument("--config", default=os.path.join(ROOT, "examples", "cloak.conf"))
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--hint", default="2001:db8:5c00::/40",
                    help="the IPv6 prefix searched; its /64 is 2001:db8:5ca1:77::/64")
    args = ap.parse_args()
    cloakctl = os.path.join(args.build, "bin", "cloakctl")
    if not os.access(cloakctl, os.X_OK):
        sys.exit("missing %s: build the cloakctl target" % cloakctl)

    with tempfile.TemporaryDirectory(prefix="cloakctl_search.") as tmp:
        new_config = os.path.join(tmp, "new.conf")
        write_new_keys(new_config)
        bans, calls = ban_list(cloakctl, args.config, args.lines, tmp)
        rng = random.Random(12)
        batch = os.path.join(tmp, "batch")
        with open(batch, "w") as f:
            for _ in range(calls):
                f.write("%d.%d.%d.%d\n" % (rng.randrange(1, 224), rng.randrange(256),
                                           rng.randrange(256), rng.randrange(256)))

        ctl = [cloakctl, "-c", args.config]
        cloak_t = best_time(ctl + ["cloak", "-j", "1"], batch, args.rounds, calls)
        runs = [
            ("uncloak -j 1", ctl + ["uncloak", "-j", "1"]),
            ("rekey -j 1", ctl + ["rekey", "--to", new_config, "-j", "1"]),
            ("uncloak (default -j %d)" % os.cpu_count(), ctl + ["uncloak"]),
            ("rekey (default -j %d)" % os.cpu_count(), ctl + ["rekey", "--to", new_config]),
        ]
        print("ban list: %d lines, %d module calls in its search" % (args.lines, calls))
        print("  %-26s %8.3f s  1.00" % ("cloak -j 1, same calls", cloak_t))
        for name, argv in runs:
            t = best_time(argv, bans, args.rounds, args.lines)
            print("  %-26s %8.3f s  %.2f" % (name, t, t / cloak_t))

        mask = subprocess.run(ctl + ["mask", "2001:db8:5ca1:77::/64"], capture_output=True,
                              check=True, text=True).stdout.strip()
        line = os.path.join(tmp, "ipv6")
        with open(line, "w") as f:
            f.write(mask + "\n")
        candidates = 1 << (64 - int(args.hint.split("/")[1]))
        print("IPv6 %s hint search, %d candidates" % (args.hint, candidates))
        base = None
        for workers in (1, 2, 4, 8):
            t = best_time(ctl + ["uncloak", "--ipv6-prefix", args.hint, "-j", str(workers)], line,
                          args.rounds, 1)
            base = base or t
            print("  -j %d  %8.3f s  %9.0f candidates/s per worker  speed-up %.2f" %
                  (workers, t, candidates / t / workers, base / t))
        floor = lane_floor(args.build, args.config)
        if floor:
            width, block_ns, blocks = floor
            per = base * 1e9 / candidates
            print("  -j 1 a candidate %.1f ns; %s lane floor %.2f blocks x %.2f ns = %.1f ns; "
                  "/ floor %.2f" % (per, width, blocks, block_ns, blocks * block_ns,
                                    per / (blocks * block_ns)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
