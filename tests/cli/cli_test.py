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
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from known_answers import KnownAnswers  # noqa: E402

KEYS = (b"Tq8Lw3Zb5Nc1Xy4Pv", b"aB3dE6gH9jK2mN", b"Zz9Yy8Xx7Ww6")
OTHER_KEYS = (b"mR7tY2uI5oP8aS1d", b"Lk4Jh6Gf8Ds0Qw3E", b"Vb1Nm3Cx5Zq7Wp9")
# Long, unpublished keys: a configuration with them draws no key warning.
SECRET_KEYS = (b"q7TfW2nLx9RkV4mZc8HsJ3pD", b"B6yNe1GuK5aQw0XoM2vIr8Lt", b"Hz3Sd9Fk4Pj7Ug1Ya6Cx2Wn5")
ALL_KEYS = KEYS + OTHER_KEYS + SECRET_KEYS
PREFIX = b"hidden"
WHITE_SPACE = b" \t\v\f\r\n"
FULL = b"cloakctl: cannot write standard output: No space left on device\n"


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
        self.failures.append("%s: %s" % (self.show(name), message))

    @staticmethod
    def show(value):
        text = repr(value)
        for key in ALL_KEYS:
            text = text.replace(key.decode(), "<key>")
        return text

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
    "cloak": b"usage: cloakctl [-c FILE] [-m MODULE]... cloak [--ip ADDR] [--pair] [TEXT...]",
    "checksum": b"usage: cloakctl [-c FILE] [-m MODULE]... checksum",
    "configtest": b"usage: cloakctl [-c FILE] [-m MODULE]... [--strict] configtest",
    "genkeys": b"usage: cloakctl genkeys [--output FILE]",
    "mask": b"usage: cloakctl [-c FILE] [-m MODULE]... mask [--full] CIDR...",
    "info": b"usage: cloakctl [-c FILE] [-m MODULE]... info",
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
    not_ip = b" is not an IPv4 or IPv6 address"
    mixed = [
        (b"irc.example.net", s.cloak(b"irc.example.net")),
        (b"192.0.2.1 198.51.100.23", s.cloak(b"192.0.2.1", b"198.51.100.23")),
        (b"a b c", None, b"more than two fields; a line is TEXT or TEXT IP"),
        (b"localhost\r", s.cloak(b"localhost")),
        (b"", s.cloak(b"")),
        (b" \t\f ", s.cloak(b"")),
        (b"irc.example.net not-an-ip", None, b'IP field "not-an-ip"' + not_ip),
        (b"bad\x00host", None, b"NUL byte in line"),
        (b"\t2001:db8::1  \r", s.cloak(b"2001:db8::1")),
        (b"h 1.2.3", None, b'IP field "1.2.3"' + not_ip),
        (b"h 1.2.3.4\x01", None, b'IP field "1.2.3.4\\x01"' + not_ip),
        (b"h " + b"9" * 50, None, b'IP field "' + b"9" * 40 + b'"...' + not_ip),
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
         b"bad.conf:2: set::cloak-method: unknown method 'fast'. "
         b"The only supported methods are: 'ip' and 'host'\n"
         b'bad.conf:3: set::cloak-keys: (key 1) Keys should be mixed a-zA-Z0-9, '
         b'like "Tq8Lw3Zb5Nc1Xy4Pv"\n'
         b"bad.conf:3: set::cloak-keys: (key 1) Each key should be at least 5 characters\n"
         b"bad.conf:3: set::cloak-keys: All your 3 keys should be RANDOM, "
         b"they should not be equal\n"
         b"bad.conf:5: set::cloak-prefix: no value given\n"
         + short_warning(b"bad.conf", 3, 1) + published_warning(b"bad.conf", 3, 2)
         + published_warning(b"bad.conf", 3, 3)),
        (["-c", "equal.conf", "configtest"], 1, verdict(b"equal.conf", False),
         b"equal.conf:2: set::cloak-keys: All your 3 keys should be RANDOM, "
         b"they should not be equal\n"
         + published_warning(b"equal.conf", 3, 1) + published_warning(b"equal.conf", 4, 2)
         + short_warning(b"equal.conf", 4, 2) + published_warning(b"equal.conf", 5, 3)),
        # the module's own text, as it wrote it; the verdict names the file
        (["-c", "nokeys.conf", "configtest"], 1, verdict(b"nokeys.conf", False),
         b"set::cloak-keys missing!\n"),
        (["-c", "parse.conf", "configtest"], 1, verdict(b"parse.conf", False),
         b"parse.conf:2:18: unterminated string\n"),
        (["-c", "missing.conf", "configtest"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory\n'),
        (["-c", "adir", "configtest"], 2, b"",
         b'cloakctl: cannot read config "adir": Is a directory\n'),
        # the other commands refuse a configuration the test refuses
        (["-c", "nokeys.conf", "cloak", "x"], 1, b"",
         b"set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["-c", "parse.conf", "checksum"], 1, b"", b"parse.conf:2:18: unterminated string\n"),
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
    copy = os.path.join(second, os.path.basename(s.opts.module)).encode()
    module = s.opts.module.encode()
    duplicate = (b"[error] config/CLOAK_MODULE_DUPLICATE: cloak_md5: Error while trying to "
                 b"install callback.\nMaybe you have multiple cloaking modules loaded? "
                 b"You can only load one!\n"
                 b'module "%s": Mod_Test failed\n' % copy)
    s.expect_table([
        (["-c", "host.conf", "-m", module, "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        (["-c", "host.conf", "-m", module, "-m", copy, "cloak", "x"], 1, b"", duplicate),
        (["-c", "host.conf", "-m", module, "-m", copy, "configtest"], 1,
         b"cloakctl: configuration host.conf was not tested: a module was refused\n", duplicate),
        (["-c", "host.conf", "-m", "nowhere/none.so", "checksum"], 1, b"",
         b'cannot open module "nowhere/none.so": nowhere/none.so: cannot open shared object '
         b"file: No such file or directory\n"),
    ])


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


def group_stream(s):
    """Memory stays flat however long the input is: the peak resident size
    (VmHWM, which starts afresh at exec) after a long stream is that after a
    short one."""
    env = dict(os.environ, LC_ALL="C")

    def peak_kib(count):
        p = subprocess.Popen([s.ctl, "cloak"], stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             cwd=s.work, env=env)
        for start in range(0, count, 10000):
            p.stdin.write(b"".join(b"host%d.example.net 192.0.2.%d\n" % (i, i % 256)
                                   for i in range(start, min(count, start + 10000))))
        p.stdin.flush()
        with open("/proc/%d/status" % p.pid, "rb") as f:
            peak = int(re.search(rb"^VmHWM:\s*(\d+) kB", f.read(), re.M).group(1))
        p.stdin.close()
        err = p.stderr.read()
        if p.wait(timeout=300) != 0 or err:
            s.fail(["cloak"], "a stream of %d lines failed" % count)
        return peak

    small, large = peak_kib(20000), peak_kib(400000)
    # The long stream is about 12 MiB in and 12 MiB out.
    if large - small > 2048:
        s.fail(["cloak"], "peak memory grew from %d KiB to %d KiB" % (small, large))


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


GROUPS = {name[len("group_"):]: f for name, f in globals().items() if name.startswith("group_")}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cloakctl", required=True)
    ap.add_argument("--module", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--compiler-version", required=True)
    ap.add_argument("--build-dir")
    ap.add_argument("--cmake")
    ap.add_argument("--bindir")
    ap.add_argument("--moduledir")
    ap.add_argument("--mandir")
    ap.add_argument("--docdir")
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
