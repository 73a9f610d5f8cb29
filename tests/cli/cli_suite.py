"""cli_suite.py - drives the built cloakctl as a process, as an operator
would. Each ctest cli.GROUP runs one group of cases, a function group_GROUP
in one of the files of groups/ (one file per command or concern); this
module holds what they share: the Suite that runs the tool and compares its
exit status, standard output and standard error exactly, the keys and
configurations, the helpers more than one file uses, and main(). Expected
cloaks and checksums come from the known-answer vectors, never from
cloakctl itself.

usage: cli_test.py --cloakctl PATH --module PATH --source-dir DIR
                   --version V --compiler-version V [install options] GROUP
"""
import argparse
import fnmatch
import glob
import gzip
import ipaddress
import json
import grp
import importlib
import itertools
import os
import pwd
import random
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "vectors"))
import derive_vectors  # noqa: E402
from known_answers import KnownAnswers  # noqa: E402

KEYS = (b"Tq8Lw3Zb5Nc1Xy4Pv", b"aB3dE6gH9jK2mN", b"Zz9Yy8Xx7Ww6")
# The example configuration's keys, published with it.
EXAMPLE_KEYS = (b"EXAMPLEonly7Tq8Lw3Zb5Nc1Xy4Pv", b"EXAMPLEonly2aB3dE6gH9jK2mN",
                b"EXAMPLEonly9Zz9Yy8Xx7Ww6")
OTHER_KEYS = (b"mR7tY2uI5oP8aS1d", b"Lk4Jh6Gf8Ds0Qw3E", b"Vb1Nm3Cx5Zq7Wp9")
# Long, unpublished keys: a configuration with them draws no key warning.
SECRET_KEYS = (b"q7TfW2nLx9RkV4mZc8HsJ3pD", b"B6yNe1GuK5aQw0XoM2vIr8Lt", b"Hz3Sd9Fk4Pj7Ug1Ya6Cx2Wn5")
# a second set of unpublished keys, for a tree that holds two keys files
NEW_KEYS = (b"Wd4Gh7Jk2Lm5Np8Qr1St6Uv", b"Xa9Yb3Zc6Ad1Be4Cf7Dg0Eh", b"Fi2Gj5Hk8Il3Jm6Kn9Lo4Mp")
ALL_KEYS = KEYS + OTHER_KEYS + SECRET_KEYS + NEW_KEYS
# Two key sets that differ only in where a ':' stands, so that their key
# checksums (the keys joined by ':') are the same.
COLON_PARTS = (b"Ab3dEfGh9jK2mNpQrS", b"Qr5StUvWx7Yz1AbCdE", b"Lm4NoPq8RsTu2VwXyZ")
COLON_SETS = ((COLON_PARTS[0] + b":" + COLON_PARTS[1], COLON_PARTS[2], SECRET_KEYS[2]),
              (COLON_PARTS[0], COLON_PARTS[1] + b":" + COLON_PARTS[2], SECRET_KEYS[2]))
ALL_KEYS += COLON_PARTS + COLON_SETS[0][:2] + COLON_SETS[1][:2]
# Keys the hygiene checks warn about: a placeholder, a short one, one with ':'.
PLACEHOLDER_KEYS = (b"changeMe2024AbCdEfGh", b"MySecretKey12345678")
SHORT_KEY = b"Ab3dEfGh9"
COLON_KEY = b"Ab3:dEfGh9jK2mNpQr"
# Every key text a failure line could quote, longest first so that no part
# of a longer one is left behind.
SCRUBBED = sorted(ALL_KEYS + PLACEHOLDER_KEYS + (SHORT_KEY, COLON_KEY), key=len, reverse=True)
PREFIX = b"hidden"
WHITE_SPACE = b" \t\v\f\r\n"
FULL = b"cloakctl: cannot write standard output: No space left on device\n"
NOT_IP = b" is not an IPv4 or IPv6 address"


def keys_config(keys, extra=b""):
    block = b"".join(b'        "%s";\n' % k for k in keys)
    return b"set {\n    cloak-keys {\n" + block + b"    };\n" + extra + b"};\n"


CONFIGS = {
    "host.conf": keys_config(KEYS, b'    cloak-prefix "hidden";\n'),
    "cloak.conf": keys_config(KEYS, b'    cloak-prefix "hidden";\n'),
    "ip.conf": keys_config(KEYS, b'    cloak-method ip;\n    cloak-prefix "hidden";\n'),
    "noprefix.conf": keys_config(KEYS),
    "nokeys.conf": b'set {\n    cloak-prefix "hidden";\n};\n',
    "parse.conf": b'set {\n    cloak-prefix "hidden;\n};\n',
    "bad.conf": (b"set {\n"
                 b"    cloak-method fast;\n"
                 b'    cloak-keys { "abc"; "Tq8Lw3Zb5Nc1Xy4Pv"; "Tq8Lw3Zb5Nc1Xy4Pv"; };\n'
                 b"    colour blue;\n"
                 b"    cloak-prefix;\n"
                 b"};\n"),
    "equal.conf": keys_config((KEYS[0], KEYS[1], KEYS[0])),
    "clean.conf": keys_config(SECRET_KEYS, b'    cloak-prefix "hidden";\n'),
}

WHY = (b"whoever knows the keys recovers an IPv4 address from its cloak in milliseconds; "
       b"make new keys with cloakctl genkeys")


def published_warning(name, line, number):
    return (b"%s:%d: warning: set::cloak-keys: (key %d) is published: it stands in the examples "
            b"or documentation of cloak_md5; " % (name, line, number) + WHY + b"\n")


def short_warning(name, line, number):
    return (b"%s:%d: warning: set::cloak-keys: (key %d) is shorter than 16 characters, easier "
            b"to guess; cloakctl genkeys makes keys of 48\n" % (name, line, number))


def key_warnings(name, first_line=3):
    """configtest's warnings about KEYS, one key a line from first_line: all
    three are published, the second and third are short."""
    return (published_warning(name, first_line, 1) + published_warning(name, first_line + 1, 2)
            + short_warning(name, first_line + 1, 2) + published_warning(name, first_line + 2, 3)
            + short_warning(name, first_line + 2, 3))


def warning_reports(warnings):
    """WARNINGS, lines of FILE:LINE: warning: MESSAGE, as the reports of a
    --json document."""
    reports = []
    for text in warnings.decode().splitlines():
        where, message = text.split(": warning: ", 1)
        name, line = where.rsplit(":", 1)
        reports.append({"severity": "warning", "file": name, "line": int(line),
                        "message": message, "text": text})
    return reports


def open_file_warning(name, line, mode=b"0644", shown=None):
    return (b"%s:%d: warning: set::cloak-keys: other users have access to %s (mode %s), which "
            b"holds the keys; keep them secret with: chmod o-rwx %s\n"
            % (name, line, name, mode, shown or name))


# Every command that loads a configuration warns about its keys, and the
# suite's KEYS are the published example keys (the known answers are theirs);
# other fixtures hold keys with ':' or are files others can read. A case that
# expects no key hygiene warning at all looks past them; a case that expects
# some (configtest's cases, rekey's NEW, key_hygiene_per_command) gets them
# exactly, and only the block a fixture configuration with KEYS draws is left
# out of what it got.
FIXTURE_KEY_WARNING = re.compile(
    rb"[^\n]*:\d+: warning: set::cloak-keys: (\(key \d\) is (published|shorter than 16)"
    rb"|\(key \d\) contains ':'|other users have access to )[^\n]*\n")


def without_fixture_key_warnings(err):
    """ERR without the key hygiene warnings the fixture keys draw, for the
    checks of their own that expect no warning."""
    return FIXTURE_KEY_WARNING.sub(b"", err)


# The fixture configurations whose keys, from line 3, are KEYS.
KEYS_CONFIGS = (b"host.conf", b"cloak.conf", b"ip.conf", b"noprefix.conf")


def fixture_key_warnings_only(got, want):
    if not isinstance(got, bytes) or not isinstance(want, bytes):
        return False
    if not FIXTURE_KEY_WARNING.search(want):
        return FIXTURE_KEY_WARNING.sub(b"", got) == want
    # a case that expects some hygiene warnings (another file's) gets them
    # exactly; only the block of a fixture configuration with KEYS goes
    for name in KEYS_CONFIGS:
        block = key_warnings(name)
        if block in got and block not in want:
            got = got.replace(block, b"", 1)
    return got == want


def usage_error(message, command=None):
    where = b"cloakctl %s" % command if command else b"cloakctl"
    lead = b"cloakctl: %s: " % command if command else b"cloakctl: "
    return lead + message + b"\ncloakctl: see '" + where + b" --help'\n"


def lines(items):
    return b"".join(item + b"\n" for item in items)


class Suite:
    def __init__(self, opts):
        self.opts = opts
        self.ctl = opts.cloakctl
        self.answers = KnownAnswers(
            os.path.join(opts.source_dir, "tests", "vectors", "known_answers.inc"))
        self.work = tempfile.mkdtemp(prefix="cloakctl-cli-")
        self.failures = []
        for name, text in CONFIGS.items():
            self.write(name, text)
        shutil.copy(os.path.join(opts.source_dir, "examples", "cloak.conf"),
                    os.path.join(self.work, "example.conf"))
        os.chmod(self.path("example.conf"), 0o600)
        os.mkdir(os.path.join(self.work, "adir"))

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data, mode=0o600):
        """Files are only their owner's unless a case says otherwise: a
        keys file others may read draws a warning."""
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)

    def cloak(self, host, client_ip=None):
        return self.answers.cloak(KEYS, PREFIX, 0, host, client_ip)

    def ip_cloak(self, client_ip):
        return self.answers.ip_mode_cloak(KEYS, PREFIX, client_ip)

    @staticmethod
    def derived(host):
        """The host-mode cloak of host, from the independent derivation."""
        return derive_vectors.cloak(KEYS, PREFIX, 0, host, None)

    # -- running and comparing ---------------------------------------------

    def run(self, args, stdin=b"", ctl=None, stdout=subprocess.PIPE, env_extra=None):
        env = dict(os.environ, LC_ALL="C")
        env.pop("CLOAKCTL_CONFIG", None)
        env.update(env_extra or {})
        # stdin: the bytes to send, or a file descriptor to read from
        given = {"stdin": stdin} if isinstance(stdin, int) else {"input": stdin}
        p = subprocess.run([ctl or self.ctl] + list(args), **given, stdout=stdout,
                           stderr=subprocess.PIPE, cwd=self.work, env=env, timeout=300)
        out = p.stdout if p.stdout is not None else b""
        self.no_key_in(args, out + p.stderr)
        return p.returncode, out, p.stderr

    def no_key_in(self, args, output):
        if "genkeys" in args:
            return
        # The module's advice on mixing quotes an example that is also a test key.
        output = output.replace(b'like "Tq8Lw3Zb5Nc1Xy4Pv"', b"")
        output = output.replace(b'like \\"Tq8Lw3Zb5Nc1Xy4Pv\\"', b"")
        if any(k in output for k in ALL_KEYS):
            self.fail(args, "a configured key was printed")

    def fail(self, name, message):
        """Records a failure; every key text in the whole line, the name and
        the message alike, is replaced by <key>."""
        line = "%s: %s" % (self.show(name), message)
        for key in SCRUBBED:
            line = line.replace(key.decode(), "<key>")
        self.failures.append(line)

    @staticmethod
    def show(value):
        return repr(value)

    def check(self, name, got, want):
        for field, g, w in zip(("exit status", "stdout", "stderr"), got, want):
            if g != w and not fixture_key_warnings_only(g, w):
                self.fail(name, "%s is %s, expected %s" % (field, self.show(g), self.show(w)))

    def expect(self, args, status, out=b"", err=b"", stdin=b"", ctl=None):
        self.check(args, self.run(args, stdin, ctl), (status, out, err))

    def expect_table(self, table):
        for row in table:
            self.expect(*row)


# What follows is used by the groups of more than one file in groups/; what
# one file alone uses stays in that file, beside its groups.


def batch(good_and_bad, pair=False):
    """stdin, stdout and stderr of a batch: rows are (line, cloak) or
    (line, None, reason); the last line has no line feed."""
    stdin = b"\n".join(row[0] for row in good_and_bad)
    out, err = b"", b""
    for number, row in enumerate(good_and_bad, 1):
        if row[1] is None:
            out += b"\n"
            err += b"cloakctl: line %d: %s\n" % (number, row[2])
        else:
            shown = b" ".join(row[0].split()) + b"\t" if pair else b""
            out += shown + row[1] + b"\n"
    return stdin, out, err


def peak_kib(s, args, chunks):
    """The peak resident size of cloakctl ARGS (VmHWM, which starts afresh at
    exec) once every chunk is written to its standard input. In a sanitized
    build, freed memory would wait in the quarantine and count as resident."""
    env = dict(os.environ, LC_ALL="C")
    if s.opts.sanitized:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    p = subprocess.Popen([s.ctl] + args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, cwd=s.work, env=env)
    size = 0
    for chunk in chunks:
        p.stdin.write(chunk)
        size += len(chunk)
    p.stdin.flush()
    with open("/proc/%d/status" % p.pid, "rb") as f:
        peak = int(re.search(rb"^VmHWM:\s*(\d+) kB", f.read(), re.M).group(1))
    p.stdin.close()
    err = p.stderr.read()
    if p.wait(timeout=300) != 0 or without_fixture_key_warnings(err):
        s.fail(args, "an input of %d bytes failed" % size)
    return peak


def memory_stays_flat(s, args, short, long):
    """The peak after the long input is within 2 MiB of that after the short."""
    small, large = peak_kib(s, args, short), peak_kib(s, args, long)
    if large - small > 2048:
        s.fail(args, "peak memory grew from %d KiB to %d KiB" % (small, large))


# How a worker given TEXT early or late in its input ends, as reported.
# "starve" comes in the worker's first chunk, whose buffers are still to
# grow; the sanitizers' allocator aborts rather than fail an allocation.
KILLED = rb"was killed by signal 9 \(Killed\)"
WORKER_ENDINGS = [(b"die", False, KILLED), (b"die", True, KILLED),
                  (b"starve", False, rb"ran out of memory")]


def worker_endings(s):
    return [row for row in WORKER_ENDINGS if not (s.opts.sanitized and row[0] == b"starve")]


def replace(name, old, new):
    def change(files):
        files[name] = files[name].replace(old, new)
    return change


def complete(s, script, words):
    """The words bash's completion offers for the last of words."""
    program = (
        'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
        'COMP_LINE="$*"; _cloakctl cloakctl; printf "%s\\n" "${COMPREPLY[@]}"')
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash", script, s.ctl]
                       + words, capture_output=True, cwd=s.work, timeout=60,
                       env=dict(os.environ, LC_ALL="C"))
    if p.returncode != 0 or p.stderr:
        s.fail(["complete"] + words, "exit status %d, stderr %s" % (p.returncode, s.show(p.stderr)))
    return sorted(w for w in p.stdout.decode().split("\n") if w)


# -- uncloak and rekey ---------------------------------------------------------
# Addresses are drawn at random (fixed seeds) and cloaked by the
# independent derivation in tests/vectors; uncloak must give each address or
# network back, and rekey must give their cloaks under the new keys.

HINT = "2001:db8:5ca1::/48"


def cloaks_under(keys, addresses):
    """The cloak of each address under keys, derived independently of the
    module; an address cloak does not depend on the prefix."""
    return [derive_vectors.cloak(keys, PREFIX, 0, a, None) for a in addresses]


def random_addresses(seed):
    rng = random.Random(seed)
    v4 = [b"%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256), rng.randrange(256),
                            rng.randrange(256)) for _ in range(12)]
    v4 += [b"0.0.0.0", b"255.255.255.255", b"10.0.0.1"]
    v6 = [b"2001:db8:5ca1:%x:%x:%x:%x:%x" % tuple(rng.randrange(0x10000) for _ in range(5))
          for _ in range(5)]
    v6 += [b"2001:db8:5ca1:7::1", b"2001:db8:5ca1::"]
    return v4, v6


def split3(cloak):
    sep = b"." if b"." in cloak else b":"
    return cloak.split(sep)[:3], sep


def mask_forms(cloak):
    """The full cloak and its two masks."""
    (c1, c2, c3), sep = split3(cloak)
    return [cloak, sep.join([b"*", c2, c3, b"IP"]), sep.join([b"*", b"*", c3, b"IP"])]


def networks_of(address):
    """What uncloak gives for the full cloak and the two masks of address."""
    a = address.decode()
    return [address] + [str(ipaddress.ip_network("%s/%d" % (a, n), strict=False)).encode()
                        for n in (24, 16)]


def net64(address):
    return str(ipaddress.ip_network(address.decode() + "/64", strict=False)).encode()


def report_batch(rows):
    """stdin, stdout, stderr: rows are (line, output) or (line, output, report)."""
    stdin = b"".join(row[0] + b"\n" for row in rows)
    out = b"".join(row[1] + b"\n" for row in rows)
    err = b"".join(b"cloakctl: line %d: %s\n" % (n, row[2])
                   for n, row in enumerate(rows, 1) if len(row) > 2)
    return stdin, out, err


NO_IPV6 = (b"an IPv6 cloak cannot be recovered: its first component hashes the address's "
           b"text, whose spelling is unknown")
NO_112 = (b"an IPv6 *:C2:C3:IP mask cannot be recovered: its second component needs 48 more "
          b"bits than the /64")
NO_NAME = b"a host-name cloak: the host name cannot be recovered from it"
OTHER_SHAPE = (b"a cloak mask of this shape cannot be searched; only C1.C2.C3.IP, *.C2.C3.IP, "
               b"*.*.C3.IP and *:*:C3:IP can")


# Ban lists as networks export them: each %s is a cloak or cloak mask.
LINE_FORMATS = [
    b"%s",
    b"*!*@%s",
    b"#chan *!*@%s setter 1700000000",
    b":irc.example.net 367 me #chan *!*@%s oper 1700000000",
    b"G *@%s 0 1700000000 oper :reason",
    b'ban user { mask "*@%s"; reason "spam"; };',
    b"#chan AKICK ADD *!*@%s reason",
    b"MODE #chan +bb *!*@%s *!~u@%s",
    b'{"mask": "*!*@%s", "setter": "op", "time": 1700000000}',
    b"  *@%s \t# trailing white space",
    b"%s,%s;(%s)<%s>'%s'=%s",
    b"caf\xc3\xa9 \x01%s\x7f\xff%s\x00",
]


def fill(fmt, values):
    """fmt with its %s in turn replaced by values (cycled)."""
    parts = fmt.split(b"%s")
    out = parts[0]
    for k, part in enumerate(parts[1:]):
        out += values[k % len(values)] + part
    return out


def format_table(pairs):
    """(line, expected) for every line format and every (cloak, answer) pair,
    the pairs taken two at a time for formats with several cloaks; CR LF
    line ends on every other row."""
    rows = []
    for f, fmt in enumerate(LINE_FORMATS):
        for k in range(len(pairs)):
            chosen = [pairs[k], pairs[(k + 1) % len(pairs)]]
            end = b"\r" if (f + k) % 2 else b""
            rows.append((fill(fmt, [c for c, _ in chosen]) + end,
                         fill(fmt, [a for _, a in chosen]) + end))
    return rows


# The token rule: a cloak glued into a longer word is none.
GLUED = [b"x%s", b"%sx", b"%s.", b"%s-1", b"_%s", b"?%s", b"%s:", b"*%s", b"9%s"]


def kept(line, token, why):
    return (line, line, b'"%s" %s' % (token, why))


def translated_text(text, old, new):
    """text with every whole cloak token of old, in each of its forms,
    replaced by the same form of the cloak in new."""
    for o, n in zip(old, new):
        for before, after in zip(mask_forms(o), mask_forms(n)):
            text = re.sub(rb"(?<![A-Za-z0-9.:*?_-])" + re.escape(before) +
                          rb"(?![A-Za-z0-9.:*?_-])", after, text)
    return text


def run_with_limit(s, args, limit, value):
    """cloakctl with one resource limit set in the child before exec. The
    dynamic loader's debug log, which the sanitizer run turns on, would be a
    file written under the limit: it is off here."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    p = subprocess.run([s.ctl] + args, capture_output=True, cwd=s.work, env=env, timeout=300,
                       preexec_fn=lambda: resource.setrlimit(limit, (value, value)))
    return p.returncode, p.stdout, p.stderr


def find_groups():
    """Every group_NAME function of every file in groups/, by NAME: a new
    group in any file is a test (tests/cli/CMakeLists.txt reads the same
    files)."""
    groups = {}
    for path in sorted(glob.glob(os.path.join(HERE, "groups", "*.py"))):
        module_name = os.path.splitext(os.path.basename(path))[0]
        if module_name.startswith("_"):
            continue
        module = importlib.import_module("groups." + module_name)
        for name, f in vars(module).items():
            if name.startswith("group_") and getattr(f, "__module__", None) == module.__name__:
                if name[len("group_"):] in groups:
                    sys.exit("cli_suite.py: %s is defined twice" % name)
                groups[name[len("group_"):]] = f
    return groups


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cloakctl", required=True)
    ap.add_argument("--module", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--compiler-version", required=True)
    ap.add_argument("--dying-module")
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("--build-dir")
    ap.add_argument("--cmake")
    ap.add_argument("--bindir")
    ap.add_argument("--moduledir")
    ap.add_argument("--mandir")
    ap.add_argument("--docdir")
    ap.add_argument("--libdir")
    ap.add_argument("--package-name")
    ap.add_argument("--package-prefix")
    ap.add_argument("--datadir")
    ap.add_argument("--default-config")
    ap.add_argument("--colliding-module")
    groups = find_groups()
    ap.add_argument("group", choices=sorted(groups))
    opts = ap.parse_args()

    suite = Suite(opts)
    try:
        groups[opts.group](suite)
    finally:
        shutil.rmtree(suite.work, ignore_errors=True)
    for failure in suite.failures:
        print("FAIL " + failure)
    return 1 if suite.failures else 0

