#!/usr/bin/env python3
"""cloakctl_batch.py - `cloakctl cloak` as a whole process on generated
batches of clients, one batch a form, beside the MD5 compression the
cloaks need and the in-process rate of the same lines.

    bench/cloakctl_batch.py [--build DIR] [--config FILE] [--lines N] [--rounds N]
                            [--forms ipv4,ipv6,...]

Generates N distinct clients of each form (IPv4, IPv6, host names, host
names of 200 to 250 characters, a 40/20/40 mix; fixed seed), one per line,
and in each round, one form after the other, pipes each batch through
`cloakctl -c FILE cloak -j 1` and runs cloak_batch_inproc on it, which
also times one MD5 block on a long buffer. The floor of a batch is its
MD5 blocks per line times that block's time; every figure is the best of
--rounds, all from the one run, and the ratios are to the floor. Times are
CPU time (user and system for the whole process), which a machine with
more runnable work than cores disturbs less than wall time. Pin the whole
run to a core (taskset -c N python3 ...).
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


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


LABEL = "abcdefghijklmnopqrstuvwxyz0123456789-"


def long_host_name(rng):
    """A host name of 200 to 250 characters: labels of 15 in front of an
    ordinary one."""
    n = rng.randrange(200, 251)
    tail = host_name(rng)
    head = []
    while len(head) + len(tail) + 1 < n:
        head.append("." if len(head) % 16 == 15 else rng.choice(LABEL))
    if head and head[-1] == ".":
        head[-1] = "x"
    return ("".join(head) + "." + tail)[-n:]


def mixed(rng):
    """40% IPv4, 20% IPv6, 40% host names."""
    return rng.choice([ipv4] * 4 + [ipv6] * 2 + [host_name] * 4)(rng)


FORMS = {"ipv4": ipv4, "ipv6": ipv6, "host": host_name, "host_200_250": long_host_name,
         "mixed": mixed}
# whole process, ratio to the floor
TARGETS = {"ipv4": 1.5, "ipv6": 1.5, "host": 1.5, "host_200_250": 1.5, "mixed": 1.45}


def generate_form(path, form, lines, seed=4):
    """`lines` distinct texts of one form."""
    rng = random.Random(seed)
    make = FORMS[form]
    seen = set()
    with open(path, "w", encoding="ascii") as f:
        while len(seen) < lines:
            text = make(rng)
            if text not in seen:
                seen.add(text)
                f.write(text)
                f.write("\n")


def generate(path, lines, seed=4):
    """40% IPv4, 20% IPv6, 40% host names, in a shuffled order."""
    rng = random.Random(seed)
    makers = [ipv4] * 4 + [ipv6] * 2 + [host_name] * 4
    with open(path, "w", encoding="ascii") as f:
        for _ in range(lines):
            f.write(rng.choice(makers)(rng))
            f.write("\n")


def run_cloakctl(cloakctl, config, input_path, output_path):
    """CPU seconds (user and system) and peak resident kilobytes of one
    whole-process run. The CPU time is the kernel's account of the child
    and what it waited for (/usr/bin/time, which costs next to nothing);
    the peak is cloakctl's own, as /usr/bin/time reports it: a child of
    this script starts with the script's own memory, until it execs."""
    with open(input_path, "rb") as stdin, open(output_path, "wb") as stdout:
        proc = subprocess.Popen(["/usr/bin/time", "-v", cloakctl, "-c", config, "cloak", "-j", "1"],
                                stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
        err = proc.stderr.read().decode(errors="replace")
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("cloakctl failed (%d):\n%s" % (proc.returncode, err))
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    return usage.ru_utime + usage.ru_stime, int(rss.group(1)) if rss else -1


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"),
                    help="build tree with cloakctl and the bench binaries")
    ap.add_argument("--config", default=os.path.join(ROOT, "examples", "cloak.conf"))
    ap.add_argument("--lines", type=int, default=500000, help="clients per form")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--forms", default=",".join(FORMS), help="comma-separated, of: " +
                    ", ".join(FORMS))
    args = ap.parse_args()
    forms = args.forms.split(",")
    for form in forms:
        if form not in FORMS:
            sys.exit("unknown form %s" % form)

    cloakctl = os.path.join(args.build, "bin", "cloakctl")
    inproc = os.path.join(args.build, "bench", "cloak_batch_inproc")
    for exe in (cloakctl, inproc):
        if not os.access(exe, os.X_OK):
            sys.exit("missing %s: build the cloakctl and cloak_batch_inproc targets" % exe)

    with tempfile.TemporaryDirectory(prefix="cloakctl_batch.") as tmp:
        paths = {}
        for form in forms:
            paths[form] = os.path.join(tmp, "clients." + form)
            generate_form(paths[form], form, args.lines)
        whole = {form: [] for form in forms}
        inside = {form: [] for form in forms}
        block_ns = []
        blocks = {}
        peak = {form: 0 for form in forms}
        # rounds outside, forms inside: each form meets the same load as the others
        for _ in range(args.rounds):
            for form in forms:
                output_path = os.path.join(tmp, "cloaks." + form)
                took, rss = run_cloakctl(cloakctl, args.config, paths[form], output_path)
                whole[form].append(took / args.lines)
                peak[form] = max(peak[form], rss)
                out = subprocess.run([inproc, args.config, paths[form], "1"],
                                     capture_output=True, text=True, check=True).stdout
                inside[form].append(1 / float(re.search(r"cloaks_per_second (\S+)", out).group(1)))
                blocks[form] = float(re.search(r"md5_blocks_per_line (\S+)", out).group(1))
                block_ns.append(float(re.search(r"md5_block_ns (\S+)", out).group(1)))
            if count_lines(output_path) != args.lines:
                sys.exit("cloakctl wrote %d lines for %d" % (count_lines(output_path), args.lines))

    per_block = min(block_ns) * 1e-9
    print("one MD5 block on a long buffer: %.1f ns; %d lines a form, best of %d rounds" %
          (per_block * 1e9, args.lines, args.rounds))
    print("%-14s %7s %10s %10s %10s %8s %8s %10s" % ("form", "blocks", "floor", "in proc",
                                                    "whole", "in/floor", "whole/fl", "peak RSS"))
    ok = True
    for form in forms:
        floor = blocks[form] * per_block
        ratio = min(whole[form]) / floor
        line = "%-14s %7.2f %8.0fns %8.0fns %8.0fns %8.3f %8.3f %6d KiB" % (
            form, blocks[form], floor * 1e9, min(inside[form]) * 1e9, min(whole[form]) * 1e9,
            min(inside[form]) / floor, ratio, peak[form])
        target = TARGETS.get(form)
        if target is not None:
            line += "  ok (target %.2f)" % target if ratio <= target else "  OVER TARGET %.2f" % target
            ok = ok and ratio <= target
        print(line)
    print("command: cloakctl -c %s cloak -j 1 < clients.FORM > cloaks.FORM" %
          os.path.relpath(args.config, ROOT))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
