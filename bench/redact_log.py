#!/usr/bin/env python3
"""redact_log.py - `cloakctl redact` as a whole process on a generated
daemon log, beside a plain copy of the same file and beside
`cloakctl cloak` of the same addresses.

    bench/redact_log.py [--build DIR] [--config FILE] [--lines N]
                        [--clients N] [--rounds N] [--no-inproc]
                        [--reference DIR] [--jobs --cpus LIST]

The log (fixed seed) has connects, exits, joins, quits, WHOIS replies,
bans and channel messages of a population of clients, some of them far more active than the
rest, as in a real network; about one address per line. Each tool reads the
log file and writes to a file; the rounds are interleaved (each round runs
every tool once) and each tool's time is its best round. With --reference,
the cloakctl of another build tree runs `redact` and `redact --hosts` in the
same rounds, and its output must be the same byte for byte. Then
redact_inproc compares the cloak cache sizes on the same log.

With --jobs, only the -j scaling of `cloakctl redact --hosts` on the log:
-j 1, 2, 4 and 8, pinned with taskset (-j 1 to one CPU of --cpus, -j N to
N + 1 of them, the parent's share), rounds interleaved, each -j's best
time as a speed-up over -j 1.
"""

import argparse
import itertools
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from cloakctl_batch import host_name, ipv4, ipv6  # noqa: E402

WORDS = ("hello there anyone around tonight the build is broken again try it with the new "
         "config please see the log thanks works for me lol ok brb").split()
CHANNELS = ["#help", "#dev", "#lounge", "#ops", "#random"]


def clients(rng, n):
    """(nick, user, host, address): 60% IPv4, 20% IPv6, 20% resolved names."""
    out = []
    for i in range(n):
        kind = rng.random()
        address = ipv4(rng) if kind < 0.7 else ipv6(rng)
        host = host_name(rng) if kind >= 0.8 else address
        out.append(("nick%d" % i, "~u%d" % (i % 997), host, address))
    return out


def generate(path, lines, population, seed=7):
    rng = random.Random(seed)
    people = clients(rng, population)
    # activity falls off with rank, as on a real network
    weights = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(population)))
    addresses = []
    with open(path, "w", encoding="ascii") as f:
        for n in range(lines):
            nick, user, host, address = rng.choices(people, cum_weights=weights)[0]
            stamp = "[%02d:%02d:%02d]" % (n // 3600000 % 24, n // 60000 % 60, n // 1000 % 60)
            kind = rng.random()
            channel = rng.choice(CHANNELS)
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 12)))
            if kind < 0.08:
                f.write("%s *** Client connecting: %s (%s@%s) [%s] {clients}\n"
                        % (stamp, nick, user, host, address))
                addresses += [address] if host != address else [address, address]
            elif kind < 0.1:
                f.write("%s *** Client exiting: %s (%s@%s) [%s] [Quit: bye]\n"
                        % (stamp, nick, user, host, address))
                addresses += [address] if host != address else [address, address]
            elif kind < 0.22:
                f.write("%s :%s!%s@%s JOIN %s\n" % (stamp, nick, user, host, channel))
                addresses += [] if host != address else [address]
            elif kind < 0.26:
                f.write("%s :%s!%s@%s QUIT :Ping timeout: 240 seconds\n"
                        % (stamp, nick, user, host))
                addresses += [] if host != address else [address]
            elif kind < 0.28:
                # a WHOIS reply: the real host and address of a client
                f.write("%s :irc.example.net 378 oper %s :is connecting from *@%s %s\n"
                        % (stamp, nick, host, address))
                addresses += [address] if host != address else [address, address]
            elif kind < 0.29:
                # a ban on the client's /24 (IPv4) or on the address itself
                mask = address.rsplit(".", 1)[0] + ".*" if "." in address else address
                f.write("%s :op!~op@staff.example.net MODE %s +b *!*@%s\n"
                        % (stamp, channel, mask))
                addresses += [] if "." in address else [address]
            else:
                f.write("%s :%s!%s@%s PRIVMSG %s :%s\n" % (stamp, nick, user, host, channel, text))
                addresses += [] if host != address else [address]
    return addresses


def best_time(argv, input_path, output_path, rounds):
    best = None
    for _ in range(rounds):
        with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
            start = time.perf_counter()
            proc = subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
            took = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode, proc.stderr.decode()))
        best = took if best is None else min(best, took)
    return best


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def scaling(ctl, log, out, size, args):
    cpus = []
    for part in args.cpus.split(","):
        lo, _, hi = part.partition("-")
        cpus += list(range(int(lo), int(hi or lo) + 1))
    workers = (1, 2, 4, 8)
    if len(cpus) < max(workers) + 1:
        sys.exit("--cpus needs at least %d CPUs" % (max(workers) + 1))
    best = {}
    for _ in range(args.rounds):
        for w in workers:
            pin = ["taskset", "-c", ",".join(map(str, cpus[:1 if w == 1 else w + 1]))]
            took = best_time(pin + ctl + ["redact", "--hosts", "-j", str(w)], log, out, 1)
            best[w] = min(best.get(w, took), took)
    print("log: %d lines, %.1f MiB; cloakctl redact --hosts, best of %d interleaved rounds"
          % (args.lines, size / 2**20, args.rounds))
    print("%-8s %10s %10s" % ("-j", "best s", "speed-up"))
    for w in workers:
        print("%-8d %10.3f %9.2fx" % (w, best[w], best[1] / best[w]))
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                    help="build tree with cloakctl and redact_inproc")
    ap.add_argument("--config", default=os.path.join(ROOT, "examples", "cloak.conf"))
    ap.add_argument("--lines", type=int, default=500000)
    ap.add_argument("--clients", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-inproc", action="store_true", help="skip the cache comparison")
    ap.add_argument("--reference", metavar="DIR",
                    help="build tree of another cloakctl to time beside this one")
    ap.add_argument("--jobs", action="store_true", help="only the -j scaling table")
    ap.add_argument("--cpus", default="6-14", help="CPUs to pin to for --jobs (taskset list)")
    args = ap.parse_args()

    cloakctl = os.path.join(args.build, "bin", "cloakctl")
    inproc = os.path.join(args.build, "bench", "redact_inproc")
    if not os.access(cloakctl, os.X_OK):
        sys.exit("missing %s: build the cloakctl target" % cloakctl)

    with tempfile.TemporaryDirectory(prefix="redact_log.") as tmp:
        log = os.path.join(tmp, "daemon.log")
        addresses = generate(log, args.lines, args.clients)
        address_file = os.path.join(tmp, "addresses")
        with open(address_file, "w", encoding="ascii") as f:
            f.write("".join(a + "\n" for a in addresses))
        out = os.path.join(tmp, "out")
        size = os.path.getsize(log)
        ctl = [cloakctl, "-c", args.config]
        if args.jobs:
            return scaling(ctl, log, out, size, args)
        runs = [("cat", ["cat"], log),
                ("cloakctl redact", ctl + ["redact"], log),
                ("cloakctl redact --hosts", ctl + ["redact", "--hosts"], log)]
        if args.reference:
            ref = [os.path.join(args.reference, "bin", "cloakctl"), "-c", args.config]
            runs += [("reference redact", ref + ["redact"], log),
                     ("reference redact --hosts", ref + ["redact", "--hosts"], log)]
        runs.append(("cloakctl cloak (addresses)", ctl + ["cloak"], address_file))
        best = {}
        for _ in range(args.rounds):
            for name, argv, source in runs:
                took = best_time(argv, source, out, 1)
                best[name] = min(best.get(name, took), took)
        if args.reference:
            for flags in ([], ["--hosts"]):
                mine, theirs = out + ".mine", out + ".theirs"
                best_time(ctl + ["redact"] + flags, log, mine, 1)
                best_time(ref + ["redact"] + flags, log, theirs, 1)
                if not same_file(mine, theirs):
                    sys.exit("redact %s: the output differs from the reference's" % " ".join(flags))
        copy, redact = best["cat"], best["cloakctl redact"]

        print("log: %d lines, %.1f MiB, %d addresses (%d distinct) of %d clients"
              % (args.lines, size / 2**20, len(addresses), len(set(addresses)), args.clients))
        print("best of %d interleaved rounds" % args.rounds)
        print("%-28s %10s %12s" % ("run", "best s", "ratio"))
        print("%-28s %10.3f %12s" % ("cat", copy, "1"))
        for name, _, _ in runs[1:-1]:
            print("%-28s %10.3f %9.1f x cat" % (name, best[name], best[name] / copy))
        cloak = best["cloakctl cloak (addresses)"]
        print("%-28s %10.3f %9.2f x redact" % ("cloakctl cloak (addresses)", cloak, cloak / redact))
        if args.reference:
            for flags in ("", " --hosts"):
                print("redact%s / reference's: %.2f; outputs identical"
                      % (flags, best["cloakctl redact" + flags] / best["reference redact" + flags]))

        if not args.no_inproc:
            if not os.access(inproc, os.X_OK):
                sys.exit("missing %s: build the redact_inproc target" % inproc)
            result = subprocess.run([inproc, "--log=" + log, "--config=" + args.config,
                                     "--benchmark_repetitions=3",
                                     "--benchmark_report_aggregates_only=true"],
                                    capture_output=True, text=True, check=True).stdout
            times = {}
            for m in re.finditer(r"^(redact\S*/cache/\d+)_median\s+(\S+) ms", result, re.M):
                times[m.group(1)] = float(m.group(2))
            print("\nin process, median of 3 (cache slots: time / time without cache)")
            for name, took in times.items():
                base = times[name.rsplit("/", 1)[0] + "/0"]
                print("%-28s %10.1f ms %8.2f" % (name, took, took / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
