"""redact.py - cloakctl redact: addresses in logs replaced by their cloaks, as a
stream and with workers. One ctest cli.NAME per group_NAME function; the suite,
the shared constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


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
        got = s.run(["-c", "host.conf", "redact"], stdin=fd)
    finally:
        os.close(fd)
    s.check("redact < directory", got,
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

    # The workers write the output themselves: a failed write is reported
    # once; a reader gone is quiet, killed by SIGPIPE as filters are or,
    # with SIGPIPE ignored, exit status 2; a worker killed while it holds
    # the turn to write is named, and the output stops there.
    args = ["-c", "host.conf", "redact", "-j", "4", "big.log"]
    with open("/dev/full", "wb") as full:
        status, _, err = s.run(args, stdout=full)
    s.check(args + [">/dev/full"], (status, err), (2, FULL))
    env = dict(os.environ, LC_ALL="C")
    for restore, want in ((True, -signal.SIGPIPE), (False, 2)):
        p = subprocess.Popen([s.ctl] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             cwd=s.work, env=env, restore_signals=restore)
        p.stdout.read(10)
        p.stdout.close()
        err = p.stderr.read()
        s.check(args + ["| head -c 10", "SIGPIPE %s" % ("default" if restore else "ignored")],
                (p.wait(timeout=300), err), (want, b""))
    p = subprocess.run([s.ctl] + args, capture_output=True, cwd=s.work, timeout=300,
                       env=dict(env, CLOAKCTL_TEST_HOOK="parent-write:fail,worker-write:9"))
    ending = (rb"cloakctl: redact: worker [1-4] \(pid \d+\) was killed by signal 9 \(Killed\); "
              rb'the output ends after byte 0 of "big.log", perhaps with part of what follows\n\Z')
    if p.returncode != 4 or p.stdout or not re.match(ending,
                                                      without_fixture_key_warnings(p.stderr)):
        s.fail(args + ["killed as it writes"],
               "exit status %d, %d bytes out, stderr %s" % (p.returncode, len(p.stdout),
                                                           s.show(p.stderr)))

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
