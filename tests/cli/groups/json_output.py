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


def group_json(s):
    """--json gives what the plain output gives, parsed."""
    # checksum
    status, out, err = s.run(["-c", "host.conf", "checksum", "--json"])
    s.check(["checksum", "--json"], (status, json_of(s, "checksum", out), err),
            (0, [{"key_checksum": s.answers.checksum(KEYS).decode()}], b""))
    # info: every plain line is a field
    for conf in ("host.conf", "ip.conf", "noprefix.conf"):
        _, plain, _ = s.run(["-c", conf, "info"])
        status, out, err = s.run(["-c", conf, "info", "--json"])
        docs = json_of(s, ["info", "--json"], out)
        if status != 0 or err or len(docs) != 1:
            s.fail(["info", "--json", conf], "exit status %d, %d documents" % (status, len(docs)))
            continue
        doc = docs[0]
        fields = dict(doc["modules"][0], **{k: v for k, v in doc.items() if k != "modules"})
        for line in plain.decode().splitlines():
            key, value = line.split(":", 1)
            value = value.strip()
            got = fields.get(key)
            if key == "compiler_version":
                got = "%d (%d.%d.%d)" % (got, got // 65536, got // 256 % 256, got % 256)
            if got != value:
                s.fail(["info", "--json", conf], "%s is %r, plain %r" % (key, got, value))
    # compare: each configuration's settings, the verdict, the differences
    s.write("other.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    status, out, err = s.run(["compare", "--json", "host.conf", "ip.conf", "other.conf",
                              "missing.conf"])
    docs = json_of(s, ["compare", "--json"], out)
    want = {
        "configurations": [
            {"file": "host.conf", "loaded": True, "key_checksum": s.answers.checksum(KEYS).decode(),
             "cloak_method": "host", "cloak_prefix": "hidden", "reports": []},
            {"file": "ip.conf", "loaded": True, "key_checksum": s.answers.checksum(KEYS).decode(),
             "cloak_method": "ip", "cloak_prefix": "hidden", "reports": []},
            {"file": "other.conf", "loaded": True,
             "key_checksum": s.answers.checksum(OTHER_KEYS).decode(), "cloak_method": "host",
             "cloak_prefix": "hidden", "reports": []},
            {"file": "missing.conf", "loaded": False, "reports": [
                {"severity": "error", "file": "missing.conf", "line": None,
                 "message": 'cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG',
                 "text": 'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG'}]},
        ],
        "alike": False,
        "differences": [
            {"setting": "key checksum", "values": sorted([
                {"value": s.answers.checksum(KEYS).decode(), "files": ["host.conf", "ip.conf"]},
                {"value": s.answers.checksum(OTHER_KEYS).decode(), "files": ["other.conf"]}],
                key=lambda v: v["value"])},
            {"setting": "cloak-method", "values": [
                {"value": "host", "files": ["host.conf", "other.conf"]},
                {"value": "ip", "files": ["ip.conf"]}]},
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
