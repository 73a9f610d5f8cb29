"""known_answers.py - reads tests/vectors/known_answers.inc, the cloaks and
checksums derived independently of the module (see tests/vectors/README.md),
so the cloakctl tests expect those answers and never what cloakctl printed.

The file is C++ initialiser rows; only its string literals ("..." with \\xNN
escapes, adjacent literals joined), nullptr and integers occur in them.
"""
import re

_TOKEN = re.compile(rb'"((?:[^"\\]|\\.)*)"|(nullptr)|(-?\d+)|([(),])|(\s+)')
_ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|.)")


def _unescape(body):
    def one(m):
        e = m.group(1)
        return bytes([int(e[1:], 16)]) if e[:1] == b"x" else e
    return _ESCAPE.sub(one, body)


def _rows(text, macro):
    """Yields the argument tuples of every MACRO(...) row."""
    for start in re.finditer(rb"^" + macro + rb"\(", text, re.M):
        pos, args, current = start.end(), [], None
        while True:
            m = _TOKEN.match(text, pos)
            if not m:
                raise ValueError("cannot read row at byte %d" % pos)
            pos = m.end()
            literal, null, number, punct, _ = m.groups()
            if literal is not None:
                current = (current or b"") + _unescape(literal)
            elif null:
                current = None
            elif number is not None:
                current = int(number)
            elif punct in (b",", b")"):
                args.append(current)
                current = None
                if punct == b")":
                    break
        yield tuple(args)


class KnownAnswers:
    def __init__(self, path):
        with open(path, "rb") as f:
            text = f.read()
        # (k1, k2, k3, prefix, ip_only, host, client_ip) -> cloak
        self.cloaks = {row[:7]: row[7] for row in _rows(text, b"CLOAK_VECTOR")}
        # (k1, k2, k3) -> checksum
        self.checksums = {row[:3]: row[3] for row in _rows(text, b"CHECKSUM_VECTOR")}

    def cloak(self, keys, prefix, ip_only, host, client_ip=None):
        return self.cloaks[tuple(keys) + (prefix, ip_only, host, client_ip)]

    def checksum(self, keys):
        return self.checksums[tuple(keys)]

    def host_mode_rows(self, keys, prefix):
        """(host, cloak) of every host-mode row without a client address."""
        return [(k[5], v) for k, v in self.cloaks.items()
                if k[:5] == tuple(keys) + (prefix, 0) and k[6] is None]

    def ip_mode_cloak(self, keys, prefix, client_ip):
        """The IP-only cloak of a client at client_ip, from any row for it:
        in that mode the host text takes no part."""
        found = {v for k, v in self.cloaks.items()
                 if k[:5] == tuple(keys) + (prefix, 1) and k[6] == client_ip}
        if len(found) != 1:
            raise KeyError("no single IP-only cloak for %r" % (client_ip,))
        return found.pop()
