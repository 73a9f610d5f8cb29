"""uncloak.py - cloakctl uncloak: cloaks and ban masks back to the addresses and
networks they stand for. One ctest cli.NAME per group_NAME function; the suite,
the shared constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


OTHER_HINT = "2001:db8:aaaa::/48"
KEPT = [b"", b"nick!user@", b"*!*@", b"n!*@x@"]
TRAILING = [b"", b" alice 1700000000 spamming", b"\r", b"\tby op@server.example\r"]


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


def group_uncloak_many(s):
    # more distinct cloaks than the search takes at a time (65,536), spread
    # over nearly every /16, with masks among them: every cloak is answered
    rng = random.Random(30)
    v4 = sorted({b"%d.%d.%d.%d" % tuple(rng.randrange(256) for _ in range(4))
                 for _ in range(70000)})
    rng.shuffle(v4)
    rows = []
    for k, (address, cloak) in enumerate(zip(v4, cloaks_under(KEYS, v4))):
        forms, networks = mask_forms(cloak), networks_of(address)
        # few /16 masks: among 65,536 /16s two may share a third component
        shape = 2 if k % 100 == 0 else 1 if k % 7 == 0 else 0
        rows.append((forms[shape], networks[shape]))
    stdin, out, err = report_batch(rows)
    for jobs in ("1", "3"):
        s.expect(["-c", "host.conf", "uncloak", "-j", jobs], 0, out, b"", stdin)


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
    # one that does not exist, is a usage error of uncloak and rekey
    # alike, naming the variable and the widths, and nothing is printed
    v4, v6 = random_addresses(30)
    pairs = [(mask_forms(c)[2], net64(a)) for a, c in zip(v6, cloaks_under(KEYS, v6))]
    pairs += [(mask_forms(c)[2], networks_of(a)[2]) for a, c in zip(v4[:3], cloaks_under(KEYS, v4))]
    stdin, out, err = report_batch(format_table(pairs))
    s.write("new.conf", keys_config(SECRET_KEYS))
    have = cpu_lane_widths()
    for width in ("sse2", "avx2", "avx512", "", "avx1024", "SSE2"):
        args = ["-c", "host.conf", "uncloak", "--ipv6-prefix", HINT, "-j", "2"]
        got = s.run(args, stdin, env_extra={"CLOAKCTL_LANES": width})
        if width in have or width == "":
            s.check(args + ["CLOAKCTL_LANES=" + width], got, (0, out, err))
            continue
        why = (b"this processor or build cannot run that width" if width in ("avx2", "avx512")
               else b"no such lane width (sse2, avx2 or avx512)")
        for command, rest in (("uncloak", []), ("rekey", ["--to", "new.conf"])):
            args = ["-c", "host.conf", command] + rest + ["--ipv6-prefix", HINT, "-j", "2"]
            status, printed, said = s.run(args, stdin, env_extra={"CLOAKCTL_LANES": width})
            said = without_fixture_key_warnings(said)
            want = b"cloakctl: %s: CLOAKCTL_LANES=%s: %s; here: sse2" % (
                command.encode(), width.encode(), why)
            if status != 2 or printed or not said.startswith(want) or said.count(b"\n") != 1:
                s.fail(args + ["CLOAKCTL_LANES=" + width],
                       "gave %d %r %r, not status 2 and %r" % (status, printed, said, want))
