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
import ipaddress
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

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
    return lead + message + b"\nUse " + where + b" --help for help.\n"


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

    # -- running and comparing ---------------------------------------------

    def run(self, args, stdin=b"", ctl=None, stdout=subprocess.PIPE):
        env = dict(os.environ, LC_ALL="C")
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
    "cloak": b"usage: cloakctl [-c FILE] [-m MODULE]... cloak [--ip ADDR] [--pair] [-j N] [TEXT...]",
    "checksum": b"usage: cloakctl [-c FILE] [-m MODULE]... checksum",
    "configtest": b"usage: cloakctl [-c FILE] [-m MODULE]... [--strict] configtest [--files]",
    "genkeys": b"usage: cloakctl genkeys [--output FILE]",
    "mask": b"usage: cloakctl [-c FILE] [-m MODULE]... mask [--full] CIDR...",
    "info": b"usage: cloakctl [-c FILE] [-m MODULE]... info",
    "redact": b"usage: cloakctl [-c FILE] [-m MODULE]... redact [--hosts] [--stats] [-j N] [FILE...]",
}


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

    s.expect_table([
        ([], 2, b"", usage_error(b"no COMMAND given")),
        (["frob"], 2, b"", usage_error(b'unknown command "frob"')),
        (["--frob", "cloak"], 2, b"", usage_error(b'unknown option "--frob"')),
        (["-c"], 2, b"", usage_error(b"-c needs a FILE")),
        (["-m"], 2, b"", usage_error(b"-m needs a MODULE")),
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
        (["-c", "host.conf", "mask"], 2, b"", usage_error(b"needs at least one CIDR", b"mask")),
        (["-c", "host.conf", "mask", "--full=1", "10.0.0.0/16"], 2, b"",
         usage_error(b"--full takes no value", b"mask")),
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
        if status != 0 or err or not m:
            s.fail(["genkeys"], "exit status %d, %d bytes on stderr, block %s"
                   % (status, len(err), "as expected" if m else "not in the expected form"))
            continue
        keys = m.groups()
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

# CIDRs between the lengths a mask covers: (CIDR, the equal one covered, from, to)
WIDENED = [
    ("192.0.2.64/26", "192.0.2.0/24", 26, 24, b"IPv4", b"/32, /24 or /16"),
    ("192.0.2.1/31", "192.0.2.0/24", 31, 24, b"IPv4", b"/32, /24 or /16"),
    ("192.0.2.0/20", "192.0.0.0/16", 20, 16, b"IPv4", b"/32, /24 or /16"),
    ("fe80::/80", "fe80::/64", 80, 64, b"IPv6", b"/128, /112 or /64"),
    ("fe80::5/120", "fe80::/112", 120, 112, b"IPv6", b"/128, /112 or /64"),
]

BAD_CIDRS = [
    ("10.0.0.0/8", b"/8 is wider than /16, the widest IPv4 range a cloak mask can cover"),
    ("2001:db8::/48", b"/48 is wider than /64, the widest IPv6 range a cloak mask can cover"),
    ("::/0", b"/0 is wider than /64, the widest IPv6 range a cloak mask can cover"),
    ("192.0.2.0/33", b'prefix length "33" is not a number from 0 to 32'),
    ("192.0.2.0/024", b'prefix length "024" is not a number from 0 to 32'),
    ("192.0.2.0/", b'prefix length "" is not a number from 0 to 32'),
    ("2001:db8::/129", b'prefix length "129" is not a number from 0 to 128'),
    ("1.2.3/24", b'"1.2.3" is not an IPv4 or IPv6 address'),
    ("irc.example.net/24", b'"irc.example.net" is not an IPv4 or IPv6 address'),
    ("", b'"" is not an IPv4 or IPv6 address'),
]


def group_mask(s):
    def mask_of(cidr):
        _, address, form, _, _ = next(m for m in MASKS if m[0] == cidr)
        sep = b"." if b"." in s.cloak(address) else b":"
        return form.format(*[c.decode() for c in s.cloak(address).split(sep)[:3]]).encode()

    for cidr, _, _, inside, outside in MASKS:
        mask = mask_of(cidr)
        s.expect(["-c", "host.conf", "mask", cidr], 0, lines([mask]))
        s.expect(["-c", "ip.conf", "mask", "--full", cidr], 0, lines([b"*!*@" + mask]))
        for address in inside + outside:
            matches = fnmatch.fnmatchcase(s.cloak(address).decode(), mask.decode())
            if matches != (address in inside):
                s.fail(["mask", cidr], "mask %s %s the cloak of %s" % (
                    mask.decode(), "matches" if matches else "does not match", address.decode()))

    cidrs = [m[0] for m in MASKS]
    s.expect(["-c", "host.conf", "mask"] + cidrs, 0, lines(mask_of(c) for c in cidrs))

    for cidr, covered, wide, narrow, family, forms in WIDENED:
        s.expect(["-c", "host.conf", "mask", cidr], 0, lines([mask_of(covered)]),
                 b'cloakctl: mask: "%s": warning: widened from /%d to /%d: '
                 b"%s cloak masks cover %s only\n" % (cidr.encode(), wide, narrow, family, forms))

    for cidr, reason in BAD_CIDRS:
        s.expect(["-c", "host.conf", "mask", "192.0.2.0/24", cidr], 2, b"",
                 b'cloakctl: mask: "%s": %s\n' % (cidr.encode(), reason)
                 + usage_error(b"no mask printed", b"mask"))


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
    s.expect_table([
        (["-c", "host.conf", "-m", module, "info"], 0, info(module, b"host", b"hidden")),
        (["-c", "ip.conf", "-m", module, "info"], 0, info(module, b"ip", b"hidden")),
        # the stand-in host's prefix when the configuration sets none
        (["-c", "noprefix.conf", "-m", module, "info"], 0, info(module, b"host", b"cloaked")),
    ])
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
def redact_address_table(c):
    return [
        # a whole run of 0-9 A-F a-f . : that touches no letter, digit or _
        (b"192.0.2.1", c(b"192.0.2.1")),
        (b"from 192.0.2.1 now", b"from " + c(b"192.0.2.1") + b" now"),
        (b"(192.0.2.1),<10.0.0.1>", b"(" + c(b"192.0.2.1") + b"),<" + c(b"10.0.0.1") + b">"),
        (b"ip=0.0.0.0;255.255.255.255", b"ip=" + c(b"0.0.0.0") + b";" + c(b"255.255.255.255")),
        (b"2001:db8::1", c(b"2001:db8::1")),
        (b"::1 and FE80::1:2", c(b"::1") + b" and " + c(b"FE80::1:2")),
        (b"2001:DB8:85A3:0:0:8A2E:370:7334", c(b"2001:DB8:85A3:0:0:8A2E:370:7334")),
        # an IPv4-mapped text is one IPv6 address
        (b"::ffff:192.0.2.1 64:ff9b::198.51.100.7",
         c(b"::ffff:192.0.2.1") + b" " + c(b"64:ff9b::198.51.100.7")),
        # followed by a sentence end: one to three '.' or ':' ending the run
        (b"from 192.0.2.1.", b"from " + c(b"192.0.2.1") + b"."),
        (b"at 2001:db8::1: hi", b"at " + c(b"2001:db8::1") + b": hi"),
        (b"fe80::.", c(b"fe80::") + b"."),
        (b"198.51.100.23...", c(b"198.51.100.23") + b"..."),
        (b"198.51.100.23....", b"198.51.100.23...."),
        # IPv4 followed by :PORT (1 to 5 digits), then maybe a sentence end
        (b"192.0.2.1:6667", c(b"192.0.2.1") + b":6667"),
        (b"192.0.2.1:65535.", c(b"192.0.2.1") + b":65535."),
        (b"192.0.2.1:123456", b"192.0.2.1:123456"),
        # after one leading ':' (the last parameter of a protocol line)
        (b":192.0.2.1", b":" + c(b"192.0.2.1")),
        (b"PRIVMSG #c :::1", b"PRIVMSG #c :" + c(b"::1")),
        # IPv6 in brackets, with or without a port; "::" only there
        (b"[2001:db8::1]:6667", b"[" + c(b"2001:db8::1") + b"]:6667"),
        (b"[::1]", b"[" + c(b"::1") + b"]"),
        (b"[::]", b"[" + c(b"::") + b"]"),
        (b":: hi :: [::", b":: hi :: [::"),
        # these stay as they are
        (b"1.2.3.4.5", b"1.2.3.4.5"),
        (b"256.1.2.3", b"256.1.2.3"),
        (b"12:34:56", b"12:34:56"),
        (b"v1.2.3.4", b"v1.2.3.4"),
        (b"2001:db8::1::2", b"2001:db8::1::2"),
        (b"192.0.2.1x x192.0.2.1 _192.0.2.1 192.0.2.1_", b"192.0.2.1x x192.0.2.1 _192.0.2.1 192.0.2.1_"),
        (b"1.2.3 01.2.3.4 deadbeef face", b"1.2.3 01.2.3.4 deadbeef face"),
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
        # no nick!user before the '@'
        (b"user@irc.example.net", b"user@irc.example.net"),
        (b"nick!@irc.example.net", b"nick!@irc.example.net"),
        (b"1nick!u@irc.example.net", b"1nick!u@irc.example.net"),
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
    table = redact_address_table(c)
    redact_expect_lines(s, ["-c", "host.conf", "redact"], table)
    redact_expect_lines(s, ["-c", "host.conf", "redact", "--hosts"], table)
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
    # cloak-method ip: a host name is a client without an address, as in cloak
    redact_expect_lines(s, ["-c", "ip.conf", "redact", "--hosts"], [
        (b":n!u@irc.example.net JOIN", b":n!u@" + s.ip_cloak(None) + b" JOIN"),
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


def group_jobs(s):
    """-j N shares standard input among N workers: the output, reports and
    line numbers are those of one process; a worker that dies is named and
    the output ends before the lines it had."""
    s.expect_table([
        (["-c", "host.conf", "cloak", "-j", arg, "x"], 2, b"",
         usage_error(b'-j "%s" is not a number from 1 to 64' % arg.encode(), b"cloak"))
        for arg in ("0", "65", "x", "2x", "-1", "")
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

    # The fake module's callback kills its worker on the text "die".
    s.write("fake.conf", b"set {\n    fake-setting yes;\n};\n")
    killed = re.compile(rb"cloakctl: cloak: worker [1-4] \(pid \d+\) was killed by signal 9 "
                        rb"\(Killed\); the output ends after line (\d+)\n\Z")
    for die_at in (0, 15000):
        texts = [b"client%d.example.net" % i for i in range(20000)]
        texts[die_at] = b"die"
        status, got, err = s.run(["-c", "fake.conf", "-m", s.opts.dying_module, "cloak", "-j",
                                  "4"], lines(texts))
        m = killed.match(err)
        if status != 4 or not m:
            s.fail("worker killed at line %d" % (die_at + 1),
                   "exit status %d, stderr %s" % (status, s.show(err)))
            continue
        shown = int(m.group(1))
        # a prefix of the output, ending before the line that killed it
        if shown > die_at or got != lines(b"fake:" + t for t in texts[:shown]):
            s.fail("worker killed at line %d" % (die_at + 1),
                   "output is not the first %d lines" % shown)


def redact_log(s, seed, rows):
    """A generated log of rows picked from the redact tables, whose cloaks are
    known, with NULs, CRLF and UTF-8 between them and, now and then, a line
    several read blocks long without a space or any other safe cut byte:
    letters, a dead run of digits and dots, addresses between punctuation,
    and a chain of nick!user@host whose every host is found. (input, the
    output with --hosts)."""
    c = s.cloak
    rng = random.Random(seed)
    table = redact_address_table(c) + redact_host_table(c, c)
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
         usage_error(b'-j "%s" is not a number from 1 to 64' % arg.encode(), b"redact"))
        for arg in ("0", "65", "x", "")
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

    # --stats: the counts of every worker added up
    s.write("stats.log", b"(192.0.2.1)," * 30000 + b"\n" + b"n!u@irc.example.net"
            + b"!u@irc.example.net" * 9999 + b"\n" + b"[2001:db8::1] " * 20000)
    stats = b"cloakctl: redact: replaced IPv4 60000, IPv6 40000, hosts 20000\n"
    for jobs in (["-j", "1"], ["-j", "4"]):
        status, _, got = s.run(["-c", "host.conf", "redact", "--hosts", "--stats"] + jobs
                               + ["stats.log", "stats.log"])
        s.check(["redact", "--stats"] + jobs, (status, got), (0, stats))

    # The fake module's callback kills its worker on the host "die".
    s.write("fake.conf", b"set {\n    fake-setting yes;\n};\n")
    killed = re.compile(rb"cloakctl: redact: worker [1-4] \(pid \d+\) was killed by signal 9 "
                        rb'\(Killed\); the output ends after byte (\d+) of "dying.log"\n\Z')
    for die_at in (0, 40000):
        texts = [b"n!u@client%d.example.net joined" % i for i in range(60000)]
        texts[die_at] = b"n!u@die joined"
        log = lines(texts)
        s.write("dying.log", log)
        status, got, err = s.run(["-c", "fake.conf", "-m", s.opts.dying_module, "redact",
                                  "--hosts", "-j", "4", "a.txt", "dying.log"])
        m = killed.match(err)
        name = "redact worker killed at line %d" % (die_at + 1)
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


def group_install(s):
    o = s.opts
    prefix = s.path("prefix")
    p = subprocess.run([o.cmake, "--install", o.build_dir, "--prefix", prefix],
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        s.fail("cmake --install", "exit status %d: %s" % (p.returncode, p.stderr.decode()))
        return
    tool = os.path.join(prefix, o.bindir, "cloakctl")
    module = os.path.join(prefix, o.moduledir, os.path.basename(o.module))
    example = os.path.join(prefix, o.docdir, "examples", "cloak.conf")
    man = os.path.join(prefix, o.mandir, "man1", "cloakctl.1")
    for path in (tool, module, example, man):
        if not os.path.isfile(path):
            s.fail("cmake --install", "%s is not installed" % os.path.relpath(path, prefix))
    with open(man, "rb") as f:
        if not re.search(rb"^\.TH CLOAKCTL 1 ", f.read(), re.M):
            s.fail(man, "no .TH CLOAKCTL 1 line")

    # The installed tool finds the installed module without -m.
    s.expect(["-c", "host.conf", "cloak", "192.0.2.1"], 0, lines([s.cloak(b"192.0.2.1")]),
             ctl=tool)
    status, out, err = s.run(["-c", "host.conf", "info"], ctl=tool)
    shown = out.split(b"\n")[0].split(b" ")[-1]
    if status != 0 or err or not os.path.samefile(shown, module):
        s.fail([tool, "info"], "the installed tool does not load the installed module")
    # the example's keys are published, and an installed file is readable by all
    name = example.encode()
    s.expect(["-c", example, "configtest"], 0,
             b"cloakctl: configuration %s is valid\n" % name,
             b"".join(published_warning(name, line, n) for n, line in ((1, 8), (2, 9), (3, 10)))
             + open_file_warning(name, 7), ctl=tool)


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
    # keys without their braces become set directives, named only by kind
    s.write("k.conf", b'set {\n    cloak-keys;\n    "%s";\n    "%s";\n    "%s";\n};\n' % KEYS)
    s.expect(["--strict", "-c", "k.conf", "checksum"], 1, b"",
             b"k.conf:2: error: set::cloak-keys: we want 3 values, not 0!\n"
             + b"cloakctl: configuration k.conf is not valid\n")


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
        (["-c", "host.conf", "mask", "192.0.2.0/28"], {}),
        (["-c", "host.conf", "compare", "host.conf", "nokeys.conf"], {}),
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
    s.check(["genkeys", "--output"], (status, out, err),
            (0, b'include "%s";\n' % os.path.realpath(path).encode(), b""))
    if os.stat(path).st_mode & 0o777 != 0o600:
        s.fail(["genkeys", "--output"], "mode %o, expected 600" % (os.stat(path).st_mode & 0o777))
    with open(path, "rb") as f:
        block = f.read()
    if not GENKEYS_BLOCK.match(block):
        s.fail(["genkeys", "--output"], "the file does not hold the block")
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


def group_compare(s):
    checksum = s.answers.checksum(KEYS)

    def line(name, sum_=checksum, method=b"host", prefix=b"hidden"):
        return b'%s: key checksum %s, cloak-method %s, cloak-prefix "%s"\n' % (
            name, sum_, method, prefix)

    s.write("other.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    s.write("third.conf", keys_config(KEYS, b'    cloak-prefix "veiled";\n'))
    s.expect_table([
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


def group_uncloak(s):
    v4, v6 = random_addresses(9)
    rows = []
    for n, (address, cloak) in enumerate(zip(v4, cloaks_under(KEYS, v4))):
        user = KEPT[n % len(KEPT)]
        for form, answer in zip(mask_forms(cloak), networks_of(address)):
            rows.append((user + form, user + answer))
    # ban masks match without regard to case
    rows.append((mask_forms(cloaks_under(KEYS, v4[:1])[0])[1].lower(),
                 networks_of(v4[0])[1]))
    cloaks6 = cloaks_under(KEYS, v6)
    for n, (address, cloak) in enumerate(zip(v6, cloaks6)):
        user = KEPT[n % len(KEPT)]
        rows.append((user + mask_forms(cloak)[2], user + net64(address)))
    host_cloak = s.cloak(b"irc.example.net")
    failing = [
        (cloaks6[0], b"", NO_IPV6),
        (b"*!*@" + mask_forms(cloaks6[0])[1], b"", NO_112),
        (host_cloak, b"", NO_NAME),
        (b"1.2.3.IP", b"", b"no address has this cloak"),
        (b"*.2.3.IP", b"", b"no address has this cloak"),
        (b"*:*:1:IP", b"", b"no /64 inside the --ipv6-prefix networks has this cloak"),
        (b"1.*.2.IP", b"", OTHER_SHAPE),
        (b"*.*.*.IP", b"", b"a cloak mask without a component: it stands for every address"),
        (b"irc.example.net", b"", b"not a cloak or cloak mask"),
        (b"192.0.2.1", b"", b"not a cloak or cloak mask"),
        (b"", b"", b"not a cloak or cloak mask"),
        (rows[0][0] + b" extra", b"", b"more than one field; a line is one cloak or cloak mask"),
    ]
    stdin, out, err = report_batch(rows)
    hints = ["--ipv6-prefix", OTHER_HINT, "--ipv6-prefix", HINT]
    s.expect(["-c", "host.conf", "uncloak"] + hints, 0, out, b"", stdin)
    # white space around a line and a CR LF end are no part of the cloak
    s.expect(["-c", "host.conf", "uncloak"] + hints, 0, out, b"",
             b"".join(b"  " + row[0] + b" \r\n" for row in rows))
    # the cloak method makes no difference: address cloaks are the same
    s.expect(["-c", "ip.conf", "uncloak"] + hints, 0, out, b"", stdin)
    # a hint inside another is searched once
    s.expect(["-c", "host.conf", "uncloak", "--ipv6-prefix", HINT,
              "--ipv6-prefix", "2001:db8:5ca1::/56"], 0, out, b"", stdin)

    stdin, out, err = report_batch(rows + failing)
    for jobs in (["-j", "1"], ["-j", "4"], ["-j=3"], []):
        s.expect(["-c", "host.conf", "uncloak"] + jobs + hints, 3, out, err, stdin)

    # TEXT operands, one output line each, named as arguments in reports
    texts = [r[0] for r in rows[:3]] + [b"1.2.3.IP"]
    s.expect(["-c", "host.conf", "uncloak", "--"] + [t.decode() for t in texts], 3,
             lines([r[1] for r in rows[:3]] + [b""]),
             b"cloakctl: argument 4: no address has this cloak\n")
    s.expect(["-c", "host.conf", "uncloak", mask_forms(cloaks6[1])[2].decode()], 3, b"\n",
             b"cloakctl: argument 1: an IPv6 *:*:C3:IP mask needs --ipv6-prefix, the networks to "
             b"search for its /64\n")
    s.expect(["-c", "host.conf", "uncloak"], 0, b"", b"", b"")


def group_rekey(s):
    s.write("new.conf", keys_config(OTHER_KEYS))
    s.write("no\x1bkeys.conf", CONFIGS["nokeys.conf"])
    v4, v6 = random_addresses(23)
    old4, new4 = cloaks_under(KEYS, v4), cloaks_under(OTHER_KEYS, v4)
    old6, new6 = cloaks_under(KEYS, v6), cloaks_under(OTHER_KEYS, v6)
    translated = []
    n = 0
    for old, new in list(zip(old4, new4)) + list(zip(old6, new6)):
        forms = list(zip(mask_forms(old), mask_forms(new)))
        if b":" in old:
            forms = forms[2:]
        for before, after in forms:
            user, rest = KEPT[n % len(KEPT)], TRAILING[n % len(TRAILING)]
            n += 1
            translated.append((user + before + rest, user + after + rest))
    unchanged = [b"*!*@*.example.net", b"# exported ban list", b"", b"   ", b"192.0.2.1",
                 b"*!*@192.0.2.*", b"*.*.*.IP", b"nick!*@*", b"*!*@2001:db8::/32",
                 b"hidden-*.example.net", b"*!*@*.IP", b"*!*@" + old4[0] + b"x"]
    passed = [(line, line) for line in unchanged]
    reported = [
        (s.cloak(b"irc.example.net"), NO_NAME),
        (b"*!*@" + s.cloak(b"irc.example.net") + b" op 1", NO_NAME),
        (b"1.2.3.IP", b"no address has this cloak under the old keys"),
        (old6[0], NO_IPV6),
        (b"*!*@" + mask_forms(old6[0])[1], NO_112),
        (b"*!*@1.*.2.IP", OTHER_SHAPE),
        (b"*:*:1:IP\r", b"no /64 inside the --ipv6-prefix networks has this cloak under the "
                        b"old keys"),
    ]
    hints = ["--ipv6-prefix", HINT]

    rows = [row for pair in zip(translated, passed * 10) for row in pair]
    stdin, out, _ = report_batch(rows)
    for jobs in (["-j", "1"], ["-j", "4"], []):
        s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + jobs + hints, 0, out, b"",
                 stdin)
    # cloak-method and cloak-prefix of either side take no part
    s.expect(["-c", "ip.conf", "rekey", "--to=new.conf"] + hints, 0, out, b"", stdin)
    # the same keys on both sides change nothing
    s.expect(["-c", "host.conf", "rekey", "--to", "ip.conf"] + hints, 0, stdin, b"", stdin)
    # and back again
    back = b"".join(row[0] + b"\n" for row in translated)
    s.expect(["-c", "new.conf", "rekey", "--to", "host.conf"] + hints, 0, back, b"",
             b"".join(row[1] + b"\n" for row in translated))

    rows = translated[:6] + [(line, line, b"passed unchanged: " + why) for line, why in reported]
    stdin, out, err = report_batch(rows + passed)
    for jobs in (["-j", "1"], ["-j", "4"]):
        s.expect(["-c", "host.conf", "rekey", "--to", "new.conf"] + jobs + hints, 3, out, err,
                 stdin)
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", old4[0].decode(), "x y"], 0,
             lines([new4[0], b"x y"]))

    s.expect_table([
        (["-c", "host.conf", "rekey", old4[0].decode()], 2, b"",
         usage_error(b"needs --to NEW, the configuration with the new keys", b"rekey")),
        (["-c", "host.conf", "rekey", "--to"], 2, b"",
         usage_error(b"--to needs a value", b"rekey")),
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
        # an operand that cannot be translated is named as an argument
        (["-c", "host.conf", "rekey", "--to", "new.conf", "1.2.3.IP"], 3, b"1.2.3.IP\n",
         b"cloakctl: argument 1: passed unchanged: no address has this cloak under the old "
         b"keys\n"),
    ])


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
    rows = [
        (full, b"192.0.2.1 192.0.2.129",
         b"warning: 2 addresses have this cloak (its components collide); all are printed"),
        (m24, b"192.0.2.0/24"),
        (b"*!*@" + m16, b" ".join(b"*!*@" + n for n in sixteens),
         b"warning: 16 networks have this cloak (its components collide); all are printed"),
        (m64, b" ".join(sixty_fours),
         b"warning: 16 networks have this cloak (its components collide); all are printed"),
    ]
    stdin, out, err = report_batch(rows)
    for jobs in (["-j", "1"], ["-j", "4"]):
        s.expect(["-c", "host.conf"] + mod + ["uncloak", "--ipv6-prefix", HINT] + jobs, 0,
                 out, err, stdin)

    def new_networks(networks):
        return {mask_forms(fake_cloak(OTHER_KEYS, n.split(b"/")[0].replace(b"*!*@", b"")))[2]
                for n in networks}

    if len(new_networks(sixteens)) < 2 or len(new_networks(sixty_fours)) < 2:
        s.fail("colliding module", "the new keys should group the networks differently")
    differ = b"passed unchanged: 16 networks have this cloak under the old keys (%s) and " \
             b"differ under the new ones"
    rows = [
        # both addresses behind the cloak have one cloak under the new keys too
        (full, fake_cloak(OTHER_KEYS, address)),
        (m24, mask_forms(fake_cloak(OTHER_KEYS, address))[1]),
        (b"*!*@" + m16, b"*!*@" + m16, differ % b" ".join(sixteens)),
        (m64, m64, differ % b" ".join(sixty_fours)),
    ]
    stdin, out, err = report_batch(rows)
    for jobs in (["-j", "1"], ["-j", "4"]):
        s.expect(["-c", "host.conf"] + mod + ["rekey", "--to", "new.conf", "--ipv6-prefix",
                                                HINT] + jobs, 3, out, err, stdin)

    # a worker that dies is named, and nothing is printed
    s.write("crash.conf", keys_config((b"crash", b"x2", b"y3")))
    for command in (["uncloak"], ["rekey", "--to", "crash.conf"]):
        status, out, err = s.run(["-c", "crash.conf"] + mod + command + ["-j", "4", "*.*.1.IP"])
        want = (rb"cloakctl: %s: the search of /16 networks failed: worker 1 \(pid \d+\) was "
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
# -- bad input and exhausted resources ------------------------------------------

CAP = 16 << 20
TOO_LARGE = b"more than 16 MiB: File too large"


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
