#!/usr/bin/env python3
"""cli_test.py - drives the built cloakctl as a process, as an operator
would. Each ctest cli.GROUP runs one group of cases; every case compares the
exit status, standard output and standard error exactly. Expected cloaks and
checksums come from the known-answer vectors, never from cloakctl itself.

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


def open_file_warning(name, line, mode=b"0644", shown=None):
    return (b"%s:%d: warning: set::cloak-keys: other users have access to %s (mode %s), which "
            b"holds the keys; keep them secret with: chmod o-rwx %s\n"
            % (name, line, name, mode, shown or name))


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
        p = subprocess.run([ctl or self.ctl] + list(args), input=stdin, stdout=stdout,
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
            if g != w:
                self.fail(name, "%s is %s, expected %s" % (field, self.show(g), self.show(w)))

    def expect(self, args, status, out=b"", err=b"", stdin=b"", ctl=None):
        self.check(args, self.run(args, stdin, ctl), (status, out, err))

    def expect_table(self, table):
        for row in table:
            self.expect(*row)


# -- groups -------------------------------------------------------------------

USAGE_LINES = {
    "cloak": b"usage: cloakctl [-c FILE] [-m MODULE]... cloak [--ip ADDR] [--pair] [-j N]",
    "checksum": b"usage: cloakctl [-c FILE] [-m MODULE]... checksum [--json]",
    "configtest": b"usage: cloakctl [-c FILE] [-m MODULE]... [--strict] configtest [--files]",
    "genkeys": b"usage: cloakctl [-m MODULE]... genkeys [--output FILE [--owner USER[:GROUP]]]",
    "mask": b"usage: cloakctl [-c FILE] [-m MODULE]... mask [--full] [--widen] [--max-masks N]",
    "info": b"usage: cloakctl [-c FILE] [-m MODULE]... info [--json]",
    "redact": b"usage: cloakctl [-c FILE] [-m MODULE]... redact [--hosts] [--stats] [-j N]",
    "compare": b"usage: cloakctl [-m MODULE]... [--strict] compare [--json] CONFIG...",
}


def usage_forms(text, command):
    """The words after the command's name in each usage form at the head of
    its help, continuation lines joined."""
    forms = []
    for line in text.split(b"\n"):
        if not line:
            break
        words = line.split()
        if line.startswith((b"usage: cloakctl ", b"       cloakctl ")):
            forms.append(words[words.index(command) + 1:])
        else:
            forms[-1] += words
    return forms


def help_options(text):
    """The option words of a help's options list ("-j", "--jobs", "--in-place")."""
    words, listing = set(), False
    for line in text.split(b"\n"):
        if line == b"options:":
            listing = True
        elif not line:
            listing = False
        elif listing and line.startswith(b"  -"):
            label = line[2:].split(b"  ")[0]
            words |= {w for w in re.findall(rb"(?<![\w=-])--?[\w-]+", label) if w != b"--"}
    return words


def contains(words, part):
    return any(words[i:i + len(part)] == part for i in range(len(words) - len(part) + 1))


def check_whole_help(s):
    """Each command's usage forms stand whole in the top-level help; every
    option its help lists stands in a usage form; the completions offer
    those options, the global options that may follow a command, and no
    other."""
    _, top, _ = s.run(["--help"])
    listing = top.split(b"\ncommands:\n")[1].split(b"\n\n")[0].split(b"\n")
    blocks, name = {}, None
    for line in listing:
        first = line.split()[0]
        if line.startswith(b"  ") and not line.startswith(b"   ") and first.decode() in COMMANDS:
            name = first
        blocks[name] = blocks.get(name, []) + line.split()
    after = {b"-c", b"--config", b"-m", b"--module", b"--strict"}
    with open(os.path.join(s.opts.source_dir, "docs", "cloakctl.1"), "rb") as f:
        headings = [line[5:].replace(b"\\-", b"-") for line in f.read().split(b"\n")
                    if line.startswith(b'.SS "')]
    for command in COMMANDS:
        c = command.encode()
        _, text, _ = s.run([command, "--help"])
        forms = usage_forms(text, c)
        # the man page's section on the command names its options as its help does
        heading = [h for h in headings if h.startswith(c + b" ") or h == c + b'"']
        if not heading or set(re.findall(rb"(?<![\w=-])--?[\w-]+", heading[0])) != (
                help_options(text) - {b"--jobs"}):
            s.fail(["--help"], "the man page's section on %s names other options: %r"
                   % (command, heading))
        for form in forms:
            if not contains(blocks.get(c, []), [c] + form):
                s.fail(["--help"], "the summary of %s lacks %r" % (command, b" ".join(form)))
        named = set(re.findall(rb"(?<![\w=-])--?[\w-]+", b" ".join(sum(forms, []))))
        options = help_options(text)
        # -j stands for -j, --jobs
        if not options - {b"--jobs"} <= named:
            s.fail([command, "--help"], "%r stand in no usage form"
                   % sorted(options - named - {b"--jobs"}))
        status, out, err = s.run([command, "--completion-words"])
        offered = {line.split()[1] for line in out.splitlines() if line.startswith(b"option ")}
        want = options | after | {b"-h", b"--help"}
        want |= {w + b"=" for w in options if re.search(re.escape(w) + rb"\[=", text)}
        if status or err or offered != want:
            s.fail([command, "--completion-words"], "offers %r, expected %r"
                   % (sorted(offered), sorted(want)))
    _, out, _ = s.run(["--completion-words"])
    offered = {line.split()[1] for line in out.splitlines() if line.startswith(b"option ")}
    if offered != help_options(top):
        s.fail(["--completion-words"], "offers %r, the help lists %r"
               % (sorted(offered), sorted(help_options(top))))


def group_usage(s):
    status, out, err = s.run(["--help"])
    s.check(["--help"], (status, out.split(b"\n")[0], err),
            (0, b"usage: cloakctl [-c FILE] [-m MODULE]... [--strict] COMMAND [ARGS]", b""))
    words = b" ".join(out.split())
    for needed in list(USAGE_LINES) + ["exit status", "0 success", "3 cloak"]:
        if needed.encode() not in words:
            s.fail(["--help"], "the help does not mention %r" % needed)
    s.expect(["-h"], 0, out)
    s.expect(["--version"], 0, b"cloakctl %s\n" % s.opts.version.encode())

    for command, usage in USAGE_LINES.items():
        # Help needs no configuration: it comes before anything is read.
        status, out, err = s.run(["-c", "missing.conf", command, "--help"])
        s.check([command, "--help"], (status, out.split(b"\n")[0], err), (0, usage, b""))
        s.expect(["-c", "missing.conf", command, "-h"], 0, out)
    _, mask_help, _ = s.run(["mask", "--help"])
    if b"resolved host name gets a host-name cloak" not in b" ".join(mask_help.split()):
        s.fail(["mask", "--help"], "the help does not warn about host-name cloaks")
    check_whole_help(s)

    s.expect_table([
        ([], 2, b"", usage_error(b"no COMMAND given")),
        (["frob"], 2, b"", usage_error(b'unknown command "frob"')),
        (["--frob", "cloak"], 2, b"", usage_error(b'unknown option "--frob"')),
        (["-c"], 2, b"", usage_error(b"-c needs a value")),
        (["-m"], 2, b"", usage_error(b"-m needs a value")),
        (["-c", "host.conf", "cloak", "--frob"], 2, b"",
         usage_error(b'unknown option "--frob"', b"cloak")),
        (["-c", "host.conf", "cloak", "x", "--ip"], 2, b"",
         usage_error(b"--ip needs a value", b"cloak")),
        (["-c", "host.conf", "cloak", "--ip", "300.1.2.3", "x"], 2, b"",
         usage_error(b'--ip "300.1.2.3" is not an IPv4 or IPv6 address', b"cloak")),
        (["-c", "host.conf", "cloak", "--pair=yes", "x"], 2, b"",
         usage_error(b"--pair takes no value", b"cloak")),
        (["-c", "host.conf", "checksum", "x"], 2, b"",
         usage_error(b"takes no arguments", b"checksum")),
        (["-c", "host.conf", "configtest", "x"], 2, b"",
         usage_error(b"takes no arguments", b"configtest")),
        (["genkeys", "x"], 2, b"", usage_error(b"takes no arguments", b"genkeys")),
        (["-c", "host.conf", "info", "x"], 2, b"", usage_error(b"takes no arguments", b"info")),
        (["-c", "host.conf", "mask", "--full=1", "10.0.0.0/16"], 2, b"",
         usage_error(b"--full takes no value", b"mask")),
    ])


def group_global_options_after(s):
    """-c, -m and --strict may follow the command, as they may precede it;
    given twice, the later -c counts and every -m loads, in order."""
    module = s.opts.module
    for after, before in (
            (["configtest", "-c", "clean.conf"], ["-c", "clean.conf", "configtest"]),
            (["configtest", "--config=clean.conf"], ["-c", "clean.conf", "configtest"]),
            (["-c", "host.conf", "configtest", "--strict"],
             ["--strict", "-c", "host.conf", "configtest"]),
            (["configtest", "--strict", "--json", "-chost.conf"],
             ["--strict", "-c", "host.conf", "configtest", "--json"]),
            (["-c", "missing.conf", "checksum", "-c", "host.conf"],
             ["-c", "host.conf", "checksum"]),
            (["cloak", "x", "-c", "host.conf", "y"], ["-c", "host.conf", "cloak", "x", "y"]),
            (["-c", "host.conf", "info", "-m", module], ["-c", "host.conf", "-m", module, "info"]),
            (["-c", "host.conf", "-m", module, "cloak", "-m", module, "x"],
             ["-c", "host.conf", "-m", module, "-m", module, "cloak", "x"]),
            (["mask", "--strict", "-c", "host.conf", "10.0.0.0/22"],
             ["--strict", "-c", "host.conf", "mask", "10.0.0.0/22"]),
            (["help", "configtest"], ["configtest", "--help"])):
        same_as(s, after, s.run(after), before)
    # after "--" they are operands
    operand = ["-c", "host.conf", "cloak", "--", "-c"]
    same_as(s, operand, s.run(operand), ["-c", "host.conf", "cloak"], b"-c\n")
    status, _, _ = s.run(["-c", "host.conf", "configtest", "--strict"])
    if status != 1:
        s.fail(["configtest", "--strict"], "exit status %d: the warnings did not count" % status)
    s.expect_table([
        (["configtest", "-c"], 2, b"", usage_error(b"-c needs a value", b"configtest")),
        (["cloak", "x", "--module"], 2, b"", usage_error(b"--module needs a value", b"cloak")),
        (["configtest", "-c", ""], 2, b"", usage_error(b"-c needs a FILE, not an empty text")),
        (["-c", "host.conf", "cloak", "-m", "", "x"], 2, b"",
         usage_error(b"-m needs a MODULE, not an empty text")),
        (["configtest", "--strict=yes"], 2, b"",
         usage_error(b"--strict takes no value", b"configtest")),
        (["-c", "host.conf", "checksum", "--stirct"], 2, b"",
         usage_error(b'unknown option "--stirct"; did you mean --strict?', b"checksum")),
        # --version is the tool's, not a command's
        (["configtest", "--version"], 2, b"",
         usage_error(b'unknown option "--version"', b"configtest")),
    ])


def group_cloak(s):
    rows = s.answers.host_mode_rows(KEYS, PREFIX)
    hosts = [h for h, _ in rows]
    cloaks = [c for _, c in rows]
    s.expect(["-c", "host.conf", "cloak", "--"] + hosts, 0, lines(cloaks))
    s.expect(["-c", "host.conf", "cloak", "--pair", "--"] + hosts, 0,
             lines(h + b"\t" + c for h, c in rows))
    ip_only = s.ip_cloak
    s.expect_table([
        # the default configuration is ./cloak.conf
        (["cloak", "irc.example.net"], 0, lines([s.cloak(b"irc.example.net")])),
        # options may follow the TEXTs
        (["-c", "host.conf", "cloak", "localhost", "--pair"], 0,
         b"localhost\t" + s.cloak(b"localhost") + b"\n"),
        # in host mode the client's address takes no part
        (["-c", "host.conf", "cloak", "--ip", "198.51.100.23", "192.0.2.1"], 0,
         lines([s.cloak(b"192.0.2.1", b"198.51.100.23")])),
        (["-c", "ip.conf", "cloak", "--ip", "192.0.2.1", "irc.example.net",
          "other.host.example.org"], 0, lines([ip_only(b"192.0.2.1")] * 2)),
        (["-c", "ip.conf", "cloak", "--ip=2001:db8::1", "192.0.2.1"], 0,
         lines([ip_only(b"2001:db8::1")])),
        # a TEXT that is an address is the client's address ...
        (["-c", "ip.conf", "cloak", "2001:db8::1", "192.0.2.1"], 0,
         lines([ip_only(b"2001:db8::1"), ip_only(b"192.0.2.1")])),
        # ... any other TEXT is a client without one
        (["-c", "ip.conf", "cloak", "irc.example.net"], 0, lines([ip_only(None)])),
    ])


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


def group_batch(s):
    mixed = [
        (b"irc.example.net", s.cloak(b"irc.example.net")),
        (b"192.0.2.1 198.51.100.23", s.cloak(b"192.0.2.1", b"198.51.100.23")),
        (b"a b c", None, b"more than two fields; a line is TEXT or TEXT IP"),
        (b"localhost\r", s.cloak(b"localhost")),
        (b"", s.cloak(b"")),
        (b" \t\f ", s.cloak(b"")),
        (b"irc.example.net not-an-ip", None, b'IP field "not-an-ip"' + NOT_IP),
        (b"bad\x00host", None, b"NUL byte in line"),
        (b"\t2001:db8::1  \r", s.cloak(b"2001:db8::1")),
        (b"h 1.2.3", None, b'IP field "1.2.3"' + NOT_IP),
        (b"h 1.2.3.4\x01", None, b'IP field "1.2.3.4\\x01"' + NOT_IP),
        (b"h " + b"9" * 50, None, b'IP field "' + b"9" * 40 + b'"...' + NOT_IP),
        (b"h\xe9llo.w\xf6rld\x01\x7f.example",
         s.cloak(b"h\xe9llo.w\xf6rld\x01\x7f.example")),
        (b"node.1.2.3", s.cloak(b"node.1.2.3")),
    ]
    stdin, out, err = batch(mixed)
    s.expect(["-c", "host.conf", "cloak"], 3, out, err, stdin)
    stdin, out, err = batch(mixed, pair=True)
    s.expect(["-c", "host.conf", "cloak", "--pair"], 3, out, err, stdin)

    good = [(h, c) for h, c in s.answers.host_mode_rows(KEYS, PREFIX)
            if not any(b in WHITE_SPACE for b in h)]
    stdin, out, _ = batch(good)
    s.expect(["-c", "host.conf", "cloak"], 0, out, b"", stdin + b"\n")

    ip_only = s.ip_cloak
    ip_lines = [
        (b"irc.example.net 192.0.2.1", ip_only(b"192.0.2.1")),
        (b"other.host.example.org 192.0.2.1", ip_only(b"192.0.2.1")),
        (b"irc.example.net 2001:db8::1", ip_only(b"2001:db8::1")),
        (b"192.0.2.1 2001:db8::1", ip_only(b"2001:db8::1")),
        (b"192.0.2.1", ip_only(b"192.0.2.1")),
        (b"", ip_only(None)),
        (b"irc.example.net", ip_only(None)),
    ]
    stdin, out, _ = batch(ip_lines)
    s.expect(["-c", "ip.conf", "cloak"], 0, out, b"", stdin)
    s.expect(["-c", "ip.conf", "cloak", "--ip", "2001:db8::1"], 0,
             lines([ip_only(b"2001:db8::1")] * len(ip_lines)), b"", stdin)

    s.expect(["-c", "host.conf", "cloak"], 0)
    fd = os.open(s.work, os.O_RDONLY)
    try:
        env = dict(os.environ, LC_ALL="C")
        p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"], stdin=fd, capture_output=True,
                           cwd=s.work, env=env, timeout=60)
    finally:
        os.close(fd)
    s.check("cloak < directory", (p.returncode, p.stdout, p.stderr),
            (2, b"", b"cloakctl: cannot read standard input: Is a directory\n"))


def group_checksum(s):
    orders = [KEYS, (KEYS[1], KEYS[0], KEYS[2]), (KEYS[2], KEYS[1], KEYS[0]), OTHER_KEYS]
    for n, keys in enumerate(orders):
        s.write("sum%d.conf" % n, keys_config(keys))
        s.expect(["-c", "sum%d.conf" % n, "checksum"], 0,
                 lines([s.answers.checksum(keys)]))
    # the cloak method is no part of the checksum
    s.expect(["-c", "ip.conf", "checksum"], 0, lines([s.answers.checksum(KEYS)]))


def group_configtest(s):
    def verdict(name, valid):
        return b"cloakctl: configuration %s is %s\n" % (name, b"valid" if valid else b"not valid")

    s.expect_table([
        (["-c", "clean.conf", "configtest"], 0, verdict(b"clean.conf", True)),
        # the test keys stand in the README: valid, with warnings
        (["-c", "host.conf", "configtest"], 0, verdict(b"host.conf", True),
         key_warnings(b"host.conf")),
        (["-c", "ip.conf", "configtest"], 0, verdict(b"ip.conf", True), key_warnings(b"ip.conf")),
        (["-c", "example.conf", "configtest"], 0, verdict(b"example.conf", True),
         b"".join(published_warning(b"example.conf", line, n)
                  for n, line in ((1, 8), (2, 9), (3, 10)))),
        (["configtest"], 0, verdict(b"cloak.conf", True), key_warnings(b"cloak.conf")),
        # every report, once, in order, each with its file and line where it has one; the
        # daemon's own directive (colour) passes
        (["-c", "bad.conf", "configtest"], 1, verdict(b"bad.conf", False),
         b"bad.conf:2: error: set::cloak-method: unknown method 'fast'. "
         b"The only supported methods are: 'ip' and 'host'\n"
         b'bad.conf:3: error: set::cloak-keys: (key 1) Keys should be mixed a-zA-Z0-9, '
         b'like "Tq8Lw3Zb5Nc1Xy4Pv"\n'
         b"bad.conf:3: error: set::cloak-keys: (key 1) Each key should be at least 5 characters\n"
         b"bad.conf:3: error: set::cloak-keys: All your 3 keys should be RANDOM, "
         b"they should not be equal\n"
         b"bad.conf:5: error: set::cloak-prefix: no value given\n"
         + short_warning(b"bad.conf", 3, 1) + published_warning(b"bad.conf", 3, 2)
         + published_warning(b"bad.conf", 3, 3)),
        (["-c", "equal.conf", "configtest"], 1, verdict(b"equal.conf", False),
         b"equal.conf:2: error: set::cloak-keys: All your 3 keys should be RANDOM, "
         b"they should not be equal\n"
         + published_warning(b"equal.conf", 3, 1) + published_warning(b"equal.conf", 4, 2)
         + short_warning(b"equal.conf", 4, 2) + published_warning(b"equal.conf", 5, 3)),
        # the module's own text, as it wrote it; the verdict names the file
        (["-c", "nokeys.conf", "configtest"], 1, verdict(b"nokeys.conf", False),
         b"cloakctl: set::cloak-keys missing!\n"),
        (["-c", "parse.conf", "configtest"], 1, verdict(b"parse.conf", False),
         b"parse.conf:2:18: error: unterminated string\n"),
        (["-c", "missing.conf", "configtest"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory\n'),
        (["-c", "adir", "configtest"], 2, b"",
         b'cloakctl: cannot read config "adir": Is a directory\n'),
        # the other commands refuse a configuration the test refuses
        (["-c", "nokeys.conf", "cloak", "x"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["-c", "parse.conf", "checksum"], 1, b"", b"parse.conf:2:18: error: unterminated string\n"),
        (["-c", "missing.conf", "mask", "192.0.2.0/24"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory\n'),
    ])


GENKEYS_BLOCK = re.compile(
    rb"# New cloak keys from cloakctl genkeys\. Use the same three keys, in the\n"
    rb"# same order, on every server of your network, and keep them secret\.\n"
    rb"set \{\n    cloak-keys \{\n" +
    (rb'        "([A-Za-z0-9]{40,99})";\n' * 3) +
    rb"    \};\n\};\n\Z")


def group_genkeys(s):
    seen = set()
    for run in ("gen1.conf", "gen2.conf"):
        status, out, err = s.run(["-c", "missing.conf", "genkeys"])
        m = GENKEYS_BLOCK.match(out)
        # The block holds keys: describe a failure without showing it.
        if status != 0 or not m:
            s.fail(["genkeys"], "exit status %d, block %s"
                   % (status, "as expected" if m else "not in the expected form"))
            continue
        keys = m.groups()
        # the new keys' checksum, as a fingerprint, beside the block
        s.check(["genkeys", "(stderr)"], (err,),
                (b"cloakctl: genkeys: key checksum %s\n" % derive_vectors.key_checksum(keys),))
        for key in keys:
            if not (re.search(rb"[A-Z]", key) and re.search(rb"[a-z]", key)
                    and re.search(rb"[0-9]", key)):
                s.fail(["genkeys"], "a key does not mix upper case, lower case and digits")
        if len(set(keys)) != 3 or seen & set(keys):
            s.fail(["genkeys"], "keys repeat within a block or across runs")
        seen |= set(keys)
        s.write(run, out)
        s.expect(["-c", run, "configtest"], 0,
                 b"cloakctl: configuration %s is valid\n" % run.encode())
        status, out, err = s.run(["-c", run, "cloak", "192.0.2.1"])
        if status != 0 or err or out == lines([s.cloak(b"192.0.2.1")]) \
                or not re.fullmatch(rb"[0-9A-F]{1,8}\.[0-9A-F]{1,8}\.[0-9A-F]{1,8}\.IP\n", out):
            s.fail(["-c", run, "cloak", "192.0.2.1"], "no new IPv4 cloak from the new keys")


# (CIDR, address whose known cloak gives the components, mask form,
#  addresses inside the range, addresses outside it)
MASKS = [
    ("192.0.2.1/32", b"192.0.2.1", "{0}.{1}.{2}.IP", [b"192.0.2.1"], [b"192.0.2.77"]),
    ("192.0.2.1", b"192.0.2.1", "{0}.{1}.{2}.IP", [b"192.0.2.1"], [b"192.0.2.77"]),
    ("10.0.0.1/32", b"10.0.0.1", "{0}.{1}.{2}.IP", [b"10.0.0.1"], []),
    ("255.255.255.255/32", b"255.255.255.255", "{0}.{1}.{2}.IP", [b"255.255.255.255"], []),
    ("192.0.2.0/24", b"192.0.2.1", "*.{1}.{2}.IP", [b"192.0.2.1", b"192.0.2.77"],
     [b"192.0.99.5", b"198.51.100.23"]),
    ("192.0.2.77/24", b"192.0.2.1", "*.{1}.{2}.IP", [b"192.0.2.1", b"192.0.2.77"],
     [b"192.0.99.5"]),
    ("192.0.0.0/16", b"192.0.2.1", "*.*.{2}.IP", [b"192.0.2.1", b"192.0.2.77", b"192.0.99.5"],
     [b"198.51.100.23", b"10.0.0.1"]),
    ("0.0.0.0/16", b"0.0.0.0", "*.*.{2}.IP", [b"0.0.0.0"], [b"10.0.0.1"]),
    ("2001:db8::1/128", b"2001:db8::1", "{0}:{1}:{2}:IP", [b"2001:db8::1"], []),
    # the full cloak is that of the address's canonical text
    ("2001:0db8:0000:0000:0000:0000:0000:0001/128", b"2001:db8::1", "{0}:{1}:{2}:IP",
     [b"2001:db8::1"], []),
    ("::1/128", b"::1", "{0}:{1}:{2}:IP", [b"::1"], [b"::"]),
    ("2001:db8:85a3::8a2e:370:0/112", b"2001:db8:85a3:0:0:8a2e:370:7334", "*:{1}:{2}:IP",
     [b"2001:db8:85a3:0:0:8a2e:370:7334", b"2001:db8:85a3:0:0:8a2e:370:9999",
      b"2001:0db8:85a3:0000:0000:8a2e:0370:7334", b"2001:DB8:85A3:0:0:8A2E:370:7334"],
     [b"2001:db8::1", b"fe80::"]),
    ("2001:db8:85a3::/64", b"2001:db8:85a3:0:0:8a2e:370:7334", "*:*:{2}:IP",
     [b"2001:db8:85a3:0:0:8a2e:370:7334", b"2001:db8:85a3:0:0:8a2e:370:9999"],
     [b"2001:db8::1", b"fe80::"]),
    ("::/112", b"::", "*:{1}:{2}:IP", [b"::", b"::1", b"0:0:0:0:0:0:0:1"],
     [b"::ffff:192.0.2.1"]),
    ("::/64", b"::", "*:*:{2}:IP", [b"::", b"::1", b"::ffff:192.0.2.1", b"::ffff:c000:201"],
     [b"2001:db8::1", b"fe80::"]),
    ("fe80::/112", b"fe80::", "*:{1}:{2}:IP", [b"fe80::"], [b"FE80::1:2"]),
    ("fe80::/64", b"fe80::", "*:*:{2}:IP",
     [b"fe80::", b"FE80::1:2", b"fe80:0:0:0:1ff:fe23:4567:890a"], [b"2001:db8::1"]),
]

# Ranges no single mask covers exactly, and those of /0: (CIDR, the length of
# the ranges whose masks cover it). The masks are checked against the cloak
# of every address of the range (a sample of each inner range where there
# are too many) and of its neighbours, derived independently of cloakctl.
EXACT_COVERS = [
    ("198.51.100.0/22", 24), ("198.51.101.7/22", 24), ("172.16.0.0/20", 24),
    ("192.0.2.0/23", 24), ("192.0.2.64/26", 32), ("203.0.113.128/25", 32),
    ("192.0.2.0/31", 32), ("10.0.0.0/15", 16), ("10.0.0.0/8", 16), ("0.0.0.0/0", 0),
    ("2001:db8:5ca1::/56", 64), ("2001:db8:5ca1:7::/62", 64), ("2001:db8::100:0/104", 112),
    ("2001:db8::ff00/120", 128), ("2001:db8::/127", 128), ("fe80::/63", 64), ("::/0", 0),
]

# Ranges that take more masks than the bound: (CIDR, masks needed, their
# length, what the report offers)
WIDEN_HINT = b"; --widen prints one mask that bans more than the range"
TOO_MANY = [
    ("10.0.0.0/7", 512, 16, b"; --max-masks 512 prints them"),
    ("192.0.0.0/1", 32768, 16, b"; --max-masks 32768 prints them"),
    ("2001:db8::/48", 65536, 64, b"; --max-masks 65536 prints them"),
    ("2001:db8::/32", 1 << 32, 64, b""),
    ("2001:db8::/103", 512, 112, b"; --max-masks 512 prints them" + WIDEN_HINT),
    ("2001:db8::/119", 512, 128, b"; --max-masks 512 prints them" + WIDEN_HINT),
    ("fe80::/80", 1 << 32, 112, WIDEN_HINT),
]

# --widen: (CIDR, the range the one mask covers, from, to, masks of the exact
# cover)
WIDENED = [
    ("198.51.100.0/22", "198.51.0.0/16", 22, 16, 4),
    ("192.0.2.64/26", "192.0.2.0/24", 26, 24, 64),
    ("192.0.2.1/31", "192.0.2.0/24", 31, 24, 2),
    ("192.0.2.0/20", "192.0.0.0/16", 20, 16, 16),
    ("fe80::/80", "fe80::/64", 80, 64, 1 << 32),
    ("fe80::5/120", "fe80::/112", 120, 112, 256),
]

BAD_CIDRS = [
    ("192.0.2.0/33", b'prefix length "33" is not a number from 0 to 32'),
    ("192.0.2.0/024", b'prefix length "024" is not a number from 0 to 32'),
    ("192.0.2.0/", b'prefix length "" is not a number from 0 to 32'),
    ("2001:db8::/129", b'prefix length "129" is not a number from 0 to 128'),
    ("1.2.3/24", b'"1.2.3" is not an IPv4 or IPv6 address'),
    ("irc.example.net/24", b'"irc.example.net" is not an IPv4 or IPv6 address'),
    ("", b'"" is not an IPv4 or IPv6 address'),
]


def mask_shape(cloak, length):
    """The mask of a range of length (32, 24, 16, 0; 128, 112, 64, 0) from the
    cloak of an address in it."""
    (c1, c2, c3), sep = split3(cloak)
    kept = {32: 3, 128: 3, 24: 2, 112: 2, 16: 1, 64: 1, 0: 0}[length]
    return sep.join([b"*"] * (3 - kept) + [c1, c2, c3][3 - kept:] + [b"IP"])


def derived_cover(cidr, length, keys=KEYS):
    """The exact cover of cidr, one mask for each range of length in it, in
    address order, from the independent derivation."""
    net = ipaddress.ip_network(cidr, strict=False)
    inner = [net] if length == 0 else net.subnets(new_prefix=length)
    return [mask_shape(cloaks_under(keys, [str(n.network_address).encode()])[0], length)
            for n in inner]


def inside_and_around(cidr, length, rng):
    """Addresses of the range (all of a small one, else the first, the last
    and a random one of each inner range) and addresses just outside it: its
    ends' neighbours, the range beside it, and the wider ranges whose masks
    would also match it (the /16 of a /22), plus one of the other family."""
    net = ipaddress.ip_network(cidr, strict=False)
    cls, bits = (ipaddress.IPv4Address, 32) if net.version == 4 else (ipaddress.IPv6Address, 128)
    lo, hi = int(net.network_address), int(net.broadcast_address)
    if net.num_addresses <= 4096:
        inside = list(range(lo, hi + 1))
    else:
        step = 1 << (bits - max(length, net.prefixlen))
        starts = range(lo, hi + 1, step)
        if len(starts) > 512:
            starts = [starts[0], starts[-1]] + rng.sample(starts, 64)
        inside = [a for b in starts for a in (b, b + step - 1, b + rng.randrange(step))]
    outside = [lo - 1, lo - 2, hi + 1, hi + 2]
    size = hi - lo + 1
    sibling = lo ^ size if net.prefixlen else None
    if sibling is not None:
        outside += [sibling, sibling + size - 1] + [sibling + rng.randrange(size) for _ in range(32)]
    for wider in ((16, 24) if bits == 32 else (64, 112)):
        if 0 < wider < net.prefixlen:
            block = ipaddress.ip_network("%s/%d" % (net.network_address, wider), strict=False)
            base, span = int(block.network_address), block.num_addresses
            for _ in range(32):
                a = base + rng.randrange(span)
                if not lo <= a <= hi:
                    outside.append(a)
    outside = [a for a in outside if 0 <= a < (1 << bits) and not lo <= a <= hi]
    other = [b"192.0.2.1"] if bits == 128 else [b"2001:db8::1"]
    return ([str(cls(a)).encode() for a in inside],
            [str(cls(a)).encode() for a in outside] + other)


def check_cover(s, name, masks, inside, outside):
    """Every address inside matches a mask and no address outside does, by the
    ban's own rule (a glob, without regard to case)."""
    ms = [m.decode().lower() for m in masks]
    for group, want in ((inside, True), (outside, False)):
        for address, cloak in zip(group, cloaks_under(KEYS, group)):
            c = cloak.decode().lower()
            if any(fnmatch.fnmatchcase(c, m) for m in ms) != want:
                s.fail(name, "the cloak of %s %s" % (
                    address.decode(), "matches no mask" if want else "matches a mask"))
                return


def group_mask(s):
    def mask_of(cidr):
        _, address, form, _, _ = next(m for m in MASKS if m[0] == cidr)
        sep = b"." if b"." in s.cloak(address) else b":"
        return form.format(*[c.decode() for c in s.cloak(address).split(sep)[:3]]).encode()

    for cidr, _, _, inside, outside in MASKS:
        mask = mask_of(cidr)
        s.expect(["-c", "host.conf", "mask", cidr], 0, lines([mask]))
        s.expect(["-c", "ip.conf", "mask", "--full", cidr], 0, lines([b"*!*@" + mask]))
        # a range a mask covers is no wider with --widen
        s.expect(["-c", "host.conf", "mask", "--widen", cidr], 0, lines([mask]))
        for address in inside + outside:
            matches = fnmatch.fnmatchcase(s.cloak(address).decode(), mask.decode())
            if matches != (address in inside):
                s.fail(["mask", cidr], "mask %s %s the cloak of %s" % (
                    mask.decode(), "matches" if matches else "does not match", address.decode()))

    cidrs = [m[0] for m in MASKS]
    s.expect(["-c", "host.conf", "mask"] + cidrs, 0, lines(mask_of(c) for c in cidrs))

    # a range no single mask covers gets the exact set of masks, one a line
    rng = random.Random(25)
    for cidr, length in EXACT_COVERS:
        want = derived_cover(cidr, length)
        status, out, err = s.run(["-c", "host.conf", "mask", cidr])
        s.check(["mask", cidr], (status, out, err), (0, lines(want), b""))
        check_cover(s, ["mask", cidr], out.split(), *inside_and_around(cidr, length, rng))
        # an exact cover is no fault under --strict (whose keys must pass it)
        s.expect(["-c", "clean.conf", "--strict", "mask", cidr], 0,
                 lines(derived_cover(cidr, length, SECRET_KEYS)))
    s.expect(["-c", "host.conf", "mask", "--full", "198.51.100.0/22"], 0,
             lines(b"*!*@" + m for m in derived_cover("198.51.100.0/22", 24)))
    # the bound: past it the range is refused with the number it takes
    for cidr, needed, length, hints in TOO_MANY:
        s.expect(["-c", "host.conf", "mask", cidr], 3, b"",
                 b'cloakctl: mask: "%s": takes %d masks to cover exactly, one for each /%d in '
                 b"it: more than 256%s\n" % (cidr.encode(), needed, length, hints))
    status, out, _ = s.run(["-c", "host.conf", "mask", "--max-masks", "512", "10.0.0.0/7"])
    if status != 0 or out.split() != derived_cover("10.0.0.0/7", 16):
        s.fail(["mask", "--max-masks", "512"], "not the 512 masks of a /7")
    s.expect(["-c", "host.conf", "mask", "--max-masks=4", "198.51.100.0/22", "192.0.2.0/29"], 3,
             lines(derived_cover("198.51.100.0/22", 24)),
             b'cloakctl: mask: "192.0.2.0/29": takes 8 masks to cover exactly, one for each /32 '
             b"in it: more than 4; --max-masks 8 prints them; --widen prints one mask that bans "
             b"more than the range\n")
    for bad in ("0", "65537", "-1", "1e3", "", " 5"):
        s.expect(["-c", "host.conf", "mask", "--max-masks", bad, "192.0.2.0/24"], 2, b"",
                 usage_error(b'--max-masks "%s" is not a number from 1 to 65536' % bad.encode(),
                             b"mask"))

    # --widen: one mask, wider than the range, with a warning; a fault under
    # --strict
    for cidr, covered, wide, narrow, exact in WIDENED:
        mask = derived_cover(covered, narrow)[0]
        warning = (b"widened from /%d to /%d: %s bans the whole /%d, %s the range; %d masks "
                   b"cover it exactly" % (wide, narrow, mask, narrow,
                                          b"twice" if wide - narrow == 1 else
                                          b"%d times" % (1 << (wide - narrow)), exact))
        s.expect(["-c", "host.conf", "mask", "--widen", cidr], 0, lines([mask]),
                 b'cloakctl: mask: "%s": warning: %s\n' % (cidr.encode(), warning))
        strict_mask = derived_cover(covered, narrow, SECRET_KEYS)[0]
        s.expect(["-c", "clean.conf", "--strict", "mask", "--widen", cidr], 3, b"",
                 b'cloakctl: mask: "%s": %s (a fault under --strict)\n'
                 % (cidr.encode(), warning.replace(mask, strict_mask)))
        check_cover(s, ["mask", "--widen", cidr], [mask],
                    *inside_and_around(cidr, {16: 24, 24: 32, 64: 112, 112: 128}[narrow], rng)[:1],
                    [])
    s.expect(["-c", "host.conf", "mask", "--widen", "0.0.0.0/0", "::/0", "10.0.0.0/8"], 3,
             b"*.*.*.IP\n*:*:*:IP\n",
             b'cloakctl: mask: "10.0.0.0/8": no mask narrower than *.*.*.IP, every IPv4 address, '
             b"covers a /8; 256 masks cover it exactly\n")

    # ranges one by one: a bad one gets its report, the others their masks
    for cidr, reason in BAD_CIDRS:
        s.expect(["-c", "host.conf", "mask", "192.0.2.0/24", cidr, "198.51.100.0/23"], 3,
                 lines([mask_of("192.0.2.0/24")] + derived_cover("198.51.100.0/23", 24)),
                 b'cloakctl: mask: "%s": %s\n' % (cidr.encode(), reason))

    # ranges from standard input, one a line: white space around and CR LF
    # line ends are no part of a range, empty lines are skipped
    long_line = b"192.0.2.0/24" + b" " * 2000 + b"x"
    stdin = (b"198.51.100.0/22\r\n\n  192.0.2.0/24\t\nnot-a-range\n" + long_line + b"\n"
             b"192.0.2.0/2\x004\n10.0.0.0/7\nfe80::/64")
    s.expect(["-c", "host.conf", "mask"], 3,
             lines(derived_cover("198.51.100.0/22", 24) + [mask_of("192.0.2.0/24"),
                                                           mask_of("fe80::/64")]),
             b'cloakctl: line 4: "not-a-range": "not-a-range" is not an IPv4 or IPv6 address\n'
             b'cloakctl: line 5: "192.0.2.0/24%s...": longer than 1024 bytes: not a range\n'
             b'cloakctl: line 6: "192.0.2.0/2\\x004": prefix length "2\\x004" is not a number '
             b"from 0 to 32\n"
             b'cloakctl: line 7: "10.0.0.0/7": takes 512 masks to cover exactly, one for each '
             b"/16 in it: more than 256; --max-masks 512 prints them\n" % (b" " * 20), stdin)
    s.expect(["-c", "host.conf", "mask"], 0, b"", b"", b"")
    s.expect(["-c", "host.conf", "mask", "--full"], 0, b"*!*@" + mask_of("192.0.2.0/24") + b"\n",
             b"", b"192.0.2.0/24")

    # --json: one object a line for each range, the reports in them
    status, out, err = s.run(["-c", "host.conf", "mask", "--json", "--full"], stdin)
    objects = [json.loads(line) for line in out.splitlines()]
    want = [
        {"range": "198.51.100.0/22", "line": 1, "network": "198.51.100.0/22", "exact": True,
         "masks": ["*!*@" + m.decode() for m in derived_cover("198.51.100.0/22", 24)]},
        {"range": "192.0.2.0/24", "line": 3, "network": "192.0.2.0/24", "exact": True,
         "masks": ["*!*@" + mask_of("192.0.2.0/24").decode()]},
        {"range": "not-a-range", "line": 4,
         "error": '"not-a-range" is not an IPv4 or IPv6 address'},
        {"range": "192.0.2.0/24" + " " * 20 + "...", "line": 5,
         "error": "longer than 1024 bytes: not a range"},
        {"range": "192.0.2.0/2\x004", "line": 6,
         "error": 'prefix length "2\\x004" is not a number from 0 to 32'},
        {"range": "10.0.0.0/7", "line": 7, "network": "10.0.0.0/7", "masks_needed": 512,
         "error": "takes 512 masks to cover exactly, one for each /16 in it: more than 256; "
                  "--max-masks 512 prints them"},
        {"range": "fe80::/64", "line": 8, "network": "fe80::/64",
         "exact": True, "masks": ["*!*@" + mask_of("fe80::/64").decode()]},
    ]
    s.check(["mask", "--json"], (status, objects, err), (3, want, b""))
    status, out, err = s.run(["-c", "host.conf", "mask", "--json", "--widen", "192.0.2.7/26"])
    s.check(["mask", "--json", "--widen"], (status, [json.loads(l) for l in out.splitlines()], err),
            (0, [{"range": "192.0.2.7/26", "network": "192.0.2.0/26", "exact": False,
                  "masks": [mask_of("192.0.2.0/24").decode()],
                  "warning": "widened from /26 to /24: %s bans the whole /24, 4 times the range; "
                             "64 masks cover it exactly" % mask_of("192.0.2.0/24").decode()}],
             b""))


def group_info(s):
    with open(os.path.join(s.opts.source_dir, "src", "host", "quobbleton.h"), "rb") as f:
        header = f.read()
    host_version = re.search(rb'#define QUOBBLETON_VERSION "([^"]*)"', header).group(1)
    interface = re.search(rb'#define QUOBBLETON_MODULE_INTERFACE "([^"]*)"', header).group(1)
    major, minor, patch = (int(n) for n in s.opts.compiler_version.split(".")[:3])
    compiler = b"%d (%d.%d.%d)" % (major * 65536 + minor * 256 + patch, major, minor, patch)

    def info(module, method, prefix):
        return (b"module:           %s\n" % module +
                b"name:             cloak_md5\n"
                b"version:          1.0\n"
                b"description:      Old cloaking module (MD5)\n"
                b"author:           Quobbleton Team\n"
                b"interface:        %s\n" % interface +
                b"Mod_Version:      %s\n" % host_version +
                b"compiler_version: %s\n" % compiler +
                b"cloak-method:     %s\n" % method +
                b"cloak-prefix:     %s\n" % prefix +
                b"key checksum:     %s\n" % s.answers.checksum(KEYS))

    module = s.opts.module.encode()
    # the file's own path, absolute, whatever path named it
    real = os.path.realpath(s.opts.module).encode()
    s.expect_table([
        (["-c", "host.conf", "-m", module, "info"], 0, info(real, b"host", b"hidden")),
        (["-c", "ip.conf", "-m", module, "info"], 0, info(real, b"ip", b"hidden")),
        # the stand-in host's prefix when the configuration sets none
        (["-c", "noprefix.conf", "-m", module, "info"], 0, info(real, b"host", b"cloaked")),
    ])
    # a relative path, a "..", a symbolic link: each named by the file's path
    os.symlink(s.opts.module, s.path("link.so"))
    for named in ("link.so", "adir/../link.so", os.path.join(s.work, "adir", "..", "link.so")):
        s.expect(["-c", "host.conf", "-m", named, "info"], 0, info(real, b"host", b"hidden"))
        # --json names it alike
        status, out, _ = s.run(["-c", "host.conf", "-m", named, "info", "--json"])
        got = json.loads(out)["modules"][0]["module"] if status == 0 else None
        if got != real.decode():
            s.fail(["-m", named, "info", "--json"], "module is %r, expected %r" % (got, real))
    status, out, err = s.run(["-c", "host.conf", "info"])
    shown = out.split(b"\n")[0].split(b" ")[-1]
    if status != 0 or err or not os.path.samefile(shown, s.opts.module):
        s.fail(["info"], "the default module is not the built module")


def group_modules(s):
    second = s.path("second")
    os.mkdir(second)
    shutil.copy(s.opts.module, second)
    shutil.copy(s.opts.module, s.path("copy.so"))
    copy = os.path.join(second, os.path.basename(s.opts.module)).encode()
    module = s.opts.module.encode()
    # every line of the module's log entry, and the loader's error, begin with the tool
    duplicate = (b"cloakctl: [error] config/CLOAK_MODULE_DUPLICATE: cloak_md5: Error while trying "
                 b"to install callback.\ncloakctl: [error] config/CLOAK_MODULE_DUPLICATE: Maybe "
                 b"you have multiple cloaking modules loaded? You can only load one!\n"
                 b'cloakctl: module "%s": Mod_Test failed\n' % copy)
    s.expect_table([
        (["-c", "host.conf", "-m", module, "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        (["-c", "host.conf", "-m", module, "-m", copy, "cloak", "x"], 1, b"", duplicate),
        (["-c", "host.conf", "-m", module, "-m", copy, "configtest"], 1,
         b"cloakctl: configuration host.conf was not tested: a module was refused\n", duplicate),
        (["-c", "host.conf", "-m", "nowhere/none.so", "checksum"], 1, b"",
         b'cloakctl: cannot open module "nowhere/none.so": nowhere/none.so: cannot open shared object '
         b"file: No such file or directory\n"),
        # a name without a slash is a file in the working directory ...
        (["-c", "host.conf", "-m", "copy.so", "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        # ... never a library from the system's search path
        (["-c", "host.conf", "-m", "libcrypto.so.3", "checksum"], 1, b"",
         b'cloakctl: cannot open module "./libcrypto.so.3": ./libcrypto.so.3: cannot open shared object '
         b"file: No such file or directory\n"),
        (["-c", "host.conf", "-m", "", "checksum"], 2, b"",
         usage_error(b"-m needs a MODULE, not an empty text")),
        (["-c", "", "checksum"], 2, b"", usage_error(b"-c needs a FILE, not an empty text")),
    ])
    no_proc_self(s)


def no_proc_self(s):
    """Without /proc the tool cannot find the module beside it: an error
    that names -m, never a module path taken from the working directory.
    Needs a private mount namespace (unshare, as root); skipped without,
    and in sanitized builds, whose run-time needs /proc itself."""
    unshare = shutil.which("unshare")
    if not unshare or os.geteuid() != 0 or s.opts.sanitized:
        return
    probe = subprocess.run([unshare, "--mount", "true"], capture_output=True)
    if probe.returncode != 0:
        return
    script = 'mount -t tmpfs none /proc && exec "$0" -c host.conf checksum'
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([unshare, "--mount", "--propagation", "private", "sh", "-c", script,
                        s.ctl], capture_output=True, cwd=s.work, env=env, timeout=60)
    s.check("checksum without /proc", (p.returncode, p.stdout, p.stderr),
            (2, b"", b"cloakctl: cannot find the module beside cloakctl (cannot read "
                     b"/proc/self/exe); name it with -m MODULE\n"))


def group_output(s):
    """A failed write is an error; a reader that went away is not."""
    for args, stdin in [
        (["--help"], b""), (["--version"], b""), (["cloak", "--help"], b""),
        (["cloak", "irc.example.net"], b""), (["cloak"], b"irc.example.net\n"),
        (["checksum"], b""), (["-c", "clean.conf", "configtest"], b""), (["genkeys"], b""),
        (["mask", "192.0.2.0/24"], b""), (["info"], b""),
    ]:
        with open("/dev/full", "wb") as full:
            status, _, err = s.run(args, stdin, stdout=full)
        s.check(args + [">/dev/full"], (status, err), (2, FULL))
    # a write failure outranks rejected lines
    with open("/dev/full", "wb") as full:
        status, _, err = s.run(["cloak"], b"a b c\nx\n", stdout=full)
    s.check("cloak >/dev/full", (status, err),
            (2, b"cloakctl: line 1: more than two fields; a line is TEXT or TEXT IP\n" + FULL))

    big = s.path("big.txt")
    with open(big, "wb") as f:
        f.write(b"192.0.2.1\n" * 200000)
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run(["sh", "-c", '"$0" cloak < big.txt | head -n 1', s.ctl],
                       capture_output=True, cwd=s.work, env=env, timeout=300)
    s.check("cloak < big | head", (p.returncode, p.stdout, p.stderr),
            (0, lines([s.cloak(b"192.0.2.1")]), b""))
    # killed by SIGPIPE, as filters are; with SIGPIPE ignored, exit status 2
    for restore, want in ((True, -signal.SIGPIPE), (False, 2)):
        with open(big, "rb") as stdin:
            p = subprocess.Popen([s.ctl, "cloak"], stdin=stdin, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=s.work, env=env,
                                 restore_signals=restore)
            p.stdout.read(10)
            p.stdout.close()
            err = p.stderr.read()
            status = p.wait(timeout=300)
        s.check("cloak, reader gone, SIGPIPE %s" % ("default" if restore else "ignored"),
                (status, err), (want, b""))
    # A closed standard descriptor is never taken for a worker's socket:
    # output there is the usual write error; a closed standard error loses
    # the reports, never an output line; a closed standard input the usual
    # read error.
    bad_fd = b"Bad file descriptor\n"
    for args, stdin, out, status, reports in closed_descriptor_table(s):
        s.check(args + [">&-"], run_with_closed(s, args, stdin, 1),
                (2, b"", reports + b"cloakctl: cannot write standard output: " + bad_fd))
        s.check(args + ["2>&-"], run_with_closed(s, args, stdin, 2), (status, out, b""))
        if stdin:
            # the searches name their input as rekey names a FILE
            unread = (b"cloakctl: standard input: cannot read: " if args[2] in ("uncloak", "rekey")
                      else b"cloakctl: cannot read standard input: ")
            s.check(args + ["<&-"], run_with_closed(s, args, stdin, 0), (2, b"", unread + bad_fd))

    # results large enough to go past the output buffer, from workers too
    for jobs in ("1", "2"):
        with open(big, "rb") as stdin, open("/dev/full", "wb") as full:
            p = subprocess.run([s.ctl, "cloak", "-j", jobs], stdin=stdin, stdout=full,
                               stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=300)
        s.check("cloak -j %s < big >/dev/full" % jobs, (p.returncode, p.stderr), (2, FULL))
        with open(big, "rb") as stdin:
            p = subprocess.Popen([s.ctl, "cloak", "-j", jobs], stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=s.work,
                                 env=env, restore_signals=False)
            p.stdout.read(10)
            p.stdout.close()
            err = p.stderr.read()
            status = p.wait(timeout=300)
        s.check("cloak -j %s, reader gone, SIGPIPE ignored" % jobs, (status, err), (2, b""))


def run_with_closed(s, args, stdin, fd):
    """cloakctl ARGS with descriptor fd (0, 1 or 2) closed before exec: the
    exit status and what could be read of standard output and error. The
    dynamic loader's debug log (the sanitizer run asks for one) is opened
    before cloakctl starts, and would take the closed descriptor's place."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    p = subprocess.run([s.ctl] + args, input=None if fd == 0 else stdin,
                       stdin=subprocess.DEVNULL if fd == 0 else None, capture_output=True,
                       cwd=s.work, env=env, timeout=120, preexec_fn=lambda: os.close(fd))
    s.no_key_in(args, p.stdout + p.stderr)
    return p.returncode, p.stdout, p.stderr


def closed_descriptor_table(s):
    """Every command with workers, given work for two and a line it reports:
    (args, stdin, standard output, exit status, the reports printed before
    a write to standard output is first found to fail)."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    s.write("log.txt", b"at 192.0.2.1 and 2001:db8::1, irc.example.net\n" * 12000)
    log_out = (b"at " + s.cloak(b"192.0.2.1") + b" and " + s.cloak(b"2001:db8::1")
               + b", irc.example.net\n") * 12000
    hosts = [b"192.0.2.1", b"2001:db8::1", b"irc.example.net", b"localhost"] * 5000 + [b"a b c"]
    v4 = [b"198.51.100.7", b"203.0.113.200"]
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    masks = [form for cloak in old for form in mask_forms(cloak)]
    networks = [net for address in v4 for net in networks_of(address)]
    # cloak and redact write as they go, uncloak and rekey once all is found
    return [
        (["-c", "host.conf", "cloak", "-j", "2"], lines(hosts),
         lines([s.cloak(h) for h in hosts[:-1]] + [b""]), 3, b""),
        (["-c", "host.conf", "redact", "-j", "2", "log.txt"], b"", log_out, 0, b""),
        (["-c", "host.conf", "uncloak", "-j", "2"], lines(masks + [b"1.2.3.IP"]),
         lines(networks + [b"1.2.3.IP"]), 3,
         b'cloakctl: line 7: "1.2.3.IP" no address has this cloak\n'),
        (["-c", "host.conf", "rekey", "--to", "new.conf", "-j", "2"],
         lines(old + [b"1.2.3.IP"]), lines(new + [b"1.2.3.IP"]), 3,
         b'cloakctl: line 3: "1.2.3.IP" passed unchanged: no address has this cloak under the '
         b'old keys or the new ones\n'),
    ]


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
    if p.wait(timeout=300) != 0 or err:
        s.fail(args, "an input of %d bytes failed" % size)
    return peak


def memory_stays_flat(s, args, short, long):
    """The peak after the long input is within 2 MiB of that after the short."""
    small, large = peak_kib(s, args, short), peak_kib(s, args, long)
    if large - small > 2048:
        s.fail(args, "peak memory grew from %d KiB to %d KiB" % (small, large))


def group_stream(s):
    """Memory stays flat however long the input is: the peak resident size
    (VmHWM, which starts afresh at exec) after a long stream is that after a
    short one."""
    def stream(count):
        for start in range(0, count, 10000):
            yield b"".join(b"host%d.example.net 192.0.2.%d\n" % (i, i % 256)
                           for i in range(start, min(count, start + 10000)))

    # The long stream is about 12 MiB in and 12 MiB out.
    memory_stays_flat(s, ["cloak"], stream(20000), stream(400000))


# Which texts redact replaces: (input line, expected line with the
# addresses' known cloaks). Every line is a case of its own; a line feed
# ends any address.
def redact_address_table(c, d):
    return [
        # a whole run of 0-9 A-F a-f . : that touches no letter, digit or _
        (b"192.0.2.1", c(b"192.0.2.1")),
        (b"from 192.0.2.1 now", b"from " + c(b"192.0.2.1") + b" now"),
        (b"(192.0.2.1),<10.0.0.1>", b"(" + c(b"192.0.2.1") + b"),<" + c(b"10.0.0.1") + b">"),
        (b"ip=0.0.0.0;255.255.255.255", b"ip=" + c(b"0.0.0.0") + b";" + c(b"255.255.255.255")),
        (b"2001:db8::1", c(b"2001:db8::1")),
        # another spelling: the cloak of the text the daemon shows (inet_ntop's)
        (b"::1 and FE80::1:2", c(b"::1") + b" and " + d(b"fe80::1:2")),
        (b"2001:DB8:85A3:0:0:8A2E:370:7334", d(b"2001:db8:85a3::8a2e:370:7334")),
        # an IPv4-mapped text is one IPv6 address
        (b"::ffff:192.0.2.1 64:ff9b::198.51.100.7",
         c(b"::ffff:192.0.2.1") + b" " + d(b"64:ff9b::c633:6407")),
        # followed by a sentence end: one to three '.' or ':' ending the run
        (b"from 192.0.2.1.", b"from " + c(b"192.0.2.1") + b"."),
        (b"at 2001:db8::1: hi", b"at " + c(b"2001:db8::1") + b": hi"),
        (b"fe80::.", c(b"fe80::") + b"."),
        (b"198.51.100.23...", c(b"198.51.100.23") + b"..."),
        (b"198.51.100.23....", c(b"198.51.100.23") + b"...."),
        # IPv4 followed by :PORT (1 to 5 digits), then maybe a sentence end
        (b"192.0.2.1:6667", c(b"192.0.2.1") + b":6667"),
        (b"192.0.2.1:65535.", c(b"192.0.2.1") + b":65535."),
        (b"192.0.2.1:123456", c(b"192.0.2.1") + b":123456"),
        # after one leading ':' (the last parameter of a protocol line)
        (b":192.0.2.1", b":" + c(b"192.0.2.1")),
        (b"PRIVMSG #c :::1", b"PRIVMSG #c :" + c(b"::1")),
        # IPv6 in brackets, with or without a port; "::" only there
        (b"[2001:db8::1]:6667", b"[" + c(b"2001:db8::1") + b"]:6667"),
        (b"[::1]", b"[" + c(b"::1") + b"]"),
        (b"[::]", b"[" + c(b"::") + b"]"),
        (b":: hi :: [::", b":: hi :: [::"),
        # these stay as they are
        (b"1.3.6.1.4.1", b"1.3.6.1.4.1"),
        (b"256.1.2.3", b"256.1.2.3"),
        (b"12:34:56", b"12:34:56"),
        (b"v1.2.3.4", b"v1.2.3.4"),
        (b"192.0.2.1x x192.0.2.1 1.2.3 deadbeef face", b"192.0.2.1x x192.0.2.1 1.2.3 deadbeef face"),
        (b"2001:db8::1::2", c(b"2001:db8::1") + d(b"::2")),
        (b"_192.0.2.1 192.0.2.1_ 01.2.3.4", b"_" + c(b"192.0.2.1") + b" " + c(b"192.0.2.1") + b"_ "
         + d(b"1.2.3.4")),
        # a byte that is no letter, digit or _ touches nothing
        (b"\xc3\xa9192.0.2.1\xff", b"\xc3\xa9" + c(b"192.0.2.1") + b"\xff"),
    ]


def redact_host_table(c, ip_cloak):
    return [
        (b":nick!~user@irc.example.net PRIVMSG #c :hi",
         b":nick!~user@" + c(b"irc.example.net") + b" PRIVMSG #c :hi"),
        (b"<[a]`^{|}_-9!u@localhost.>", b"<[a]`^{|}_-9!u@" + c(b"localhost") + b".>"),
        (b"nick!user@Client-42.Dialup.Example.NET",
         b"nick!user@" + c(b"Client-42.Dialup.Example.NET")),
        (b"nick!user@192.0.2.1 joined", b"nick!user@" + ip_cloak(b"192.0.2.1") + b" joined"),
        (b"n!u@2001:db8::1", b"n!u@" + ip_cloak(b"2001:db8::1")),
        # any user@host, wherever it stands
        (b"user@irc.example.net", b"user@" + c(b"irc.example.net")),
        (b"nick!@irc.example.net", b"nick!@" + c(b"irc.example.net")),
        (b"1nick!u@irc.example.net", b"1nick!u@" + c(b"irc.example.net")),
        # not a host: nothing before the '@', or a space
        (b"@irc.example.net hi @ irc.example.net", b"@irc.example.net hi @ irc.example.net"),
    ]


def redact_mask(d, network, prefix):
    """The ban mask of a range as `cloakctl mask` writes it, from the
    derived cloak of its network address (wider than a mask can cover:
    every cloak of the family)."""
    cloak = d(network)
    (c1, c2, c3), sep = split3(cloak)
    full, middle, widest = (32, 24, 16) if sep == b"." else (128, 112, 64)
    if prefix < widest:
        return sep.join([b"*", b"*", b"*", b"IP"])
    if prefix == full:
        return cloak
    return sep.join([b"*", c2 if prefix >= middle else b"*", c3, b"IP"])


def redact_log_shapes(s, hosts):
    """Lines as real logs carry addresses (formatting codes, labels, JSON,
    masks, DCC offers, host names that spell the address; server notices,
    WHOIS replies, JSON and bouncer logs), with the cloaks the network
    shows. The same under either cloak method: an address's cloak is the
    same, and a host name gets its host-name cloak."""
    d = s.derived
    a4, a7, a6 = d(b"192.0.2.1"), d(b"198.51.100.7"), d(b"2001:db8::1")

    def head(name):
        """PREFIX-H of a host-name cloak, without the end of the name."""
        return d(name).split(b".")[0]

    def h(name):
        return d(name) if hosts else name

    dsl = b"dsl-7.pool.isp.example.com"
    arpa6 = b"7." + b"0." * 23 + b"8.b.d.0.1.0.0.2.ip6.arpa"
    return [
        (b"\x0304198.51.100.7\x03 joined \x034,12198.51.100.7",
         b"\x0304" + a7 + b"\x03 joined \x034,12" + a7),
        (b"connect from 198.51.100.7.dyn.example.org.",
         b"connect from " + d(b"198.51.100.7.dyn.example.org") + b"."),
        (b"198-51-100-7.static.isp.example.com c-198-51-100-7.hsd1.example.net "
         b"ip-198-51-100-7.ec2.internal",
         d(b"198-51-100-7.static.isp.example.com") + b" " + d(b"c-198-51-100-7.hsd1.example.net")
         + b" " + d(b"ip-198-51-100-7.ec2.internal")),
        # the end of the name a cloak keeps shows no address either
        (b"7.100.51.198.in-addr.arpa " + arpa6 + b" static.c-198-51-100-7.example.net",
         d(b"7.100.51.198.in-addr.arpa") + b" " + head(arpa6) + b".ip6.arpa "
         + head(b"static.c-198-51-100-7.example.net") + b".example.net"),
        (b"198.051.100.007 2001:DB8::1 2001:db8:0:0:0:0:0:1",
         a7 + b" " + a6 + b" " + a6),
        (b"198.51.100.0/24 198.51.100.7/28 192.0.0.0/16 10.0.0.0/8 2001:db8::/64",
         redact_mask(d, b"198.51.100.0", 24) + b" " + d(b"198.51.100.7") + b"/28 "
         + redact_mask(d, b"192.0.0.0", 16) + b" " + redact_mask(d, b"10.0.0.0", 8) + b" "
         + redact_mask(d, b"2001:db8::", 64)),
        (b"-NickServ- alice (~a@" + dsl + b")", b"-NickServ- alice (~a@" + h(dsl) + b")"),
        (b"inet addr:192.0.2.1 IP:192.0.2.1 host:192.0.2.1 from:192.0.2.1",
         b"inet addr:" + a4 + b" IP:" + a4 + b" host:" + a4 + b" from:" + a4),
        (b'{"msg":"line1\\n192.0.2.1 connected"} "a\\t192.0.2.1" "a\\u00a0192.0.2.1"',
         b'{"msg":"line1\\n' + a4 + b' connected"} "a\\t' + a4 + b'" "a\\u00a0' + a4 + b'"'),
        (b"\x1b[31m192.0.2.1\x1b[0m \x04FF0000192.0.2.1",
         b"\x1b[31m" + a4 + b"\x1b[0m \x04FF0000" + a4),
        (b"dump_192.0.2.1_x.log It came from 192.0.2.1....",
         b"dump_" + a4 + b"_x.log It came from " + a4 + b"...."),
        (b"GLINE *@192.0.2.* :spam +b *!*@192.0.*.*",
         b"GLINE *@" + redact_mask(d, b"192.0.2.0", 24) + b" :spam +b *!*@"
         + redact_mask(d, b"192.0.0.0", 16)),
        (b"\x01DCC SEND f 3221225985 5000\x01 \x01DCC CHAT chat 3325256711 5001\x01",
         b"\x01DCC SEND f " + a4 + b" 5000\x01 \x01DCC CHAT chat " + a7 + b" 5001\x01"),
        (b"<alice!~a@" + dsl + b"> hi", b"<alice!~a@" + h(dsl) + b"> hi"),
        # hosts that are already cloaks stay
        (b":n!u@" + d(b"irc.example.net") + b" JOIN n!u@" + a4,
         b":n!u@" + d(b"irc.example.net") + b" JOIN n!u@" + a4),
        # server notices
        (b"*** Notice -- Client connecting: alice (~a@198.51.100.7) [198.51.100.7] {clients}",
         b"*** Notice -- Client connecting: alice (~a@" + a7 + b") [" + a7 + b"] {clients}"),
        (b"*** Notice -- Client exiting: carol (~c@" + dsl + b") [2001:DB8::1] (Quit: bye)",
         b"*** Notice -- Client exiting: carol (~c@" + h(dsl) + b") [" + a6 + b"] (Quit: bye)"),
        # WHOIS replies
        (b":irc.example.net 378 me alice :is connecting from *@c-198-51-100-7.hsd1.example.net "
         b"198.51.100.7",
         b":irc.example.net 378 me alice :is connecting from *@"
         + d(b"c-198-51-100-7.hsd1.example.net") + b" " + a7),
        (b":irc.example.net 338 me alice 198.51.100.7 :actually using host",
         b":irc.example.net 338 me alice " + a7 + b" :actually using host"),
        # JSON logs
        (b'{"ts":"2026-12-24T12:34:56Z","remote":"198.51.100.7:52011",'
         b'"xff":"2001:db8::1, 10.0.0.1","rdns":"ip-10-0-0-1.ec2.internal"}',
         b'{"ts":"2026-12-24T12:34:56Z","remote":"' + a7 + b':52011","xff":"' + a6 + b", "
         + d(b"10.0.0.1") + b'","rdns":"' + d(b"ip-10-0-0-1.ec2.internal") + b'"}'),
        # bouncer logs
        (b"[2026-12-24 12:34:56] *** Connected to irc.example.net (192.0.2.1:6697) as alice",
         b"[2026-12-24 12:34:56] *** Connected to irc.example.net (" + a4 + b":6697) as alice"),
        (b"[12:34:56] <*status> Client connected from 198.51.100.7 (2001:db8::1), see "
         b"http://[2001:db8::1]:8080/x https://198.51.100.7/y",
         b"[12:34:56] <*status> Client connected from " + a7 + b" (" + a6 + b"), see http://["
         + a6 + b"]:8080/x https://" + a7 + b"/y"),
        # these stay
        (b"[12:34:56] v1.2.3.4 1.3.6.1.4.1 2026-12-24 DCC SEND f 4294967296 0 port 3221225985",
         b"[12:34:56] v1.2.3.4 1.3.6.1.4.1 2026-12-24 DCC SEND f 4294967296 0 port 3221225985"),
    ]


def redact_audit_shapes(s, hosts):
    """The shapes an audit of shared logs found readable, wrongly cloaked
    or cloaked where no address was, a line a class, with the cloaks the
    network shows (the same under either cloak method)."""
    d = s.derived
    a7, a45, a1, a6 = d(b"198.51.100.7"), d(b"203.0.113.45"), d(b"10.0.0.1"), d(b"2001:db8::1")
    c7 = d(b"c-198-51-100-7.hsd1.example.net")
    ua = (b"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
          b"Chrome/120.0.0.0 Safari/537.36")
    return [
        # a host name that carries an address, before ':' or '*' or after '*'
        (b"connect to c-198-51-100-7.hsd1.example.net:6667 failed",
         b"connect to " + c7 + b":6667 failed"),
        (b"tcp 0 0 irc.example.net:6697 c-198-51-100-7.hsd1.example.net:52314",
         b"tcp 0 0 irc.example.net:6697 " + c7 + b":52314"),
        (b"+b *!*@*.c-198-51-100-7.hsd1.example.net", b"+b *!*@*." + c7),
        # encoded text: the whole encoded span becomes the cloak
        (b"GET /?u=http%3A%2F%2F198.51.100.7%2Fx 198%2E51%2E100%2E7",
         b"GET /?u=http%3A%2F%2F" + a7 + b"%2Fx " + a7),
        (b"198&#46;51&#46;100&#46;7 198\\.51\\.100\\.7 198.51.100[.]7 2001[:]db8[:][:]1",
         a7 + b" " + a7 + b" " + a7 + b" " + a6),
        (b'ip=3D198.51.100.7 {"ip":"198\\u002e51\\u002e100\\u002e7"}',
         b'ip=3D' + a7 + b' {"ip":"' + a7 + b'"}'),
        # invisible characters inside an address
        (b"198.51.\xe2\x80\x8b100.7 198.51\xc2\xad.100.7", a7 + b" " + a7),
        # .PORT after an address; four numbers joined by '_'
        (b"IP 198.51.100.7.52314 > 203.0.113.45.22: Flags [S]",
         b"IP " + a7 + b".52314 > " + a45 + b".22: Flags [S]"),
        (b"collectd.198_51_100_7.load", b"collectd." + a7 + b".load"),
        # emphasis, an address with host bits set before /N, JSON's \/
        (b"*198.51.100.7* **10.0.0.1**", b"*" + a7 + b"* **" + a1 + b"**"),
        (b"inet 198.51.100.7/24 inside:10.0.0.1/22 10.0.0.0\\/8",
         b"inet " + a7 + b"/24 inside:" + a1 + b"/22 " + redact_mask(d, b"10.0.0.0", 8)),
        # after "@": the address's cloak, every byte after it kept
        (b"sip:100@198.51.100.7:5060 root@198.51.100.7:/srv/ https://u:pw@198.51.100.7/panel",
         b"sip:100@" + a7 + b":5060 root@" + a7 + b":/srv/ https://u:pw@" + a7 + b"/panel"),
        # no address: kept as it is
        (ua, ua),
        (b"MAC=00:16:3e:aa:bb:cc:00:16:3e:dd:ee:ff:08:00 Linux 6.1.0-18-amd64",
         b"MAC=00:16:3e:aa:bb:cc:00:16:3e:dd:ee:ff:08:00 Linux 6.1.0-18-amd64"),
    ]


def redact_expect_lines(s, args, table, status=0, err=b""):
    """Runs the table as one input, then compares line by line so that a
    failure names its case."""
    stdin = lines(row[0] for row in table)
    got = s.run(args, stdin)
    want = lines(row[1] for row in table)
    if got[0] != status or got[2] != err:
        s.check(args, got, (status, want, err))
        return
    for row, line in zip(table, got[1].split(b"\n")):
        if line != row[1]:
            s.fail(args + [row[0]], "gives %s, expected %s" % (s.show(line), s.show(row[1])))
    if got[1] != want:
        s.check(args, got, (status, want, err))


def group_redact(s):
    c = s.cloak
    table = redact_address_table(c, s.derived)
    redact_expect_lines(s, ["-c", "host.conf", "redact"], table)
    redact_expect_lines(s, ["-c", "host.conf", "redact", "--hosts"], table)
    for conf in ("host.conf", "ip.conf"):
        for hosts in ([], ["--hosts"]):
            redact_expect_lines(s, ["-c", conf, "redact"] + hosts, redact_log_shapes(s, hosts))
            redact_expect_lines(s, ["-c", conf, "redact"] + hosts, redact_audit_shapes(s, hosts))
    # with cloak-method ip an address is cloaked as a client at it
    ip = s.ip_cloak
    redact_expect_lines(s, ["-c", "ip.conf", "redact"], [
        (b"from 192.0.2.1:6667 irc.example.net", b"from " + ip(b"192.0.2.1") + b":6667 irc.example.net"),
        (b"[2001:db8::1].", b"[" + ip(b"2001:db8::1") + b"]."),
    ])

    hosts = redact_host_table(c, c)
    redact_expect_lines(s, ["-c", "host.conf", "redact", "--hosts"], hosts)
    # without --hosts only addresses are replaced
    redact_expect_lines(s, ["-c", "host.conf", "redact"],
                        [(h, h.replace(b"192.0.2.1", c(b"192.0.2.1"))
                          .replace(b"2001:db8::1", c(b"2001:db8::1"))) for h, _ in hosts])
    # cloak-method ip: a host name gets the host-name cloak of host mode,
    # never the cloak of a client without an address
    redact_expect_lines(s, ["-c", "ip.conf", "redact", "--hosts"], [
        (b":n!u@irc.example.net JOIN", b":n!u@" + c(b"irc.example.net") + b" JOIN"),
        (b":n!u@192.0.2.1 JOIN", b":n!u@" + s.ip_cloak(b"192.0.2.1") + b" JOIN"),
    ])

    stats_in = (b":n!u@irc.example.net JOIN from 192.0.2.1 and 192.0.2.1:6667\n"
                b"n!u@2001:db8::1 [::1] 10.0.0.1\n")
    stats_out = (b":n!u@" + c(b"irc.example.net") + b" JOIN from " + c(b"192.0.2.1") + b" and "
                 + c(b"192.0.2.1") + b":6667\n"
                 b"n!u@" + c(b"2001:db8::1") + b" [" + c(b"::1") + b"] " + c(b"10.0.0.1") + b"\n")
    s.expect_table([
        (["-c", "host.conf", "redact", "--hosts", "--stats"], 0, stats_out,
         b"cloakctl: redact: replaced IPv4 3, IPv6 2, hosts 1\n", stats_in),
        (["-c", "host.conf", "redact", "--stats"], 0,
         stats_out.replace(c(b"irc.example.net"), b"irc.example.net"),
         b"cloakctl: redact: replaced IPv4 3, IPv6 2, hosts 0\n", stats_in),
        (["-c", "host.conf", "redact", "--stats"], 0, b"",
         b"cloakctl: redact: replaced IPv4 0, IPv6 0, hosts 0\n"),
        (["-c", "host.conf", "redact", "--frob"], 2, b"",
         usage_error(b'unknown option "--frob"', b"redact")),
        (["-c", "host.conf", "redact", "--stats=1"], 2, b"",
         usage_error(b"--stats takes no value", b"redact")),
        (["-c", "nokeys.conf", "redact"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n",
         b"192.0.2.1\n"),
    ])


def group_input_is_output(s):
    """An input that is the file standard output writes to (cloak < f >> f)
    would be read back as it is written: refused before a byte is read, as
    cat refuses it, for every command that reads an input and at any -j;
    the file is left as it was."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4, _ = random_addresses(47)
    line = b"*!*@%s connected from %s\n" % (cloaks_under(KEYS, v4[:1])[0], v4[0])
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    env.pop("CLOAKCTL_CONFIG", None)
    stdin = b"cloakctl: standard input: input file is output file\n"

    def bounded():
        # were the input not refused, the run would stop here, not at a
        # full disk
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    for args, err in (
            (["cloak", "-j", "1"], stdin), (["cloak", "-j", "2"], stdin),
            (["cloak", "--line-buffered"], stdin),
            (["redact"], stdin), (["redact", "-j", "2", "-"], stdin),
            (["redact", "other.log", "f.log"], b'cloakctl: "f.log": input file is output file\n'),
            (["redact", "-j", "1", "f.log"], b'cloakctl: "f.log": input file is output file\n'),
            (["uncloak"], stdin), (["uncloak", "--line-buffered"], stdin),
            (["rekey", "--to", "new.conf"], stdin),
            (["rekey", "--to", "new.conf", "--line-buffered"], stdin)):
        for opening in ("ab", "r+b"):
            s.write("f.log", line)
            s.write("other.log", line)
            with open(s.path("f.log"), "rb") as i, open(s.path("f.log"), opening) as o:
                p = subprocess.run([s.ctl, "-c", "host.conf"] + args, stdin=i, stdout=o,
                                   stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=60,
                                   preexec_fn=bounded)
            with open(s.path("f.log"), "rb") as f:
                s.check(args + [opening], (p.returncode, f.read(), p.stderr), (2, line, err))
    # the same file's text through another file is no fault
    s.write("f.log", line)
    with open(s.path("f.log"), "rb") as i, open(s.path("other.log"), "wb") as o:
        p = subprocess.run([s.ctl, "-c", "host.conf", "redact"], stdin=i, stdout=o,
                           stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=60)
    s.check(["redact into another file"], (p.returncode, p.stderr), (0, b""))


def group_output_size_limit(s):
    """Standard output past a file size limit is a named write error on
    every command that writes results, at any -j, not a death by SIGXFSZ
    with no word."""
    v4, _ = random_addresses(53)
    text = b"".join(b"seen %s\n" % a for a in v4 * 40)
    full = b"cloakctl: cannot write standard output: File too large\n"
    # the sanitizer run's loader log would be a file written under the limit
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    for args in (["cloak"], ["cloak", "-j", "2"], ["redact"], ["redact", "-j", "2"]):
        with open(s.path("limited.out"), "wb") as o:
            p = subprocess.run([s.ctl, "-c", "host.conf"] + args, input=text, stdout=o,
                               stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(
                                   resource.RLIMIT_FSIZE, (4096, 4096)))
        s.check(args, (p.returncode, b"", p.stderr[-len(full):]), (2, b"", full))


def group_redact_stream(s):
    """Every byte that is no address is copied as it is, however the input
    is laid out, and from several files."""
    c = s.cloak
    a4, a6 = c(b"192.0.2.1"), c(b"2001:db8::1")
    binary = bytes(range(256))
    s.expect_table([
        # no final line feed: the address at the very end is still found
        (["-c", "host.conf", "redact"], 0, b"last " + a4, b"", b"last 192.0.2.1"),
        (["-c", "host.conf", "redact"], 0, b"", b"", b""),
        (["-c", "host.conf", "redact"], 0, a4 + b"\r\n" + a6 + b":\r\n\r\n", b"",
         b"192.0.2.1\r\n2001:db8::1:\r\n\r\n"),
        (["-c", "host.conf", "redact"], 0, b"\x00" + a4 + b"\x00\x00" + a6 + b"\x00", b"",
         b"\x00192.0.2.1\x00\x002001:db8::1\x00"),
        # binary bytes and invalid UTF-8 around addresses
        (["-c", "host.conf", "redact"], 0,
         binary + a4 + b"\xff\xfe\xc3" + a6 + b"\x80" + binary, b"",
         binary + b"192.0.2.1\xff\xfe\xc32001:db8::1\x80" + binary),
    ])

    # a long line, with addresses across the 64 KiB reads
    block = 1 << 16
    parts_in, parts_out = [], []
    for k in range(1, 40):
        filler = b"x" * (block - 4 - (len(b"".join(parts_in)) % block)) + b" "
        parts_in += [filler, b"192.0.2.1 "]
        parts_out += [filler, a4 + b" "]
    parts_in.append(b"tail 2001:db8::1")
    parts_out.append(b"tail " + a6)
    s.write("long.txt", b"".join(parts_in))
    s.expect(["-c", "host.conf", "redact", "long.txt"], 0, b"".join(parts_out))
    s.expect(["-c", "host.conf", "redact"], 0, b"".join(parts_out), b"", b"".join(parts_in))

    # several files, each a stream of its own; the unreadable ones are
    # reported and the rest still done
    s.write("a.txt", b"one 192.0.2.1\nends in 192.0.")
    s.write("b.txt", b"2.1 starts b\n2001:db8::1")
    s.write("empty.txt", b"")
    s.expect(["-c", "host.conf", "redact", "a.txt", "missing.txt", "adir", "empty.txt", "b.txt"],
             2, b"one " + a4 + b"\nends in 192.0.2.1 starts b\n" + a6,
             b'cloakctl: cannot read "missing.txt": No such file or directory\n'
             b'cloakctl: cannot read "adir": Is a directory\n')
    s.expect(["-c", "host.conf", "redact", "--stats", "b.txt", "missing.txt"], 2,
             b"2.1 starts b\n" + a6,
             b'cloakctl: cannot read "missing.txt": No such file or directory\n'
             b"cloakctl: redact: replaced IPv4 0, IPv6 1, hosts 0\n")
    fd = os.open(s.work, os.O_RDONLY)
    try:
        env = dict(os.environ, LC_ALL="C")
        p = subprocess.run([s.ctl, "-c", "host.conf", "redact"], stdin=fd, capture_output=True,
                           cwd=s.work, env=env, timeout=60)
    finally:
        os.close(fd)
    s.check("redact < directory", (p.returncode, p.stdout, p.stderr),
            (2, b"", b"cloakctl: cannot read standard input: Is a directory\n"))

    # standard output: a failed write is an error, a reader gone is not
    with open("/dev/full", "wb") as full:
        status, _, err = s.run(["-c", "host.conf", "redact", "long.txt"], stdout=full)
    s.check("redact >/dev/full", (status, err), (2, FULL))
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run(["sh", "-c", '"$0" -c host.conf redact long.txt | head -c 10', s.ctl],
                       capture_output=True, cwd=s.work, env=env, timeout=300)
    s.check("redact long.txt | head", (p.returncode, p.stdout, p.stderr), (0, b"x" * 10, b""))
    p = subprocess.Popen([s.ctl, "-c", "host.conf", "redact", "long.txt", "long.txt"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=s.work, env=env,
                         restore_signals=False)
    p.stdout.read(10)
    p.stdout.close()
    err = p.stderr.read()
    s.check("redact, reader gone, SIGPIPE ignored", (p.wait(timeout=300), err), (2, b""))

    # flat memory: one line of 1 MiB and one of 48 MiB, addresses all along
    piece = b"".join(b"at 192.0.2.%d and 2001:db8::%x, " % (i, i) for i in range(256))
    piece = (piece * (1 + (1 << 20) // len(piece)))[:1 << 20]
    memory_stays_flat(s, ["-c", "host.conf", "redact"], [piece], [piece] * 48)


# How a worker given TEXT early or late in its input ends, as reported.
# "starve" comes in the worker's first chunk, whose buffers are still to
# grow; the sanitizers' allocator aborts rather than fail an allocation.
KILLED = rb"was killed by signal 9 \(Killed\)"
WORKER_ENDINGS = [(b"die", False, KILLED), (b"die", True, KILLED),
                  (b"starve", False, rb"ran out of memory")]


def worker_endings(s):
    return [row for row in WORKER_ENDINGS if not (s.opts.sanitized and row[0] == b"starve")]


def group_jobs(s):
    """-j N shares standard input among N workers: the output, reports and
    line numbers are those of one process; a worker that dies is named and
    the output ends before the lines it had."""
    s.expect_table([
        (["-c", "host.conf", "cloak", "-j", arg, "x"], 2, b"",
         usage_error(b'-j "%s" is not a number from 1 to 1024' % arg.encode(), b"cloak"))
        for arg in ("0", "1025", "x", "2x", "-1", "")
    ] + [(["-c", "host.conf", "cloak", "x", "-j"], 2, b"",
          usage_error(b"-j needs a value", b"cloak"))])

    # Rejected lines everywhere, the input several blocks long: every
    # worker gets chunks, and results come back out of order.
    rows = [(h, c) for h, c in s.answers.host_mode_rows(KEYS, PREFIX)
            if not any(b in WHITE_SPACE for b in h)]
    rows += [
        (b"a b c", None, b"more than two fields; a line is TEXT or TEXT IP"),
        (b"192.0.2.1 198.51.100.23", s.cloak(b"192.0.2.1", b"198.51.100.23")),
        (b"h 1.2.3", None, b'IP field "1.2.3"' + NOT_IP),
        (b"2001:db8::1", s.cloak(b"2001:db8::1")),
    ]
    mixed = (rows * (20000 // len(rows) + 1))[:20000]
    mixed[15000] = (b"x" * 4097, None, b"longer than 4096 bytes")
    stdin, out, err = batch(mixed)
    for jobs in (["-j", "1"], ["-j", "4"], ["--jobs=3"], []):
        s.expect(["-c", "host.conf", "cloak"] + jobs, 3, out, err, stdin)
    stdin, out, err = batch(mixed, pair=True)
    s.expect(["-c", "host.conf", "cloak", "--pair", "-j", "4"], 3, out, err, stdin)
    s.expect(["-c", "host.conf", "cloak", "-j", "4"], 0)

    # The fake module's callback kills its worker on the text "die", and
    # leaves it no memory to spare on "starve".
    s.write("fake.conf", b"set {\n    fake-setting yes;\n};\n")
    for text, late, ending in worker_endings(s):
        at = 15000 if late else 0
        texts = [b"client%d.example.net" % i for i in range(20000)]
        texts[at] = text
        status, got, err = s.run(["-c", "fake.conf", "-m", s.opts.dying_module, "cloak", "-j",
                                  "4"], lines(texts))
        m = re.match(rb"cloakctl: cloak: worker [1-4] \(pid \d+\) " + ending
                     + rb"; the output ends after line (\d+)\n\Z", err)
        name = "worker given %s at line %d" % (text.decode(), at + 1)
        if status != 4 or not m:
            s.fail(name, "exit status %d, stderr %s" % (status, s.show(err)))
            continue
        shown = int(m.group(1))
        # a prefix of the output, ending before the line that ended it
        if shown > at or got != lines(b"fake:" + t for t in texts[:shown]):
            s.fail(name, "output is not the first %d lines" % shown)


def redact_log(s, seed, rows):
    """A generated log of rows picked from the redact tables, whose cloaks are
    known, with NULs, CRLF and UTF-8 between them and, now and then, a line
    several read blocks long without a space or any other safe cut byte:
    letters, a dead run of digits and dots, addresses between punctuation,
    and a chain of nick!user@host whose every host is found. (input, the
    output with --hosts)."""
    c = s.cloak
    rng = random.Random(seed)
    table = redact_address_table(c, s.derived) + redact_host_table(c, c)
    chain = 20000
    long_lines = [
        (b"qwrtyzxy" * 50000, b"qwrtyzxy" * 50000),
        (b"1.2.3.4." * 50000, b"1.2.3.4." * 50000),
        (b"(192.0.2.1),[2001:db8::1]," * 15000,
         (b"(" + c(b"192.0.2.1") + b"),[" + c(b"2001:db8::1") + b"],") * 15000),
        (b"n!u@irc.example.net" + b"!u@irc.example.net" * chain,
         b"n!u@" + c(b"irc.example.net") + (b"!u@" + c(b"irc.example.net")) * chain),
    ]
    ends = [b"\n", b"\r\n", b"\x00\n", b" \xc3\xa9\n"]
    got_in, got_out = [], []
    for n in range(rows):
        if n % 5000 == 2500:
            line_in, line_out = long_lines[(n // 5000) % len(long_lines)]
        else:
            line_in, line_out = rng.choice(table)
        end = rng.choice(ends)
        got_in += [line_in, end]
        got_out += [line_out, end]
    return b"".join(got_in), b"".join(got_out)


def group_redact_jobs(s):
    """redact -j N: the same output, reports, counts and exit status as one
    process, however the input is laid out; a worker that dies is named and
    the output ends before the input it had."""
    c = s.cloak
    s.expect_table([
        (["-c", "host.conf", "redact", "-j", arg], 2, b"",
         usage_error(b'-j "%s" is not a number from 1 to 1024' % arg.encode(), b"redact"))
        for arg in ("0", "1025", "x", "")
    ] + [(["-c", "host.conf", "redact", "-j"], 2, b"", usage_error(b"-j needs a value", b"redact"))])

    big_in, big_out = redact_log(s, 1, 60000)
    other_in, other_out = redact_log(s, 2, 20000)
    s.write("big.log", big_in)
    s.write("other.log", other_in)
    # each FILE is a stream of its own, and an address is not joined across two
    s.write("a.txt", b"one 192.0.2.1\nends in 192.0.")
    s.write("b.txt", b"2.1 starts b\n2001:db8::1")
    files = ["big.log", "missing.txt", "a.txt", "b.txt", "adir", "other.log"]
    out = (big_out + b"one " + c(b"192.0.2.1") + b"\nends in 192.0.2.1 starts b\n"
           + c(b"2001:db8::1") + other_out)
    err = (b'cloakctl: cannot read "missing.txt": No such file or directory\n'
           b'cloakctl: cannot read "adir": Is a directory\n')
    for jobs in (["-j", "1"], ["-j", "4"], ["--jobs=3"], []):
        s.expect(["-c", "host.conf", "redact", "--hosts"] + jobs + files, 2, out, err)
    # without --hosts, and from standard input: the same as one process
    want = s.run(["-c", "host.conf", "redact", "-j", "1"], big_in)
    if want[0] != 0 or len(want[1]) < len(big_in):
        s.fail(["redact", "-j", "1"], "exit status %d on the generated log" % want[0])
    s.check(["redact", "-j", "4", "< big.log"],
            s.run(["-c", "host.conf", "redact", "-j", "4"], big_in), want)
    # standard output a regular file: written by the workers after what the
    # descriptor has written; appended to, or written over (<>), through
    # the parent; either way as one process writes it
    path = os.path.join(s.work, "out.txt")
    out = want[1]
    for how, flags, before, expected in (
            ("> out.txt", os.O_WRONLY | os.O_TRUNC, b"old\n", b"header\n" + out),
            (">> out.txt", os.O_WRONLY | os.O_APPEND, b"kept\n", b"kept\nheader\n" + out),
            ("<> out.txt", os.O_RDWR, b"y" * (7 + len(out)) + b"x" * 10,
             b"header\n" + out + b"x" * 10)):
        with open(path, "wb") as f:
            f.write(before)
        fd = os.open(path, flags)
        os.write(fd, b"header\n")
        status, _, err = s.run(["-c", "host.conf", "redact", "-j", "4", "big.log"], stdout=fd)
        at = os.lseek(fd, 0, os.SEEK_CUR)
        os.close(fd)
        with open(path, "rb") as f:
            text = f.read()
        # the descriptor is left where the output ends, as if one process wrote it
        s.check(["redact", "-j", "4", "big.log", how], (status, text, err, at),
                (0, expected, b"", len(expected) - (10 if flags == os.O_RDWR else 0)))

    # --stats: the counts of every worker added up
    s.write("stats.log", b"(192.0.2.1)," * 30000 + b"\n" + b"n!u@irc.example.net"
            + b"!u@irc.example.net" * 9999 + b"\n" + b"[2001:db8::1] " * 20000)
    stats = b"cloakctl: redact: replaced IPv4 60000, IPv6 40000, hosts 20000\n"
    for jobs in (["-j", "1"], ["-j", "4"]):
        status, _, got = s.run(["-c", "host.conf", "redact", "--hosts", "--stats"] + jobs
                               + ["stats.log", "stats.log"])
        s.check(["redact", "--stats"] + jobs, (status, got), (0, stats))

    # The fake module's callback kills its worker on the host "die", and
    # leaves it no memory to spare on "starve".
    s.write("fake.conf", b"set {\n    fake-setting yes;\n};\n")
    # The output a regular file: the workers write it, and it ends where
    # the report says.
    for (text, late, ending), to_file in itertools.product(worker_endings(s), (False, True)):
        die_at = 40000 if late else 0
        texts = [b"n!u@client%d.example.net joined" % i for i in range(60000)]
        texts[die_at] = b"n!u@%s joined" % text
        log = lines(texts)
        s.write("dying.log", log)
        args = ["-c", "fake.conf", "-m", s.opts.dying_module, "redact", "--hosts", "-j", "4",
                "a.txt", "dying.log"]
        if to_file:
            with open(os.path.join(s.work, "dying.out"), "wb+") as out:
                status, _, err = s.run(args, stdout=out)
                out.seek(0)
                got = out.read()
        else:
            status, got, err = s.run(args)
        m = re.match(rb"cloakctl: redact: worker [1-4] \(pid \d+\) " + ending
                     + rb'; the output ends after byte (\d+) of "dying.log"\n\Z', err)
        name = "redact worker given %s at line %d%s" % (text.decode(), die_at + 1,
                                                       ", to a file" if to_file else "")
        if status != 4 or not m:
            s.fail(name, "exit status %d, stderr %s" % (status, s.show(err)))
            continue
        shown = int(m.group(1))
        # the output of a.txt and of the first bytes of the log, which end
        # after a space or a line feed, ending before the line that killed it
        head = log[:shown]
        want = (b"one fake:192.0.2.1\nends in 192.0."
                + re.sub(rb"(?<=!u@)(client\d+\.example\.net)(?= )", rb"fake:\1", head))
        if shown > len(lines(texts[:die_at])) or got != want:
            s.fail(name, "output is not that of the first %d bytes of the log" % shown)

    # more FILEs than descriptors to spare: those the workers cannot be
    # given are read in their turn, and the output is that of one process
    names = []
    for n in range(300):
        names.append("many%d.log" % n)
        s.write(names[-1], b"line %d from 192.0.2.1\n" % n)
    want = b"".join(b"line %d from %s\n" % (n, c(b"192.0.2.1")) for n in range(300))
    for jobs in ("1", "4"):
        got = run_with_limit(s, ["-c", "host.conf", "redact", "-j", jobs] + names,
                             resource.RLIMIT_NOFILE, 200)
        s.check(["redact", "-j", jobs, "300 FILEs", "ulimit -n 200"], got, (0, want, b""))

    # flat memory with open chunks: no safe cut byte in 24 MiB
    piece = (b"(192.0.2.1),[2001:db8::1]," * (1 + (1 << 20) // 26))[:1 << 20]
    memory_stays_flat(s, ["-c", "host.conf", "redact", "-j", "4"], [piece], [piece] * 24)


def limited(limit_bytes):
    """preexec_fn: the child's address space capped at limit_bytes."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    return apply


def group_bounds(s):
    """Lines are bounded: a longer one is reported, skipped without being
    stored, and gives its empty line; a read failure of any kind is exit
    status 2."""
    # 4096 bytes is the longest line: here a client padded with blanks
    longest = b"irc.example.net" + b" " * (4096 - 15)
    s.expect(["-c", "host.conf", "cloak"], 3,
             lines([s.cloak(b"localhost"), s.cloak(b"irc.example.net"), b"", b"",
                    s.cloak(b"localhost")]),
             b"cloakctl: line 3: longer than 4096 bytes\n"
             b"cloakctl: line 4: longer than 4096 bytes\n",
             lines([b"localhost", longest, longest + b" ", b"x" * 100000, b"localhost"]))

    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"], capture_output=True, cwd=s.work,
                       env=env, timeout=60, preexec_fn=lambda: os.close(0))
    s.check("cloak, standard input closed", (p.returncode, p.stdout, p.stderr),
            (2, b"", b"cloakctl: cannot read standard input: Bad file descriptor\n"))

    if s.opts.sanitized:
        return  # the sanitizers reserve more address space than any cap leaves
    cap = 40 << 20
    for jobs in ([], ["-j", "2"]):
        # a 30 MB line between two short ones, under a cap it would not fit in
        p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"] + jobs,
                           input=b"localhost\n" + b"x" * 30000000 + b"\nirc.example.net\n",
                           capture_output=True,
                           cwd=s.work, env=env, timeout=120, preexec_fn=limited(cap))
        s.check(["cloak"] + jobs + ["30 MB line, 40 MiB cap"], (p.returncode, p.stdout, p.stderr),
                (3, lines([s.cloak(b"localhost"), b"", s.cloak(b"irc.example.net")]),
                 b"cloakctl: line 2: longer than 4096 bytes\n"))
    # /dev/zero: one endless line of NUL bytes, here its first 64 MiB
    with subprocess.Popen(["head", "-c", str(64 << 20), "/dev/zero"],
                          stdout=subprocess.PIPE) as zeros:
        p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"], stdin=zeros.stdout,
                           capture_output=True, cwd=s.work, env=env, timeout=120,
                           preexec_fn=limited(cap))
        zeros.stdout.close()
    s.check("cloak < 64 MiB of /dev/zero, 40 MiB cap", (p.returncode, p.stdout, p.stderr),
            (3, b"\n", b"cloakctl: line 1: longer than 4096 bytes\n"))


# The example configuration's keys, published with it.
EXAMPLE_KEYS = (b"EXAMPLEonly7Tq8Lw3Zb5Nc1Xy4Pv", b"EXAMPLEonly2aB3dE6gH9jK2mN",
                b"EXAMPLEonly9Zz9Yy8Xx7Ww6")


def readme_first_command(s):
    """The cloakctl arguments of the README's first command, which ends in
    `cloakctl -c examples/cloak.conf cloak TEXT...`."""
    with open(os.path.join(s.opts.source_dir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    block = re.search(r"^```sh\n(.*?)^```", readme, re.M | re.S)
    first = block.group(1).split("\n")[0] if block else ""
    args = shlex.split(first.split("&&")[-1])
    if len(args) < 5 or os.path.basename(args[0]) != "cloakctl" or args[1:4] != [
            "-c", "examples/cloak.conf", "cloak"]:
        s.fail("README.md", "the first command is not cloakctl -c examples/cloak.conf cloak "
               "TEXT...: %r" % first)
        return None
    return args[4:]


def host_symbols(s, tool, module):
    """Every symbol the module needs and its own libraries (the C library,
    and the sanitizers' run-time in a sanitized build) do not define is a
    host operation, which the tool must export for the module to find it in
    the process that loads it."""
    def run(args):
        p = subprocess.run(args, capture_output=True, timeout=60)
        if p.returncode != 0:
            s.fail(args, p.stderr.decode(errors="replace"))
        return p.stdout.decode()

    def symbols(path, which):
        return [line.split() for line in run(["nm", "-D", which, path]).splitlines()]

    def defined(path):
        return {f[-1].split("@")[0] for f in symbols(path, "--defined-only")}

    libraries = re.findall(r"(/\S+) \(0x", run(["ldd", module]))
    provided = set().union(*(defined(lib) for lib in libraries))
    named = {f[-1].split("@")[0] for f in symbols(module, "--undefined-only") if f[0] == "U"}
    needed = named - provided
    if not libraries or not needed:
        s.fail(module, "no library or no host operation found: not the module")
    for name in sorted(needed - defined(tool)):
        s.fail(tool, "does not export %s, which the module needs from its host" % name)


def installed_tree(s, top):
    """The checks of an installed tree whose prefix is top (the folder
    cmake --install was given, or usr/ of an unpacked package), run from
    another folder: what is installed where, nothing in the public library
    folders, the README's first command, the module info names, the host
    operations the tool exports, the installed example."""
    o = s.opts
    tool = os.path.join(top, o.bindir, "cloakctl")
    module_dir = os.path.join(top, o.moduledir)
    module = os.path.join(module_dir, os.path.basename(o.module))
    docs = os.path.join(top, o.docdir)
    example = os.path.join(docs, "examples", "cloak.conf")
    man = os.path.join(top, o.mandir, "man1", "cloakctl.1.gz")
    bash_completion = os.path.join(top, o.datadir, "bash-completion", "completions", "cloakctl")
    zsh_completion = os.path.join(top, o.datadir, "zsh", "site-functions", "_cloakctl")
    wanted = (tool, module, example, man, os.path.join(docs, "README.md"),
              os.path.join(docs, "copyright"), os.path.join(docs, "changelog.gz"),
              bash_completion, zsh_completion)
    for path in wanted:
        if not os.path.isfile(path):
            s.fail(top, "%s is not installed" % os.path.relpath(path, top))
    if any(not os.path.isfile(path) for path in (tool, module, example)):
        return
    # The module in a folder of its own, the stand-in host inside the tool:
    # no other library anywhere, nothing else in the library folder.
    def inside(path, folder):
        return os.path.commonpath([path, folder]) == folder

    for folder, _, files in os.walk(top):
        for path in (os.path.join(folder, name) for name in files):
            if inside(path, module_dir):
                continue
            if re.search(r"\.so(\.|$)", path) or inside(path, os.path.join(top, o.libdir)):
                s.fail(top, "%s is installed as a library" % os.path.relpath(path, top))
    with gzip.open(man) as f:
        if not re.search(rb"^\.TH CLOAKCTL 1 ", f.read(), re.M):
            s.fail(man, "no .TH CLOAKCTL 1 line")
    # the licence is the project owner's choice, not yet made
    with open(os.path.join(docs, "copyright"), "rb") as f:
        if b"No licence has been granted yet." not in b" ".join(f.read().split()):
            s.fail(os.path.join(docs, "copyright"), "does not say that no licence has been "
                   "granted yet")
    with open(example, "rb") as f:
        conf = f.read()
    if not all(b'"%s";' % key in conf for key in EXAMPLE_KEYS) or \
            b"cloak-method host;" not in conf or b'cloak-prefix "hidden";' not in conf:
        s.fail(example, "does not hold the example keys, cloak-method host and "
               "cloak-prefix \"hidden\"")

    # The README's first command, with the installed tool and example.
    texts = readme_first_command(s)
    if texts is not None:
        want = [derive_vectors.cloak(EXAMPLE_KEYS, PREFIX, 0, t.encode(), None) for t in texts]
        s.expect(["-c", example, "cloak"] + texts, 0, lines(want), ctl=tool)
    # The tool finds the installed module without -m, and names it by its
    # own path, normalised.
    status, out, err = s.run(["-c", example, "info"], ctl=tool)
    want = b"module:           %s" % os.path.realpath(module).encode()
    if status != 0 or err or out.split(b"\n")[0] != want:
        s.fail([tool, "info"], "the first line is %s, expected %s"
               % (s.show(out.split(b"\n")[0]), s.show(want)))
    if any(key in out + err for key in EXAMPLE_KEYS):
        s.fail([tool, "info"], "a configured key was printed")
    host_symbols(s, tool, module)
    # the installed completion completes the installed tool
    if os.path.isfile(bash_completion):
        s.ctl, ctl = tool, s.ctl
        got = complete(s, bash_completion, ["con"])
        s.ctl = ctl
        if got != ["configtest"]:
            s.fail(bash_completion, "offers %s for con, expected configtest" % got)
    # the example's keys are published, and an installed file is readable by all
    name = example.encode()
    s.expect(["-c", example, "configtest"], 0,
             b"cloakctl: configuration %s is valid\n" % name,
             b"".join(published_warning(name, line, n) for n, line in ((1, 8), (2, 9), (3, 10)))
             + open_file_warning(name, 7), ctl=tool)


def group_install(s):
    o = s.opts
    prefix = s.path("prefix")
    p = subprocess.run([o.cmake, "--install", o.build_dir, "--prefix", prefix],
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        s.fail("cmake --install", "exit status %d: %s" % (p.returncode, p.stderr.decode()))
        return
    installed_tree(s, prefix)


def fresh_package(s, pattern):
    """The one package file of the build folder that matches pattern and is
    newer than the built tool and module, or None (the reason printed)."""
    o = s.opts
    found = glob.glob(os.path.join(o.build_dir, pattern))
    built = max(os.path.getmtime(o.cloakctl), os.path.getmtime(o.module))
    if len(found) != 1:
        print("%s: %d packages in %s" % (pattern, len(found), o.build_dir))
        return None
    if os.path.getmtime(found[0]) < built:
        print("%s is older than the built cloakctl or module" % found[0])
        return None
    return found[0]


def group_package(s):
    """The packages the package target makes in the build folder, each
    unpacked into a fresh folder and checked as an installed tree. Skipped
    (exit status 77) when they are missing or older than the build, unless
    CLOAK_PACKAGES_REQUIRED=1, as CI sets it."""
    o = s.opts
    stem = "%s_%s_" % (o.package_name, o.version)
    deb = fresh_package(s, stem + "*.deb")
    tgz = fresh_package(s, "%s-%s-*.tar.gz" % (o.package_name, o.version))
    if not deb or not tgz:
        if os.environ.get("CLOAK_PACKAGES_REQUIRED") == "1":
            s.fail("package", "build both with: cmake --build %s --target package" % o.build_dir)
            return
        print("SKIPPED: no fresh packages; make them with: cmake --build %s --target package"
              % o.build_dir)
        sys.exit(77)

    fields = {}
    for field in ("Package", "Version", "Maintainer", "Depends", "Description"):
        p = subprocess.run(["dpkg-deb", "--field", deb, field], capture_output=True,
                           timeout=60)
        fields[field] = p.stdout.decode().strip()
    for field, want in (("Package", o.package_name), ("Version", o.version)):
        if fields[field] != want:
            s.fail(deb, "%s is %r, expected %r" % (field, fields[field], want))
    if not re.fullmatch(r"[^<>]+ <[^<>@ ]+@[^<>@ ]+>", fields["Maintainer"]):
        s.fail(deb, "Maintainer is %r, not a name and a mail address" % fields["Maintainer"])
    if not fields["Description"]:
        s.fail(deb, "no Description")
    # computed from the binaries: the C library, libcrypto's package
    for needed in (r"libc6\b", r"libssl\d"):
        if not re.search(r"(^|, )" + needed, fields["Depends"]):
            s.fail(deb, "Depends is %r, without %s" % (fields["Depends"], needed))

    root = s.path("deb")
    p = subprocess.run(["dpkg-deb", "-x", deb, root], capture_output=True, timeout=120)
    if p.returncode != 0:
        s.fail(["dpkg-deb", "-x", deb], p.stderr.decode(errors="replace"))
        return
    installed_tree(s, os.path.join(root, o.package_prefix.lstrip("/")))

    root = s.path("tgz")
    os.mkdir(root)
    with tarfile.open(tgz) as archive:
        archive.extractall(root)
    tops = os.listdir(root)
    if len(tops) != 1:
        s.fail(tgz, "holds %d top folders, not one" % len(tops))
        return
    installed_tree(s, os.path.join(root, tops[0]))


# -- the daemon's own configuration -------------------------------------------

def daemon_files(keys=KEYS):
    """A real-looking daemon tree: many blocks, the daemon's own set
    directives, nested and glob includes, the keys in a file of their own
    only the daemon's user may read. Its cloak settings are host.conf's."""
    return {
        "ircd.conf": (b'me { name "irc.example.net"; info "Example server"; sid 001; };\n'
                      b'admin { "Ops"; "ops@example.net"; };\n'
                      b"class clients { pingfreq 90; maxclients 500; sendq 100000; };\n"
                      b"allow { mask *; class clients; maxperip 3; };\n"
                      b"listen { ip *; port 6667; };\n"
                      b"listen { ip *; port 6697; options { tls; }; };\n"
                      b'oper admin { class clients; mask *@127.0.0.1; password "x"; };\n'
                      b'loadmodule "cloak_md5";\n'
                      b'include "conf.d/*.conf";\n'
                      b"set {\n"
                      b'    network-name "ExampleNet";\n'
                      b'    default-server "irc.example.net";\n'
                      b"    options { hide-ulines; show-connect-info; };\n"
                      b'    modes-on-connect "+ixw";\n'
                      b"};\n"
                      b'include "private/keys.conf";\n'),
        "conf.d/10-network.conf": b'set { kline-address "kline@example.net"; };\n',
        "conf.d/20-cloak.conf": b'include "../extra/prefix.conf";\nset { cloak-method host; };\n',
        "conf.d/README": b"not a configuration file: the glob passes it over\n",
        "extra/prefix.conf": b'set {\n    cloak-prefix "hidden";\n    help-channel "#help";\n};\n',
        "private/keys.conf": keys_config(keys),
    }


def write_tree(s, root, files):
    """Every file readable by all but those under private/, as a daemon's
    tree is."""
    for name, text in files.items():
        os.makedirs(os.path.join(s.path(root), os.path.dirname(name)), exist_ok=True)
        s.write(os.path.join(root, name), text, 0o600 if name.startswith("private/") else 0o644)


def daemon_tree(s, root):
    write_tree(s, root, daemon_files())


def group_tree(s):
    daemon_tree(s, "srv")
    rows = s.answers.host_mode_rows(KEYS, PREFIX)
    hosts = [h for h, _ in rows][:8]
    # run from another directory: every include is relative to its own file
    for config, cwd in (("srv/ircd.conf", None), ("../srv/ircd.conf", "adir"),
                        (s.path("srv/ircd.conf"), "adir")):
        def run(args):
            env = dict(os.environ, LC_ALL="C")
            p = subprocess.run([s.ctl, "-c", config] + args, capture_output=True,
                               cwd=s.path(cwd) if cwd else s.work, env=env, timeout=60)
            s.no_key_in(args, p.stdout + p.stderr)
            return p.returncode, p.stdout, p.stderr

        for args in (["cloak", "--"] + hosts, ["checksum"], ["mask", "192.0.2.0/24"], ["info"],
                     ["cloak", "--ip", "192.0.2.1", "irc.example.net"]):
            got = run(args)
            want = s.run(["-c", "host.conf"] + args)
            if args == ["info"]:  # all but the module's path
                got = (got[0], got[1].split(b"\n", 1)[1], got[2])
                want = (want[0], want[1].split(b"\n", 1)[1], want[2])
            s.check([config] + args, got, want)
        keys = config[:-len("ircd.conf")].encode() + b"private/keys.conf"
        s.check([config, "configtest"], run(["configtest"]),
                (0, b"cloakctl: configuration %s is valid\n" % config.encode(),
                 key_warnings(keys)))
    s.expect(["-c", "srv/ircd.conf", "cloak", hosts[0]], 0, lines([rows[0][1]]))
    s.expect(["-c", "srv/ircd.conf", "compare", "host.conf", "srv/ircd.conf"], 0,
             b"host.conf: key checksum %s, cloak-method host, cloak-prefix \"hidden\"\n"
             b"srv/ircd.conf: key checksum %s, cloak-method host, cloak-prefix \"hidden\"\n"
             b"cloakctl: all 2 configurations cloak alike\n"
             % (s.answers.checksum(KEYS), s.answers.checksum(KEYS)))


def tree_with(change):
    files = daemon_files(SECRET_KEYS)
    change(files)
    return files


def append(name, text):
    def change(files):
        files[name] = files.get(name, b"") + text
    return change


def replace(name, old, new):
    def change(files):
        files[name] = files[name].replace(old, new)
    return change


# Faults that change every cloak yet pass the daemon: (name, change to the
# clean tree, warning). Each is a warning, and under --strict a fault.
TREE_FAULTS = [
    ("old and new keys files", lambda files: (
        append("ircd.conf", b'include "private/new-keys.conf";\n')(files),
        files.__setitem__("private/new-keys.conf", keys_config(NEW_KEYS))),
     b"t/private/new-keys.conf:2: warning: set::cloak-keys given 2 times (t/private/keys.conf:2, "
     b"t/private/new-keys.conf:2): the daemon uses the last one, t/private/new-keys.conf:2, and "
     b"cloaks with its keys only\n"),
    ("a glob that matches nothing", append("ircd.conf", b'include "modules.d/*.conf";\n'),
     b't/ircd.conf:17: warning: include "modules.d/*.conf": no file matches t/modules.d/*.conf: '
     b"the settings it was meant to bring are not read\n"),
    ("cloak-prefix in two files", append("conf.d/10-network.conf",
                                         b'set { cloak-prefix "veiled"; };\n'),
     b"t/conf.d/../extra/prefix.conf:2: warning: set::cloak-prefix given 2 times with different "
     b"values (t/conf.d/10-network.conf:2, t/conf.d/../extra/prefix.conf:2): the daemon uses "
     b"the last one, t/conf.d/../extra/prefix.conf:2\n"),
    ("cloak-method in two files", append("conf.d/10-network.conf", b"set { cloak-method ip; };\n"),
     b"t/conf.d/10-network.conf:2: warning: set::cloak-method given 2 times with different "
     b"values (t/conf.d/10-network.conf:2, t/conf.d/20-cloak.conf:2): the daemon uses "
     b"t/conf.d/10-network.conf:2, whose ip holds once read\n"),
    ("no loadmodule for the module", replace("ircd.conf", b'loadmodule "cloak_md5";',
                                             b'loadmodule "cloak_sha256";'),
     b"t/ircd.conf:8: warning: loadmodule: the loadmodule entry (t/ircd.conf:8) does not name "
     b'cloak_md5 (as "cloak_md5" or "cloak_md5.so"): the daemon does not load it, and its '
     b"clients keep their real hosts\n"),
    ("another cloaking module loaded first",
     replace("ircd.conf", b'loadmodule "cloak_md5";',
             b'loadmodule "usermodes/noctcp";\nloadmodule "third/Cloak_sha256.so";\n'
             b'loadmodule "cloak_md5";'),
     b"t/ircd.conf:9: warning: loadmodule: Cloak_sha256 is loaded before cloak_md5 "
     b"(t/ircd.conf:10): only one cloaking module can hold the cloaking callback, so the daemon "
     b"gives it to Cloak_sha256 and refuses cloak_md5\n"),
    ("an empty cloak-prefix", replace("extra/prefix.conf", b'cloak-prefix "hidden"',
                                      b'cloak-prefix ""'),
     b't/conf.d/../extra/prefix.conf:2: warning: set::cloak-prefix: empty: every host-name cloak '
     b'then begins with "-"\n'),
    ("an include in a set block", replace("extra/prefix.conf", b'help-channel "#help";',
                                          b'include "more.conf";'),
     b"t/conf.d/../extra/prefix.conf:3: warning: include inside a set block: it is passed over "
     b"and its file is not read; an include is read only outside every block\n"),
    ("an include deeper in a set block",
     replace("ircd.conf", b"options { hide-ulines;", b'options { include "o.conf"; hide-ulines;'),
     b"t/ircd.conf:13: warning: include inside a set block: it is passed over and its file is "
     b"not read; an include is read only outside every block\n"),
]


def group_reload_gate(s):
    valid = b"cloakctl: configuration t/ircd.conf is valid\n"
    not_valid = b"cloakctl: configuration t/ircd.conf is not valid\n"
    # the README's tree with keys of its own: silent, strict or not, on every command
    shutil.rmtree(s.path("t"), ignore_errors=True)
    write_tree(s, "t", daemon_files(SECRET_KEYS))
    for strict in ([], ["--strict"]):
        s.expect(strict + ["-c", "t/ircd.conf", "configtest"], 0, valid)
        status, _, err = s.run(strict + ["-c", "t/ircd.conf", "checksum"])
        s.check(strict + ["t/ircd.conf", "checksum"], (status, err), (0, b""))
    # the files read, each with the include that brought it in
    s.expect(["-c", "t/ircd.conf", "configtest", "--files"], 0,
             b"t/ircd.conf\n"
             b"t/conf.d/10-network.conf\tt/ircd.conf:9\n"
             b"t/conf.d/20-cloak.conf\tt/ircd.conf:9\n"
             b"t/conf.d/../extra/prefix.conf\tt/conf.d/20-cloak.conf:1\n"
             b"t/private/keys.conf\tt/ircd.conf:16\n" + valid)
    # --files lists what was read even when an include is refused
    s.write("t/broken.conf", b'include "ircd.conf";\ninclude "gone.conf";\n', 0o644)
    s.expect(["-c", "t/broken.conf", "configtest", "--files"], 1,
             b"t/broken.conf\nt/ircd.conf\tt/broken.conf:1\nt/conf.d/10-network.conf\t"
             b"t/ircd.conf:9\nt/conf.d/20-cloak.conf\tt/ircd.conf:9\n"
             b"t/conf.d/../extra/prefix.conf\tt/conf.d/20-cloak.conf:1\n"
             b"t/private/keys.conf\tt/ircd.conf:16\n"
             b"cloakctl: configuration t/broken.conf is not valid\n",
             b't/broken.conf:2: error: include "gone.conf": cannot read t/gone.conf: No such file '
             b"or directory\n")
    s.expect(["-c", "t/ircd.conf", "configtest", "--files=x"], 2, b"",
             usage_error(b"--files takes no value", b"configtest"))

    s.write("new.conf", keys_config(NEW_KEYS))
    for name, change, warning in TREE_FAULTS:
        shutil.rmtree(s.path("t"))
        write_tree(s, "t", tree_with(change))
        s.check([name], s.run(["-c", "t/ircd.conf", "configtest"]), (0, valid, warning))
        s.check([name, "--strict"], s.run(["--strict", "-c", "t/ircd.conf", "configtest"]),
                (1, not_valid, warning))
        status, _, err = s.run(["-c", "t/ircd.conf", "checksum"])
        s.check([name, "checksum"], (status, err), (0, warning))
        status, _, err = s.run(["--strict", "-c", "t/ircd.conf", "checksum"])
        s.check([name, "--strict", "checksum"], (status, err), (1, warning + not_valid))
        # --strict is the same for every configuration a command reads
        for args in (["-c", "clean.conf", "rekey", "--to", "t/ircd.conf", "x"],
                     ["-c", "t/ircd.conf", "rekey", "--to", "new.conf", "x"]):
            s.check([name, "--strict"] + args, s.run(["--strict"] + args),
                    (1, b"", warning + not_valid))
        s.check([name, "--strict", "compare"],
                s.run(["--strict", "compare", "clean.conf", "t/ircd.conf"]),
                (2, b'clean.conf: key checksum %s, cloak-method host, cloak-prefix "hidden"\n'
                 % derive_vectors.key_checksum(SECRET_KEYS)
                 + b"cloakctl: the configurations that loaded cloak alike\n",
                 warning + not_valid))
    # a NEW whose keys --strict configtest refuses: nothing is rewritten
    s.write("weak-new.conf", keys_config(KEYS))
    s.write("bans.txt", b"*!*@*.IP\n")
    s.expect(["--strict", "-c", "clean.conf", "rekey", "--to", "weak-new.conf", "--in-place",
              "bans.txt"], 1, b"", key_warnings(b"weak-new.conf")
             + b"cloakctl: configuration weak-new.conf is not valid\n")
    with open(s.path("bans.txt"), "rb") as f:
        if f.read() != b"*!*@*.IP\n":
            s.fail(["--strict", "rekey", "--to", "weak-new.conf", "--in-place"], "rewrote the file")
    # a module before the cloaking one that is not a cloaking module passes
    shutil.rmtree(s.path("t"))
    write_tree(s, "t", tree_with(replace("ircd.conf", b'loadmodule "cloak_md5";',
                                         b'loadmodule "usermodes/noctcp";\nloadmodule "cloak_md5";')))
    s.expect(["--strict", "-c", "t/ircd.conf", "configtest"], 0, valid)


# (files, main file, command, exit status, stderr)
INCLUDE_CASES = [
    ({"a.conf": b'include "b.conf";\n', "b.conf": b'\ninclude "a.conf";\n'}, "a.conf",
     1, b'b.conf:2: error: include "a.conf": a.conf is already being read: a.conf -> b.conf -> a.conf\n'),
    ({"a.conf": b'include "sub/b.conf";\n', "sub/b.conf": b'include "../a.conf";\n'}, "a.conf",
     1, b'sub/b.conf:1: error: include "../a.conf": sub/../a.conf is already being read: '
        b"a.conf -> sub/b.conf -> sub/../a.conf\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "missing.conf";\n'}, "a.conf",
     1, b'a.conf:8: error: include "missing.conf": cannot read missing.conf: No such file or '
        b"directory\n"),
    ({"a.conf": b'include "sub/b.conf";\n',
      "sub/b.conf": b'set {\n    "K1"; "K2" "K3" "K4";\n};\n'},
     "a.conf", 1, b'sub/b.conf:2:21: error: unexpected quoted text, expecting ";" or "{"\n'),
    # a glob that matches nothing: the settings it should bring are missing
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "none/*.conf";\n'}, "a.conf", 0,
     b'a.conf:8: warning: include "none/*.conf": no file matches none/*.conf: the settings it '
     b"was meant to bring are not read\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "d/*.conf";\n', "d/README": b""}, "a.conf",
     0, b'a.conf:8: warning: include "d/*.conf": no file matches d/*.conf: the settings it was '
        b"meant to bring are not read\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "";\n'}, "a.conf", 1,
     b"a.conf:8: error: include of an empty path\n"),
    # a user name and password are never shown, whatever stands in them
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "https://user:Pa5/5wOrdX@host/x";\n'},
     "a.conf", 0, b'a.conf:8: warning: include "https://host/x": a remote configuration is not '
                  b"fetched; its settings are not checked\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "user:Pa5/5wOrdX@host/x";\n'}, "a.conf", 1,
     b'a.conf:8: error: include "...@host/x": cannot read ...@host/x: No such file or '
     b"directory\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "https:/user:Pa5/5wOrdX@host/x";\n'},
     "a.conf", 1, b'a.conf:8: error: include "https:/...@host/x": cannot read https:/...@host/x: '
                  b"No such file or directory\n"),
    ({"a.conf": keys_config(SECRET_KEYS) +
      b'include "https://admin:hunter2@conf.example.net/cloak.conf";\n'}, "a.conf", 0,
     b'a.conf:8: warning: include "https://conf.example.net/cloak.conf": a remote '
     b"configuration is not fetched; its settings are not checked\n"),
    ({"a.conf": b"include;\n"}, "a.conf", 1,
     b'a.conf:1: error: include: needs one path, as in include "FILE";\n'),
]


def as_another_user():
    """Permissions do not stop root: drop to nobody in the child."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return drop


def unsearchable_folder(s):
    root = tempfile.mkdtemp(prefix="cloakctl-perm-")
    try:
        os.chmod(root, 0o755)
        os.makedirs(os.path.join(root, "private"))
        with open(os.path.join(root, "private", "keys.conf"), "wb") as f:
            f.write(keys_config(SECRET_KEYS))
        with open(os.path.join(root, "m.conf"), "wb") as f:
            f.write(b'set { cloak-prefix "x"; };\ninclude "private/*.conf";\n')
        os.chmod(os.path.join(root, "m.conf"), 0o644)
        os.chmod(os.path.join(root, "private"), 0)
        # another user cannot write the loader's debug log of a sanitizer run, which the
        # loader would then print on standard output
        env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
        env["LC_ALL"] = "C"
        p = subprocess.run([s.ctl, "-m", s.opts.module, "-c", "m.conf", "configtest"],
                           capture_output=True, cwd=root, env=env, timeout=60,
                           preexec_fn=as_another_user())
        s.check(["private/*.conf", "configtest"], (p.returncode, p.stdout, p.stderr),
                (1, b"cloakctl: configuration m.conf is not valid\n",
                 b'm.conf:2: error: include "private/*.conf": cannot search private: Permission '
                 b"denied\n"))
    finally:
        os.chmod(os.path.join(root, "private"), 0o700)
        shutil.rmtree(root)


def group_includes(s):
    for n, (files, main, status, err) in enumerate(INCLUDE_CASES):
        root = "inc%d" % n
        for name, text in files.items():
            os.makedirs(os.path.dirname(s.path(os.path.join(root, name))), exist_ok=True)
            s.write(os.path.join(root, name), text)
        env = dict(os.environ, LC_ALL="C")
        p = subprocess.run([s.ctl, "-c", main, "configtest"], capture_output=True,
                           cwd=s.path(root), env=env, timeout=60)
        s.no_key_in(["configtest"], p.stdout + p.stderr)
        verdict = b"cloakctl: configuration %s is %s\n" % (
            main.encode(), b"valid" if status == 0 else b"not valid")
        s.check([root, "configtest"], (p.returncode, p.stdout, p.stderr), (status, verdict, err))
        if b"remote" in err:
            # the same on another command, and a fault with --strict
            p = subprocess.run([s.ctl, "-c", main, "checksum"], capture_output=True,
                               cwd=s.path(root), env=env, timeout=60)
            s.check([root, "checksum"], (p.returncode, p.stderr), (0, err))
            p = subprocess.run([s.ctl, "--strict", "-c", main, "configtest"],
                               capture_output=True, cwd=s.path(root), env=env, timeout=60)
            s.check([root, "--strict"], (p.returncode, p.stderr), (1, err))

    # the last cloak-prefix read wins; a glob expands in byte order
    os.makedirs(s.path("glob/d"))
    s.write("glob/main.conf", keys_config(KEYS) + b'include "d/*.conf";\n')
    for name, prefix in (("2.conf", b"two"), ("10.conf", b"ten"), ("a.conf", b"aaa")):
        s.write("glob/d/" + name, b'set { cloak-prefix "%s"; };\n' % prefix)
    s.expect(["-c", "glob/main.conf", "cloak", "irc.example.net"], 0,
             lines([b"aaa" + s.cloak(b"irc.example.net")[len(PREFIX):]]),
             b"glob/d/a.conf:1: warning: set::cloak-prefix given 3 times with different values "
             b"(glob/d/10.conf:1, glob/d/2.conf:1, glob/d/a.conf:1): the daemon uses the last "
             b"one, glob/d/a.conf:1\n")

    # a folder the reader cannot search is an error naming it, not "no match"
    unsearchable_folder(s)

    # nesting is bounded
    os.makedirs(s.path("deep"))
    for i in range(18):
        s.write("deep/d%d.conf" % i, b'include "d%d.conf";\n' % (i + 1))
    chain = b" -> ".join(b"deep/d%d.conf" % i for i in range(18))
    s.expect(["-c", "deep/d0.conf", "checksum"], 1, b"",
             b'deep/d16.conf:1: error: include "d17.conf": includes nest more than 16 deep: %s\n'
             % chain)


# (set directive line, stderr); the keys stand before it. The same reports in
# both modes: the daemon's own directives are never faults, and under --strict
# a warning is.
DIRECTIVES = [
    (b'network-name "ExampleNet";', b""),
    (b"options { hide-ulines; };", b""),
    (b"cloak-metod ip;",
     b"d.conf:7: warning: unknown directive set::cloak-metod; did you mean set::cloak-method?\n"),
    (b'cloak-prefx "x";',
     b"d.conf:7: warning: unknown directive set::cloak-prefx; did you mean set::cloak-prefix?\n"),
    (b"cloaking yes;",
     b"d.conf:7: warning: unknown directive set::cloaking; neither the host nor a module "
     b"claims it\n"),
    (b'"%s";' % OTHER_KEYS[0], b""),
    (b"%s;" % OTHER_KEYS[1], b""),
]


def group_directives(s):
    for line, err in DIRECTIVES:
        s.write("d.conf", keys_config(SECRET_KEYS, b"    " + line + b"\n"))
        s.expect(["-c", "d.conf", "configtest"], 0, b"cloakctl: configuration d.conf is valid\n",
                 err)
        status, out, _ = s.run(["-c", "d.conf", "checksum"])
        s.check([line, "checksum"], (status, _), (0, err))
        if err:
            s.expect(["--strict", "-c", "d.conf", "configtest"], 1,
                     b"cloakctl: configuration d.conf is not valid\n", err)
            s.expect(["--strict", "-c", "d.conf", "checksum"], 1, b"",
                     err + b"cloakctl: configuration d.conf is not valid\n")
        else:
            s.expect(["--strict", "-c", "d.conf", "configtest"], 0,
                     b"cloakctl: configuration d.conf is valid\n")
            status, _, err = s.run(["--strict", "-c", "d.conf", "checksum"])
            s.check([line, "--strict", "checksum"], (status, err), (0, b""))


def column(text, line, needle):
    """The 1-based column of needle on a line of text."""
    return text.split(b"\n")[line - 1].index(needle) + 1


def key_shapes():
    """Syntax errors in and around a keys block: (text, report). Columns are
    those of the offending token, found in the text itself."""
    k0, k1, k2, o0 = KEYS + OTHER_KEYS[:1]
    shapes = []
    text = (b'set {\n    cloak-keys {\n        "%s"; "%s" "%s" "%s";\n    };\n};\n'
            % (k0, k1, k2, o0))
    shapes.append((text, b'k.conf:3:%d: error: unexpected quoted text, expecting ";" or "{"\n'
                   % column(text, 3, b'"%s"' % o0)))
    text = b"set {\n    cloak-keys {\n        %s %s %s;\n    };\n};\n" % (k0, k1, k2)
    shapes.append((text, b'k.conf:3:%d: error: unexpected word, expecting ";" or "{"\n'
                   % column(text, 3, k2)))
    text = b'set {\n    cloak-keys { "%s"; "%s"; "%s" };\n};\n' % (k0, k1, k2)
    shapes.append((text, b'k.conf:2:%d: error: unexpected "}", expecting ";" or "{"\n'
                   % column(text, 2, b"}")))
    text = b'set {\n    cloak-keys { "%s"; "%s"; "%s"; } "%s";\n};\n' % (k0, k1, k2, o0)
    shapes.append((text, b'k.conf:2:%d: error: unexpected quoted text, expecting ";"\n'
                   % column(text, 2, b'"%s"' % o0)))
    shapes.append((b'set {\n    cloak-keys {\n        "%s;\n    };\n};\n' % k0,
                   b"k.conf:3:9: error: unterminated string\n"))
    text = b'set {\n    cloak-keys {\n        "%s";\n' % k0
    shapes.append((text, b'k.conf:2:%d: error: unexpected end of file, expecting "}"\n'
                   % column(text, 2, b"{")))
    text = b'set {\n    cloak-keys { "%s"\n' % k0
    shapes.append((text, b'k.conf:2:%d: error: unexpected end of file, expecting ";"\n'
                   % (column(text, 2, b'"%s"' % k0) + len(k0) + 2)))
    shapes.append((b'"%s" {\n}\n' % k0, b'k.conf:2:2: error: unexpected end of file, expecting ";"\n'))
    return shapes


def group_keys_hidden(s):
    """No part of a key appears in any output, whatever the syntax error
    and whatever the command; every command shows the fault alike."""
    commands = [["configtest"], ["checksum"], ["info"], ["cloak", "x"], ["mask", "192.0.2.0/24"],
                ["compare", "k.conf"], ["redact", "/dev/null"], ["uncloak", "*.*.D610A608.IP"],
                ["rekey", "--to", "k.conf", "x"]]
    for n, (text, report) in enumerate(key_shapes()):
        s.write("k.conf", text)
        for command in commands:
            status, out, err = s.run(["-c", "k.conf"] + command)
            for key in KEYS + OTHER_KEYS:
                for piece in (key[:6], key[-6:]):
                    if piece in out + err:
                        s.fail(["-c", "k.conf"] + command, "a part of a key was printed")
            want_out = (b"cloakctl: configuration k.conf is not valid\n"
                        if command == ["configtest"] else b"")
            # compare's trouble is diff's: 2
            want = 2 if command[0] == "compare" else 1
            s.check(command + ["shape %d" % n], (status, out, err), (want, want_out, report))
    # no core dump writes the keys to disk, from any process that holds them
    for args in (["-c", "host.conf", "cloak"], ["-c", "host.conf", "cloak", "-j", "2"],
                 ["-c", "host.conf", "redact"]):
        no_core_dump(s, args)

    # keys without their braces become set directives, named only by kind
    s.write("k.conf", b'set {\n    cloak-keys;\n    "%s";\n    "%s";\n    "%s";\n};\n' % KEYS)
    s.expect(["--strict", "-c", "k.conf", "checksum"], 1, b"",
             b"k.conf:2: error: set::cloak-keys: we want 3 values, not 0!\n"
             + b"cloakctl: configuration k.conf is not valid\n")


def allow_core_dumps():
    """preexec_fn: core dumps as large as the hard limit allows."""
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def core_limits(pid):
    """The core size limits of a process, as /proc shows them."""
    with open("/proc/%d/limits" % pid, "rb") as f:
        return re.search(rb"^Max core file size +(\S+) +(\S+)", f.read(), re.M).groups()


def no_core_dump(s, args):
    """cloakctl ARGS, once it holds the keys (it has cloaked a line, or
    started its workers), killed by a signal that dumps core (SIGQUIT, which
    the sanitizers leave alone), with core dumps allowed: it dumps none, it
    and its workers have a core size limit of 0, and when the test is not
    root the files of its /proc entry are root's (the mark of a process
    that cannot dump)."""
    env = dict(os.environ, LC_ALL="C")
    master, slave = os.openpty()  # on a terminal each line shows as it is made
    p = subprocess.Popen([s.ctl] + args, stdin=subprocess.PIPE, stdout=slave,
                         stderr=subprocess.DEVNULL, cwd=s.work, env=env,
                         preexec_fn=allow_core_dumps)
    os.close(slave)
    jobs = "-j" in args
    try:
        p.stdin.write(b"192.0.2.1\n")
        p.stdin.flush()
        # workers start once the keys are loaded; without them the cloak
        # shows it
        shown, workers = b"", []
        give_up = time.monotonic() + 60  # a bound on a hang, not a check of speed
        while not (workers if jobs else s.cloak(b"192.0.2.1") in shown):
            if p.poll() is not None or time.monotonic() > give_up:
                break
            if jobs:
                time.sleep(0.01)
                with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                    workers = [int(w) for w in f.read().split()]
                continue
            piece = os.read(master, 4096)
            if not piece:
                break
            shown += piece
        if p.returncode is not None:
            s.fail(args, "ended by itself, with status %d" % p.returncode)
            return
        limits = [core_limits(pid) for pid in [p.pid] + workers]
        owner = os.stat("/proc/%d/status" % p.pid).st_uid
        os.kill(p.pid, signal.SIGQUIT)
        _, status = os.waitpid(p.pid, 0)
    finally:
        os.close(master)
        p.stdin.close()
    cores = [name for name in os.listdir(s.work) if name.startswith("core")]
    for name in cores:
        os.remove(s.path(name))
    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGQUIT:
        s.fail(args, "did not end by SIGQUIT: wait status %d" % status)
    if os.WCOREDUMP(status) or cores:
        s.fail(args, "dumped core (%s)" % (", ".join(cores) or "wait status %d" % status))
    if limits != [(b"0", b"0")] * len(limits) or len(limits) < 1 + jobs:
        s.fail(args, "core size limits of cloakctl and its workers are %s" % limits)
    if os.geteuid() != 0 and owner != 0:
        s.fail(args, "its /proc files are its user's: it can dump core")


def group_keys_masked(s):
    """A configured key is masked in every report, wherever it stands and in
    any letter case; the module's own words are kept."""
    k0, k1, k2 = SECRET_KEYS
    rows = [
        # a key put in cloak-method by mistake: the module's message, the key masked
        (keys_config(SECRET_KEYS, b'    cloak-method "%s";\n' % k1), 1,
         b"m.conf:7: error: set::cloak-method: unknown method '<key>'. The only supported "
         b"methods are: 'ip' and 'host'\n"),
        # a key, lower-cased, as the name of a directive that looks like a cloak one
        (keys_config((b"Cloak" + k0[5:], k1, k2), b"    %s yes;\n" % (b"cloak" + k0[5:]).lower()),
         0, b"m.conf:7: warning: unknown directive set::<key>; neither the host nor a module "
            b"claims it\n"),
        # in an include's path
        (keys_config(SECRET_KEYS) + b'include "keys/%s.conf";\n' % k2, 1,
         b'm.conf:8: error: include "keys/<key>.conf": cannot read keys/<key>.conf: No such file '
         b"or directory\n"),
        # the module's advice quotes an example that is also configured here: its words stay
        (keys_config((b"abcdefgh", KEYS[0], k2)), 1,
         b'm.conf:3: error: set::cloak-keys: (key 1) Keys should be mixed a-zA-Z0-9, like '
         b'"Tq8Lw3Zb5Nc1Xy4Pv"\n'),
        # a key as the cloak prefix, or within it in another letter case: every cloak
        # would show it, so it is refused
        (keys_config(SECRET_KEYS, b'    cloak-prefix "%s";\n' % k1), 1,
         b"m.conf:7: error: set::cloak-prefix: holds (key 2) of set::cloak-keys at m.conf:4: "
         + PREFIX_HOLDS_KEY),
        (keys_config(SECRET_KEYS, b'    cloak-prefix "net-%s-x";\n' % k2.lower()), 1,
         b"m.conf:7: error: set::cloak-prefix: holds (key 3) of set::cloak-keys at m.conf:5: "
         + PREFIX_HOLDS_KEY),
    ]
    for text, status, want in rows:
        s.write("m.conf", text)
        for command in (["configtest"], ["checksum"], ["--strict", "configtest"]):
            got_status, out, err = s.run(command[:-1] + ["-c", "m.conf", command[-1]])
            if not err.startswith(want):
                s.fail(["m.conf"] + command, "stderr is %r, expected it to begin with %r"
                       % (err, want))
            for key in SECRET_KEYS + (b"Cloak" + k0[5:],):
                if key.lower() in (out + err).lower():
                    s.fail(["m.conf"] + command, "a configured key was printed")
        # --json carries the reports as printed: masked too
        for command in (["-c", "m.conf", "configtest", "--json"], ["compare", "--json", "m.conf"]):
            _, out, err = s.run(command)
            texts = [r["text"] for line in out.splitlines() for r in json_reports(json.loads(line))]
            if not any(want.rstrip(b"\n").decode() in t for t in texts):
                s.fail(command, "the masked report is not among %r" % texts)
            for key in SECRET_KEYS + (b"Cloak" + k0[5:],):
                if key.lower() in (out + err).lower():
                    s.fail(command, "a configured key was printed")
    prefix_holding_a_key(s)
    keys_masked_in_file_names(s)


PREFIX_HOLDS_KEY = (b"every host-name cloak begins with the prefix and would show the key to "
                    b"everyone; choose a prefix that holds no key\n")


def prefix_holding_a_key(s):
    """No command that would show the prefix, or a cloak that begins with
    it, runs with a prefix that holds a key: a cloak cannot be shown
    without its prefix."""
    k1 = SECRET_KEYS[1]
    s.write("p.conf", keys_config(SECRET_KEYS, b'    cloak-prefix "x%sx";\n' % k1))
    s.write("bans.txt", b"*!*@*.IP\n")
    error = (b"p.conf:7: error: set::cloak-prefix: holds (key 2) of set::cloak-keys at p.conf:4: "
             + PREFIX_HOLDS_KEY)
    not_valid = b"cloakctl: configuration p.conf is not valid\n"
    for args, status, err in (
            (["-c", "p.conf", "info"], 1, error + not_valid),
            (["-c", "p.conf", "info", "--json"], 1, error + not_valid),
            (["-c", "p.conf", "cloak", "irc.example.net"], 1, error + not_valid),
            (["-c", "p.conf", "redact", "--hosts"], 1, error + not_valid),
            (["-c", "p.conf", "uncloak", "*.*.D610A608.IP"], 1, error + not_valid),
            (["-c", "p.conf", "mask", "192.0.2.0/24"], 1, error + not_valid),
            (["-c", "host.conf", "rekey", "--to", "p.conf", "x"], 1, error + not_valid),
            (["compare", "clean.conf", "p.conf"], 2, error + not_valid)):
        got = s.run(args, stdin=b"irc.example.net 192.0.2.1\n")
        s.check(args, (got[0], got[2]), (status, err))
        if k1.lower() in (got[1] + got[2]).lower():
            s.fail(args, "a configured key was printed")
    # a key of an earlier block, which the daemon does not use, is a secret all the same
    s.write("p.conf", keys_config(NEW_KEYS) + keys_config(SECRET_KEYS, b'    cloak-prefix "%s";\n'
                                                           % NEW_KEYS[0]))
    s.expect(["-c", "p.conf", "configtest"], 1, not_valid,
             b"p.conf:9: warning: set::cloak-keys given 2 times (p.conf:2, p.conf:9): the daemon "
             b"uses the last one, p.conf:9, and cloaks with its keys only\n"
             b"p.conf:14: error: set::cloak-prefix: holds (key 1) of set::cloak-keys at p.conf:3: "
             + PREFIX_HOLDS_KEY)


def json_reports(document):
    """The reports of a --json line: configtest's report objects, or every
    configuration's reports in compare's document."""
    if "configurations" in document:
        return [r for c in document["configurations"] for r in c["reports"]]
    return [document] if "severity" in document else []


def keys_masked_in_file_names(s):
    """A file named by a key: its name is masked in the reports, in --json's
    "file" and in the list of files read."""
    k1 = SECRET_KEYS[1]
    os.makedirs(s.path("keys"), exist_ok=True)
    s.write("m.conf", keys_config(SECRET_KEYS) + b'include "keys/%s.conf";\n' % k1)
    s.write("keys/%s.conf" % k1.decode(), b"set { cloak-metod ip; };\n")
    for command in (["configtest"], ["configtest", "--json"], ["configtest", "--files"],
                    ["configtest", "--files", "--json"]):
        status, out, err = s.run(["-c", "m.conf"] + command)
        if b"keys/<key>.conf" not in out + err:
            s.fail(command, "the file named by a key is not shown masked: %r" % (out + err))
        if any(key.lower() in (out + err).lower() for key in SECRET_KEYS):
            s.fail(command, "a configured key was printed")
    # the main configuration named by one of its keys: in the verdict, compare's lines and
    # rekey's, as in every report
    good, bad = "k-%s.conf" % k1.decode(), "b-%s.conf" % k1.decode()
    s.write(good, keys_config(SECRET_KEYS))
    s.write(bad, keys_config(SECRET_KEYS, b"    cloak-method fast;\n"))
    for command in (["-c", good, "configtest"], ["-c", good, "configtest", "--json"],
                    ["-c", bad, "configtest"], ["-c", bad, "configtest", "--json"],
                    ["-c", bad, "cloak", "x"], ["-c", "host.conf", "rekey", "--to", bad, "x"],
                    ["-c", good, "rekey", "--to", good, "x"], ["compare", good, "host.conf"],
                    ["compare", "--json", good, "host.conf"], ["compare", good, bad]):
        status, out, err = s.run(command)
        if b"-<key>.conf" not in out + err:
            s.fail(command, "the configuration named by a key is not shown masked: %r"
                   % (out + err))
        if any(key.lower() in (out + err).lower() for key in SECRET_KEYS):
            s.fail(command, "a configured key was printed")


# Every source of reports: (arguments, files to write). Every line on standard
# error begins with FILE:LINE[:COL]: error: or warning:, or with cloakctl:.
DIAGNOSTIC_LINE = re.compile(rb"^(?:[^\n]+?:\d+:(?:\d+:)? (?:error|warning): |cloakctl: )")


def group_diagnostics(s):
    second = s.path("dup")
    os.makedirs(second, exist_ok=True)
    shutil.copy(s.opts.module, second)
    sources = [
        # the parser, the tree reader, the host's settings
        (["-c", "parse.conf", "configtest"], {}),
        (["-c", "dg1.conf", "configtest"], {"dg1.conf": b'include "gone.conf";\ninclude "";\n'}),
        (["-c", "bad.conf", "checksum"], {}),
        # the module, with a place and without one
        (["-c", "nokeys.conf", "cloak", "x"], {}),
        # warnings: the host's, the tree reader's, the tool's own key checks
        (["--strict", "-c", "dg2.conf", "configtest"],
         {"dg2.conf": keys_config(KEYS, b"    cloak-metod ip;\n") + b'include "no/*.conf";\n'}),
        # the loader and the module's log entry of several lines
        (["-c", "host.conf", "-m", "nowhere.so", "checksum"], {}),
        (["-c", "host.conf", "-m", s.opts.module, "-m",
          os.path.join(second, os.path.basename(s.opts.module)), "checksum"], {}),
        # the tool: unreadable file, lines that cannot be cloaked, widened masks
        (["-c", "missing.conf", "configtest"], {}),
        (["-c", "host.conf", "mask", "--widen", "192.0.2.0/28", "10.0.0.0/7"], {}),
        (["-c", "host.conf", "compare", "host.conf", "nokeys.conf"], {}),
        # usage errors, of a command and of the global options
        (["-c", "host.conf", "cloak", "--bogus"], {}),
        (["--bogus", "checksum"], {}),
    ]
    for args, files in sources:
        for name, text in files.items():
            s.write(name, text)
        status, out, err = s.run(args)
        if not err:
            s.fail(args, "no report to check")
        for line in err.split(b"\n")[:-1]:
            if not DIAGNOSTIC_LINE.match(line):
                s.fail(args, "a line of standard error is not in the diagnostic style: %r" % line)
    status, out, err = s.run(["-c", "host.conf", "cloak"], stdin=b"a b c\n")
    s.check(["cloak", "a b c"], (status, err),
            (3, b"cloakctl: line 1: more than two fields; a line is TEXT or TEXT IP\n"))


COLON_WARNING = (b"%s:%d: warning: set::cloak-keys: (key %d) contains ':', which joins the keys "
                 b"in the key checksum: servers whose keys differ can then show the same "
                 b"checksum\n")


def group_hygiene(s):
    valid = b"cloakctl: configuration h.conf is valid\n"
    cases = [
        # genkeys' output draws no warning
        (SECRET_KEYS, 0o600, b""),
        ((PLACEHOLDER_KEYS[0], SECRET_KEYS[1], SECRET_KEYS[2]), 0o600,
         b"h.conf:3: warning: set::cloak-keys: (key 1) is a placeholder, not a secret; " + WHY
         + b"\n"),
        ((SECRET_KEYS[0], PLACEHOLDER_KEYS[1], SECRET_KEYS[2]), 0o600,
         b"h.conf:4: warning: set::cloak-keys: (key 2) is a placeholder, not a secret; " + WHY
         + b"\n"),
        ((SECRET_KEYS[0], SECRET_KEYS[1], SHORT_KEY), 0o600, short_warning(b"h.conf", 5, 3)),
        ((COLON_KEY, SECRET_KEYS[1], SECRET_KEYS[2]), 0o600,
         b"h.conf:3: warning: set::cloak-keys: (key 1) contains ':', which joins the keys in the "
         b"key checksum: servers whose keys differ can then show the same checksum\n"),
        (SECRET_KEYS, 0o644, open_file_warning(b"h.conf", 2)),
        (SECRET_KEYS, 0o601, open_file_warning(b"h.conf", 2, b"0601")),
        (SECRET_KEYS, 0o640, b""),
    ]
    for keys, mode, err in cases:
        s.write("h.conf", keys_config(keys), mode)
        s.expect(["-c", "h.conf", "configtest"], 0, valid, err)
        s.expect(["--strict", "-c", "h.conf", "configtest"], 1 if err else 0,
                 valid if not err else b"cloakctl: configuration h.conf is not valid\n", err)
    # the file named is the one that holds the keys, as a shell would take it
    os.makedirs(s.path("it's here"))
    s.write("it's here/keys.conf", keys_config(SECRET_KEYS), 0o604)
    s.write("h.conf", b'include "it\'s here/keys.conf";\n')
    s.expect(["-c", "h.conf", "configtest"], 0, valid,
             open_file_warning(b"it's here/keys.conf", 2, b"0604", b"'it'\\''s here/keys.conf'"))


def group_genkeys_output(s):
    status, out, err = s.run(["genkeys", "--output", "new-keys.conf"])
    path = s.path("new-keys.conf")
    if os.stat(path).st_mode & 0o777 != 0o600:
        s.fail(["genkeys", "--output"], "mode %o, expected 600" % (os.stat(path).st_mode & 0o777))
    with open(path, "rb") as f:
        block = f.read()
    m = GENKEYS_BLOCK.match(block)
    if not m:
        s.fail(["genkeys", "--output"], "the file does not hold the block")
    # the include line, then the checksum as a comment: the output can be
    # added to a configuration as it is
    s.check(["genkeys", "--output"], (status, out, err),
            (0, b'include "%s";\n# key checksum %s\n'
             % (os.path.realpath(path).encode(),
                derive_vectors.key_checksum(m.groups()) if m else b"?"), b""))
    # as the daemon's configuration includes it: no warning
    s.write("with-keys.conf", out)
    s.expect(["-c", "with-keys.conf", "configtest"], 0,
             b"cloakctl: configuration with-keys.conf is valid\n")
    # an existing file is refused, not overwritten; so is a link
    s.expect(["genkeys", "--output", "new-keys.conf"], 2, b"",
             b'cloakctl: genkeys: "new-keys.conf" exists; it is not overwritten\n')
    with open(path, "rb") as f:
        if f.read() != block:
            s.fail(["genkeys", "--output"], "an existing file was changed")
    os.symlink("elsewhere.conf", s.path("link.conf"))
    s.expect(["genkeys", "--output", "link.conf"], 2, b"",
             b'cloakctl: genkeys: "link.conf" exists; it is not overwritten\n')
    if os.path.exists(s.path("elsewhere.conf")):
        s.fail(["genkeys", "--output", "link.conf"], "wrote through a link")
    s.expect(["genkeys", "--output", "adir/none/k.conf"], 2, b"",
             b'cloakctl: genkeys: cannot write "adir/none/k.conf": No such file or directory\n')
    s.expect(["genkeys", "--output"], 2, b"", usage_error(b"--output needs a value", b"genkeys"))

    # a path is written as the configuration quotes it, and the include
    # line it gives is read back to the same file; one no include can name
    # is refused before anything is written
    real = os.path.realpath(s.work).encode()
    for name, quoted in ((b'q"x.conf', b'q\\"x.conf'), (b"b\\s.conf", b"b\\\\s.conf"),
                         (b"sp ace.conf", b"sp ace.conf")):
        status, out, err = s.run(["genkeys", "--output", name])
        got = (status, out.split(b"\n")[0], err)
        s.check(["genkeys", "--output", name], got, (0, b'include "%s/%s";' % (real, quoted), b""))
        s.write("inc.conf", out)
        s.expect(["-c", "inc.conf", "configtest"], 0, b"cloakctl: configuration inc.conf is valid\n")
    refused = b"a path with control bytes cannot be named in an include line; choose another"
    for name, shown in ((b"nl\n.conf", b'"nl\\x0a.conf"'),
                        (b"esc\x1b[31m.conf", b'"esc\\x1b[31m.conf"')):
        s.expect(["genkeys", "--output", name], 2, b"",
                 b"cloakctl: genkeys: %s: %s\n" % (shown, refused))
        if os.path.exists(os.path.join(s.work.encode(), name)):
            s.fail(["genkeys", "--output", name], "the file was made")
    # past a file size limit: the write fails, the file is taken away
    got = run_with_limit(s, ["genkeys", "--output", "big.conf"], resource.RLIMIT_FSIZE, 0)
    s.check(["genkeys", "--output", "(ulimit -f 0)"], got,
            (2, b"", b'cloakctl: genkeys: cannot write "big.conf": File too large\n'))
    if os.path.exists(s.path("big.conf")):
        s.fail(["genkeys", "--output", "(ulimit -f 0)"], "a part-written file was left")

    # --owner: a name or a number, a group or the user's login group
    me = pwd.getpwuid(os.getuid())
    group = grp.getgrgid(os.getgid()).gr_name
    for n, owner, want in ((1, me.pw_name, (me.pw_uid, os.getgid())),
                           (2, "%d:%d" % (me.pw_uid, os.getgid()), (me.pw_uid, os.getgid())),
                           (3, "%s:" % me.pw_name, (me.pw_uid, me.pw_gid)),
                           (4, "%s:%s" % (me.pw_name, group), (me.pw_uid, os.getgid()))):
        name = "owned%d.conf" % n
        status, out, err = s.run(["genkeys", "--output", name, "--owner", owner])
        st = os.stat(s.path(name))
        s.check(["genkeys", "--owner", owner], (status, err, (st.st_uid, st.st_gid), st.st_mode & 0o777),
                (0, b"", want, 0o600))
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        s.run(["genkeys", "--output", "daemon.conf", "--owner", "nobody:"])
        st = os.stat(s.path("daemon.conf"))
        s.check(["genkeys", "--owner", "nobody:"], ((st.st_uid, st.st_gid),),
                ((nobody.pw_uid, nobody.pw_gid),))
    s.expect_table([
        (["genkeys", "--output", "x.conf", "--owner", "no-such-user"], 2, b"",
         usage_error(b'--owner "no-such-user": no user "no-such-user"', b"genkeys")),
        (["genkeys", "--output", "x.conf", "--owner", me.pw_name + ":no-such-group"], 2, b"",
         usage_error(b'--owner "%s:no-such-group": no group "no-such-group"'
                     % me.pw_name.encode(), b"genkeys")),
        (["genkeys", "--owner", me.pw_name], 2, b"",
         usage_error(b"--owner needs --output FILE", b"genkeys")),
    ])


def group_compare(s):
    checksum = s.answers.checksum(KEYS)

    def line(name, sum_=checksum, method=b"host", prefix=b"hidden"):
        return b'%s: key checksum %s, cloak-method %s, cloak-prefix "%s"\n' % (
            name, sum_, method, prefix)

    s.write("other.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    s.write("third.conf", keys_config(KEYS, b'    cloak-prefix "veiled";\n'))
    # keys that share one checksum and cloak differently
    colon = derive_vectors.key_checksum(COLON_SETS[0])
    colon_cloaks = [derive_vectors.cloak(keys, b"cloaked", 1, b"x", b"192.0.2.1")
                    for keys in COLON_SETS]
    if derive_vectors.key_checksum(COLON_SETS[1]) != colon or len(set(colon_cloaks)) != 2:
        s.fail(["COLON_SETS"], "the two key sets do not share a checksum and cloak apart")
    for n, keys in enumerate(COLON_SETS):
        s.write("colon%d.conf" % n, keys_config(keys, b"    cloak-method ip;\n"))
        s.expect(["-c", "colon%d.conf" % n, "cloak", "192.0.2.1"], 0, lines([colon_cloaks[n]]))
    s.expect_table([
        (["compare", "colon0.conf", "colon1.conf", "colon0.conf"], 1,
         line(b"colon0.conf", colon, b"ip", b"cloaked")
         + line(b"colon1.conf", colon, b"ip", b"cloaked")
         + line(b"colon0.conf", colon, b"ip", b"cloaked")
         + b"cloak-keys differ under one key checksum: key set 1 in colon0.conf, colon0.conf; "
           b"key set 2 in colon1.conf\n"),
        # one set, given twice: alike
        (["compare", "colon1.conf", "colon1.conf"], 0,
         line(b"colon1.conf", colon, b"ip", b"cloaked") * 2
         + b"cloakctl: all 2 configurations cloak alike\n"),
        (["compare", "host.conf", "cloak.conf"], 0,
         line(b"host.conf") + line(b"cloak.conf")
         + b"cloakctl: all 2 configurations cloak alike\n"),
        (["compare", "host.conf", "ip.conf", "other.conf"], 1,
         line(b"host.conf") + line(b"ip.conf", method=b"ip")
         + line(b"other.conf", sum_=s.answers.checksum(OTHER_KEYS))
         + b"key checksum differs: %s in host.conf, ip.conf; %s in other.conf\n"
         % tuple(sorted([checksum, s.answers.checksum(OTHER_KEYS)]))
         + b"cloak-method differs: host in host.conf, other.conf; ip in ip.conf\n"),
        (["compare", "host.conf", "third.conf"], 1,
         line(b"host.conf") + line(b"third.conf", prefix=b"veiled")
         + b'cloak-prefix differs: "hidden" in host.conf; "veiled" in third.conf\n'),
        # a configuration that fails its test is trouble, as diff has it: 2
        (["compare", "host.conf", "nokeys.conf", "cloak.conf"], 2,
         line(b"host.conf") + line(b"cloak.conf")
         + b"cloakctl: the configurations that loaded cloak alike\n",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["compare", "host.conf", "missing.conf"], 2, line(b"host.conf")
         + b"cloakctl: the configurations that loaded cloak alike\n",
         b'cloakctl: cannot read config "missing.conf": No such file or directory\n'),
        (["compare"], 2, b"", usage_error(b"needs at least one CONFIG", b"compare")),
    ])
    status, out, _ = s.run(["compare", "--json", "colon0.conf", "colon1.conf"])
    doc = json.loads(out) if status == 1 else {}
    s.check(["compare", "--json", "colon0.conf", "colon1.conf"],
            (status, doc.get("alike"), doc.get("differences")),
            (1, False, [{"setting": "cloak-keys", "values": [
                {"value": "key set 1", "files": ["colon0.conf"]},
                {"value": "key set 2", "files": ["colon1.conf"]}]}]))


# -- the command line ----------------------------------------------------------

COMMANDS = ("cloak", "checksum", "configtest", "genkeys", "mask", "info", "redact", "uncloak",
            "rekey", "compare")


def same_as(s, name, got, want_args, stdin=b""):
    """got (status, out, err) is what want_args gives."""
    s.check(name, got, s.run(want_args, stdin))


def valid_ipv4(text):
    try:
        return str(ipaddress.IPv4Address(text.decode())) == text.decode()
    except ValueError:
        return False


def group_spellings(s):
    """Every option spelling getopt_long gives, on every command that takes
    the option, answers as the plainest spelling does."""
    ip_cloak = lines([s.ip_cloak(b"192.0.2.1")])
    # global options: attached, separate, long with = and with a space
    for forms in ((["-c", "ip.conf"], ["-cip.conf"], ["--config", "ip.conf"],
                   ["--config=ip.conf"]),
                  (["-c", "ip.conf", "-m", s.opts.module], ["-c", "ip.conf", "-m" + s.opts.module],
                   ["-c", "ip.conf", "--module", s.opts.module],
                   ["-c", "ip.conf", "--module=" + s.opts.module])):
        for form in forms:
            s.expect(form + ["cloak", "192.0.2.1"], 0, ip_cloak)
    s.expect(["--strict", "-c", "clean.conf", "checksum"], 0,
             lines([derive_vectors.key_checksum(SECRET_KEYS)]))

    # -j on every command with workers: one range, every spelling
    rows = [(h, c) for h, c in s.answers.host_mode_rows(KEYS, PREFIX)
            if re.fullmatch(rb"\d+\.\d+\.\d+\.\d+", h) and valid_ipv4(h)]
    texts = [h for h, _ in rows]
    cloaks = [c for _, c in rows]
    jobs_cases = [
        (["cloak"], [], lines(texts), lines(cloaks), 0),
        (["redact"], [], lines(texts), lines(cloaks), 0),
        (["uncloak"], [c.decode() for c in cloaks[:3]], b"", lines(texts[:3]), 0),
        (["rekey", "--to", "new.conf"], [c.decode() for c in cloaks[:3]], b"",
         lines(cloaks_under(SECRET_KEYS, texts[:3])), 0),
    ]
    s.write("new.conf", keys_config(SECRET_KEYS))
    for command, operands, stdin, out, status in jobs_cases:
        for jobs in (["-j4"], ["-j", "4"], ["--jobs=4"], ["--jobs", "4"], ["-j1"]):
            s.expect(["-c", "host.conf"] + command + jobs + operands, status, out, b"", stdin)
        for bad in ("0", "1025", "x", "-1"):
            s.expect(["-c", "host.conf"] + command + ["--jobs", bad] + operands, 2, b"",
                     usage_error(b'-j "%s" is not a number from 1 to 1024' % bad.encode(),
                                 command[0].encode()))
        s.expect(["-c", "host.conf"] + command + operands + ["--jobs"], 2, b"",
                 usage_error(b"--jobs needs a value", command[0].encode()))

    # options with a value, = or a space; flags grouped or not; -- ends them
    for args, want in (
            (["cloak", "--ip=192.0.2.1", "x"], ["cloak", "--ip", "192.0.2.1", "x"]),
            (["uncloak", "--ipv6-prefix=2001:db8::/48", "*:*:1:IP"],
             ["uncloak", "--ipv6-prefix", "2001:db8::/48", "*:*:1:IP"]),
            (["rekey", "--to=host.conf", "x"], ["rekey", "--to", "host.conf", "x"]),
            (["mask", "192.0.2.0/24", "--full"], ["mask", "--full", "192.0.2.0/24"]),
            (["cloak", "x", "--pair"], ["cloak", "--pair", "x"]),
            (["redact", "--hosts", "--stats"], ["redact", "--stats", "--hosts"])):
        same_as(s, args, s.run(["-c", "host.conf"] + args, b"a!b@c.example.net 192.0.2.1\n"),
                ["-c", "host.conf"] + want, b"a!b@c.example.net 192.0.2.1\n")
    # after --, texts that look like options are texts, as on standard input
    same_as(s, ["cloak", "--", "--pair", "-j4"],
            s.run(["-c", "host.conf", "cloak", "--", "--pair", "-j4"]),
            ["-c", "host.conf", "cloak"], b"--pair\n-j4\n")
    s.expect_table([
        (["-c", "host.conf", "--", "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        # a long option is given whole: an abbreviation would change meaning
        # as options are added
        (["-c", "host.conf", "cloak", "--pa", "x"], 2, b"",
         usage_error(b'unknown option "--pa"; did you mean --pair?', b"cloak")),
        (["-c", "host.conf", "cloak", "--pair=", "x"], 2, b"",
         usage_error(b"--pair takes no value", b"cloak")),
    ])
    # genkeys --output FILE and --output=FILE
    for n, form in enumerate((["--output", "spelt1.conf"], ["--output=spelt2.conf"]), 1):
        status, out, err = s.run(["genkeys"] + form)
        s.check(["genkeys"] + form, (status, out.split(b"\n")[0], err),
                (0, b'include "%s";' % os.path.realpath(s.path("spelt%d.conf" % n)).encode(),
                 b""))


def group_stdin(s):
    """- is standard input wherever a FILE is read."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    log = b"from 192.0.2.1 to 2001:db8::1\n"
    redacted = b"from %s to %s\n" % (s.cloak(b"192.0.2.1"), s.cloak(b"2001:db8::1"))
    s.write("log.txt", b"in a file 192.0.2.1\n")
    from_file = b"in a file %s\n" % s.cloak(b"192.0.2.1")
    os.makedirs(s.path("sub"), exist_ok=True)
    s.write("sub/keys.conf", keys_config(KEYS, b'    cloak-prefix "hidden";\n'))
    checksum = lines([s.answers.checksum(KEYS)])
    for args, status, out, err, stdin in (
            (["-c", "host.conf", "redact", "-"], 0, redacted, b"", log),
            (["-c", "host.conf", "redact", "log.txt", "-", "log.txt"], 0,
             from_file + redacted + from_file, b"", log),
            (["-c", "-", "checksum"], 0, checksum, b"", CONFIGS["host.conf"]),
            (["--config=-", "cloak", "192.0.2.1"], 0, lines([s.cloak(b"192.0.2.1")]), b"",
             CONFIGS["host.conf"]),
            # includes are relative to the working directory
            (["-c", "-", "checksum"], 0, checksum, b"", b'include "sub/keys.conf";\n'),
            (["compare", "-", "host.conf"], 0,
             b'-: key checksum %s, cloak-method host, cloak-prefix "hidden"\n'
             b'host.conf: key checksum %s, cloak-method host, cloak-prefix "hidden"\n'
             % (s.answers.checksum(KEYS), s.answers.checksum(KEYS))
             + b"cloakctl: all 2 configurations cloak alike\n", b"", CONFIGS["host.conf"]),
            (["-c", "-", "rekey", "--to", "new.conf", s.cloak(b"192.0.2.1").decode()], 0,
             lines(cloaks_under(SECRET_KEYS, [b"192.0.2.1"])), b"", CONFIGS["host.conf"])):
        s.expect(args, status, out, err, stdin)
    # the configuration and the input cannot both be standard input
    taken = b"the configuration is standard input (-c -), so the input must come as arguments or FILEs"
    for command in (["cloak"], ["redact"], ["redact", "-"], ["uncloak"],
                    ["rekey", "--to", "host.conf"], ["mask"]):
        s.expect(["-c", "-"] + command, 2, b"", usage_error(taken, command[0].encode()),
                 CONFIGS["host.conf"])
    # NEW is read twice (tested first, loaded after the search)
    s.expect(["-c", "host.conf", "rekey", "--to", "-", "x"], 2, b"",
             usage_error(b"--to needs a FILE: NEW is read twice, so it cannot be standard input",
                         b"rekey"))
    status, out, err = s.run(["-c", "-", "configtest"], b"set {\n")
    s.check(["-c", "-", "configtest"], (status, out, err.startswith(b"-:")),
            (1, b"cloakctl: configuration - is not valid\n", True))


def group_help(s):
    """help [COMMAND] prints what --help prints; a mistyped command or option
    gets a suggestion by the edit distance of the directive suggestions."""
    s.check(["help"], s.run(["help"]), s.run(["--help"]))
    s.check(["help", "--help"], s.run(["help", "--help"]), s.run(["--help"]))
    for command in COMMANDS:
        got = s.run(["help", command])
        s.check(["help", command], got, s.run([command, "--help"]))
        if got[0] != 0 or not got[1].startswith(b"usage: "):
            s.fail(["help", command], "no help")
    s.expect_table([
        (["clok"], 2, b"", usage_error(b'unknown command "clok"; did you mean cloak?')),
        (["uncloack", "x"], 2, b"", usage_error(b'unknown command "uncloack"; did you mean uncloak?')),
        (["CONFIGTEST"], 2, b"", usage_error(b'unknown command "CONFIGTEST"; did you mean configtest?')),
        (["hlep"], 2, b"", usage_error(b'unknown command "hlep"; did you mean help?')),
        (["frobnicate"], 2, b"", usage_error(b'unknown command "frobnicate"')),
        (["help", "mask", "x"], 2, b"", usage_error(b"help takes one COMMAND at most")),
        (["help", "rekye"], 2, b"", usage_error(b'unknown command "rekye"; did you mean rekey?')),
        (["--stirct", "checksum"], 2, b"",
         usage_error(b'unknown option "--stirct"; did you mean --strict?')),
        (["--confg", "x", "checksum"], 2, b"",
         usage_error(b'unknown option "--confg"; did you mean --config?')),
        (["-c", "host.conf", "cloak", "--pari", "x"], 2, b"",
         usage_error(b'unknown option "--pari"; did you mean --pair?', b"cloak")),
        (["-c", "host.conf", "cloak", "-pair", "x"], 2, b"",
         usage_error(b'unknown option "-p"; did you mean --pair?', b"cloak")),
        (["-c", "host.conf", "cloak", "-x", "y"], 2, b"",
         usage_error(b'unknown option "-x"', b"cloak")),
        (["-c", "host.conf", "redact", "--host"], 2, b"",
         usage_error(b'unknown option "--host"; did you mean --hosts?', b"redact")),
        (["-c", "host.conf", "configtest", "--jsno"], 2, b"",
         usage_error(b'unknown option "--jsno"; did you mean --json?', b"configtest")),
        (["-c", "host.conf", "rekey", "--too", "x"], 2, b"",
         usage_error(b'unknown option "--too"; did you mean --to?', b"rekey")),
        (["genkeys", "--ouptut", "x"], 2, b"",
         usage_error(b'unknown option "--ouptut"; did you mean --output?', b"genkeys")),
        (["-c", "host.conf", "cloak", "--frobnicate", "x"], 2, b"",
         usage_error(b'unknown option "--frobnicate"', b"cloak")),
    ])


def read_answer(s, p, name):
    """One line from a coprocess, or a failure if none comes: the process
    must answer before it is sent the next line."""
    ready, _, _ = select.select([p.stdout], [], [], 60)
    if not ready:
        s.fail(name, "no answer to a line: it waits in a buffer")
        return None
    return p.stdout.readline()


def group_line_buffered(s):
    """A program that sends a line and waits for its answer gets it."""
    env = dict(os.environ, LC_ALL="C")
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4 = [b"198.51.100.7", b"203.0.113.200"]
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    for args, sent, want in (
            (["uncloak", "--line-buffered"],
             [b"*!*@" + old[0] + b" op", b"no cloak", mask_forms(old[1])[2]],
             [b"*!*@198.51.100.7 op", b"no cloak", b"203.0.0.0/16"]),
            (["rekey", "--to", "new.conf", "--line-buffered"],
             [b"ban user { mask \"*@" + old[0] + b"\"; };", b"# end", mask_forms(old[1])[1]],
             [b"ban user { mask \"*@" + new[0] + b"\"; };", b"# end", mask_forms(new[1])[1]]),
            (["cloak", "--line-buffered"], [b"192.0.2.1", b"irc.example.net", b"a b c"],
             [s.cloak(b"192.0.2.1"), s.cloak(b"irc.example.net"), b""]),
            (["cloak", "--line-buffered", "--pair"], [b"2001:db8::1"],
             [b"2001:db8::1\t" + s.cloak(b"2001:db8::1")]),
            (["redact", "--line-buffered"], [b"at 192.0.2.1 now", b"and 2001:db8::1"],
             [b"at %s now" % s.cloak(b"192.0.2.1"), b"and %s" % s.cloak(b"2001:db8::1")])):
        name = ["-c", "host.conf"] + args
        p = subprocess.Popen([s.ctl] + name, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=s.work, env=env, bufsize=0)
        for line, answer in zip(sent, want):
            p.stdin.write(line + b"\n")
            p.stdin.flush()
            got = read_answer(s, p, name)
            if got is None:
                p.kill()
                break
            if got != answer + b"\n":
                s.fail(name, "answer %s to a line, expected %s" % (s.show(got), s.show(answer)))
        p.stdin.close()
        rest = p.stdout.read()
        p.wait(timeout=60)
        p.stderr.close()
        if rest:
            s.fail(name, "more output than answers: %s" % s.show(rest))


    # a worker's answer would wait while the parent reads on: one process
    for command in (["cloak"], ["redact"], ["uncloak"], ["rekey", "--to", "new.conf"]):
        s.expect(["-c", "host.conf"] + command + ["--line-buffered", "-j2"], 2, b"",
                 usage_error(b"--line-buffered answers each line at once, in one process: it "
                             b"takes no -j above 1", command[0].encode()))
    # the searches number the lines of the stream, and answer from standard
    # input only
    s.expect(["-c", "host.conf", "uncloak", "--line-buffered"], 3,
             lines([b"x", b"1.2.3.IP"]), b'cloakctl: line 2: "1.2.3.IP" no address has this cloak\n',
             lines([b"x", b"1.2.3.IP"]))
    # one line is held at a time, and it is bounded
    s.expect(["-c", "host.conf", "uncloak", "--line-buffered"], 2, b"x\n",
             b"cloakctl: line 2: longer than 1 MiB: --line-buffered answers shorter lines; "
             b"without it lines of any length are read\n", b"x\n" + b"y" * (1 << 21) + b"\n")
    for command in (["uncloak"], ["rekey", "--to", "new.conf"]):
        s.expect(["-c", "host.conf"] + command + ["--line-buffered", "x"], 2, b"",
                 usage_error(b"--line-buffered answers lines of standard input: it takes no TEXT",
                             command[0].encode()))


def json_of(s, name, out):
    try:
        return [json.loads(line) for line in out.decode("utf-8").splitlines()]
    except ValueError as e:
        s.fail(name, "not JSON lines: %s" % e)
        return []


def group_json(s):
    """--json gives what the plain output gives, parsed."""
    # checksum
    status, out, err = s.run(["-c", "host.conf", "checksum", "--json"])
    s.check(["checksum", "--json"], (status, json_of(s, "checksum", out), err),
            (0, [{"key_checksum": s.answers.checksum(KEYS).decode()}], b""))
    # info: every plain line is a field
    for conf in ("host.conf", "ip.conf", "noprefix.conf"):
        _, plain, _ = s.run(["-c", conf, "info"])
        status, out, err = s.run(["-c", conf, "info", "--json"])
        docs = json_of(s, ["info", "--json"], out)
        if status != 0 or err or len(docs) != 1:
            s.fail(["info", "--json", conf], "exit status %d, %d documents" % (status, len(docs)))
            continue
        doc = docs[0]
        fields = dict(doc["modules"][0], **{k: v for k, v in doc.items() if k != "modules"})
        for line in plain.decode().splitlines():
            key, value = line.split(":", 1)
            value = value.strip()
            got = fields.get(key)
            if key == "compiler_version":
                got = "%d (%d.%d.%d)" % (got, got // 65536, got // 256 % 256, got % 256)
            if got != value:
                s.fail(["info", "--json", conf], "%s is %r, plain %r" % (key, got, value))
    # compare: each configuration's settings, the verdict, the differences
    s.write("other.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    status, out, err = s.run(["compare", "--json", "host.conf", "ip.conf", "other.conf",
                              "missing.conf"])
    docs = json_of(s, ["compare", "--json"], out)
    want = {
        "configurations": [
            {"file": "host.conf", "loaded": True, "key_checksum": s.answers.checksum(KEYS).decode(),
             "cloak_method": "host", "cloak_prefix": "hidden", "reports": []},
            {"file": "ip.conf", "loaded": True, "key_checksum": s.answers.checksum(KEYS).decode(),
             "cloak_method": "ip", "cloak_prefix": "hidden", "reports": []},
            {"file": "other.conf", "loaded": True,
             "key_checksum": s.answers.checksum(OTHER_KEYS).decode(), "cloak_method": "host",
             "cloak_prefix": "hidden", "reports": []},
            {"file": "missing.conf", "loaded": False, "reports": [
                {"severity": "error", "file": "missing.conf", "line": None,
                 "message": 'cannot read config "missing.conf": No such file or directory',
                 "text": 'cloakctl: cannot read config "missing.conf": No such file or directory'}]},
        ],
        "alike": False,
        "differences": [
            {"setting": "key checksum", "values": sorted([
                {"value": s.answers.checksum(KEYS).decode(), "files": ["host.conf", "ip.conf"]},
                {"value": s.answers.checksum(OTHER_KEYS).decode(), "files": ["other.conf"]}],
                key=lambda v: v["value"])},
            {"setting": "cloak-method", "values": [
                {"value": "host", "files": ["host.conf", "other.conf"]},
                {"value": "ip", "files": ["ip.conf"]}]},
        ],
        "exit_status": 2,
    }
    s.check(["compare", "--json"], (status, docs, err), (2, [want], b""))
    # configtest: each report's text is the line printed without --json, in
    # order; then the verdict
    s.write("warn.conf", b"set {\n    cloak-metod ip;\n" + keys_config(KEYS)[6:])
    for conf in ("bad.conf", "warn.conf", "clean.conf", "parse.conf", "missing.conf"):
        plain = s.run(["-c", conf, "configtest"])
        status, out, err = s.run(["-c", conf, "configtest", "--json"])
        docs = json_of(s, ["configtest", "--json", conf], out)
        texts = [d.get("text", "").encode() for d in docs[:-1]]
        s.check(["configtest", "--json", conf], (status, texts, err),
                (plain[0], plain[2].splitlines(), b""))
        verdict = plain[1].decode().strip().split(" is ")[-1] if plain[1] else "unreadable"
        if docs[-1:] != [{"file": conf, "verdict": verdict, "exit_status": plain[0]}]:
            s.fail(["configtest", "--json", conf], "verdict %r" % docs[-1:])
        for d in docs[:-1]:
            place = "%s:%d" % (d["file"], d["line"]) if d["line"] else ""
            if not (d["text"].startswith(place) and d["text"].endswith(": " + d["message"])):
                s.fail(["configtest", "--json", conf], "text and fields differ: %r" % d)
    # a log entry of two lines is one report: its text is both lines as
    # printed, its message what follows the first line's "cloakctl: "
    shutil.copy(s.opts.module, s.path("copy.so"))
    args = ["-c", "clean.conf", "-m", s.opts.module, "-m", s.path("copy.so"), "configtest"]
    plain = s.run(args)
    status, out, err = s.run(args + ["--json"])
    docs = json_of(s, args + ["--json"], out)
    texts = b"".join(d.get("text", "").encode() + b"\n" for d in docs[:-1])
    s.check(args + ["--json"], (status, texts, err), (plain[0], plain[2], b""))
    logs = [d for d in docs[:-1] if "\n" in d.get("text", "")]
    if len(logs) != 1 or logs[0]["text"] != "cloakctl: " + logs[0]["message"]:
        s.fail(args + ["--json"], "the log entry's report: %r" % logs)


def group_default_config(s):
    """Without -c: $CLOAKCTL_CONFIG, else the built-in default, cloak.conf
    in the working directory."""
    s.write("elsewhere.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    ours, theirs = (lines([s.answers.checksum(k)]) for k in (KEYS, OTHER_KEYS))
    for env, args, out in (
            ({}, [], ours),
            ({"CLOAKCTL_CONFIG": "elsewhere.conf"}, [], theirs),
            ({"CLOAKCTL_CONFIG": s.path("elsewhere.conf")}, [], theirs),
            ({"CLOAKCTL_CONFIG": ""}, [], ours),
            ({"CLOAKCTL_CONFIG": "elsewhere.conf"}, ["-c", "cloak.conf"], ours)):
        s.check(["CLOAKCTL_CONFIG=%s" % env.get("CLOAKCTL_CONFIG")] + args,
                s.run(args + ["checksum"], env_extra=env), (0, out, b""))
    s.check(["CLOAKCTL_CONFIG=missing.conf"],
            s.run(["checksum"], env_extra={"CLOAKCTL_CONFIG": "missing.conf"}),
            (2, b"", b'cloakctl: cannot read config "missing.conf": No such file or directory\n'))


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


def group_completion(s):
    """The bash completion offers commands, options and files: each word as
    it can be typed, the global options that may follow a command among a
    command's options."""
    script = os.path.join(s.opts.source_dir, "tools", "cloakctl", "completion", "cloakctl.bash")
    for name in ("c1.conf", "c2.conf", "data.log"):
        s.write(name, b"")
    files = sorted(os.listdir(s.work))
    for words, want in (
            ([""], sorted(COMMANDS + ("help",))),
            (["c"], ["checksum", "cloak", "compare", "configtest"]),
            (["--c"], ["--config"]),
            (["-"], sorted(["-c", "--config", "-m", "--module", "--strict", "-h", "--help",
                            "--version"])),
            (["-c", "c"], [f for f in files if f.startswith("c")]),
            (["--config", ""], files),
            (["-c", "c1.conf", "cl"], ["cloak"]),
            (["cloak", "--"], ["--config", "--help", "--ip", "--jobs", "--line-buffered",
                               "--module", "--pair", "--strict"]),
            (["cloak", "-j", ""], []),
            (["cloak", "x", ""], []),
            (["redact", "--"], ["--config", "--help", "--hosts", "--jobs", "--line-buffered",
                                "--module", "--stats", "--strict"]),
            (["redact", "d"], ["data.log"]),
            (["redact", "--", "-"], []),
            (["compare", "c1"], ["c1.conf"]),
            (["rekey", "--to", "c"], [f for f in files if f.startswith("c")]),
            (["genkeys", "--output", "c2"], ["c2.conf"]),
            (["genkeys", "--owner", "roo"], ["root"]),
            (["configtest", "--"], ["--config", "--files", "--help", "--json", "--module",
                                    "--strict"]),
            (["configtest", "--st"], ["--strict"]),
            (["configtest", "-c", "c"], [f for f in files if f.startswith("c")]),
            (["cloak", "-m", "d"], ["data.log"]),
            (["-m", "x.so", "cl"], ["cloak"]),
            (["--module", "x.so", "--strict", "co"], ["compare", "configtest"]),
            (["help", "re"], ["redact", "rekey"]),
            (["mask", "--f"], ["--full"]),
            (["mask", "--"], ["--config", "--full", "--help", "--json", "--max-masks", "--module",
                              "--strict", "--widen"]),
            (["mask", "--max-masks", ""], []),
            (["uncloak", "--p"], ["--progress"]),
            (["rekey", "--f"], ["--force"]),
            # an optional value is attached: both words can be typed
            (["rekey", "--in"], ["--in-place", "--in-place="]),
            (["rekey", "--b"], ["--both", "--break-hard-links"])):
        got = complete(s, script, words)
        if got != want:
            s.fail(["complete"] + words, "offers %s, expected %s" % (got, want))


# -- uncloak and rekey ---------------------------------------------------------
# Addresses are drawn at random (fixed seeds) and cloaked by the
# independent derivation in tests/vectors; uncloak must give each address or
# network back, and rekey must give their cloaks under the new keys.

HINT = "2001:db8:5ca1::/48"
OTHER_HINT = "2001:db8:aaaa::/48"
KEPT = [b"", b"nick!user@", b"*!*@", b"n!*@x@"]
TRAILING = [b"", b" alice 1700000000 spamming", b"\r", b"\tby op@server.example\r"]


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
OTHER_FORM = (b"it holds a cloak's components, which change with the keys, "
              b"but is none of the forms translated (C1.C2.C3.IP, *.C2.C3.IP, *.*.C3.IP, "
              b"*:*:C3:IP); write its ban for the new keys by hand (cloakctl mask gives one)")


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


def group_uncloak(s):
    v4, v6 = random_addresses(9)
    pairs = []
    for address, cloak in zip(v4, cloaks_under(KEYS, v4)):
        pairs += list(zip(mask_forms(cloak), networks_of(address)))
    # ban masks match without regard to case
    pairs.append((mask_forms(cloaks_under(KEYS, v4[:1])[0])[1].lower(), networks_of(v4[0])[1]))
    cloaks6 = cloaks_under(KEYS, v6)
    pairs += [(mask_forms(c)[2], net64(a)) for a, c in zip(v6, cloaks6)]
    rows = format_table(pairs)
    host_cloak = s.cloak(b"irc.example.net")
    c0, a0 = pairs[0]
    # a cloak in a longer word is no cloak; lines without a cloak pass
    rows += [(fmt % c0, fmt % c0) for fmt in GLUED]
    rows += [(line, line) for line in (b"irc.example.net", b"192.0.2.1", b"", b"*!*@*.IP",
                                       b"# ban list of #chan", b"hidden-*.example.net")]
    failing = [
        kept(cloaks6[0], cloaks6[0], NO_IPV6),
        kept(b"*!*@" + mask_forms(cloaks6[0])[1], mask_forms(cloaks6[0])[1], NO_112),
        kept(b"G *@" + host_cloak + b" 0 1 :r", host_cloak, NO_NAME),
        kept(b"1.2.3.IP", b"1.2.3.IP", b"no address has this cloak"),
        kept(b'{"m": "*.2.3.IP"}', b"*.2.3.IP", b"no address has this cloak"),
        kept(b"*:*:1:IP", b"*:*:1:IP", b"no /64 inside the --ipv6-prefix networks has this cloak"),
        kept(b"1.*.2.IP", b"1.*.2.IP", OTHER_SHAPE),
        kept(b"*.*.*.IP", b"*.*.*.IP",
             b"a cloak mask without a component: it stands for every address"),
        # a line with a failing cloak still has the others replaced
        (b"*!*@1.2.3.IP *!*@" + c0 + b"\r", b"*!*@1.2.3.IP *!*@" + a0 + b"\r",
         b'"1.2.3.IP" no address has this cloak'),
    ]
    stdin, out, err = report_batch(rows)
    hints = ["--ipv6-prefix", OTHER_HINT, "--ipv6-prefix", HINT]
    s.expect(["-c", "host.conf", "uncloak"] + hints, 0, out, b"", stdin)
    # the cloak method makes no difference: address cloaks are the same
    s.expect(["-c", "ip.conf", "uncloak"] + hints, 0, out, b"", stdin)
    # a hint inside another is searched once
    s.expect(["-c", "host.conf", "uncloak", "--ipv6-prefix", HINT,
              "--ipv6-prefix", "2001:db8:5ca1::/56"], 0, out, b"", stdin)
    # no final line feed: none is added
    s.expect(["-c", "host.conf", "uncloak"] + hints, 0, out[:-1], b"", stdin[:-1])

    stdin, out, err = report_batch(rows + failing)
    for jobs in (["-j", "1"], ["-j", "4"], ["--jobs=3"], []):
        s.expect(["-c", "host.conf", "uncloak"] + jobs + hints, 3, out, err, stdin)

    # TEXT operands, one output line each; one without a cloak is reported
    texts = [r[0] for r in rows[:3]] + [b"1.2.3.IP", b"irc.example.net"]
    s.expect(["-c", "host.conf", "uncloak", "--"] + [t.decode() for t in texts], 3,
             lines([r[1] for r in rows[:3]] + [b"1.2.3.IP", b"irc.example.net"]),
             b'cloakctl: argument 4: "1.2.3.IP" no address has this cloak\n'
             b"cloakctl: argument 5: not a cloak or cloak mask\n")
    m64 = mask_forms(cloaks6[1])[2]
    s.expect(["-c", "host.conf", "uncloak", m64.decode()], 3, m64 + b"\n",
             b'cloakctl: argument 1: "%s" an IPv6 *:*:C3:IP mask needs --ipv6-prefix, the networks '
             b"to search for its /64\n" % m64)
    s.expect(["-c", "host.conf", "uncloak"], 0, b"", b"", b"")


def cpu_lane_widths():
    """The lane widths this processor runs, as the tool tells them."""
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags |= set(line.split(":", 1)[1].split())
    except OSError:
        pass
    widths = {"sse2"}
    if "avx2" in flags:
        widths.add("avx2")
    if {"avx512f", "avx512bw", "avx512vl"} <= flags:
        widths.add("avx512")
    return widths


def group_uncloak_lane_widths(s):
    # every lane width the processor has finds the same networks, each
    # search large enough to be computed in lanes; a width it lacks, or
    # one that does not exist, is a clear error and nothing is printed
    v4, v6 = random_addresses(30)
    pairs = [(mask_forms(c)[2], net64(a)) for a, c in zip(v6, cloaks_under(KEYS, v6))]
    pairs += [(mask_forms(c)[2], networks_of(a)[2]) for a, c in zip(v4[:3], cloaks_under(KEYS, v4))]
    stdin, out, err = report_batch(format_table(pairs))
    have = cpu_lane_widths()
    for width in ("sse2", "avx2", "avx512", "", "avx1024", "SSE2"):
        args = ["-c", "host.conf", "uncloak", "--ipv6-prefix", HINT, "-j", "2"]
        got = s.run(args, stdin, env_extra={"CLOAKCTL_LANES": width})
        if width in have or width == "":
            s.check(args + ["CLOAKCTL_LANES=" + width], got, (0, out, err))
            continue
        status, printed, said = got
        why = (b"this processor or build cannot run that width" if width in ("avx2", "avx512")
               else b"no such lane width (sse2, avx2 or avx512)")
        want = b"cloakctl: uncloak: CLOAKCTL_LANES=%s: %s; here: " % (width.encode(), why)
        if status != 4 or printed or not said.startswith(want) or said.count(b"\n") != 1:
            s.fail(args + ["CLOAKCTL_LANES=" + width],
                   "gave %d %r %r, not status 4 and %r" % (status, printed, said, want))


def group_rekey(s):
    s.write("new.conf", keys_config(SECRET_KEYS))
    s.write("no\x1bkeys.conf", CONFIGS["nokeys.conf"])
    colon_cloaks = []
    for n, keys in enumerate(COLON_SETS):
        s.write("colon%d.conf" % n, keys_config(keys))
        colon_cloaks.append(derive_vectors.cloak(keys, b"cloaked", 0, b"192.0.2.1", b"192.0.2.1"))
    v4, v6 = random_addresses(23)
    old4, new4 = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    old6, new6 = cloaks_under(KEYS, v6), cloaks_under(SECRET_KEYS, v6)
    pairs = []
    for old, new in list(zip(old4, new4)) + list(zip(old6, new6)):
        forms = list(zip(mask_forms(old), mask_forms(new)))
        pairs += forms[2:] if b":" in old else forms
    translated = format_table(pairs)
    c0 = pairs[0][0]
    # masks that hold no cloak's component pass: they do not depend on the keys
    unchanged = [b"*!*@*.example.net", b"# exported ban list", b"", b"   ", b"192.0.2.1",
                 b"*!*@192.0.2.*", b"*.*.*.IP", b"nick!*@*", b"*!*@2001:db8::/32",
                 b"hidden-*.example.net", b"*!*@*.IP", b"*!*@2001:db8:5ca1:*", b"*.*.IP",
                 b"*!*@router-ip.example.net", b"*!*@10.0.*", b"*!*@face.example.*",
                 b"*!*@*.pool-12345.example.net", b"*!*@user12345678*"]
    passed = [(line, line) for line in unchanged]
    host_cloak = s.cloak(b"irc.example.net")
    (o1, o2, o3), _ = split3(old4[2])
    (p1, p2, p3), _ = split3(old6[2])
    # every other token that holds a cloak's component is reported, never
    # passed silently: it stops matching under the new keys
    holding = [b"*.%s.IP" % o3, b"*.%s.%s?.IP" % (o2, o3), b"%s.%s.%s.*" % (o1, o2, o3),
               b"?%s" % old4[2], b"*%s" % old4[2], b"*.%s.%s*" % (o2, o3), b"*%s*" % o2.lower(),
               b"%s.%s.IP" % (o2, o3), b"*:%s:IP" % p3, b"%s:%s:*" % (p1, p2),
               b"*-%s.example.net" % host_cloak.split(b"-")[1].split(b".")[0],
               b"0%s" % old4[2]] + [fmt % c0 for fmt in GLUED]
    reported = [
        (host_cloak, host_cloak, NO_NAME),
        (b"*!*@" + host_cloak + b" op 1", host_cloak, NO_NAME),
        (b"1.2.3.IP", b"1.2.3.IP", b"no address has this cloak under the old keys or the new ones"),
        (old6[0], old6[0], NO_IPV6),
        (b"*!*@" + mask_forms(old6[0])[1], mask_forms(old6[0])[1], NO_112),
        (b"*!*@1.*.2.IP", b"1.*.2.IP", OTHER_SHAPE),
        (b"*:*:1:IP\r", b"*:*:1:IP", b"no /64 inside the --ipv6-prefix networks has this cloak "
                                     b"under the old keys or the new ones"),
    ] + [(b"*!*@" + t + b" op", t, OTHER_FORM) for t in holding]
    hints = ["--ipv6-prefix", HINT]

    rows = [row for pair in zip(translated, passed * 20) for row in pair]
    stdin, out, _ = report_batch(rows)
    for jobs in (["-j", "1"], ["-j", "4"], []):
        s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + jobs + hints, 0, out, b"",
                 stdin)
    # cloak-method and cloak-prefix of either side take no part
    s.expect(["-c", "ip.conf", "rekey", "--to=new.conf"] + hints, 0, out, b"", stdin)
    # the same keys with another method change no cloak; NEW's keys are
    # checked as configtest checks them
    s.expect(["-c", "host.conf", "rekey", "--to", "ip.conf"] + hints, 0, stdin,
             key_warnings(b"ip.conf"), stdin)
    # and back again
    back = b"".join(row[1] + b"\n" for row in translated)
    s.expect(["-c", "new.conf", "rekey", "--to", "host.conf"] + hints, 0,
             b"".join(row[0] + b"\n" for row in translated), key_warnings(b"host.conf"), back)
    # idempotent: a list already rekeyed, or one with bans of both key sets,
    # comes out as the rekeyed list; a ban followed by its twin (a
    # changeover list) comes out once
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + hints, 0, out, b"", out)
    mixed = [row for pair in zip(translated, [(r[1], r[1]) for r in translated]) for row in pair]
    stdin_mixed, _, _ = report_batch(mixed)
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + hints, 0,
             report_batch(translated)[1], b"", stdin_mixed)
    twice = [row for pair in zip(translated[:4], translated[:4]) for row in pair]
    stdin_twice, out_twice, _ = report_batch(twice)
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + hints, 0, out_twice, b"",
             stdin_twice)
    # no final line feed: none is added
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + hints, 0, out[:-1], b"",
             stdin[:-1])

    rows = translated[:6] + [(line, line, b'"%s" passed unchanged: %s' % (token, why))
                             for line, token, why in reported]
    # a line with a cloak that fails still has its others translated
    rows.append((b"+bb *!*@1.2.3.IP *!*@" + pairs[0][0], b"+bb *!*@1.2.3.IP *!*@" + pairs[0][1],
                 b'"1.2.3.IP" passed unchanged: no address has this cloak under the old keys or '
                 b"the new ones"))
    stdin, out, err = report_batch(rows + passed)
    for jobs in (["-j", "1"], ["-j", "4"]):
        s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + jobs + hints, 3, out, err,
                 stdin)
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", old4[0].decode(), "x y"], 0,
             lines([new4[0], b"x y"]))

    # --both: each line with a translated cloak as it was, then translated
    rows = translated[:8] + passed[:4]
    stdin = b"".join(r[0] + b"\n" for r in rows + reported[:2])
    out = b"".join((r[0] + b"\n" if r[0] != r[1] else b"") + r[1] + b"\n" for r in rows)
    out += b"".join(r[0] + b"\n" for r in reported[:2])
    err = b"".join(b'cloakctl: line %d: "%s" passed unchanged: %s\n' % (len(rows) + k + 1, t, w)
                   for k, (_, t, w) in enumerate(reported[:2]))
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", "--both"] + hints, 3, out, err,
             stdin)
    # a last line without a line feed: the first copy gets one, the second not
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", "--both", "*!*@" + old4[1].decode()],
             0, b"*!*@" + old4[1] + b"\n*!*@" + new4[1] + b"\n")
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", "--both"], 0,
             b"*!*@" + old4[1] + b"\n*!*@" + new4[1], b"", b"*!*@" + old4[1])

    # NEW cloaking as OLD does is refused, and nothing is written
    s.write("same.conf", CONFIGS["host.conf"].replace(b"set {", b"# the old keys again\nset {"))
    s.expect(["-c", "host.conf", "rekey", "--to", "same.conf", old4[0].decode()], 1, b"",
             key_warnings(b"same.conf", 4) +
             b'cloakctl: rekey: same.conf cloaks as host.conf does (key checksum %s, '
             b'cloak-method host, cloak-prefix "hidden"): there is nothing to rewrite; --to '
             b"names the configuration with the new keys\n" % s.answers.checksum(KEYS))
    # a NEW that others may read is warned about
    s.write("open.conf", keys_config(SECRET_KEYS), 0o644)
    s.expect(["-c", "host.conf", "rekey", "--to", "open.conf", old4[0].decode()], 0,
             lines([new4[0]]), open_file_warning(b"open.conf", 2))

    s.expect_table([
        (["-c", "host.conf", "rekey", old4[0].decode()], 2, b"",
         usage_error(b"needs --to NEW, the configuration with the new keys", b"rekey")),
        (["-c", "host.conf", "rekey", "--to"], 2, b"",
         usage_error(b"--to needs a value", b"rekey")),
        (["-c", "host.conf", "rekey", "--to", "new.conf", "--in-place"], 2, b"",
         usage_error(b"--in-place needs at least one FILE", b"rekey")),
        (["-c", "host.conf", "rekey", "--to", "new.conf", "--in-place=/x", "f"], 2, b"",
         usage_error(b"--in-place=SUFFIX: \"/x\" holds a '/'; the old file is kept beside the "
                     b"new one", b"rekey")),
        (["-c", "host.conf", "rekey", "--to", "new.conf", "--both=1"], 2, b"",
         usage_error(b"--both takes no value", b"rekey")),
        # NEW is tested before anything is searched, and must pass
        (["-c", "host.conf", "rekey", "--to", "nokeys.conf"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["-c", "host.conf", "rekey", "--to", "missing.conf"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory\n'),
        (["-c", "nokeys.conf", "rekey", "--to", "new.conf"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        # the --to path is shown with its control bytes escaped
        (["-c", "host.conf", "rekey", "--to", "no\x1bkeys.conf"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\n"
         b"cloakctl: configuration no\\x1bkeys.conf is not valid\n"),
        # keys that share one checksum with OLD's but cloak apart are new keys
        (["-c", "colon0.conf", "rekey", "--to", "colon1.conf", colon_cloaks[0].decode()], 0,
         lines([colon_cloaks[1]]), COLON_WARNING % (b"colon1.conf", 4, 2)),
        # an operand that cannot be translated is named as an argument
        (["-c", "host.conf", "rekey", "--to", "new.conf", "1.2.3.IP"], 3, b"1.2.3.IP\n",
         b'cloakctl: argument 1: "1.2.3.IP" passed unchanged: no address has this cloak under '
         b"the old keys or the new ones\n"),
    ])


def translated_text(text, old, new):
    """text with every whole cloak token of old, in each of its forms,
    replaced by the same form of the cloak in new."""
    for o, n in zip(old, new):
        for before, after in zip(mask_forms(o), mask_forms(n)):
            text = re.sub(rb"(?<![A-Za-z0-9.:*?_-])" + re.escape(before) +
                          rb"(?![A-Za-z0-9.:*?_-])", after, text)
    return text


def outside_arrays(value):
    """The strings of a JSON value that no array inside it holds."""
    if isinstance(value, str):
        return [value]
    if isinstance(value, dict):
        return list(value) + [t for v in value.values() for t in outside_arrays(v)]
    return []


def with_twins(value, change):
    """A JSON value as a changeover list holds it: after each array element
    that holds a ban outside any array inside it, its twin (change(element))."""
    if isinstance(value, dict):
        return {k: with_twins(v, change) for k, v in value.items()}
    if not isinstance(value, list):
        return value
    out = []
    for e in value:
        out.append(with_twins(e, change))
        if change(e) != e and any(change(t) != t for t in outside_arrays(e)):
            out.append(change(e))
    return out


TWIN_NO_ARRAY = (b"it stands in a JSON document that spans lines, in no array, where a second "
                 b"copy would break the document; give each ban an element of an array, or a "
                 b"line of its own")
TWIN_NOT_WELL_FORMED = (b"the JSON around it is not well formed, so there is no telling where its "
                        b"twin may stand")
TWIN_OPEN = b"the block or JSON value around it is still open at the end of the input"
TWIN_DIRECTIVE = (b"it stands in a directive outside any block (a file included inside a block), "
                  b"where a second copy would give the directive twice; rekey the file that holds "
                  b"the block, or add the twin by hand")


def group_rekey_changeover(s):
    """rekey --both keeps every format whole, each output read by its
    consumer (Python's JSON parser, the tool's configuration reader, the
    lines as they are); run again, and run without --both, it gives what the
    original list gives."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4, _ = random_addresses(57)
    old4, new4 = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    bare = [mask_forms(c)[k % 2] for k, c in enumerate(old4)]
    old = [b"*!*@" + m for m in bare]
    u = [m.decode() for m in old]

    def change_bytes(text):
        return translated_text(text, old4, new4)

    def change(value):
        return json.loads(change_bytes(json.dumps(value).encode()))

    def crlf(text):
        return text.replace(b"\n", b"\r\n")

    pretty = {"exported": 1700000000, "channels": [
        {"name": "#a", "bans": [{"mask": u[0], "setter": "op", "time": 1}, {"mask": u[1]}]},
        {"name": "#b", "bans": [u[2], "*!*@unrelated.example.net", u[3]],
         "exempts": [], "deep": [[[{"mask": u[4]}]]]}]}
    json_docs = {
        "json one line": json.dumps([{"mask": m, "by": "op"} for m in u[:4]]).encode() + b"\n",
        "json indented": json.dumps(pretty, indent=2).encode() + b"\n",
        "json tabs, CR LF, no final line feed": crlf(json.dumps(pretty, indent="\t").encode()),
        "json strings": json.dumps(u[:5], indent=1).encode(),
    }
    json_lines = b"".join(json.dumps({"mask": m, "setter": "op", "n": k}).encode() + b"\n"
                          for k, m in enumerate(u[:4])) + b'{"mask": "*!*@x.example.net"}\n'
    blocks = (b'ban user { mask "*@%s"; reason "spam"; };\n' % old4[0] +
              b"# exported bans {\n"
              b'ban user {\n    mask "*@%s"; # by op {\n    reason "a \\" }; quote";\n};\n' % old4[1]
              + b'ban user /* a } */ {\n    mask\n        "%s";\n    reason "x";\n};\n' % old[2]
              + b'ban nick { mask "nobody"; reason "not a cloak"; };\n'
              + b'ban user {\r\n\tmask "*@%s";\r\n};' % old4[3])
    filler = bytes(range(256)).replace(b"\n", b"") * 400
    line_list = (b"".join(fill(fmt, bare[k:k + 2]) + (b"\r\n" if k % 2 else b"\n")
                          for k, fmt in enumerate(LINE_FORMATS)) +
                 # lines that start as JSON or a directive would, and are neither
                 b"[12:00] <op> ban %s {\n{\"n\": 1} %s\nAKICK \"#c\" %s x\n" % tuple(old[8:11]) +
                 old[5] + b" " + filler + b" " + old[6] + b"\r\n# no cloak\nlast " + old[7])

    def line_twins(text):
        out = b""
        for line in re.findall(rb"[^\n]*\n|[^\n]+$", text):
            twin = change_bytes(line)
            out += line if twin == line else (line if line.endswith(b"\n") else line + b"\n") + twin
        return out

    def ban_masks(text):
        return re.findall(rb'mask\s+"([^"]*)"', text)

    def check_blocks(name, text, want_masks):
        s.write("blocks.conf", text)
        s.write("blocks-test.conf", keys_config(SECRET_KEYS) + b'include "blocks.conf";\n')
        s.expect(["-c", "blocks-test.conf", "configtest"], 0,
                 b"cloakctl: configuration blocks-test.conf is valid\n")
        if ban_masks(text) != want_masks or text.count(b"ban ") != len(want_masks):
            s.fail([name], "the blocks do not hold one mask each, every ban and its twin")

    base = ["-c", "host.conf", "rekey", "--to", "new.conf"]
    for name, text in [("lines", line_list), ("json lines", json_lines),
                       ("blocks", blocks)] + list(json_docs.items()):
        status, both, err = s.run(base + ["--both"], text)
        s.check([name, "--both"], (status, err), (0, b""))
        status, plain, err = s.run(base, text)
        s.check([name, "plain"], (status, plain, err), (0, change_bytes(text), b""))
        if name in json_docs:
            got = json.loads(both)
            if got != with_twins(json.loads(text), change):
                s.fail([name, "--both"], "the JSON read back is %r" % got)
        elif name == "json lines":
            got = [json.loads(line) for line in both.splitlines()]
            want = [v for line in text.splitlines() for v in
                    ([json.loads(line)] + ([change(json.loads(line))]
                                           if change_bytes(line) != line else []))]
            if got != want:
                s.fail([name, "--both"], "the JSON lines read back are %r" % got)
        elif name == "blocks":
            check_blocks(name, both, [m for m in ban_masks(text)
                                      for m in ([m, change_bytes(m)] if change_bytes(m) != m
                                                else [m])])
        else:
            if both != line_twins(text):
                s.fail([name, "--both"], "the lines are %r" % both)
        # run again: no second twin; without --both: each ban once, for NEW
        s.expect(base + ["--both"], 0, both, b"", both)
        s.expect(base, 0, plain, b"", both)
        # the same in place, the old file kept
        s.write("list", text)
        s.expect(base + ["--both", "--in-place=.old", "list"], 0)
        for path, want in (("list", both), ("list.old", text)):
            with open(s.path(path), "rb") as f:
                if f.read() != want:
                    s.fail([name, "--in-place", path], "does not hold what it should")
        os.unlink(s.path("list.old"))
        # a changeover list is recognised: nothing in it changes
        s.expect(base + ["--both", "--in-place", "list"], 0, b"",
                 b"cloakctl: list: nothing in it changes; left as it was, with its time stamps\n")
        s.expect(base + ["--in-place", "list"], 0)
        with open(s.path("list"), "rb") as f:
            if f.read() != plain:
                s.fail([name, "--in-place", "twice"], "the list is not the plain list")

    # no place for a twin: the ban kept as it stands, reported, the file untouched
    c0, c1 = old4[0], old4[1]
    cases = [
        (b'{\n  "mask": "*!*@%s",\n  "setter": "op"\n}\n' % c0, [(2, c0, TWIN_NO_ARRAY)]),
        (b'[{"mask": "*!*@%s"]}\n' % c0, [(1, c0, TWIN_NOT_WELL_FORMED)]),
        (b'[\n  {"mask": "*!*@%s",\n' % c0, [(2, c0, TWIN_OPEN)]),
        (b'ban user {\n    mask "*@%s";\n' % c0, [(2, c0, TWIN_OPEN)]),
        (b'mask "*@%s";\nreason "spam";\n' % c0, [(1, c0, TWIN_DIRECTIVE)]),
        (b'reason "spam";\n\tmask "*@%s" ; ' % c0, [(2, c0, TWIN_DIRECTIVE)]),
        # a ban that has its place still gets its twin
        (b'{"mask": "*!*@%s"}\n{\n "m": "*!*@%s"\n}\n' % (c1, c0),
         [(3, c0, TWIN_NO_ARRAY)]),
    ]
    for text, reports in cases:
        err = b"".join(b'cloakctl: line %d: "%s" kept without its twin: %s\n' % r for r in reports)
        out = text.replace(b'{"mask": "*!*@%s"}\n' % c1,
                           b'{"mask": "*!*@%s"}\n{"mask": "*!*@%s"}\n' % (c1, new4[1]))
        s.expect(base + ["--both"], 3, out, err, text)
        s.write("list", text)
        s.expect(base + ["--both", "--in-place", "list"], 3, b"",
                 err.replace(b"cloakctl: line", b"cloakctl: list: line") +
                 b"cloakctl: list: not rewritten: some bans have no place for their twin; left "
                 b"as it was\n")
        with open(s.path("list"), "rb") as f:
            if f.read() != text:
                s.fail([text, "--in-place"], "the file was changed")
        # without --both nothing needs a place
        s.expect(base, 0, change_bytes(text), b"", text)


def second_pass_peak(s, args, stdin):
    """cloakctl ARGS on stdin, for a command that reads all its input before
    it writes (uncloak, rekey): (status, stdout, stderr, peak resident size in
    KiB), the peak (VmHWM, which starts afresh at exec) read once the output
    has begun, when the input has been read and the second pass is under way
    with all it holds."""
    env = dict(os.environ, LC_ALL="C")
    if s.opts.sanitized:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    p = subprocess.Popen([s.ctl] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=s.work, env=env)
    p.stdin.write(stdin)
    p.stdin.close()
    select.select([p.stdout], [], [], 300)
    with open("/proc/%d/status" % p.pid, "rb") as f:
        peak = int(re.search(rb"^VmHWM:\s*(\d+) kB", f.read(), re.M).group(1))
    out, err = p.stdout.read(), p.stderr.read()
    return p.wait(timeout=300), out, err, peak


def group_ban_list_bounds(s):
    """A line of any length, bytes of any value: copied whole, its cloaks
    replaced, in the memory a short line takes."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4, _ = random_addresses(51)
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    filler = bytes(range(256)).replace(b"\n", b"") * 4
    for command, answers in ((["uncloak"], v4), (["rekey", "--to", "new.conf"], new)):
        def line(cloaks, repeat):
            return (b"*!*@" + cloaks[0] + b" " + filler * repeat + b" " + cloaks[1] +
                    b"\r\nlast " + cloaks[2])
        peaks = []
        # 256 KiB and 32 MiB: both outputs overflow the pipe, so the process
        # is still there, blocked in a write, when its peak is read
        for repeat in (256, 32768):
            got = second_pass_peak(s, ["-c", "host.conf"] + command, line(old, repeat))
            s.check(command + [repeat], got[:3], (0, line(answers, repeat), b""))
            peaks.append(got[3])
        if peaks[1] - peaks[0] > 4096:
            s.fail(command, "peak memory grew from %d KiB to %d KiB" % tuple(peaks))


def ban_file(old, new):
    """A ban file the daemon includes, its text under the old keys and the
    text rekey must make of it."""
    fmt = b'ban user { mask "*@%s"; reason "spam"; };\r\n'
    return (b"".join(fmt % c for c in old) + b"# end, no final line feed",
            b"".join(fmt % c for c in new) + b"# end, no final line feed")


def read_only_folder(s, folder):
    """A command line that runs cloakctl with folder read-only, or None where
    that cannot be arranged: a mode does it for a user, a read-only bind
    mount in a private mount namespace for root."""
    if os.geteuid() != 0:
        os.chmod(s.path(folder), 0o555)
        return [s.ctl], "Permission denied"
    unshare = shutil.which("unshare")
    if not unshare or subprocess.run([unshare, "--mount", "true"],
                                     capture_output=True).returncode != 0:
        return None, None
    script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && '
              'exec "$@"')
    return [unshare, "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            s.path(folder), s.ctl], "Read-only file system"


def group_rekey_in_place(s):
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4, _ = random_addresses(31)
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    a_old, a_new = ban_file(old[:6], new[:6])
    b_old, b_new = ban_file([mask_forms(c)[1] for c in old[6:]],
                            [mask_forms(c)[1] for c in new[6:]])
    os.mkdir(s.path("bans"))
    s.write("bans/a.conf", a_old, 0o640)
    s.write("bans/b.conf", b_old, 0o604)
    base = ["-c", "host.conf", "rekey", "--to", "new.conf"]

    def has(name, data, mode=None):
        with open(s.path(name), "rb") as f:
            if f.read() != data:
                s.fail(name, "does not hold what it should")
        if mode is not None and os.stat(s.path(name)).st_mode & 0o7777 != mode:
            s.fail(name, "mode %o, expected %o" % (os.stat(s.path(name)).st_mode & 0o7777, mode))

    def folder_is(names):
        if sorted(os.listdir(s.path("bans"))) != sorted(names):
            s.fail("bans/", "holds %r, expected %r" % (sorted(os.listdir(s.path("bans"))),
                                                      sorted(names)))

    s.expect(base + ["--in-place", "bans/a.conf", "bans/b.conf"], 0)
    has("bans/a.conf", a_new, 0o640)
    has("bans/b.conf", b_new, 0o604)
    folder_is(["a.conf", "b.conf"])
    # run again: nothing changes, and the files are not written
    s.expect(base + ["--in-place", "bans/a.conf", "bans/b.conf"], 0, b"",
             b"cloakctl: bans/a.conf: nothing in it changes; left as it was, with its time "
             b"stamps\ncloakctl: bans/b.conf: nothing in it changes; left as it was, with its "
             b"time stamps\n")
    has("bans/a.conf", a_new, 0o640)

    # the old file kept beside the new one; a link stays a link
    s.write("bans/a.conf", a_old, 0o640)
    os.symlink("a.conf", s.path("bans/link.conf"))
    s.expect(base + ["--in-place=.orig", "bans/link.conf"], 0)
    has("bans/a.conf", a_new, 0o640)
    has("bans/a.conf.orig", a_old, 0o640)
    if not os.path.islink(s.path("bans/link.conf")):
        s.fail("bans/link.conf", "is no longer a link")
    folder_is(["a.conf", "a.conf.orig", "b.conf", "link.conf"])
    os.unlink(s.path("bans/a.conf.orig"))
    os.unlink(s.path("bans/link.conf"))

    # a cloak that cannot be translated stays, reported with the file's name
    s.write("bans/a.conf", a_old + b"\n*!*@1.2.3.IP\n", 0o640)
    s.expect(base + ["--in-place", "bans/a.conf"], 3, b"",
             b'cloakctl: bans/a.conf: line 8: "1.2.3.IP" passed unchanged: no address has this '
             b"cloak under the old keys or the new ones\n")
    has("bans/a.conf", a_new + b"\n*!*@1.2.3.IP\n")

    # a FILE that cannot be read: nothing is rewritten
    s.write("bans/a.conf", a_old, 0o640)
    s.expect(base + ["--in-place", "bans/a.conf", "bans/none.conf"], 2, b"",
             b"cloakctl: bans/none.conf: cannot read it: No such file or directory\n")
    has("bans/a.conf", a_old)

    # a folder where no new file can be made: the file stays as it was
    ctl, reason = read_only_folder(s, "bans")
    if ctl:
        got = s.run(base + ["--in-place", "bans/a.conf"], ctl=ctl[0]) if len(ctl) == 1 else None
        if got is None:
            env = dict(os.environ, LC_ALL="C")
            p = subprocess.run(ctl + base + ["--in-place", "bans/a.conf"], capture_output=True,
                               cwd=s.work, env=env, timeout=60)
            got = (p.returncode, p.stdout, p.stderr)
        s.check(["read-only folder"], got,
                (2, b"", b"cloakctl: bans/a.conf: cannot rewrite it: cannot make a new file in "
                         b"%s: %s; left as it was\n" % (os.path.realpath(s.path("bans")).encode(),
                                                        reason.encode())))
        os.chmod(s.path("bans"), 0o755)
        has("bans/a.conf", a_old, 0o640)
        folder_is(["a.conf", "b.conf"])

    # killed while it writes (SIGKILL, which nothing can catch): the file as
    # it was; beside it nothing, or where the new file had to be made with a
    # name, that name, as the manual says
    big = b"".join(b"#chan *!*@%s setter %d\n" % (old[k % len(old)], k) for k in range(4000))
    for hook, left in (("write:9", []), ("tmpfile:fail,write:9", [b".big.conf.cloakctl-"])):
        s.write("bans/big.conf", big, 0o640)
        status, _, _ = hooked(s, base + ["--in-place", "bans/big.conf"], hook)
        has("bans/big.conf", big, 0o640)
        names = sorted(os.listdir(s.path("bans")))
        others = [n.encode() for n in names if n not in ("a.conf", "b.conf", "big.conf")]
        if status != -9 or len(others) != len(left) or not all(
                n.startswith(w) for n, w in zip(others, left)):
            s.fail(["SIGKILL", hook], "status %d, bans/ holds %r" % (status, names))
        for n in others:
            os.unlink(s.path("bans/" + n.decode()))

def holds(s, label, got, want):
    if got != want:
        s.fail(label, "is %s, expected %s" % (s.show(got), s.show(want)))


# the signals that end a run and that a run can catch
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT,
                  signal.SIGUSR1, signal.SIGALRM, signal.SIGUSR2, signal.SIGXCPU,
                  signal.SIGVTALRM, signal.SIGPROF]


def hooked(s, args, hook, pause=None, stdin=subprocess.DEVNULL, data=None, limit=None):
    """cloakctl ARGS with $CLOAKCTL_TEST_HOOK set to hook (see test_hook.h):
    (status, stdout, stderr). A hook that stops the run ("STEP:stop") has
    pause() called while the run is stopped there, then the run goes on; data
    is written to a standard input pipe; limit is a file size limit in bytes."""
    os.makedirs(s.path("tmp"), exist_ok=True)
    env = dict(os.environ, LC_ALL="C", CLOAKCTL_TEST_HOOK=hook, TMPDIR=s.path("tmp"))
    env.pop("CLOAKCTL_CONFIG", None)
    if limit:
        # the loader's debug log of the sanitizer run would be written under
        # the limit too (see run_with_limit)
        env = {k: v for k, v in env.items() if not k.startswith("LD_DEBUG")}

    def child():
        # a signal the tests send must not be one the caller ignores
        for sig in ENDING_SIGNALS:
            signal.signal(sig, signal.SIG_DFL)
        if limit:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    p = subprocess.Popen([s.ctl] + args, stdin=subprocess.PIPE if data is not None else stdin,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=s.work, env=env,
                         preexec_fn=child)
    if pause:
        _, status = os.waitpid(p.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            p.returncode = os.waitstatus_to_exitcode(status)
            s.fail(args, "the run did not stop at %s" % hook)
            return p.returncode, p.stdout.read(), p.stderr.read()
        pause()
        os.kill(p.pid, signal.SIGCONT)
    out, err = p.communicate(data, timeout=300)
    s.no_key_in(args, out + err)
    return p.returncode, out, err


def group_rekey_rewrite_faults(s):
    """Each fault a rewrite in place can meet, at each step it can meet it:
    FILE is left as it was and nothing is left beside it, or the rewrite is
    whole; the run says which. The steps are reached through the test hook,
    so nothing depends on timing."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    os.mkdir(s.path("f"))
    v4, _ = random_addresses(37)
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    text, rewritten = ban_file(old[:4], new[:4])
    base = ["-c", "host.conf", "rekey", "--to", "new.conf"]
    past = (1000000000, 1000000000)

    def fresh(name="f/a.conf", data=text):
        """The folder f with name alone in it, its time stamps in the past."""
        for entry in os.listdir(s.path("f")):
            path = s.path("f/" + entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        s.write(name, data, 0o640)
        os.utime(s.path(name), past)

    def state(folder="f"):
        """Each name in folder: a file's text, mode and modification time, or
        the kind of anything else."""
        held = {}
        for entry in sorted(os.listdir(s.path(folder))):
            path = s.path(folder + "/" + entry)
            st = os.lstat(path)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    held[entry] = (f.read(), st.st_mode & 0o7777, st.st_mtime_ns)
            else:
                held[entry] = st.st_mode & 0o170000
        return held

    def texts(folder="f"):
        return {name: v[0] if isinstance(v, tuple) else v for name, v in state(folder).items()}

    def refused(name, why):
        return b"cloakctl: %s: cannot rewrite it: %s; left as it was\n" % (name, why)

    def unchanged(label, before, folder="f"):
        if state(folder) != before:
            s.fail(label, "%s/ holds %r, expected %r" % (folder, state(folder), before))

    # a FILE that is not a regular file is refused before it is opened (a
    # FIFO would wait for a writer, a device be read without end), and
    # nothing is rewritten: every FILE is checked before any is read
    fresh()
    os.mkfifo(s.path("f/fifo"))
    os.mkdir(s.path("f/folder"))
    os.symlink("/dev/zero", s.path("f/zero-link"))
    before = state()
    for name, kind in (("f/fifo", b"a FIFO"), ("/dev/zero", b"a character device"),
                       ("f/zero-link", b"a character device"), ("f/folder", b"a folder")):
        s.expect(base + ["--in-place", "f/a.conf", name], 2, b"",
                 refused(name.encode(), b"it is %s, not a regular file" % kind))
    unchanged("kinds of FILE", before)

    # a file named twice, by its name or another; a file with other hard
    # links, refused unless they may be broken
    fresh()
    os.symlink("a.conf", s.path("f/sym"))
    before = state()
    once = b"; name each file once"
    s.expect_table([
        (base + ["--in-place", "f/a.conf", "f/a.conf"], 2, b"",
         refused(b"f/a.conf", b"it is given twice" + once)),
        (base + ["--in-place=.old", "f/a.conf", "f/sym"], 2, b"",
         refused(b"f/sym", b"it is the same file as f/a.conf" + once)),
    ])
    unchanged("FILE named twice", before)
    os.link(s.path("f/a.conf"), s.path("f/hard"))
    before = state()
    s.expect_table([
        (base + ["--in-place", "f/hard"], 2, b"",
         refused(b"f/hard", b"it has 2 hard links, and the new file would have only this name "
                            b"(the others would keep the old text); --break-hard-links "
                            b"rewrites it all the same")),
        (base + ["--in-place", "--break-hard-links", "f/a.conf", "f/hard"], 2, b"",
         refused(b"f/hard", b"it is the same file as f/a.conf" + once)),
        (base + ["--break-hard-links", "f/a.conf"], 2, b"",
         usage_error(b"--break-hard-links needs --in-place", b"rekey")),
    ])
    unchanged("FILE with hard links", before)
    s.expect(base + ["--in-place", "--break-hard-links", "f/a.conf"], 0)
    holds(s, ["--break-hard-links"], [texts()], [{"a.conf": rewritten, "hard": text,
                                                 "sym": 0o120000}])

    # a backup is never replaced, not even a link that leads nowhere
    for backup in ("file", "dangling link"):
        fresh()
        if backup == "file":
            s.write("f/a.conf.old", b"the only copy of the old list\n")
        else:
            os.symlink("nowhere", s.path("f/a.conf.old"))
        before = state()
        s.expect(base + ["--in-place=.old", "f/a.conf"], 2, b"",
                 refused(b"f/a.conf", b"f/a.conf.old exists, and a backup is never replaced "
                                      b"(move it away, or choose another SUFFIX)"))
        unchanged(["existing backup", backup], before)
    # through a link, the target is rewritten and its backup made beside it
    fresh()
    os.mkdir(s.path("g"))
    os.symlink("../f/a.conf", s.path("g/link.conf"))
    s.expect(base + ["--in-place=.old", "g/link.conf"], 0)
    holds(s, ["backup through a link"], [texts(), texts("g")],
            [{"a.conf": rewritten, "a.conf.old": text}, {"link.conf": 0o120000}])
    s.expect(base + ["--in-place=.old", "g/link.conf"], 2, b"",
             refused(b"g/link.conf", os.path.realpath(s.path("f/a.conf.old")).encode() +
                     b" exists, and a backup is never replaced (move it away, or choose "
                     b"another SUFFIX)"))
    shutil.rmtree(s.path("g"))

    # a text that does not change is not written: the file keeps its time
    # stamps, and no backup is made
    fresh("f/a.conf", rewritten)
    s.write("f/plain.conf", b"# no cloak in this list\n", 0o640)
    os.utime(s.path("f/plain.conf"), past)
    before = state()
    s.expect(base + ["--in-place=.old", "f/a.conf", "f/plain.conf"], 0, b"",
             b"".join(b"cloakctl: f/%s: nothing in it changes; left as it was, with its time "
                      b"stamps, and no backup made\n" % name for name in (b"a.conf",
                                                                            b"plain.conf")))
    unchanged("nothing changes", before)

    # names as long as the folder allows: the new file's name fits where
    # FILE's does, whether it is made nameless or with a name
    for length, hook in ((250, ""), (255, "tmpfile:fail")):
        name = "n" * (length - 5) + ".conf"
        fresh("f/" + name)
        holds(s, [length, hook], hooked(s, base + ["--in-place", "f/" + name], hook),
                (0, b"", b""))
        holds(s, [length, "folder"], [texts()], [{name: rewritten}])
    name = "n" * 247 + ".conf"
    fresh("f/" + name)
    before = state()
    s.expect(base + ["--in-place=.old", "f/" + name], 2, b"",
             refused(b"f/" + name.encode(), b"cannot keep the old file as f/%s.old: File name "
                                            b"too long" % name.encode()))
    unchanged("backup name too long", before)

    # under a file size limit: an error, and nothing left, whether the new
    # file has a name or not; a copy of standard input likewise
    big_old, _ = ban_file(old * 100, new * 100)
    for hook in ("", "tmpfile:fail"):
        fresh("f/big.conf", big_old)
        before = state()
        holds(s, ["file size limit", hook],
                hooked(s, base + ["--in-place=.old", "f/big.conf"], hook, limit=16384),
                (2, b"", refused(b"f/big.conf", b"cannot write the new file: File too large")))
        unchanged(["file size limit", hook], before)
    holds(s, ["file size limit", "uncloak"],
            hooked(s, ["-c", "host.conf", "uncloak"], "", data=big_old, limit=16384),
            (2, b"", b"cloakctl: standard input: cannot write the temporary copy in %s: File "
                     b"too large\n" % s.path("tmp").encode()))
    if os.listdir(s.path("tmp")):
        s.fail("file size limit", "left %r in TMPDIR" % os.listdir(s.path("tmp")))

    # a signal that ends the run at any step before the rename leaves the
    # file as it was and no name beside it (not the new file's, not the
    # backup's); held during the rename, it ends the run after it
    steps = ["start", "write", "sync", "name", "check", "backup", "rename"]
    ending = ENDING_SIGNALS
    cases = [(mode, step, ending[k % len(ending)]) for mode in ("", "tmpfile:fail")
             for k, step in enumerate(steps)]
    cases += [("tmpfile:fail", "rename", sig) for sig in ending]
    for mode, step, sig in cases:
        fresh()
        before = state()
        hook = ",".join(h for h in (mode, "%s:%d" % (step, sig)) if h)
        got = hooked(s, base + ["--in-place=.old", "f/a.conf"], hook)
        holds(s, [hook], got[:2], (-sig, b""))
        unchanged([hook], before)
    # a SIGKILL just before the rename leaves the new file's name and the
    # backup, a second name of the unchanged file, which the next run does
    # not replace
    fresh()
    got = hooked(s, base + ["--in-place=.old", "f/a.conf"], "rename:9")
    left = texts()
    temps = [n for n in left if n.startswith(".a.conf.cloakctl-")]
    holds(s, ["rename:9"], [got[0], len(temps), left.get("a.conf"), left.get("a.conf.old"),
                            os.stat(s.path("f/a.conf")).st_nlink],
          [-9, 1, text, text, 2])
    s.expect(base + ["--in-place=.old", "f/a.conf"], 2, b"",
             refused(b"f/a.conf", b"f/a.conf.old exists, and a backup is never replaced (move "
                                  b"it away, or choose another SUFFIX)"))
    for mode in ("", "tmpfile:fail"):
        fresh()
        got = hooked(s, base + ["--in-place=.old", "f/a.conf"], mode + ",done:15")
        holds(s, [mode, "done"], [got[0], texts()],
                [-15, {"a.conf": rewritten, "a.conf.old": text}])

    # a second run on a file the first holds is refused
    fresh()

    def second_run():
        s.expect(base + ["--in-place", "f/a.conf"], 2, b"",
                 refused(b"f/a.conf", b"another run holds its lock (flock) and rewrites it"))
    holds(s, ["first run"], hooked(s, base + ["--in-place", "f/a.conf"], "start:stop", second_run),
            (0, b"", b""))
    holds(s, ["first run"], [texts()], [{"a.conf": rewritten}])

    # a file that changes during the run: between the passes, or between the
    # second pass and the rename; grown, cut short or replaced
    added = b'\nban user { mask "*@%s"; reason "added"; };\n' % old[5]

    def grow():
        with open(s.path("f/a.conf"), "ab") as f:
            f.write(added)

    def cut():
        os.truncate(s.path("f/a.conf"), len(text) // 2)

    def replace():
        s.write("f/other", text, 0o640)
        os.rename(s.path("f/other"), s.path("f/a.conf"))

    changed = b"it changed during the run (its size or modification time)"
    replaced = b"it was replaced during the run (its name is another file's now)"
    for step, change, err in (
            ("passes", grow, b"cloakctl: f/a.conf: %s; left as it was\n" % changed),
            ("passes", cut, b"cloakctl: f/a.conf: %s; left as it was\n" % changed),
            ("passes", replace, refused(b"f/a.conf", replaced)),
            ("check", grow, refused(b"f/a.conf", changed)),
            ("check", cut, refused(b"f/a.conf", changed)),
            ("check", replace, refused(b"f/a.conf", replaced))):
        for mode in ("", "tmpfile:fail"):
            fresh()
            left = []

            def act():
                change()
                with open(s.path("f/a.conf"), "rb") as f:
                    left.append(f.read())
            hook = ",".join(h for h in (mode, step + ":stop") if h)
            got = hooked(s, base + ["--in-place=.old", "f/a.conf"], hook, act)
            holds(s, [hook, change.__name__], got, (2, b"", err))
            holds(s, [hook, change.__name__, "folder"], [texts()], [{"a.conf": left[0]}])
    # uncloak reads standard input twice too
    fresh()
    with open(s.path("f/a.conf"), "rb") as f:
        holds(s, ["uncloak", "grown between the passes"],
                hooked(s, ["-c", "host.conf", "uncloak"], "passes:stop", grow, stdin=f),
                (2, b"", b"cloakctl: standard input: %s\n" % changed))


def posix_acl(entries):
    """system.posix_acl_access (or _default) as the kernel keeps it: version
    2, then (tag, permissions, id) for each entry, in the order of the tags."""
    return (2).to_bytes(4, "little") + b"".join(
        tag.to_bytes(2, "little") + perm.to_bytes(2, "little") + who.to_bytes(4, "little")
        for tag, perm, who in entries)


def group_rekey_in_place_attributes(s):
    """--in-place keeps a file's extended attributes, its ACL among them (a
    named user may read it; the group only read, though the mode shows the
    ACL's mask); a folder's default ACL does not become the file's."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    os.mkdir(s.path("f"))
    v4, _ = random_addresses(43)
    text, rewritten = ban_file(cloaks_under(KEYS, v4[:4]), cloaks_under(SECRET_KEYS, v4[:4]))
    base = ["-c", "host.conf", "rekey", "--to", "new.conf", "--in-place"]
    path = s.path("f/a.conf")
    s.write("f/a.conf", text, 0o640)
    s.write("f/b.conf", text, 0o640)
    anyone = 0xffffffff
    acl = posix_acl([(0x01, 6, anyone), (0x02, 4, 12345), (0x04, 4, anyone), (0x10, 6, anyone),
                     (0x20, 0, anyone)])
    kept = []
    for name, value in (("user.origin", b"exported from services"),
                        ("system.posix_acl_access", acl)):
        try:
            os.setxattr(path, name, value)
            kept.append(name)
        except OSError as e:
            print("skipped %s: this file system does not keep it (%s)" % (name, e.strerror))
    if not kept:
        return
    before = ({n: os.getxattr(path, n) for n in os.listxattr(path)}, os.stat(path).st_mode)
    for hook in ("", "tmpfile:fail"):
        with open(path, "r+b") as f:
            f.write(text)
            f.truncate()
        holds(s, [hook], hooked(s, base + ["f/a.conf"], hook), (0, b"", b""))
        with open(path, "rb") as f:
            after = ({n: os.getxattr(path, n) for n in os.listxattr(path)},
                     os.stat(path).st_mode, f.read())
        holds(s, [hook, "attributes, mode, text"], after, before + (rewritten,))

    if "system.posix_acl_access" not in kept:
        return
    os.setxattr(s.path("f"), "system.posix_acl_default", acl)
    for hook in ("", "tmpfile:fail"):
        with open(s.path("f/b.conf"), "r+b") as f:
            f.write(text)
            f.truncate()
        holds(s, [hook, "default ACL"], hooked(s, base + ["f/b.conf"], hook), (0, b"", b""))
        holds(s, [hook, "default ACL", "attributes, mode"],
                [os.listxattr(s.path("f/b.conf")), os.stat(s.path("f/b.conf")).st_mode & 0o7777],
                [[], 0o640])


def readme_runbook(s):
    """The sh blocks of the README's runbook for new keys, in order."""
    with open(os.path.join(s.opts.source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Changing keys without losing bans", 1)[1]
    section = section.split("\nThe runbook", 1)[1].split("\nThe list is read twice", 1)[0]
    blocks = re.findall(r"^( *)```sh\n(.*?)^ *```", section, re.M | re.S)
    return ["".join(line[len(indent):] + "\n" for line in body.splitlines())
            for indent, body in blocks]


def group_runbook(s):
    """The README's runbook for new keys, its own commands run step by step
    on a network of three servers (a hub and two leaves, each a folder laid
    out as /etc/ircd), every client checked banned on every server at each
    step."""
    servers = ["hub", "leaf1", "leaf2"]
    blocks = readme_runbook(s)
    if len(blocks) != 8:
        s.fail(["runbook"], "the README's runbook has %d command blocks, not 8" % len(blocks))
        return
    v4, _ = random_addresses(41)
    rng = random.Random(41)
    v6 = [b"2001:db8:5ca1:%x::%x" % (rng.randrange(0x10000), rng.randrange(0x10000))
          for _ in range(2)]
    old4, old6 = cloaks_under(SECRET_KEYS, v4), cloaks_under(SECRET_KEYS, v6)
    bans_conf = (b"".join(b'ban user { mask "*@%s"; reason "spam"; };\n' % mask_forms(c)[k % 3]
                          for k, c in enumerate(old4[:3])) +
                 b'ban user {\n    mask "*@%s";\n    reason "flood";\n};\n' % old4[3] +
                 b'ban user {\n    mask "*@%s";\n};\n' % mask_forms(old6[0])[2])
    bans_txt = b"".join(fill(fmt, [mask_forms(old4[k + j])[(k + j) % 3] for j in (0, 1)]) + b"\n"
                        for k, fmt in enumerate(LINE_FORMATS)) + \
        b"#chan *!*@%s op 1\n# no cloak on this line\n" % mask_forms(old6[1])[2]
    stubs = s.path("stubs")
    os.mkdir(stubs)
    s.write("stubs/systemctl", b'#!/bin/sh\necho "$PWD $*" >> "$RELOADS"\n', 0o755)
    for name in servers:
        os.makedirs(s.path(name + "/private"), 0o700)
        s.write(name + "/private/cloak-keys.conf", keys_config(SECRET_KEYS))
        s.write(name + "/ircd.conf", b'me { name "%s.example.net"; };\nset {\n'
                b'    cloak-method ip;\n    cloak-prefix "hidden";\n};\n'
                b'include "private/cloak-keys.conf";\ninclude "bans.conf";\n' % name.encode())
        s.write(name + "/bans.conf", bans_conf)
        s.write(name + "/bans.txt", bans_txt)
    env = dict(os.environ, LC_ALL="C", RELOADS=s.path("reloads"),
               PATH=os.path.dirname(os.path.abspath(s.ctl)) + ":" + stubs + ":" +
               os.environ.get("PATH", "/usr/bin:/bin"))
    env.pop("CLOAKCTL_CONFIG", None)

    def run(step, block, server=None):
        """A block of the README as an operator runs it, on server."""
        text = block.replace("/etc/ircd", s.path(server)) if server else block
        p = subprocess.run(["sh", "-c", text], capture_output=True, cwd=s.work, env=env,
                           timeout=300)
        s.no_key_in(["runbook", step], p.stdout + p.stderr)
        return p.returncode, p.stdout, p.stderr

    def read(name):
        with open(s.path(name), "rb") as f:
            return f.read()

    def banned(listing, conf, address):
        """Whether a client at address, as the server of conf cloaks it, is
        banned by a mask of listing."""
        status, out, _ = s.run(["-c", conf, "cloak", address.decode()])
        cloak = out.strip().lower()
        masks = [t for t in re.findall(rb"[A-Za-z0-9.:*?_-]+", listing)
                 if t.lower().endswith((b".ip", b":ip"))]
        return status == 0 and any(fnmatch.fnmatchcase(cloak, m.lower()) for m in masks)

    def all_banned(step):
        for name in servers:
            listing = read(name + "/bans.conf") + read(name + "/window-bans.txt")
            for address in v4[:8] + v6:
                if not banned(listing, name + "/ircd.conf", address):
                    s.fail(["runbook", step, name], "a client at %s is not banned" % address)

    # 1. the old keys' configuration kept under its own name, on every server
    for name in servers:
        status, out, err = run("1", blocks[0], name)
        s.check(["runbook 1", name], (status, err), (0, b""))
        if not out.endswith(b"cloakctl: all 2 configurations cloak alike\n"):
            s.fail(["runbook 1", name], "ircd.old.conf does not cloak as ircd.conf: %r" % out)
    # 2. new keys made once, copied with their mode, a NEW on every server
    status, out, err = run("2", blocks[1], "hub")
    s.check(["runbook 2: genkeys"], (status, err), (0, b""))
    new_keys = tuple(re.findall(rb'"([A-Za-z0-9]+)";', read("hub/private/cloak-keys.new.conf")))
    if len(new_keys) != 3:
        s.fail(["runbook 2"], "genkeys wrote %d keys" % len(new_keys))
        return
    for name in servers[1:]:
        shutil.copy2(s.path("hub/private/cloak-keys.new.conf"),
                     s.path(name + "/private/cloak-keys.new.conf"))
    for name in servers:
        s.check(["runbook 2", name], run("2", blocks[2], name),
                (0, b"cloakctl: configuration ircd.new.conf is valid\n", b""))
    new4, new6 = cloaks_under(new_keys, v4), cloaks_under(new_keys, v6)

    def translated(text):
        return translated_text(text, old4 + old6, new4 + new6)

    # 3. the changeover lists written and loaded
    for name in servers:
        s.check(["runbook 3", name], run("3", blocks[3], name),
                (0, b"cloakctl: configuration ircd.conf is valid\n", b""))
        if read(name + "/bans.conf.old") != bans_conf:
            s.fail(["runbook 3", name], "bans.conf.old is not the old bans.conf")
        # each block followed by its twin, one mask each
        masks = re.findall(rb'mask "([^"]*)"', bans_conf)
        if (re.findall(rb'mask "([^"]*)"', read(name + "/bans.conf")) !=
                [m for mask in masks for m in (mask, translated(mask))] or
                read(name + "/bans.conf").count(b"ban user {") != 2 * len(masks)):
            s.fail(["runbook 3", name], "bans.conf is not the changeover list")
        want = b"".join(line + (translated(line) if translated(line) != line else b"")
                        for line in bans_txt.splitlines(True))
        if read(name + "/window-bans.txt") != want:
            s.fail(["runbook 3", name], "window-bans.txt is not the changeover list")
    all_banned("3")
    # 4. the servers switched one by one; compare tells them apart until the
    # last one is switched
    for k, name in enumerate(servers):
        s.check(["runbook 4", name], run("4", blocks[4], name),
                (0, b"cloakctl: configuration ircd.conf is valid\n", b""))
        all_banned("4 " + name)
        status, out, err = run("4: compare", blocks[5])
        want = 0 if k == len(servers) - 1 else 1
        s.check(["runbook 4: compare", name], (status, err), (want, b""))
        if want == 0 and not out.endswith(b"cloakctl: all 3 configurations cloak alike\n"):
            s.fail(["runbook 4: compare"], "the servers do not all agree: %r" % out)
    # 5. the window ended: each ban once, for the new keys; then what the
    # window needed is deleted
    for name in servers:
        s.check(["runbook 5", name], run("5", blocks[6], name),
                (0, b"cloakctl: configuration ircd.conf is valid\n", b""))
        if read(name + "/bans.conf") != translated(bans_conf):
            s.fail(["runbook 5", name], "bans.conf is not the list for the new keys")
        if read(name + "/new-bans.txt") != translated(bans_txt):
            s.fail(["runbook 5", name], "new-bans.txt is not the list for the new keys")
        s.check(["runbook 5: rm", name], run("5", blocks[7], name), (0, b"", b""))
        if sorted(os.listdir(s.path(name))) != ["bans.conf", "bans.txt", "ircd.conf",
                                                "new-bans.txt", "private", "window-bans.txt"]:
            s.fail(["runbook 5", name], "the folder holds %r" % sorted(os.listdir(s.path(name))))
        for address in v4[:8] + v6:
            if not banned(read(name + "/bans.conf") + read(name + "/new-bans.txt"),
                          name + "/ircd.conf", address):
                s.fail(["runbook 5", name], "a client at %s is not banned" % address)
    with open(s.path("reloads"), "rb") as f:
        if len(f.read().splitlines()) != 3 * len(servers):
            s.fail(["runbook"], "the servers were not reloaded at steps 3, 4 and 5")


def fake_seed(keys):
    h = 2166136261
    for byte in b"\n".join(keys):
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


def fake_cloak(keys, address):
    """The colliding test module's cloak (tests/modules/colliding_module.cpp)."""
    seed = fake_seed(keys)
    m = seed | 1
    ip = ipaddress.ip_address(address.decode())
    if ip.version == 4:
        a = ip.packed
        third = (((a[0] << 8 | a[1]) * m) & 0xFFFF) >> 4
        second = (a[0] << 16 | a[1] << 8 | a[2]) ^ seed
        first = (a[0] << 24 | a[1] << 16 | a[2] << 8 | (a[3] & 0x7F)) ^ seed
        return b"%X.%X.%X.IP" % (first, second, third)
    g = [int(x, 16) for x in ip.exploded.split(":")]
    third = (((g[3] * m) & 0xFFFF) >> 4) | (((g[0] ^ g[1] ^ g[2]) & 0xFFFF) << 12)
    return b"%X:%X:%X:IP" % (g[5] ^ seed, g[4] ^ seed, third)


def group_search(s):
    fake = s.opts.colliding_module
    s.write("new.conf", keys_config(OTHER_KEYS))
    mod = ["-m", fake]
    address, address6 = b"192.0.2.1", b"2001:db8:5ca1:77:1:2:3:4"
    # the fixture must be the module the tests think it is
    s.expect(["-c", "host.conf"] + mod + ["cloak", address.decode(), address6.decode()], 0,
             lines([fake_cloak(KEYS, address), fake_cloak(KEYS, address6)]))

    full, m24, m16 = mask_forms(fake_cloak(KEYS, address))
    m64 = mask_forms(fake_cloak(KEYS, address6))[2]
    sixteens = [b"%d.%d.0.0/16" % (p >> 8, p & 255) for p in range(65536)
                if fake_cloak(KEYS, b"%d.%d.0.0" % (p >> 8, p & 255)).endswith(b"." + m16[4:])]
    sixty_fours = [net64(b"2001:db8:5ca1:%x::" % g) for g in range(65536)
                   if fake_cloak(KEYS, b"2001:db8:5ca1:%x::" % g).endswith(b":" + m64[4:])]
    if len(sixteens) != 16 or len(sixty_fours) != 16:
        s.fail("colliding module", "expected 16 networks per third component")
    collide = b'"%s" %d %s have this cloak (its components collide): %s; kept as it stands'
    rows = [
        (full, full, collide % (full, 2, b"addresses", b"192.0.2.1 192.0.2.129")),
        (m24, b"192.0.2.0/24"),
        (b"*!*@" + m16, b"*!*@" + m16, collide % (m16, 16, b"networks", b" ".join(sixteens))),
        (m64, m64, collide % (m64, 16, b"networks", b" ".join(sixty_fours))),
    ]
    stdin, out, err = report_batch(rows)
    # its cloaks are not the ones the keys give: every candidate goes
    # through the module, and the run says so once
    slow = b"cloakctl: %s: warning: the module's cloaks are not the ones the keys of the " \
           b"configuration give; every candidate is cloaked through the module, which is slower\n"
    for jobs in (["-j", "1"], ["-j", "4"]):
        s.expect(["-c", "host.conf"] + mod + ["uncloak", "--ipv6-prefix", HINT] + jobs, 3,
                 out, slow % b"uncloak" + err, stdin)

    def new_networks(networks):
        return {mask_forms(fake_cloak(OTHER_KEYS, n.split(b"/")[0].replace(b"*!*@", b"")))[2]
                for n in networks}

    if len(new_networks(sixteens)) < 2 or len(new_networks(sixty_fours)) < 2:
        s.fail("colliding module", "the new keys should group the networks differently")
    differ = b'"%s" passed unchanged: 16 networks have this cloak under the old keys (%s) and ' \
             b"differ under the new ones"
    rows = [
        # both addresses behind the cloak have one cloak under the new keys too
        (full, fake_cloak(OTHER_KEYS, address)),
        (m24, mask_forms(fake_cloak(OTHER_KEYS, address))[1]),
        (b"*!*@" + m16, b"*!*@" + m16, differ % (m16, b" ".join(sixteens))),
        (m64, m64, differ % (m64, b" ".join(sixty_fours))),
    ]
    stdin, out, err = report_batch(rows)
    for jobs in (["-j", "1"], ["-j", "4"]):
        s.expect(["-c", "host.conf"] + mod + ["rekey", "--to", "new.conf", "--ipv6-prefix",
                                                HINT] + jobs, 3, out,
                 short_warning(b"new.conf", 5, 3) + slow % b"rekey" + err, stdin)

    # a worker that dies is named, and nothing is printed; the range it
    # died on went to whichever worker was free
    s.write("crash.conf", keys_config((b"crash", b"x2", b"y3")))
    for command in (["uncloak"], ["rekey", "--to", "crash.conf"]):
        status, out, err = s.run(["-c", "crash.conf"] + mod + command + ["-j", "4", "*.*.1.IP"])
        # rekey warns first that the keys of NEW are short
        err = b"".join(line for line in err.splitlines(True) if b": warning: " not in line)
        want = (rb"cloakctl: %s: the search of /16 networks failed: worker [1-4] \(pid \d+\) was "
                rb"killed by signal 9 \(Killed\)\n" % command[0].encode())
        if (status, out) != (4, b"") or not re.fullmatch(want, err):
            s.fail(command, "a dead worker gave %d %r %r" % (status, out, err))

    for command in ("uncloak", "rekey"):
        status, out, err = s.run(["-c", "missing.conf", command, "--help"])
        usage = b"usage: cloakctl [-c %s] [-m MODULE]... %s" % (
            b"FILE" if command == "uncloak" else b"OLD", command.encode())
        if status != 0 or err or not out.startswith(usage):
            s.fail([command, "--help"], "no help starting %r" % usage)
        to = ["--to", "new.conf"] if command == "rekey" else []
        c = command.encode()
        s.expect_table([
            (["-c", "host.conf", command] + to + ["-j", "0"], 2, b"",
             usage_error(b'-j "0" is not a number from 1 to 1024', c)),
            (["-c", "host.conf", command] + to + ["-j", "1025"], 2, b"",
             usage_error(b'-j "1025" is not a number from 1 to 1024', c)),
            (["-c", "host.conf", command] + to + ["-j", "four"], 2, b"",
             usage_error(b'-j "four" is not a number from 1 to 1024', c)),
            (["-c", "host.conf", command] + to + ["-j"], 2, b"",
             usage_error(b"-j needs a value", c)),
            (["-c", "host.conf", command] + to + ["--ipv6-prefix", "10.0.0.0/16"], 2, b"",
             usage_error(b'--ipv6-prefix "10.0.0.0/16": "10.0.0.0" is not an IPv6 network', c)),
            (["-c", "host.conf", command] + to + ["--ipv6-prefix", "2001:db8::/31"], 2, b"",
             usage_error(b'--ipv6-prefix "2001:db8::/31": /31 is wider than /32, the widest '
                         b"network searched", c)),
            (["-c", "host.conf", command] + to + ["--ipv6-prefix", "junk"], 2, b"",
             usage_error(b'--ipv6-prefix "junk": "junk" is not an IPv4 or IPv6 address', c)),
        ])
    _, out, _ = s.run(["--help"])
    for command in (b"uncloak [--ipv6-prefix CIDR]", b"rekey --to NEW", b"4  a worker"):
        if command not in out:
            s.fail(["--help"], "the help does not mention %r" % command)

def odds(candidates):
    """The chance matches a search of that many /64s expects for each
    *:*:C3:IP mask: each other /64 has its 32-bit component with odds of 1
    in 2^32."""
    expected = candidates / 2 ** 32
    return b"about %.1f" % expected if expected >= 1 else b"about 1 in %.0f" % (1 / expected)


def hint_arithmetic(candidates):
    return (b"%d /64s to search for a 32-bit third component: expected chance matches for each "
            b"*:*:C3:IP mask (other /64s with its component): %s" % (candidates, odds(candidates)))


def hint_refusal(candidates, command):
    # the widest single hint that keeps the odds under 1 in 100 is a /39
    assert 2 ** 25 <= 2 ** 32 // 100 < 2 ** 26
    return usage_error(b"--ipv6-prefix: " + hint_arithmetic(candidates) +
                       b", and a mask that several /64s have can be neither recovered nor "
                       b"translated; chance matches stay under 1 in 100 up to %d /64s: a /39 at "
                       b"the widest (%s), a /48 gives %s; name narrower networks, or give --force "
                       b"to search anyway" % (2 ** 32 // 100, odds(2 ** 25), odds(2 ** 16)),
                       command)


def estimate_line(command, candidates, workers):
    return (rb"cloakctl: %s: %d /64 networks to search: about \d+s on %d workers?, at \d+ a "
            rb"second each \(measured\); expected chance matches for each \*:\*:C3:IP mask: %s\n"
            % (command, candidates, workers, re.escape(odds(candidates))))


def progress_done(what, total):
    return rb"cloakctl: searching %s: %d/%d \(100%%\), \d+/s, done in \d+s\n" % (what, total, total)


def group_search_estimates(s):
    """What a search can find is said before it starts: hints whose /64s
    are too many to tell a mask's own from its chance matches are refused
    with the arithmetic, a search of some seconds says what it will take,
    and progress shows off a terminal."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    address = b"2001:db8:5ca1:7::1"
    m64 = mask_forms(cloaks_under(KEYS, [address])[0])[2]
    new64 = mask_forms(cloaks_under(SECRET_KEYS, [address])[0])[2]
    # (hints, /64s in all, refused): the bound lies between a /39 and a /38
    hint_sets = [
        (["2001:db8::/32"], 2 ** 32, True),
        (["2001:db8::/38"], 2 ** 26, True),
        (["2001:db8::/40", "2001:db8:100::/40", "2001:db8:200::/40"], 3 * 2 ** 24, True),
        (["2001:db8::/39"], 2 ** 25, False),
        (["2001:db8::/40", "2001:db8:100::/40"], 2 ** 25, False),
        # a hint given twice, or inside another, is searched once
        (["2001:db8::/39", "2001:db8::/39", "2001:db8:5c::/48"], 2 ** 25, False),
        (["2001:db8:5ca1::/48"], 2 ** 16, False),
    ]
    for command, to in (("uncloak", []), ("rekey", ["--to", "new.conf"])):
        c = command.encode()
        for hints, candidates, refused in hint_sets:
            args = ["-c", "host.conf", command] + to + [a for h in hints for a in
                                                         ("--ipv6-prefix", h)]
            # refused before anything is read; a list without *:*:C3:IP
            # searches nothing
            if refused:
                s.expect(args, 2, b"", hint_refusal(candidates, c), b"# no cloak\n")
                s.expect(args + ["--force"], 0, b"# no cloak\n",
                         b"cloakctl: %s: --force: %s; a mask that several /64s have is reported "
                         b"and kept as it stands\n" % (c, hint_arithmetic(candidates)),
                         b"# no cloak\n")
            else:
                s.expect(args, 0, b"# no cloak\n", b"", b"# no cloak\n")

        # a /40 search of seconds: the estimate comes before it, measured
        args = [s.ctl, "-c", "host.conf", command] + to + [
            "--ipv6-prefix", "2001:db8:5c00::/40", "-j", "1", "--progress", m64.decode()]
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=s.work,
                             env=dict(os.environ, LC_ALL="C"))
        first = p.stderr.readline()
        p.kill()
        p.communicate()
        s.no_key_in(args, first)
        if not re.fullmatch(estimate_line(c, 2 ** 24, 1), first):
            s.fail([command, "/40"], "no estimate before the search: %r" % first)

        # /48 and /56 searches run: silent off a terminal, with --progress
        # an estimate of the one and the last progress line of each
        found = net64(address) if command == "uncloak" else new64
        for hint, candidates in (("2001:db8:5ca1::/48", 2 ** 16), ("2001:db8:5ca1::/56", 256)):
            base = ["-c", "host.conf", command] + to + ["--ipv6-prefix", hint, m64.decode()]
            s.expect(base, 0, found + b"\n")
            status, out, err = s.run(base + ["--progress", "-j", "2"])
            want = (estimate_line(c, candidates, 2) if candidates >= 16384 else b"") + \
                progress_done(rb"/64 networks", candidates)
            # rekey searches under the old keys and then the new ones
            want = want * (2 if command == "rekey" else 1)
            if (status, out) != (0, found + b"\n") or not re.fullmatch(want, err):
                s.fail(base + ["--progress"], "gave %d %r %r" % (status, out, err))


# -- bad input and exhausted resources ------------------------------------------

CAP = 16 << 20
TOO_LARGE = b"more than 16 MiB: File too large"


def run_with_limit(s, args, limit, value):
    """cloakctl with one resource limit set in the child before exec. The
    dynamic loader's debug log, which the sanitizer run turns on, would be a
    file written under the limit: it is off here."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    p = subprocess.run([s.ctl] + args, capture_output=True, cwd=s.work, env=env, timeout=300,
                       preexec_fn=lambda: resource.setrlimit(limit, (value, value)))
    return p.returncode, p.stdout, p.stderr


def run_limited(s, args, limit_bytes):
    """cloakctl under an address-space cap, set in the child before exec."""
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([s.ctl] + args, capture_output=True, cwd=s.work, env=env,
                       preexec_fn=limited(limit_bytes), timeout=300)
    return p.returncode, p.stdout, p.stderr


def group_limits(s):
    def too_large(name):
        return b'cloakctl: cannot read config "%s": %s\n' % (name, TOO_LARGE)

    # a file over the cap is refused from its size, without being read
    with open(s.path("huge.conf"), "wb") as f:
        f.truncate(1 << 40)
    s.expect(["-c", "huge.conf", "configtest"], 2, b"", too_large(b"huge.conf"))
    # a device that never ends is read only up to the cap
    s.expect(["-c", "/dev/zero", "configtest"], 2, b"", too_large(b"/dev/zero"))
    s.expect(["-c", "/dev/zero", "checksum"], 2, b"", too_large(b"/dev/zero"))
    # at the cap a file is read; one byte more is refused
    body = keys_config(SECRET_KEYS)
    s.write("at-cap.conf", body + b"#" * (CAP - len(body) - 1) + b"\n")
    s.expect(["-c", "at-cap.conf", "configtest"], 0,
             b"cloakctl: configuration at-cap.conf is valid\n")
    s.write("over-cap.conf", body + b"#" * (CAP - len(body)) + b"\n")
    s.expect(["-c", "over-cap.conf", "configtest"], 2, b"", too_large(b"over-cap.conf"))

    # a FIFO is read under the same cap, whatever its writer sends
    for name, data, status, err in (
            ("small.fifo", body, 0, b""),
            # a writer that closes without a byte: refused, not taken as empty
            ("empty.fifo", b"", 2,
             b'cloakctl: cannot read config "empty.fifo": a FIFO that gave no data\n'),
            ("endless.fifo", b"#" * (CAP + (1 << 20)), 2, too_large(b"endless.fifo"))):
        os.mkfifo(s.path(name))

        def feed(path=s.path(name), data=data):
            try:
                with open(path, "wb") as f:
                    f.write(data)
            except BrokenPipeError:
                pass
        writer = threading.Thread(target=feed)
        writer.start()
        got = s.run(["-c", name, "checksum"])
        writer.join(60)
        s.check(["-c", name, "checksum"], (got[0], got[2]), (status, err))

    # past 100 errors the test stops, says so, and counts what it did not show
    entries = 200000
    s.write("many.conf", keys_config(SECRET_KEYS)[:-3] +
            b"    cloak-prefix;\n" * entries + b"};\n")
    status, out, err = s.run(["-c", "many.conf", "configtest"])
    shown = err.split(b"\n")[:-1]
    want_last = (b"cloakctl: too many errors: stopped after 100; %d set entries not tested"
                 % (entries - 100))
    s.check(["many.conf", "configtest"],
            (status, out, len(shown), shown[-1] if shown else b"", shown[0] if shown else b""),
            (1, b"cloakctl: configuration many.conf is not valid\n", 101, want_last,
             b"many.conf:7: error: set::cloak-prefix: no value given"))
    # as many of the daemon's own entries pass, strict or not
    s.write("daemons.conf", keys_config(SECRET_KEYS)[:-3] +
            b"".join(b"    x%d y;\n" % i for i in range(entries)) + b"};\n")
    for strict in ([], ["--strict"]):
        s.expect(strict + ["-c", "daemons.conf", "configtest"], 0,
                 b"cloakctl: configuration daemons.conf is valid\n")

    # control bytes from a configuration are shown escaped, never raw
    s.write("ctl.conf", keys_config(SECRET_KEYS, b'    cloak-method "f\x1b[2Jx\rst";\n'))
    s.expect(["-c", "ctl.conf", "configtest"], 1,
             b"cloakctl: configuration ctl.conf is not valid\n",
             b"ctl.conf:7: error: set::cloak-method: unknown method 'f\\x1b[2Jx\\x0dst'. "
             b"The only supported methods are: 'ip' and 'host'\n")
    os.makedirs(s.path("ctl\x1bdir"))
    s.write("ctl\x1bdir/c.conf", CONFIGS["nokeys.conf"])
    s.expect(["-c", "ctl\x1bdir/c.conf", "checksum"], 1, b"",
             b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration ctl\\x1bdir/c.conf is not valid\n")

    # a byte-order mark does not hide the block after it
    s.write("bom.conf", b"\xef\xbb\xbf" + keys_config(KEYS))
    s.expect(["-c", "bom.conf", "checksum"], 0, lines([s.answers.checksum(KEYS)]))

    # the host's cloak-prefix: one line always, and what a long one costs
    s.write("nl.conf", keys_config(KEYS, b'    cloak-prefix "two\nlines";\n'))
    s.expect(["-c", "nl.conf", "cloak", "irc.example.net"], 1, b"",
             b"nl.conf:7: error: set::cloak-prefix: a control byte or white space (byte 4) would "
             b"break every line a cloak is shown in\n"
             b"cloakctl: configuration nl.conf is not valid\n")
    s.write("long.conf", keys_config(KEYS, b'    cloak-prefix "%s";\n' % (b"p" * 62)))
    status, out, err = s.run(["-c", "long.conf", "cloak", "a.example.net", "b.example.org"])
    s.check(["long prefix"], (status, err),
            (0, b"long.conf:7: warning: set::cloak-prefix: 62 characters leave no room for the "
                b"hexadecimal digits of a host-name cloak (63 characters at most): every client "
                b"with a host name gets the same cloak\n"))
    if out != lines([b"p" * 62 + b"-"] * 2):
        s.fail(["long prefix"], "the cloaks are not cut as the module cuts them: %r" % out)

    # checksum --help says what a ':' in a key does
    _, help_text, _ = s.run(["checksum", "--help"])
    if b"containing ':' can share a checksum and still cloak differently" not in b" ".join(
            help_text.split()):
        s.fail(["checksum", "--help"], "the help does not warn about ':' in keys")

    if s.opts.sanitized:  # the sanitizers reserve more address space than any cap leaves
        return
    # memory runs out: a clean message and exit status 2, never an abort
    limit = 160 << 20
    s.write("wide.conf", keys_config(SECRET_KEYS) + b"a;\n" * (5 << 20))
    for args in (["-c", "wide.conf", "configtest"], ["-c", "wide.conf", "checksum"],
                 ["-c", "wide.conf", "cloak", "x"]):
        s.check(args + ["(limited)"], run_limited(s, args, limit),
                (2, b"", b"cloakctl: out of memory\n"))
    # the same limit leaves room for an ordinary run
    status, out, err = run_limited(s, ["-c", "clean.conf", "cloak", "192.0.2.1"], limit)
    s.check(["clean.conf (limited)"], (status, err), (0, b""))


GROUPS = {name[len("group_"):]: f for name, f in globals().items() if name.startswith("group_")}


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
    ap.add_argument("--colliding-module")
    ap.add_argument("group", choices=sorted(GROUPS))
    opts = ap.parse_args()

    suite = Suite(opts)
    try:
        GROUPS[opts.group](suite)
    finally:
        shutil.rmtree(suite.work, ignore_errors=True)
    for failure in suite.failures:
        print("FAIL " + failure)
    return 1 if suite.failures else 0


if __name__ == "__main__":
    sys.exit(main())
