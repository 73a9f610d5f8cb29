"""rekey.py - cloakctl rekey: ban lists rewritten from the old keys' cloaks to the
new keys', and the changeover. One ctest cli.NAME per group_NAME function; the
suite, the shared constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


COLON_WARNING = (b"%s:%d: warning: set::cloak-keys: (key %d) contains ':', which joins the keys "
                 b"in the key checksum: servers whose keys differ can then show the same "
                 b"checksum\n")
OTHER_FORM = (b"it holds a cloak's components, which change with the keys, "
              b"but is none of the forms translated (C1.C2.C3.IP, *.C2.C3.IP, *.*.C3.IP, "
              b"*:*:C3:IP); write its ban for the new keys by hand (cloakctl mask gives one)")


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

    # a FILE named like a SUFFIX is a FILE when it exists (with none, a hint: below)
    s.write(".kept", lines([old4[0]]))
    s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", "--in-place", ".kept"], 0)
    with open(s.path(".kept"), "rb") as f:
        s.check(["rekey", "--in-place", ".kept"], (f.read(),), (lines([new4[0]]),))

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
        # a SUFFIX given apart is no FILE: the hint says how to attach it
        (["-c", "host.conf", "rekey", "--to", "new.conf", "--in-place", ".old", "f"], 2, b"",
         usage_error(b"\".old\" is no file; a SUFFIX is attached to --in-place with '=', as in "
                     b"--in-place=.old", b"rekey")),
        (["-c", "host.conf", "rekey", "--to", "new.conf", "--both=1"], 2, b"",
         usage_error(b"--both takes no value", b"rekey")),
        # NEW is tested before anything is searched, and must pass
        (["-c", "host.conf", "rekey", "--to", "nokeys.conf"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["-c", "host.conf", "rekey", "--to", "missing.conf"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'),
        (["-c", "nokeys.conf", "rekey", "--to", "new.conf"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        # the --to path is shown with its control bytes escaped
        (["-c", "host.conf", "rekey", "--to", "no\x1bkeys.conf"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\n"
         b"cloakctl: configuration no\\x1bkeys.conf is not valid\n"),
        # keys that share one checksum with OLD's but cloak apart are new keys
        (["-c", "colon0.conf", "rekey", "--to", "colon1.conf", colon_cloaks[0].decode()], 0,
         lines([colon_cloaks[1]]), COLON_WARNING % (b"colon1.conf", 4, 2)
         + COLON_WARNING % (b"colon0.conf", 3, 1)),
        # an operand that cannot be translated is named as an argument
        (["-c", "host.conf", "rekey", "--to", "new.conf", "1.2.3.IP"], 3, b"1.2.3.IP\n",
         b'cloakctl: argument 1: "1.2.3.IP" passed unchanged: no address has this cloak under '
         b"the old keys or the new ones\n"),
    ])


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
