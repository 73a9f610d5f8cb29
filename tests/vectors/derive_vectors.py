#!/usr/bin/env python3
"""Known-answer vectors for the cloak_md5 module.

This script derives, from first principles, the expected output of the
module's two callbacks:

  * the cloak callback (host text + client IP text -> cloaked host), and
  * the key checksum callback (three cloak keys -> "MD5:..." text),

and prints them as C++ initialiser rows for the unit tests. It uses nothing
but Python's hashlib.md5 and shares no code with the C++ module: it is a
second, independent implementation, so a disagreement between the two points
at a bug in one of them.

Re-derive the vectors (from the top of the work tree) with:

    python3 tests/vectors/derive_vectors.py > tests/vectors/known_answers.inc

and check that the committed file is what the script derives with:

    python3 tests/vectors/derive_vectors.py --check tests/vectors/known_answers.inc

The output is fully deterministic; running it twice gives identical bytes.
Before anything is printed, a set of cross-checks runs (hand-computed values
and structural properties of the cloaks); if any of them fails the script
stops with an AssertionError and prints nothing.

All texts here are byte strings, as they are C strings in the module.
"""

import hashlib
import ipaddress
import sys

# ---------------------------------------------------------------------------
# Limits. The module formats into fixed buffers with bounded formatting, so a
# buffer of size B keeps at most B - 1 bytes of output.
# ---------------------------------------------------------------------------

TEXT_KEEP = 511  # each component text is formatted into a 512-byte buffer
KEY_KEEP = 495  # at most 495 key bytes are appended to the inner digest
IP_CLOAK_KEEP = 127  # IP cloaks are formatted into a 128-byte buffer
HOST_CLOAK_KEEP = 63  # host-name cloaks never exceed 63 bytes
CSUM_KEEP = 511  # the joined "k1:k2:k3" text for the checksum


def md5(data):
    """Raw 16-byte MD5 digest."""
    return hashlib.md5(data).digest()


def fold32(digest):
    """Fold a 16-byte digest to 32 bits.

    Byte k of the result (counting from the most significant) is the XOR of
    the four digest bytes 4k .. 4k+3.
    """
    assert len(digest) == 16
    value = 0
    for k in range(4):
        x = digest[4 * k] ^ digest[4 * k + 1] ^ digest[4 * k + 2] ^ digest[4 * k + 3]
        value = (value << 8) | x
    return value


def keyed_fold(text, key):
    """One cloak component: MD5 of (MD5(text) + key), folded to 32 bits."""
    text = text[:TEXT_KEEP]
    inner = md5(text)
    outer = md5(inner + key[:KEY_KEEP])
    return fold32(outer)


def hex_upper(value):
    """The "%X" rendering: upper-case hex, no leading zeros, "0" for zero."""
    return b"%X" % value


# ---------------------------------------------------------------------------
# Classifying the input text the way inet_pton does.
# ---------------------------------------------------------------------------


def parse_ipv4(text):
    """Return the four numbers of a dotted quad, or None.

    Follows glibc's inet_pton: exactly four decimal numbers 0..255 separated
    by single dots, nothing else, and no leading zeros ("01" is rejected, a
    lone "0" is fine).
    """
    parts = text.split(b".")
    if len(parts) != 4:
        return None
    numbers = []
    for part in parts:
        if not part or not all(0x30 <= c <= 0x39 for c in part):
            return None
        if len(part) > 1 and part[0] == 0x30:
            return None
        if len(part) > 3 or int(part) > 255:
            return None
        numbers.append(int(part))
    return numbers


def parse_ipv6(text):
    """Return the eight 16-bit groups of an IPv6 text, or None.

    Python's ipaddress accepts the same texts as inet_pton for everything the
    vectors use (full and "::" forms, either letter case, an IPv4 tail).
    Zone ids are refused here since inet_pton does not take them.
    """
    if b"%" in text:
        return None
    try:
        address = ipaddress.IPv6Address(text.decode("ascii"))
    except (UnicodeDecodeError, ValueError):
        return None
    return [int(group, 16) for group in address.exploded.split(":")]


# ---------------------------------------------------------------------------
# The three cloak forms.
# ---------------------------------------------------------------------------

# Bytes counted as letters when looking for the split point.
LETTERS = frozenset(
    b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" + b"[\\]^{|}~"
)


def ipv4_parts(keys, text, numbers):
    k1, k2, k3 = keys
    a = keyed_fold(k2 + b":" + text + b":" + k3, k1)
    b = keyed_fold(k3 + b":" + b"%d.%d.%d" % tuple(numbers[:3]) + b":" + k1, k2)
    c = keyed_fold(k1 + b":" + b"%d.%d" % tuple(numbers[:2]) + b":" + k2, k3)
    return a, b, c


def cloak_ipv4(keys, text, numbers):
    a, b, c = ipv4_parts(keys, text, numbers)
    return (b"%X.%X.%X.IP" % (a, b, c))[:IP_CLOAK_KEEP]


def ipv6_parts(keys, text, groups):
    k1, k2, k3 = keys
    # The first component hashes the text exactly as given; the other two use
    # the parsed groups, so "::" forms and letter case only affect the first.
    a = keyed_fold(k2 + b":" + text + b":" + k3, k1)
    b = keyed_fold(k3 + b":" + b":".join(b"%x" % g for g in groups[:7]) + b":" + k1, k2)
    c = keyed_fold(k1 + b":" + b":".join(b"%x" % g for g in groups[:4]) + b":" + k2, k3)
    return a, b, c


def cloak_ipv6(keys, text, groups):
    a, b, c = ipv6_parts(keys, text, groups)
    return (b"%X:%X:%X:IP" % (a, b, c))[:IP_CLOAK_KEEP]


def split_point(text):
    """Index of the first '.' that is followed by a letter, or None."""
    for i in range(len(text) - 1):
        if text[i] == 0x2E and text[i + 1] in LETTERS:
            return i
    return None


def host_hash(keys, text):
    k1, k2, k3 = keys
    return keyed_fold(k1 + b":" + text + b":" + k2, k3)


def cloak_host(keys, prefix, text):
    h = host_hash(keys, text)
    dot = split_point(text)
    if dot is None:
        return (prefix + b"-" + hex_upper(h))[:HOST_CLOAK_KEEP]
    tail = text[dot + 1 :]
    head = (prefix + b"-" + hex_upper(h) + b".")[:HOST_CLOAK_KEEP]
    room = HOST_CLOAK_KEEP - len(head)
    if len(tail) <= room:
        return head + tail
    if room > 0:
        # Keep the right-most part of the tail: the domain end is what counts.
        return head + tail[-room:]
    return head


def choose_input(ip_only, host, ip):
    if ip_only:
        return ip if ip is not None else b"255.255.255.255"
    return host


def cloak(keys, prefix, ip_only, host, ip):
    text = choose_input(ip_only, host, ip)
    numbers = parse_ipv4(text)
    if numbers is not None:
        return cloak_ipv4(keys, text, numbers)
    groups = parse_ipv6(text)
    if groups is not None:
        return cloak_ipv6(keys, text, groups)
    return cloak_host(keys, prefix, text)


def key_checksum(keys):
    joined = (keys[0] + b":" + keys[1] + b":" + keys[2])[:CSUM_KEEP]
    digest = md5(joined)
    hexdigits = b"0123456789abcdef"
    out = bytearray(b"MD5:")
    for byte in digest:
        # Low nibble first, then high nibble.
        out.append(hexdigits[byte & 0x0F])
        out.append(hexdigits[byte >> 4])
    return bytes(out)


# ---------------------------------------------------------------------------
# Inputs.
# ---------------------------------------------------------------------------

KEYS_A = (b"Tq8Lw3Zb5Nc1Xy4Pv", b"aB3dE6gH9jK2mN", b"Zz9Yy8Xx7Ww6")
KEYS_B = (b"mR7tY2uI5oP8aS1d", b"Lk4Jh6Gf8Ds0Qw3E", b"Vb1Nm3Cx5Zq7Wp9")
KEYS_EMPTY = (b"", b"", b"")
KEYS_PART = (b"", b"aB3dE6gH9jK2mN", b"")

ALNUM = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def filler(length, seed):
    """A deterministic alphanumeric text of the given length."""
    return bytes(ALNUM[(i * 7 + seed * 13 + i // 62) % len(ALNUM)] for i in range(length))


def dotted_name(first, length, seed):
    """A host name of exactly `length` bytes: `first` then dotted labels."""
    out = bytearray(first)
    i = 0
    while len(out) < length:
        out += b"." + filler(9, seed + i)
        i += 1
    name = bytes(out[:length])
    # Do not end on a dot or have a dot as the very last but one byte.
    if name.endswith(b"."):
        name = name[:-1] + b"z"
    return name


LONG_KEY_BASE = filler(600, 5)
KEY_494 = LONG_KEY_BASE[:494]
KEY_495 = LONG_KEY_BASE[:495]
KEY_496 = LONG_KEY_BASE[:496]
KEY_600 = LONG_KEY_BASE[:600]
assert len(KEY_600) == 600 and KEY_600[:495] == KEY_495 == KEY_496[:495]


class Rows:
    """Collects cloak rows, grouped under short comments."""

    def __init__(self):
        self.items = []  # ("comment", text) or ("row", tuple)

    def group(self, text):
        self.items.append(("comment", text))

    def add(self, keys, prefix, ip_only, host, ip=None):
        result = cloak(keys, prefix, ip_only, host, ip)
        self.items.append(("row", (keys, prefix, ip_only, host, ip, result)))
        return result


def build_cloak_rows():
    r = Rows()
    checks = {}  # results the cross-checks below look at

    r.group("IPv4")
    checks["v4"] = r.add(KEYS_A, b"hidden", 0, b"192.0.2.1")
    checks["v4_same3"] = r.add(KEYS_A, b"hidden", 0, b"192.0.2.77")
    checks["v4_same2"] = r.add(KEYS_A, b"hidden", 0, b"192.0.99.5")
    r.add(KEYS_A, b"hidden", 0, b"198.51.100.23")
    r.add(KEYS_A, b"hidden", 0, b"10.0.0.1")
    checks["v4_zero"] = r.add(KEYS_A, b"hidden", 0, b"0.0.0.0")
    checks["v4_all"] = r.add(KEYS_A, b"hidden", 0, b"255.255.255.255")
    checks["v4_b"] = r.add(KEYS_B, b"hidden", 0, b"192.0.2.1")
    r.add(KEYS_B, b"hidden", 0, b"203.0.113.254")
    r.add(KEYS_EMPTY, b"hidden", 0, b"192.0.2.1")
    r.add(KEYS_PART, b"hidden", 0, b"192.0.2.1")
    # The prefix plays no part in IP cloaks.
    checks["v4_clk"] = r.add(KEYS_A, b"Clk", 0, b"192.0.2.1")
    # Not in IP-only mode: the client IP is ignored and the host text used.
    checks["v4_ignore_ip"] = r.add(KEYS_A, b"hidden", 0, b"192.0.2.1", b"198.51.100.23")

    r.group("IPv4-looking texts that are not addresses: host-name form")
    r.add(KEYS_A, b"hidden", 0, b"1.2.3")
    r.add(KEYS_A, b"hidden", 0, b"1.2.3.4.5")
    r.add(KEYS_A, b"hidden", 0, b"256.1.2.3")
    r.add(KEYS_A, b"hidden", 0, b"01.2.3.4")
    r.add(KEYS_A, b"hidden", 0, b"1.2.3.4.")

    r.group("IPv6, full eight-group forms")
    checks["v6_full_lz"] = r.add(KEYS_A, b"hidden", 0, b"2001:0db8:85a3:0000:0000:8a2e:0370:7334")
    checks["v6_full"] = r.add(KEYS_A, b"hidden", 0, b"2001:db8:85a3:0:0:8a2e:370:7334")
    checks["v6_full_uc"] = r.add(KEYS_A, b"hidden", 0, b"2001:DB8:85A3:0:0:8A2E:370:7334")
    r.add(KEYS_A, b"hidden", 0, b"2001:0DB8:85A3:0000:0000:8A2E:0370:7334")
    checks["v6_same7"] = r.add(KEYS_A, b"hidden", 0, b"2001:db8:85a3:0:0:8a2e:370:9999")
    r.add(KEYS_A, b"hidden", 0, b"fe80:0:0:0:1ff:fe23:4567:890a")

    r.group("IPv6, compressed forms and their full forms")
    checks["v6_short"] = r.add(KEYS_A, b"hidden", 0, b"2001:db8::1")
    checks["v6_long"] = r.add(KEYS_A, b"hidden", 0, b"2001:0db8:0000:0000:0000:0000:0000:0001")
    r.add(KEYS_A, b"hidden", 0, b"2001:db8:0:0:0:0:0:1")
    r.add(KEYS_A, b"hidden", 0, b"::1")
    r.add(KEYS_A, b"hidden", 0, b"0:0:0:0:0:0:0:1")
    r.add(KEYS_A, b"hidden", 0, b"::")
    r.add(KEYS_A, b"hidden", 0, b"fe80::")
    r.add(KEYS_A, b"hidden", 0, b"FE80::1:2")
    r.add(KEYS_A, b"hidden", 0, b"1:2:3:4:5:6:7::")
    r.add(KEYS_A, b"hidden", 0, b"1:2:3:4:5:6:7:0")
    checks["v6_v4tail"] = r.add(KEYS_A, b"hidden", 0, b"::ffff:192.0.2.1")
    checks["v6_v4tail_hex"] = r.add(KEYS_A, b"hidden", 0, b"::ffff:c000:201")
    r.add(KEYS_A, b"hidden", 0, b"64:ff9b::198.51.100.7")
    r.add(KEYS_B, b"hidden", 0, b"2001:db8::1")
    r.add(KEYS_B, b"hidden", 0, b"fe80::1ff:fe23:4567:890a")
    r.add(KEYS_EMPTY, b"hidden", 0, b"::1")
    r.group("not an IPv6 address (two \"::\"): host-name form")
    r.add(KEYS_A, b"hidden", 0, b"2001:db8::1::2")

    r.group("host names: split points")
    checks["h_plain"] = r.add(KEYS_A, b"hidden", 0, b"irc.example.net")
    r.add(KEYS_A, b"hidden", 0, b"Client-42.Dialup.Example.NET")
    r.add(KEYS_A, b"hidden", 0, b"localhost")
    r.add(KEYS_A, b"hidden", 0, b"host.")
    r.add(KEYS_A, b"hidden", 0, b"a.1b.example.org")
    r.add(KEYS_A, b"hidden", 0, b"node.1.2.3")
    r.add(KEYS_A, b"hidden", 0, b".example")
    r.add(KEYS_A, b"hidden", 0, b"a..b")
    r.add(KEYS_A, b"hidden", 0, b"x.[bracket].example")
    r.add(KEYS_A, b"hidden", 0, b"x.{brace}.example")
    r.add(KEYS_A, b"hidden", 0, b"x.|pipe|.example")
    r.add(KEYS_A, b"hidden", 0, b"x.\\back.example")
    r.add(KEYS_A, b"hidden", 0, b"x.^caret")
    r.add(KEYS_A, b"hidden", 0, b"x.~tilde")
    r.add(KEYS_A, b"hidden", 0, b"x._srv.example.com")
    r.add(KEYS_A, b"hidden", 0, b"x.-dash.example.com")
    r.add(KEYS_A, b"hidden", 0, b"x._srv")
    r.add(KEYS_A, b"hidden", 0, b"x.`tick")
    r.add(KEYS_A, b"hidden", 0, b"x.@at.example")
    r.add(KEYS_A, b"hidden", 0, b"")
    r.add(KEYS_B, b"hidden", 0, b"irc.example.net")
    r.add(KEYS_B, b"hidden", 0, b"localhost")
    r.add(KEYS_EMPTY, b"hidden", 0, b"irc.example.net")
    r.add(KEYS_EMPTY, b"hidden", 0, b"")
    r.add(KEYS_PART, b"hidden", 0, b"irc.example.net")

    r.group("host names: non-ASCII and control bytes")
    r.add(KEYS_A, b"hidden", 0, b"h\xe9llo.w\xf6rld\x01\x7f.example")
    r.add(KEYS_A, b"hidden", 0, b"caf\xc3\xa9.\xc3\xa9t\xc3\xa9.example.com")
    r.add(KEYS_A, b"hidden", 0, b"tab\there.\x1fctl.Example\x80\xff")
    r.add(KEYS_A, b"hidden", 0, b"\xfe\xff\x80\x81")

    r.group("host names: tail exactly fits (P+R = 63) and one byte over (P+R = 64)")
    name63, name64 = find_fit_names()
    checks["fit63"] = (name63, r.add(KEYS_A, b"hidden", 0, name63))
    checks["fit64"] = (name64, r.add(KEYS_A, b"hidden", 0, name64))

    r.group("host names: long texts (300 and 600 bytes; components keep 511)")
    long300 = dotted_name(b"host", 300, 1)
    long600 = dotted_name(b"host", 600, 2)
    # Same 600-byte length, differing only in byte 520: past the 511 bytes
    # hashed and before the tail end that is kept, so the cloak is equal.
    long600_b = long600[:520] + (b"Q" if long600[520:521] != b"Q" else b"R") + long600[521:]
    long600_nosplit = filler(600, 3)
    assert len(long300) == 300 and len(long600) == 600 and len(long600_nosplit) == 600
    r.add(KEYS_A, b"hidden", 0, long300)
    checks["long600"] = r.add(KEYS_A, b"hidden", 0, long600)
    checks["long600_b"] = r.add(KEYS_A, b"hidden", 0, long600_b)
    r.add(KEYS_A, b"hidden", 0, long600_nosplit)
    r.add(KEYS_B, b"hidden", 0, long600)

    r.group("prefixes")
    r.add(KEYS_A, b"Clk", 0, b"irc.example.net")
    r.add(KEYS_A, b"x", 0, b"irc.example.net")
    r.add(KEYS_A, b"", 0, b"irc.example.net")
    r.add(KEYS_A, b"a-b.c", 0, b"irc.example.net")
    r.add(KEYS_A, b"my%sprefix%d", 0, b"irc.example.net")
    r.add(KEYS_A, b"Clk", 0, b"localhost")
    # Long prefixes: the head is computed for the hash of this very name.
    h = hex_upper(host_hash(KEYS_A, b"irc.example.net"))
    prefix_p62 = filler(HOST_CLOAK_KEEP - 3 - len(h), 7)  # head of 62 bytes
    prefix_p63 = filler(HOST_CLOAK_KEEP - 2 - len(h), 8)  # head of exactly 63
    prefix_p65 = filler(HOST_CLOAK_KEEP - 2 - len(h) + 2, 9)  # head cut to 63
    prefix_70 = filler(70, 10)
    checks["p62"] = r.add(KEYS_A, prefix_p62, 0, b"irc.example.net")
    checks["p63"] = r.add(KEYS_A, prefix_p63, 0, b"irc.example.net")
    checks["p65"] = r.add(KEYS_A, prefix_p65, 0, b"irc.example.net")
    checks["p70_split"] = r.add(KEYS_A, prefix_70, 0, b"irc.example.net")
    checks["p70_nosplit"] = r.add(KEYS_A, prefix_70, 0, b"localhost")
    checks["p_names"] = (prefix_p62, prefix_p63, prefix_p65, prefix_70, h)

    r.group("long keys: 494, 495, 496 and 600 bytes sharing their start (key 3 in host form)")
    checks["k494"] = r.add((KEYS_A[0], KEYS_A[1], KEY_494), b"hidden", 0, b"irc.example.net")
    checks["k495"] = r.add((KEYS_A[0], KEYS_A[1], KEY_495), b"hidden", 0, b"irc.example.net")
    checks["k496"] = r.add((KEYS_A[0], KEYS_A[1], KEY_496), b"hidden", 0, b"irc.example.net")
    checks["k600"] = r.add((KEYS_A[0], KEYS_A[1], KEY_600), b"hidden", 0, b"irc.example.net")
    r.group("long keys in other positions (component texts cut at 511)")
    r.add((KEY_600, KEYS_A[1], KEYS_A[2]), b"hidden", 0, b"192.0.2.1")
    r.add((KEYS_A[0], KEY_600, KEYS_A[2]), b"hidden", 0, b"192.0.2.1")
    r.add((KEYS_A[0], KEYS_A[1], KEY_495), b"hidden", 0, b"192.0.2.1")
    r.add((KEYS_A[0], KEYS_A[1], KEY_496), b"hidden", 0, b"192.0.2.1")
    r.add((KEY_600, KEYS_A[1], KEYS_A[2]), b"hidden", 0, b"2001:db8::1")
    r.add((KEY_600, KEYS_A[1], KEYS_A[2]), b"hidden", 0, b"irc.example.net")
    r.add((KEY_495, KEY_496, KEY_600), b"hidden", 0, b"irc.example.net")

    r.group("IP-only mode")
    checks["io_v4_a"] = r.add(KEYS_A, b"hidden", 1, b"irc.example.net", b"192.0.2.1")
    checks["io_v4_b"] = r.add(KEYS_A, b"hidden", 1, b"other.host.example.org", b"192.0.2.1")
    checks["io_v6"] = r.add(KEYS_A, b"hidden", 1, b"irc.example.net", b"2001:db8::1")
    checks["io_v6_b"] = r.add(KEYS_A, b"hidden", 1, b"192.0.2.1", b"2001:db8::1")
    checks["io_null_a"] = r.add(KEYS_A, b"hidden", 1, b"irc.example.net", None)
    checks["io_null_b"] = r.add(KEYS_A, b"hidden", 1, b"192.0.2.1", None)
    checks["io_name"] = r.add(KEYS_A, b"hidden", 1, b"192.0.2.1", b"irc.example.net")
    r.add(KEYS_A, b"hidden", 1, b"irc.example.net", b"localhost")
    r.add(KEYS_A, b"hidden", 1, b"irc.example.net", b"")
    r.add(KEYS_B, b"hidden", 1, b"irc.example.net", b"203.0.113.254")
    r.add(KEYS_B, b"Clk", 1, b"irc.example.net", b"not-an-ip.example")

    return r, checks


def find_fit_names():
    """Host names whose tail makes P+R exactly 63 and exactly 64 ("hidden").

    P depends on the hash of the name itself, so try names until the length
    works out.
    """
    found = {}
    for want in (63, 64):
        for i in range(1000):
            label = b"n%d" % i
            for tail_len in range(40, 60):
                tail = dotted_name(b"example", tail_len, i)
                name = label + b"." + tail
                head = (b"hidden-" + hex_upper(host_hash(KEYS_A, name)) + b".")[:HOST_CLOAK_KEEP]
                if split_point(name) == len(label) and len(head) + len(tail) == want:
                    found[want] = name
                    break
            if want in found:
                break
    return found[63], found[64]


def build_checksum_rows():
    rows = []
    checks = {}
    rows.append(KEYS_A)
    rows.append((KEYS_A[1], KEYS_A[0], KEYS_A[2]))
    rows.append((KEYS_A[2], KEYS_A[1], KEYS_A[0]))
    rows.append(KEYS_B)
    rows.append(KEYS_EMPTY)
    rows.append(KEYS_PART)
    # Joined text of 902 bytes: only the first 511 count.
    rows.append((filler(300, 11), filler(300, 12), filler(300, 13)))
    # A 600-byte first key hides the other two entirely.
    rows.append((KEY_600, KEYS_A[1], KEYS_A[2]))
    rows.append((KEY_600, KEYS_B[1], KEYS_B[2]))
    # Joined text of exactly 511 bytes, and of 512 (last byte dropped, so it
    # equals the 511 one).
    k511 = (filler(200, 14), filler(200, 15), filler(109, 16))
    k512 = (k511[0], k511[1], k511[2] + b"X")
    assert len(b":".join(k511)) == 511 and len(b":".join(k512)) == 512
    rows.append(k511)
    rows.append(k512)
    # A digest containing both a byte with a zero high nibble and a byte with
    # a zero low nibble: the candidates are tried in order and the first that
    # qualifies is used (found by search, see the assertion below).
    for i in range(1000):
        candidate = (b"zeroNibble%d" % i, KEYS_B[1], KEYS_B[2])
        digest = md5(b":".join(candidate))
        if any(b >> 4 == 0 for b in digest) and any(b & 0x0F == 0 for b in digest):
            break
    else:
        raise AssertionError("no zero-nibble candidate found")
    rows.append(candidate)
    checks["zero_nibble"] = candidate
    checks["k511"], checks["k512"] = k511, k512
    return rows, checks


# ---------------------------------------------------------------------------
# Cross-checks by a second route.
# ---------------------------------------------------------------------------


def fold32_transposed(digest):
    """fold32 computed another way.

    Take word j as the big-endian value of bytes (d[j], d[4+j], d[8+j],
    d[12+j]); XOR-ing the four words XORs each group of four consecutive bytes
    into its own result byte.
    """
    value = 0
    for j in range(4):
        word = int.from_bytes(bytes(digest[4 * k + j] for k in range(4)), "big")
        value ^= word
    return value


def cross_check(cloak_checks, csum_checks):
    # hashlib against the RFC 1321 test suite.
    assert md5(b"").hex() == "d41d8cd98f00b204e9800998ecf8427e"
    assert md5(b"abc").hex() == "900150983cd24fb0d6963f7d28e17f72"
    assert md5(b"message digest").hex() == "f96b697d7cb7938d525a2f31aaf161d0"

    # fold32 by two routes, on a few digests.
    for sample in (b"", b"abc", b"irc.example.net", bytes(range(256))):
        d = md5(sample)
        assert fold32(d) == fold32_transposed(d)
    assert fold32(bytes(16)) == 0
    assert fold32(bytes([1, 2, 4, 8] + [0] * 12)) == 0x0F000000
    assert fold32(bytes([0] * 12 + [0xF0, 0x0F, 0, 0])) == 0x000000FF

    # Values computed by hand outside this script: the inner and outer
    # digests with `openssl md5 -binary`, the key appended to the raw inner
    # digest with printf, and the fold done on the `xxd -p` bytes with shell
    # arithmetic; the checksum nibbles swapped with sed.
    assert cloak(KEYS_A, b"hidden", 0, b"192.0.2.1", None) == b"7558145F.BFE6EF4A.F612E16E.IP"
    assert cloak(KEYS_A, b"hidden", 0, b"2001:db8::1", None) == b"FECDF89A:3995E5D1:54C13D1:IP"
    assert cloak(KEYS_A, b"hidden", 0, b"irc.example.net", None) == b"hidden-8C9EA9FD.example.net"
    assert key_checksum(KEYS_A) == b"MD5:bc2a50209b6ad946372068f2c22c2c41"
    # The same way, with the texts and keys in files cut by `head -c 511` and
    # `head -c 495`: non-ASCII bytes, an IPv4 tail, and 600-byte keys.
    assert (cloak(KEYS_A, b"hidden", 0, b"h\xe9llo.w\xf6rld\x01\x7f.example", None)
            == b"hidden-979894EA.w\xf6rld\x01\x7f.example")
    assert cloak(KEYS_A, b"hidden", 0, b"::ffff:192.0.2.1", None) == b"F38DAD01:AFCA5B2A:504DFD1:IP"
    assert (cloak((KEYS_A[0], KEYS_A[1], KEY_600), b"hidden", 0, b"irc.example.net", None)
            == b"hidden-8248595D.example.net")
    assert (cloak((KEY_600, KEYS_A[1], KEYS_A[2]), b"hidden", 0, b"192.0.2.1", None)
            == b"DB2EFCD5.84A974C1.CB2EE990.IP")
    assert (key_checksum((KEY_600, KEYS_A[1], KEYS_A[2]))
            == b"MD5:9bda2aafd9879a2c6603ca641c16cab1")

    c = cloak_checks
    comps = lambda v: v.split(b".")

    # IPv4: sharing the first three numbers shares components 2 and 3;
    # sharing the first two shares component 3 only.
    assert comps(c["v4"])[1:3] == comps(c["v4_same3"])[1:3]
    assert comps(c["v4"])[0] != comps(c["v4_same3"])[0]
    assert comps(c["v4"])[2] == comps(c["v4_same2"])[2]
    assert comps(c["v4"])[1] != comps(c["v4_same2"])[1]
    assert c["v4"] != c["v4_b"]
    assert c["v4"] == c["v4_clk"] == c["v4_ignore_ip"]

    # IPv6: all spellings of one address share components 2 and 3.
    v6c = lambda v: v.split(b":")
    full = [c["v6_full_lz"], c["v6_full"], c["v6_full_uc"]]
    assert len({tuple(v6c(v)[1:3]) for v in full}) == 1
    assert len({v6c(v)[0] for v in full}) == 3
    assert v6c(c["v6_full"])[1:3] == v6c(c["v6_same7"])[1:3]
    assert v6c(c["v6_short"])[1:3] == v6c(c["v6_long"])[1:3]
    assert v6c(c["v6_short"])[0] != v6c(c["v6_long"])[0]
    assert v6c(c["v6_v4tail"])[1:3] == v6c(c["v6_v4tail_hex"])[1:3]

    # Long keys: only 495 key bytes count.
    assert c["k495"] == c["k496"] == c["k600"]
    assert c["k494"] != c["k495"]

    # Long names: bytes past the 511 hashed, away from the kept tail, do not
    # matter.
    assert c["long600"] == c["long600_b"]
    assert len(c["long600"]) == 63

    # Tail fitting.
    for want, key in ((63, "fit63"), (64, "fit64")):
        name, result = c[key]
        tail = name[split_point(name) + 1 :]
        head = b"hidden-" + hex_upper(host_hash(KEYS_A, name)) + b"."
        assert len(head) + len(tail) == want
        assert len(result) == 63 and result.startswith(head)
        if want == 63:
            assert result[len(head) :] == tail
        else:
            assert result[len(head) :] == tail[1:]

    # Long prefixes.
    p62, p63, p65, p70, h = c["p_names"]
    assert c["p62"] == p62 + b"-" + h + b"." + b"t"  # one byte of "example.net"
    assert c["p63"] == p63 + b"-" + h + b"." and len(c["p63"]) == 63
    assert c["p65"] == (p65 + b"-" + h)[:63] and not c["p65"].endswith(b".")
    assert c["p70_split"] == p70[:63] == c["p70_nosplit"]

    # IP-only mode.
    assert c["io_v4_a"] == c["io_v4_b"] == c["v4"]
    assert c["io_v6"] == c["io_v6_b"] == c["v6_short"]
    assert c["io_null_a"] == c["io_null_b"] == c["v4_all"]
    assert c["io_name"] == c["h_plain"]

    # Checksums.
    assert key_checksum(csum_checks["k511"]) == key_checksum(csum_checks["k512"])
    assert key_checksum((KEY_600, KEYS_A[1], KEYS_A[2])) == key_checksum((KEY_600, KEYS_B[1], KEYS_B[2]))
    zero = key_checksum(csum_checks["zero_nibble"])
    assert len(zero) == 36 and b"0" in zero[4:]
    assert key_checksum(KEYS_A) != key_checksum((KEYS_A[1], KEYS_A[0], KEYS_A[2]))


def check_row(keys, prefix, ip_only, host, ip, result):
    """Properties every row must have."""
    text = choose_input(ip_only, host, ip)
    for t in keys + (prefix, host) + ((ip,) if ip is not None else ()):
        assert b"\x00" not in t  # they are C strings
    if parse_ipv4(text) is None and parse_ipv6(text) is None:
        assert len(result) <= 63
        assert result.startswith(prefix[:63])
    else:
        assert result.endswith(b".IP") or result.endswith(b":IP")


# ---------------------------------------------------------------------------
# Output.
# ---------------------------------------------------------------------------


def c_literals(data, chunk=64):
    """C++ string literals for `data`, to be written adjacent.

    Printable ASCII other than '"' and '\\' is kept; every other byte becomes
    \\xHH and ends its literal, so a following hex digit cannot be read as part
    of the escape. A literal is also ended after `chunk` characters so long
    texts can be wrapped.
    """
    literals = []
    current = ""
    for byte in data:
        if 0x20 <= byte <= 0x7E and byte not in (0x22, 0x5C):
            current += chr(byte)
            if len(current) >= chunk:
                literals.append('"' + current + '"')
                current = ""
        else:
            current += "\\x%02x" % byte
            literals.append('"' + current + '"')
            current = ""
    if current or not literals:
        literals.append('"' + current + '"')
    return literals


def c_literal(data, indent, width=100):
    """Render `data` as adjacent literals, wrapped to about `width` columns."""
    lines = []
    line = ""
    for literal in c_literals(data):
        if line and len(line) + 1 + len(literal) > width:
            lines.append(line)
            line = literal
        else:
            line = literal if not line else line + " " + literal
    lines.append(line)
    return ("\n" + indent).join(lines)


def emit_row(name, args):
    """One macro call; on one line if short, else one argument per line."""
    rendered = [a if isinstance(a, str) else c_literal(a, "    ", 10**9) for a in args]
    one_line = "%s(%s)" % (name, ", ".join(rendered))
    if len(one_line) <= 160 and "\n" not in one_line:
        return one_line
    rendered = [a if isinstance(a, str) else c_literal(a, "    ") for a in args]
    return "%s(\n    %s)" % (name, ",\n    ".join(rendered))


def main():
    cloak_rows, cloak_checks = build_cloak_rows()
    csum_rows, csum_checks = build_checksum_rows()
    cross_check(cloak_checks, csum_checks)

    out = ["// Generated by derive_vectors.py; do not edit by hand."]
    out.append("#ifdef CLOAK_VECTOR")
    for kind, item in cloak_rows.items:
        if kind == "comment":
            out.append("// " + item)
            continue
        keys, prefix, ip_only, host, ip, result = item
        check_row(keys, prefix, ip_only, host, ip, result)
        args = [keys[0], keys[1], keys[2], prefix, str(ip_only), host,
                "nullptr" if ip is None else ip, result]
        out.append(emit_row("CLOAK_VECTOR", args))
    out.append("#endif")
    out.append("#ifdef CHECKSUM_VECTOR")
    for keys in csum_rows:
        if keys is csum_checks["zero_nibble"]:
            out.append("// found by search: the digest has a zero high and a zero low nibble")
        out.append(emit_row("CHECKSUM_VECTOR", [keys[0], keys[1], keys[2], key_checksum(keys)]))
    out.append("#endif")

    text = "\n".join(out) + "\n"
    assert all(len(line) < 2000 for line in text.split("\n"))
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check_committed(text, sys.argv[2]))
    sys.stdout.write(text)


def check_committed(text, path):
    """0 when the committed file is what this script prints now; else 1,
    naming the first line that differs (not its text: rows hold keys)."""
    with open(path, encoding="utf-8", newline="") as f:
        committed = f.read()
    if committed == text:
        print("%s: reproduced byte for byte" % path)
        return 0
    mine, theirs = text.split("\n"), committed.split("\n")
    line = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b),
                min(len(mine), len(theirs)))
    print("%s: differs from what derive_vectors.py prints, first at line %d "
          "(%d lines committed, %d derived); re-derive it" % (path, line + 1, len(theirs),
                                                              len(mine)))
    return 1


if __name__ == "__main__":
    main()
