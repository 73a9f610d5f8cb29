"""mask.py - cloakctl mask: the ban masks that cover an address range. One ctest
cli.NAME per group_NAME function; the suite, the shared constants and helpers
are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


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
