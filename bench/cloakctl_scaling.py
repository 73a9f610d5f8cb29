#!/usr/bin/env python3
"""cloakctl_scaling.py - `cloakctl cloak` as a whole process, per line
against the MD5 compression floor, and the -j N scaling of the commands
with workers: cloak, redact and uncloak.

    bench/cloakctl_scaling.py [--build DIR] [--lines N] [--log-lines N]
                              [--bans N] [--rounds R] [--cpus LIST] [--json FILE]

The floor is md5_block from cloak_bench: one MD5 block on a long buffer.
Each batch's lines need a known number of 64-byte blocks (counted here from
the example keys and the component texts of each line, as the module
formats them), so a line's floor is its blocks times one block. Runs are
pinned with taskset (-j 1 to one CPU of --cpus, -j N to N + 1 of them) and
interleaved: each round runs the floor and every batch once, and the
figures are the medians of the rounds. The JSON written with --json is what
bench/plot_scaling.py draws.

The scaling runs each command with -j 1, 2, 4 and 7 on a regular file as
standard input: cloak on the mixed batch, redact --hosts on a daemon log
(redact_log.py), uncloak on a ban list of IPv4 cloaks and masks
(cloakctl_search.py). Each gives its wall time and its CPU time (user and
system, of the process and its workers) against -j 1, and every output must
be byte for byte the one of -j 1.
"""

import argparse
import hashlib
import ipaddress
import json
import os
import random
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CONFIG = os.path.join(ROOT, "examples", "cloak.conf")
sys.path.insert(0, HERE)
from cloakctl_batch import ipv4  # noqa: E402
import cloakctl_search  # noqa: E402
import redact_log  # noqa: E402

WORKERS = (1, 2, 4, 7)
TARGETS = {"ipv4": 1.6, "mixed": 1.8}
# speed-up of -j 7 over -j 1 where 8 CPUs are free
SCALING_TARGETS = {"cloak": 6.0, "redact": 5.5, "uncloak": 6.0}


def keys_of(config):
    with open(config) as f:
        text = f.read()
    block = re.search(r"cloak-keys\s*\{(.*?)\}", text, re.S).group(1)
    return [k.encode() for k in re.findall(r'"([^"]*)"', block)][:3]


def blocks(n):
    return (n + 9 + 63) // 64


def line_blocks(text, keys):
    """MD5 blocks of one cloak with cloak-method host: the component
    texts (cut at 511) and the digest-and-key inputs (16 + key)."""
    k1, k2, k3 = keys
    t = text.encode()

    def fold(component, key):
        return blocks(min(len(component), 511)) + blocks(16 + min(len(key), 495))

    try:
        addr = ipaddress.ip_address(text)
        socket.inet_pton(socket.AF_INET if addr.version == 4 else socket.AF_INET6, text)
    except ValueError:
        return fold(k1 + b":" + t + b":" + k2, k3)
    first = fold(k2 + b":" + t + b":" + k3, k1)
    if addr.version == 4:
        n = [int(x) for x in text.split(".")]
        return (first + fold(b"%s:%d.%d.%d:%s" % (k3, n[0], n[1], n[2], k1), k2) +
                fold(b"%s:%d.%d:%s" % (k1, n[0], n[1], k2), k3))
    g = [int.from_bytes(addr.packed[i:i + 2], "big") for i in range(0, 16, 2)]
    second = k3 + b":" + b":".join(b"%x" % v for v in g[:7]) + b":" + k1
    third = k1 + b":" + b":".join(b"%x" % v for v in g[:4]) + b":" + k2
    return first + fold(second, k2) + fold(third, k3)


# The IPv4 addresses come from cloakctl_batch.py; the mixed batch draws its
# IPv6 addresses and host names in forms of its own, not in those of
# cloakctl_batch.py, so they stay here.
def ipv6(rng):
    g = ["2001", "db8"] + ["%x" % rng.randrange(0x10000) for _ in range(6)]
    if rng.randrange(2):
        g[3:5] = ["0", "0"]
        return str(ipaddress.ip_address(":".join(g)))  # compressed
    return ":".join(g)


def host(rng):
    return "client-%d.%s.example.net" % (rng.randrange(10 ** 6), rng.choice(["dsl", "cable", "dyn"]))


def write_batch(path, count, kinds, rng):
    with open(path, "w") as f:
        for _ in range(count):
            f.write(rng.choice(kinds)(rng) + "\n")


def floor_ns(build, cpu):
    """One MD5 block on a long buffer, from cloak_bench's md5_block."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            ["taskset", "-c", str(cpu), os.path.join(build, "bench", "cloak_bench"),
             "--benchmark_filter=^md5_block$", "--benchmark_repetitions=3",
             "--benchmark_min_time=0.2", "--benchmark_out=" + out.name,
             "--benchmark_out_format=json"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        report = json.load(out)
    runs = [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]
    per_call = min(b["real_time"] for b in runs)  # ns, the least disturbed
    return per_call / runs[0]["blocks"]


def run_batch(tool, path, cpus, workers):
    with open(path, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), tool, "-c", CONFIG, "cloak",
                        "-j", str(workers)], stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_command(argv, path, cpus, expect_status):
    """Wall seconds, CPU seconds and the digest of standard output; the
    workers are waited for by cloakctl, so their CPU time is in its."""
    with open(path, "rb") as stdin, tempfile.TemporaryFile() as out:
        cpu = cpu_of_children()
        start = time.perf_counter()
        p = subprocess.run(["taskset", "-c", ",".join(map(str, cpus))] + argv, stdin=stdin,
                           stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        cpu = cpu_of_children() - cpu
        if p.returncode != expect_status:
            sys.exit("%s: exit status %d: %s" % (" ".join(argv[3:5]), p.returncode,
                                                 p.stderr.decode(errors="replace")[:300]))
        out.seek(0)
        digest = hashlib.sha256(out.read()).hexdigest()
    return wall, cpu, digest

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--log-lines", type=int, default=2000000, help="lines of redact's log")
    ap.add_argument("--bans", type=int, default=10000, help="lines of uncloak's ban list")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus", default="6-14", help="CPUs to pin to (taskset list)")
    ap.add_argument("--json", help="write the results here")
    opts = ap.parse_args()
    cpus = []
    for part in opts.cpus.split(","):
        lo, _, hi = part.partition("-")
        cpus += list(range(int(lo), int(hi or lo) + 1))
    if len(cpus) < max(WORKERS) + 1:
        sys.exit("--cpus needs at least %d CPUs" % (max(WORKERS) + 1))
    tool = os.path.join(opts.build, "bin", "cloakctl")
    keys = keys_of(CONFIG)
    rng = random.Random(11)
    tmp = tempfile.mkdtemp(prefix="cloak-scaling-")
    batches = {"ipv4": [ipv4], "mixed": [ipv4, ipv6, host]}
    paths, line_block_counts = {}, {}
    for name, kinds in batches.items():
        paths[name] = os.path.join(tmp, name + ".txt")
        write_batch(paths[name], opts.lines, kinds, rng)
        with open(paths[name]) as f:
            line_block_counts[name] = statistics.mean(line_blocks(l.rstrip("\n"), keys) for l in f)

    log = os.path.join(tmp, "daemon.log")
    redact_log.generate(log, opts.log_lines, 20000)
    bans, _ = cloakctl_search.ban_list(tool, CONFIG, opts.bans, tmp)
    ctl = [tool, "-c", CONFIG]
    commands = {
        "cloak": (ctl + ["cloak"], paths["mixed"], 0),
        "redact": (ctl + ["redact", "--hosts"], log, 0),
        "uncloak": (ctl + ["uncloak"], bans, 0),
    }

    floors, single = [], {n: [] for n in batches}
    runs = {(c, w): [] for c in commands for w in WORKERS}
    digests = {}
    for _ in range(opts.rounds):
        floors.append(floor_ns(opts.build, cpus[0]))
        for name in batches:
            single[name].append(run_batch(tool, paths[name], cpus[:1], 1))
        for c, (argv, path, status) in commands.items():
            for w in WORKERS:
                wall, cpu, digest = run_command(argv + ["-j", str(w)], path,
                                                cpus[:1 if w == 1 else w + 1], status)
                runs[c, w].append((wall, cpu))
                if digests.setdefault(c, digest) != digest:
                    sys.exit("%s -j %d: the output differs from -j 1's" % (c, w))
    for p in list(paths.values()) + [log]:
        os.remove(p)
    for name in os.listdir(tmp):
        os.remove(os.path.join(tmp, name))
    os.rmdir(tmp)

    block = statistics.median(floors)
    result = {"lines": opts.lines, "rounds": opts.rounds, "block_ns": block, "forms": {},
              "scaling": []}
    print("one MD5 block on a long buffer: %.1f ns (median of %d)" % (block, opts.rounds))
    print("%-6s %8s %10s %10s %8s %8s" % ("batch", "blocks", "ns/line", "floor", "ratio", "target"))
    for name in batches:
        ns = statistics.median(single[name]) * 1e9 / opts.lines
        floor = line_block_counts[name] * block
        result["forms"][name] = {"blocks_per_line": line_block_counts[name], "ns_per_line": ns,
                                 "floor_ns": floor, "ratio": ns / floor,
                                 "target": TARGETS[name]}
        print("%-6s %8.2f %10.1f %10.1f %8.3f %8.2f" % (name, line_block_counts[name], ns, floor,
                                                        ns / floor, TARGETS[name]))
    print("\n%-8s %-3s %9s %9s %8s %9s %7s" % ("command", "-j", "seconds", "CPU s", "speed-up",
                                               "CPU/-j 1", "target"))
    for c in commands:
        base = statistics.median(t for t, _ in runs[c, 1])
        base_cpu = statistics.median(u for _, u in runs[c, 1])
        for w in WORKERS:
            t = statistics.median(t for t, _ in runs[c, w])
            u = statistics.median(u for _, u in runs[c, w])
            row = {"command": c, "workers": w, "seconds": t, "cpu_seconds": u,
                   "speedup": base / t, "cpu_over_one": u / base_cpu}
            if w == max(WORKERS):
                row["target"] = SCALING_TARGETS[c]
            result["scaling"].append(row)
            print("%-8s %-3d %9.3f %9.3f %8.2f %9.2f %7s" % (
                c, w, t, u, base / t, u / base_cpu,
                "%.1f" % SCALING_TARGETS[c] if w == max(WORKERS) else ""))
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(result, f, indent=2)
            f.write("\n")


if __name__ == "__main__":
    main()
