"""json_output.py - --json gives what the plain output gives, parsed. One ctest
cli.NAME per group_NAME function; the suite, the shared constants and helpers
are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def json_of(s, name, out):
    try:
        return [json.loads(line) for line in out.decode("utf-8").splitlines()]
    except ValueError as e:
        s.fail(name, "not JSON lines: %s" % e)
        return []


# The fields of every --json object, as the README's table has them: for
# each command, the sets of names an object may have (one set each kind of
# object it writes).
JSON_FIELDS = {
    "checksum": [{"key_checksum"}],
    "info": [{"modules", "cloak_method", "cloak_prefix", "key_checksum"}],
    "info.modules": [{"module", "name", "version", "description", "author", "interface",
                      "mod_version", "compiler_version"}],
    "compare": [{"configurations", "alike", "differences", "exit_status"}],
    "configtest": [{"severity", "file", "line", "message", "text"},
                   {"file", "verdict", "exit_status"},
                   {"file_read"}, {"file_read", "include_file", "include_line"}],
    "mask": [{"range", "network", "masks", "exact"}, {"range", "network", "masks", "exact",
                                                      "warning"},
             {"range", "error"}, {"range", "network", "error"},
             {"range", "network", "error", "masks_needed"}],
    "cloak": [{"input", "ip", "cloak"}, {"input", "error"}],
    "uncloak": [{"input", "output", "errors"}, {"input", "error"}],
    "rekey": [{"input", "output", "errors"}, {"input", "error"}],
    "genkeys": [{"keys", "block", "key_checksum"}, {"file", "include", "key_checksum"}],
}


def check_fields(s, name, command, objects, from_stdin):
    """Every object has one of the command's documented sets of fields, with
    "line" on top of it for the objects of standard input."""
    for o in objects:
        names = set(o) - ({"line"} if from_stdin else set())
        if from_stdin and not isinstance(o.get("line"), int):
            s.fail(name, "no line number: %r" % o)
        if names not in JSON_FIELDS[command]:
            s.fail(name, "fields %s are not in the table" % sorted(o))
        for m in o.get("modules", []):
            if set(m) not in JSON_FIELDS["info.modules"]:
                s.fail(name, "module fields %s are not in the table" % sorted(m))


def group_json_fields(s):
    """command x --json: every line of output is JSON, with the fields the
    README lists, and no report is repeated on standard error."""
    s.write("warn.conf", b"set {\n    cloak-metod ip;\n" + keys_config(KEYS)[6:])
    s.write("new.conf", keys_config(SECRET_KEYS))
    s.write("main.conf", b'include "clean.conf";\n')
    stdin_lines = b"irc.example.net\n192.0.2.1 198.51.100.23\na b c\n\n2001:db8::1\r\n"
    table = [
        ("checksum", ["-c", "host.conf", "checksum"], b"", 0),
        ("info", ["-c", "host.conf", "info"], b"", 0),
        ("info", ["-c", "ip.conf", "info"], b"", 0),
        ("compare", ["compare", "host.conf", "ip.conf"], b"", 1),
        ("configtest", ["-c", "warn.conf", "configtest"], b"", 0),
        ("configtest", ["-c", "missing.conf", "configtest"], b"", 2),
        ("configtest", ["-c", "main.conf", "configtest", "--files"], b"", 0),
        ("mask", ["-c", "host.conf", "mask", "192.0.2.0/24", "10.0.0.0/7", "nonsense"], b"", 3),
        ("mask", ["-c", "host.conf", "mask", "--widen", "192.0.2.0/22"], b"", 0),
        ("mask", ["-c", "host.conf", "mask"], b"192.0.2.7\n\nnot a range\n", 3),
        ("cloak", ["-c", "host.conf", "cloak", "irc.example.net", "192.0.2.1"], b"", 0),
        ("cloak", ["-c", "ip.conf", "cloak"], stdin_lines, 3),
        ("cloak", ["-c", "host.conf", "cloak", "-j", "3"], stdin_lines * 50, 3),
        ("uncloak", ["-c", "host.conf", "uncloak", s.cloak(b"192.0.2.1").decode(), "x"], b"", 3),
        ("uncloak", ["-c", "host.conf", "uncloak"], b"a *.*.D610A608.IP b\nnone\n", 3),
        ("uncloak", ["-c", "host.conf", "uncloak", "--line-buffered"], b"x\n", 0),
        ("rekey", ["-c", "host.conf", "rekey", "--to", "new.conf"], b"ban *.*.C3.IP\n", 3),
        ("rekey", ["-c", "host.conf", "rekey", "--to", "new.conf", "*.*.1234ABCD.IP"], b"", 3),
        ("genkeys", ["genkeys"], b"", 0),
        ("genkeys", ["genkeys", "--output", s.path("gen.conf")], b"", 0),
    ]
    for command, args, stdin, want_status in table:
        name = args + ["--json"]
        status, out, err = s.run(name, stdin)
        err = without_fixture_key_warnings(err)
        objects = json_of(s, name, out)
        if status != want_status or err or not objects:
            s.fail(name, "exit status %d (want %d), %d objects, stderr %r"
                   % (status, want_status, len(objects), err))
        from_stdin = bool(stdin) and command in ("mask", "cloak", "uncloak", "rekey")
        check_fields(s, name, command, objects, from_stdin)


def group_json_results(s):
    """cloak --json: each input with its cloak, from the independent
    derivation, in the input's order with any number of workers; genkeys
    --json: the keys of the block and their checksum."""
    hosts = [b"irc.example.net", b"192.0.2.1", b"2001:db8::1", b""]
    want = [{"input": h.decode(), "ip": None, "cloak": s.cloak(h).decode()} for h in hosts[:3]]
    status, out, err = s.run(["-c", "host.conf", "cloak", "--json", "--"] + hosts[:3])
    s.check(["cloak", "--json"], (status, json_of(s, "cloak", out), err), (0, want, b""))
    # standard input: the line, the address the module was given, the cloak
    lines_in = [b"irc.example.net 192.0.2.1", b"a b c", b"2001:db8::1\r", b"x\0y",
                b"h" * 5000]
    ip_want = [
        {"line": 1, "input": "irc.example.net 192.0.2.1", "ip": "192.0.2.1",
         "cloak": s.ip_cloak(b"192.0.2.1").decode()},
        {"line": 2, "input": "a b c", "error": "more than two fields; a line is TEXT or TEXT IP"},
        {"line": 3, "input": "2001:db8::1", "ip": "2001:db8::1",
         "cloak": s.ip_cloak(b"2001:db8::1").decode()},
    ]
    for jobs in ("1", "4"):
        stdin = b"\n".join(lines_in * 40) + b"\n"
        name = ["-c", "ip.conf", "cloak", "--json", "-j", jobs]
        status, out, err = s.run(name, stdin)
        err = without_fixture_key_warnings(err)
        objects = json_of(s, name, out)
        if (status, err, len(objects)) != (3, b"", len(lines_in) * 40):
            s.fail(name, "exit status %d, %d objects, stderr %r" % (status, len(objects), err))
            continue
        for k, o in enumerate(objects):
            if o.get("line") != k + 1:
                s.fail(name, "object %d is of line %r" % (k, o.get("line")))
                break
        s.check(name, objects[:3], ip_want)
        nul, long_line = objects[3], objects[4]
        if "error" not in nul or "error" not in long_line or len(long_line["input"]) > 64:
            s.fail(name, "a NUL byte, a long line: %r %r" % (nul, long_line))
    s.expect(["-c", "host.conf", "cloak", "--json", "--pair", "x"], 2,
             b"", usage_error(b"--pair and --json do not go together: --json gives each input "
                              b"with its cloak", b"cloak"))
    # genkeys: the block holds the keys, and checksum gives their checksum
    status, out, err = s.run(["genkeys", "--json"])
    doc = (json_of(s, "genkeys", out) or [{}])[0]
    keys = doc.get("keys", [])
    if status != 0 or err or len(keys) != 3 or any(k not in doc.get("block", "") for k in keys):
        s.fail(["genkeys", "--json"], "exit status %d, stderr %r" % (status, err))
    else:
        want = derive_vectors.key_checksum([k.encode() for k in keys]).decode()
        s.write("gen.conf", doc["block"].encode())
        _, got, _ = s.run(["-c", "gen.conf", "checksum", "--json"])
        s.check(["genkeys", "--json", "checksum"],
                (doc["key_checksum"], json_of(s, "checksum", got)),
                (want, [{"key_checksum": want}]))
    # with --output the keys are in the file only
    status, out, err = s.run(["genkeys", "--json", "--output", "out.conf"])
    doc = (json_of(s, "genkeys --output", out) or [{}])[0]
    real = os.path.realpath(s.path("out.conf"))
    s.check(["genkeys", "--json", "--output"], (status, err, doc.get("file"), doc.get("include")),
            (0, b"", real, 'include "%s";' % real))


def group_json_rewrites(s):
    """uncloak --json and rekey --json: each line with its rewriting and its
    reports; the outputs, joined, are the plain output."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4 = [b"192.0.2.1", b"198.51.100.23"]
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    stdin = (b"ban *!*@%s $#x\n" % old[0] + b"no cloak here\n" + b"*.*.1234ABCD.IP\r\n"
             + b"+b *!*@%s\n" % old[1] + b"last line without a line feed")
    for args, output in (
            (["-c", "host.conf", "uncloak"], [b"ban *!*@192.0.2.1 $#x", b"no cloak here",
                                              b"*.*.1234ABCD.IP\r", b"+b *!*@198.51.100.23",
                                              b"last line without a line feed"]),
            (["-c", "host.conf", "rekey", "--to", "new.conf"],
             [b"ban *!*@%s $#x" % new[0], b"no cloak here", b"*.*.1234ABCD.IP\r",
              b"+b *!*@%s" % new[1], b"last line without a line feed"])):
        plain = s.run(args, stdin)
        for extra in ([], ["--line-buffered"]):
            name = args + ["--json"] + extra
            status, out, err = s.run(name, stdin)
            objects = json_of(s, name, out)
            s.check(name, (status, err, [o.get("line") for o in objects],
                           [o.get("output", "").encode() for o in objects]),
                    (plain[0], b"", [1, 2, 3, 4, 5], output))
            s.check(name, [o.get("input", "").encode() for o in objects],
                    stdin.split(b"\n"))
            errors = [o.get("errors") for o in objects]
            if plain[0] != 3 or not errors[2] or errors[2][0]["cloak"] != "*.*.1234ABCD.IP" \
                    or any(errors[:2] + errors[3:]):
                s.fail(name, "errors %r" % errors)
            elif without_fixture_key_warnings(plain[2]).decode() \
                    != "cloakctl: line 3: \"*.*.1234ABCD.IP\" %s\n" \
                    % errors[2][0]["error"]:
                s.fail(name, "the error is not the plain report: %r" % plain[2])
    # operands: no line numbers; a TEXT without a cloak is its error
    status, out, err = s.run(["-c", "host.conf", "uncloak", "--json", old[0].decode(), "x"])
    s.check(["uncloak", "--json", "TEXT"], (status, json_of(s, "uncloak", out), err),
            (3, [{"input": old[0].decode(), "output": "192.0.2.1", "errors": []},
                 {"input": "x", "output": "x",
                  "errors": [{"cloak": None, "error": "not a cloak or cloak mask"}]}], b""))
    # a line longer than --json holds is its own error, and the next is answered
    long_line = b"a" * (1 << 20) + b" " + old[0]
    status, out, err = s.run(["-c", "host.conf", "uncloak", "--json"], long_line + b"\n" + old[0])
    objects = json_of(s, "uncloak long", out)
    s.check(["uncloak", "--json", "a long line"],
            (status, err, [sorted(o) for o in objects], objects[1:]),
            (3, b"", [["error", "input", "line"], ["errors", "input", "line", "output"]],
             [{"line": 2, "input": old[0].decode(), "output": "192.0.2.1", "errors": []}]))
    # rekey --json writes results, not files or changeover lists
    for extra, why in ((["--both"], b"--json does not go with --both: a changeover list is a ban "
                                    b"list, not results"),
                       (["--in-place", "list.txt"],
                        b"--json does not go with --in-place: the rewritten files are the "
                        b"results; run without --in-place for them as JSON")):
        s.expect(["-c", "host.conf", "rekey", "--to", "new.conf", "--json"] + extra, 2, b"",
                 usage_error(why, b"rekey"))


def group_json(s):
    """--json gives what the plain output gives, parsed."""
    # checksum
    status, out, err = s.run(["-c", "host.conf", "checksum", "--json"])
    s.check(["checksum", "--json"], (status, json_of(s, "checksum", out), err),
            (0, [{"key_checksum": s.answers.checksum(KEYS).decode()}], b""))
    # info: every plain line is a field, its name in snake case
    for conf in ("host.conf", "ip.conf", "noprefix.conf"):
        _, plain, _ = s.run(["-c", conf, "info"])
        status, out, err = s.run(["-c", conf, "info", "--json"])
        docs = json_of(s, ["info", "--json"], out)
        if status != 0 or err != key_warnings(conf.encode()) or len(docs) != 1:
            s.fail(["info", "--json", conf], "exit status %d, %d documents" % (status, len(docs)))
            continue
        doc = docs[0]
        fields = dict(doc["modules"][0], **{k: v for k, v in doc.items() if k != "modules"})
        for line in plain.decode().splitlines():
            key, value = line.split(":", 1)
            key = key.lower().replace(" ", "_").replace("-", "_")
            value = value.strip()
            if value == "(none)":
                value = None
            got = fields.get(key)
            if key == "compiler_version":
                got = "%d (%d.%d.%d)" % (got, got // 65536, got // 256 % 256, got % 256)
            if got != value:
                s.fail(["info", "--json", conf], "%s is %r, plain %r" % (key, got, value))
    # compare: each configuration's settings, the verdict, the differences
    s.write("other.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "veiled";\n'))
    status, out, err = s.run(["compare", "--json", "host.conf", "ip.conf", "other.conf",
                              "missing.conf"])
    docs = json_of(s, ["compare", "--json"], out)
    want = {
        "configurations": [
            {"file": "host.conf", "loaded": True, "key_checksum": s.answers.checksum(KEYS).decode(),
             "cloak_method": "host", "cloak_prefix": "hidden",
             "reports": warning_reports(key_warnings(b"host.conf"))},
            {"file": "ip.conf", "loaded": True, "key_checksum": s.answers.checksum(KEYS).decode(),
             "cloak_method": "ip", "cloak_prefix": "hidden",
             "reports": warning_reports(key_warnings(b"ip.conf"))},
            {"file": "other.conf", "loaded": True,
             "key_checksum": s.answers.checksum(OTHER_KEYS).decode(), "cloak_method": "host",
             "cloak_prefix": "veiled",
             "reports": warning_reports(short_warning(b"other.conf", 5, 3))},
            {"file": "missing.conf", "loaded": False, "reports": [
                {"severity": "error", "file": "missing.conf", "line": None,
                 "message": 'cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG',
                 "text": 'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG'}]},
        ],
        "alike": False,
        "differences": [
            {"setting": "key_checksum", "values": sorted([
                {"value": s.answers.checksum(KEYS).decode(), "files": ["host.conf", "ip.conf"]},
                {"value": s.answers.checksum(OTHER_KEYS).decode(), "files": ["other.conf"]}],
                key=lambda v: v["value"])},
            {"setting": "cloak_method", "values": [
                {"value": "host", "files": ["host.conf", "other.conf"]},
                {"value": "ip", "files": ["ip.conf"]}]},
            # the values as they are, not quoted as in the plain output
            {"setting": "cloak_prefix", "values": [
                {"value": "hidden", "files": ["host.conf", "ip.conf"]},
                {"value": "veiled", "files": ["other.conf"]}]},
        ],
        "exit_status": 2,
    }
    s.check(["compare", "--json"], (status, docs, err), (2, [want], b""))
    # configtest: each report's text is the line printed without --json, in
    # order; then the verdict
    s.write("warn.conf", b"set {\n    cloak-metod ip;\n" + keys_config(KEYS)[6:])
    for conf in ("bad.conf", "warn.conf", "clean.conf", "parse.conf", "missing.conf"):
        plain = s.run(["-c", conf, "configtest"])
        status, out, err = s.run(["-c", conf, "configtest", "--json"])
        docs = json_of(s, ["configtest", "--json", conf], out)
        texts = [d.get("text", "").encode() for d in docs[:-1]]
        s.check(["configtest", "--json", conf], (status, texts, err),
                (plain[0], plain[2].splitlines(), b""))
        verdict = plain[1].decode().strip().split(" is ")[-1] if plain[1] else "unreadable"
        if docs[-1:] != [{"file": conf, "verdict": verdict, "exit_status": plain[0]}]:
            s.fail(["configtest", "--json", conf], "verdict %r" % docs[-1:])
        for d in docs[:-1]:
            place = "%s:%d" % (d["file"], d["line"]) if d["line"] else ""
            if not (d["text"].startswith(place) and d["text"].endswith(": " + d["message"])):
                s.fail(["configtest", "--json", conf], "text and fields differ: %r" % d)
    # a log entry of two lines is one report: its text is both lines as
    # printed, its message what follows the first line's "cloakctl: "
    shutil.copy(s.opts.module, s.path("copy.so"))
    args = ["-c", "clean.conf", "-m", s.opts.module, "-m", s.path("copy.so"), "configtest"]
    plain = s.run(args)
    status, out, err = s.run(args + ["--json"])
    docs = json_of(s, args + ["--json"], out)
    texts = b"".join(d.get("text", "").encode() + b"\n" for d in docs[:-1])
    s.check(args + ["--json"], (status, texts, err), (plain[0], plain[2], b""))
    logs = [d for d in docs[:-1] if "\n" in d.get("text", "")]
    if len(logs) != 1 or logs[0]["text"] != "cloakctl: " + logs[0]["message"]:
        s.fail(args + ["--json"], "the log entry's report: %r" % logs)
