"""search.py - the searches behind uncloak: candidates, estimates and progress.
One ctest cli.NAME per group_NAME function; the suite, the shared constants and
helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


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
        while FIXTURE_KEY_WARNING.fullmatch(first):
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
            err = without_fixture_key_warnings(err)
            want = (estimate_line(c, candidates, 2) if candidates >= 16384 else b"") + \
                progress_done(rb"/64 networks", candidates)
            # rekey searches under the old keys and then the new ones
            want = want * (2 if command == "rekey" else 1)
            if (status, out) != (0, found + b"\n") or not re.fullmatch(want, err):
                s.fail(base + ["--progress"], "gave %d %r %r" % (status, out, err))
