"""cloak.py - cloakctl cloak: addresses and host names given as operands or one a
line. One ctest cli.NAME per group_NAME function; the suite, the shared
constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def group_cloak(s):
    rows = s.answers.host_mode_rows(KEYS, PREFIX)
    hosts = [h for h, _ in rows]
    cloaks = [c for _, c in rows]
    s.expect(["-c", "host.conf", "cloak", "--"] + hosts, 0, lines(cloaks))
    s.expect(["-c", "host.conf", "cloak", "--pair", "--"] + hosts, 0,
             lines(h + b"\t" + c for h, c in rows))
    ip_only = s.ip_cloak
    s.write("secret-ip.conf",
            keys_config(SECRET_KEYS, b'    cloak-method ip;\n    cloak-prefix "%s";\n' % PREFIX))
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
        # ... any other TEXT is a client without one, whose cloak is the same
        # for every host name: each such TEXT is warned about (a fault under
        # --strict, its line left empty), an address among them is not
        (["-c", "ip.conf", "cloak", "irc.example.net", "192.0.2.1", "b\x1bc"], 0,
         lines([ip_only(None), ip_only(b"192.0.2.1"), ip_only(None)]),
         no_address_warning(b'"irc.example.net"') + no_address_warning(b'"b\\x1bc"')),
        (["-c", "secret-ip.conf", "--strict", "cloak", "irc.example.net"], 3, b"\n",
         no_address_warning(b'"irc.example.net"', strict=True)),
        (["-c", "secret-ip.conf", "--strict", "cloak", "--ip", "192.0.2.1", "irc.example.net"],
         0, lines([derive_vectors.cloak(SECRET_KEYS, PREFIX, 1, b"irc.example.net", b"192.0.2.1")])),
    ])


def no_address_warning(subject, strict=False):
    return (b"cloakctl: cloak: %s: %scloak-method ip cloaks the client's IP address and this "
            b"client has none: the cloak printed is the one every client without an address "
            b"gets, the same for every host name; give the address with --ip ADDR%s\n"
            % (subject, b"" if strict else b"warning: ",
               b" (a fault under --strict)" if strict else b""))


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
        got = s.run(["-c", "host.conf", "cloak"], stdin=fd)
    finally:
        os.close(fd)
    s.check("cloak < directory", got,
            (2, b"", b"cloakctl: cannot read standard input: Is a directory\n"))
