"""key_secrecy.py - keys never shown: in reports of every command, masked wherever
they stand, and the key hygiene warnings. One ctest cli.NAME per group_NAME
function; the suite, the shared constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def column(text, line, needle):
    """The 1-based column of needle on a line of text."""
    return text.split(b"\n")[line - 1].index(needle) + 1


def key_shapes():
    """Syntax errors in and around a keys block: (text, report). Columns are
    those of the offending token, found in the text itself."""
    k0, k1, k2, o0 = KEYS + OTHER_KEYS[:1]
    shapes = []
    text = (b'set {\n    cloak-keys {\n        "%s"; "%s" "%s" "%s";\n    };\n};\n'
            % (k0, k1, k2, o0))
    shapes.append((text, b'k.conf:3:%d: error: unexpected quoted text, expecting ";" or "{"\n'
                   % column(text, 3, b'"%s"' % o0)))
    text = b"set {\n    cloak-keys {\n        %s %s %s;\n    };\n};\n" % (k0, k1, k2)
    shapes.append((text, b'k.conf:3:%d: error: unexpected word, expecting ";" or "{"\n'
                   % column(text, 3, k2)))
    text = b'set {\n    cloak-keys { "%s"; "%s"; "%s" };\n};\n' % (k0, k1, k2)
    shapes.append((text, b'k.conf:2:%d: error: unexpected "}", expecting ";" or "{"\n'
                   % column(text, 2, b"}")))
    text = b'set {\n    cloak-keys { "%s"; "%s"; "%s"; } "%s";\n};\n' % (k0, k1, k2, o0)
    shapes.append((text, b'k.conf:2:%d: error: unexpected quoted text, expecting ";"\n'
                   % column(text, 2, b'"%s"' % o0)))
    shapes.append((b'set {\n    cloak-keys {\n        "%s;\n    };\n};\n' % k0,
                   b"k.conf:3:9: error: unterminated string\n"))
    text = b'set {\n    cloak-keys {\n        "%s";\n' % k0
    shapes.append((text, b'k.conf:2:%d: error: unexpected end of file, expecting "}"\n'
                   % column(text, 2, b"{")))
    text = b'set {\n    cloak-keys { "%s"\n' % k0
    shapes.append((text, b'k.conf:2:%d: error: unexpected end of file, expecting ";"\n'
                   % (column(text, 2, b'"%s"' % k0) + len(k0) + 2)))
    shapes.append((b'"%s" {\n}\n' % k0, b'k.conf:2:2: error: unexpected end of file, expecting ";"\n'))
    return shapes


def group_keys_hidden(s):
    """No part of a key appears in any output, whatever the syntax error
    and whatever the command; every command shows the fault alike."""
    commands = [["configtest"], ["checksum"], ["info"], ["cloak", "x"], ["mask", "192.0.2.0/24"],
                ["compare", "k.conf"], ["redact", "/dev/null"], ["uncloak", "*.*.D610A608.IP"],
                ["rekey", "--to", "k.conf", "x"]]
    for n, (text, report) in enumerate(key_shapes()):
        s.write("k.conf", text)
        for command in commands:
            status, out, err = s.run(["-c", "k.conf"] + command)
            for key in KEYS + OTHER_KEYS:
                for piece in (key[:6], key[-6:]):
                    if piece in out + err:
                        s.fail(["-c", "k.conf"] + command, "a part of a key was printed")
            want_out = (b"cloakctl: configuration k.conf is not valid\n"
                        if command == ["configtest"] else b"")
            # compare's trouble is diff's: 2
            want = 2 if command[0] == "compare" else 1
            s.check(command + ["shape %d" % n], (status, out, err), (want, want_out, report))
    # no core dump writes the keys to disk, from any process that holds them
    for args in (["-c", "host.conf", "cloak"], ["-c", "host.conf", "cloak", "-j", "2"],
                 ["-c", "host.conf", "redact"]):
        no_core_dump(s, args)

    # keys without their braces become set directives, named only by kind
    s.write("k.conf", b'set {\n    cloak-keys;\n    "%s";\n    "%s";\n    "%s";\n};\n' % KEYS)
    s.expect(["--strict", "-c", "k.conf", "checksum"], 1, b"",
             b"k.conf:2: error: set::cloak-keys: we want 3 values, not 0!\n"
             + b"cloakctl: configuration k.conf is not valid\n")


def allow_core_dumps():
    """preexec_fn: core dumps as large as the hard limit allows."""
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def core_limits(pid):
    """The core size limits of a process, as /proc shows them."""
    with open("/proc/%d/limits" % pid, "rb") as f:
        return re.search(rb"^Max core file size +(\S+) +(\S+)", f.read(), re.M).groups()


def no_core_dump(s, args):
    """cloakctl ARGS, once it holds the keys (it has cloaked a line, or
    started its workers), killed by a signal that dumps core (SIGQUIT, which
    the sanitizers leave alone), with core dumps allowed: it dumps none, it
    and its workers have a core size limit of 0, and when the test is not
    root the files of its /proc entry are root's (the mark of a process
    that cannot dump)."""
    env = dict(os.environ, LC_ALL="C")
    master, slave = os.openpty()  # on a terminal each line shows as it is made
    p = subprocess.Popen([s.ctl] + args, stdin=subprocess.PIPE, stdout=slave,
                         stderr=subprocess.DEVNULL, cwd=s.work, env=env,
                         preexec_fn=allow_core_dumps)
    os.close(slave)
    jobs = "-j" in args
    try:
        p.stdin.write(b"192.0.2.1\n")
        p.stdin.flush()
        # workers start once the keys are loaded; without them the cloak
        # shows it
        shown, workers = b"", []
        give_up = time.monotonic() + 60  # a bound on a hang, not a check of speed
        while not (workers if jobs else s.cloak(b"192.0.2.1") in shown):
            if p.poll() is not None or time.monotonic() > give_up:
                break
            if jobs:
                time.sleep(0.01)
                with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                    workers = [int(w) for w in f.read().split()]
                continue
            piece = os.read(master, 4096)
            if not piece:
                break
            shown += piece
        if p.returncode is not None:
            s.fail(args, "ended by itself, with status %d" % p.returncode)
            return
        limits = [core_limits(pid) for pid in [p.pid] + workers]
        owner = os.stat("/proc/%d/status" % p.pid).st_uid
        os.kill(p.pid, signal.SIGQUIT)
        _, status = os.waitpid(p.pid, 0)
    finally:
        os.close(master)
        p.stdin.close()
    cores = [name for name in os.listdir(s.work) if name.startswith("core")]
    for name in cores:
        os.remove(s.path(name))
    if not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGQUIT:
        s.fail(args, "did not end by SIGQUIT: wait status %d" % status)
    if os.WCOREDUMP(status) or cores:
        s.fail(args, "dumped core (%s)" % (", ".join(cores) or "wait status %d" % status))
    if limits != [(b"0", b"0")] * len(limits) or len(limits) < 1 + jobs:
        s.fail(args, "core size limits of cloakctl and its workers are %s" % limits)
    if os.geteuid() != 0 and owner != 0:
        s.fail(args, "its /proc files are its user's: it can dump core")


def group_keys_masked(s):
    """A configured key is masked in every report, wherever it stands and in
    any letter case; the module's own words are kept."""
    k0, k1, k2 = SECRET_KEYS
    rows = [
        # a key put in cloak-method by mistake: the module's message, the key masked
        (keys_config(SECRET_KEYS, b'    cloak-method "%s";\n' % k1), 1,
         b"m.conf:7: error: set::cloak-method: unknown method '<key>'. The only supported "
         b"methods are: 'ip' and 'host'\n"),
        # a key, lower-cased, as the name of a directive that looks like a cloak one
        (keys_config((b"Cloak" + k0[5:], k1, k2), b"    %s yes;\n" % (b"cloak" + k0[5:]).lower()),
         0, b"m.conf:7: warning: unknown directive set::<key>; neither the host nor a module "
            b"claims it\n"),
        # in an include's path
        (keys_config(SECRET_KEYS) + b'include "keys/%s.conf";\n' % k2, 1,
         b'm.conf:8: error: include "keys/<key>.conf": cannot read keys/<key>.conf: No such file '
         b"or directory\n"),
        # the module's advice quotes an example that is also configured here: its words stay
        (keys_config((b"abcdefgh", KEYS[0], k2)), 1,
         b'm.conf:3: error: set::cloak-keys: (key 1) Keys should be mixed a-zA-Z0-9, like '
         b'"Tq8Lw3Zb5Nc1Xy4Pv"\n'),
        # a key as the cloak prefix, or within it in another letter case: every cloak
        # would show it, so it is refused
        (keys_config(SECRET_KEYS, b'    cloak-prefix "%s";\n' % k1), 1,
         b"m.conf:7: error: set::cloak-prefix: holds (key 2) of set::cloak-keys at m.conf:4: "
         + PREFIX_HOLDS_KEY),
        (keys_config(SECRET_KEYS, b'    cloak-prefix "net-%s-x";\n' % k2.lower()), 1,
         b"m.conf:7: error: set::cloak-prefix: holds (key 3) of set::cloak-keys at m.conf:5: "
         + PREFIX_HOLDS_KEY),
    ]
    for text, status, want in rows:
        s.write("m.conf", text)
        for command in (["configtest"], ["checksum"], ["--strict", "configtest"]):
            got_status, out, err = s.run(command[:-1] + ["-c", "m.conf", command[-1]])
            if not err.startswith(want):
                s.fail(["m.conf"] + command, "stderr is %r, expected it to begin with %r"
                       % (err, want))
            for key in SECRET_KEYS + (b"Cloak" + k0[5:],):
                if key.lower() in (out + err).lower():
                    s.fail(["m.conf"] + command, "a configured key was printed")
        # --json carries the reports as printed: masked too
        for command in (["-c", "m.conf", "configtest", "--json"], ["compare", "--json", "m.conf"]):
            _, out, err = s.run(command)
            texts = [r["text"] for line in out.splitlines() for r in json_reports(json.loads(line))]
            if not any(want.rstrip(b"\n").decode() in t for t in texts):
                s.fail(command, "the masked report is not among %r" % texts)
            for key in SECRET_KEYS + (b"Cloak" + k0[5:],):
                if key.lower() in (out + err).lower():
                    s.fail(command, "a configured key was printed")
    prefix_holding_a_key(s)
    keys_masked_in_file_names(s)


PREFIX_HOLDS_KEY = (b"every host-name cloak begins with the prefix and would show the key to "
                    b"everyone; choose a prefix that holds no key\n")


def prefix_holding_a_key(s):
    """No command that would show the prefix, or a cloak that begins with
    it, runs with a prefix that holds a key: a cloak cannot be shown
    without its prefix."""
    k1 = SECRET_KEYS[1]
    s.write("p.conf", keys_config(SECRET_KEYS, b'    cloak-prefix "x%sx";\n' % k1))
    s.write("bans.txt", b"*!*@*.IP\n")
    error = (b"p.conf:7: error: set::cloak-prefix: holds (key 2) of set::cloak-keys at p.conf:4: "
             + PREFIX_HOLDS_KEY)
    not_valid = b"cloakctl: configuration p.conf is not valid\n"
    for args, status, err in (
            (["-c", "p.conf", "info"], 1, error + not_valid),
            (["-c", "p.conf", "info", "--json"], 1, error + not_valid),
            (["-c", "p.conf", "cloak", "irc.example.net"], 1, error + not_valid),
            (["-c", "p.conf", "redact", "--hosts"], 1, error + not_valid),
            (["-c", "p.conf", "uncloak", "*.*.D610A608.IP"], 1, error + not_valid),
            (["-c", "p.conf", "mask", "192.0.2.0/24"], 1, error + not_valid),
            (["-c", "host.conf", "rekey", "--to", "p.conf", "x"], 1, error + not_valid),
            (["compare", "clean.conf", "p.conf"], 2, error + not_valid)):
        got = s.run(args, stdin=b"irc.example.net 192.0.2.1\n")
        s.check(args, (got[0], got[2]), (status, err))
        if k1.lower() in (got[1] + got[2]).lower():
            s.fail(args, "a configured key was printed")
    # a key of an earlier block, which the daemon does not use, is a secret all the same
    s.write("p.conf", keys_config(NEW_KEYS) + keys_config(SECRET_KEYS, b'    cloak-prefix "%s";\n'
                                                           % NEW_KEYS[0]))
    s.expect(["-c", "p.conf", "configtest"], 1, not_valid,
             b"p.conf:9: warning: set::cloak-keys given 2 times (p.conf:2, p.conf:9): the daemon "
             b"uses the last one, p.conf:9, and cloaks with its keys only\n"
             b"p.conf:14: error: set::cloak-prefix: holds (key 1) of set::cloak-keys at p.conf:3: "
             + PREFIX_HOLDS_KEY)


def json_reports(document):
    """The reports of a --json line: configtest's report objects, or every
    configuration's reports in compare's document."""
    if "configurations" in document:
        return [r for c in document["configurations"] for r in c["reports"]]
    return [document] if "severity" in document else []


def keys_masked_in_file_names(s):
    """A file named by a key: its name is masked in the reports, in --json's
    "file" and in the list of files read."""
    k1 = SECRET_KEYS[1]
    os.makedirs(s.path("keys"), exist_ok=True)
    s.write("m.conf", keys_config(SECRET_KEYS) + b'include "keys/%s.conf";\n' % k1)
    s.write("keys/%s.conf" % k1.decode(), b"set { cloak-metod ip; };\n")
    for command in (["configtest"], ["configtest", "--json"], ["configtest", "--files"],
                    ["configtest", "--files", "--json"]):
        status, out, err = s.run(["-c", "m.conf"] + command)
        if b"keys/<key>.conf" not in out + err:
            s.fail(command, "the file named by a key is not shown masked: %r" % (out + err))
        if any(key.lower() in (out + err).lower() for key in SECRET_KEYS):
            s.fail(command, "a configured key was printed")
    # the main configuration named by one of its keys: in the verdict, compare's lines and
    # rekey's, as in every report
    good, bad = "k-%s.conf" % k1.decode(), "b-%s.conf" % k1.decode()
    s.write(good, keys_config(SECRET_KEYS))
    s.write(bad, keys_config(SECRET_KEYS, b"    cloak-method fast;\n"))
    for command in (["-c", good, "configtest"], ["-c", good, "configtest", "--json"],
                    ["-c", bad, "configtest"], ["-c", bad, "configtest", "--json"],
                    ["-c", bad, "cloak", "x"], ["-c", "host.conf", "rekey", "--to", bad, "x"],
                    ["-c", good, "rekey", "--to", good, "x"], ["compare", good, "host.conf"],
                    ["compare", "--json", good, "host.conf"], ["compare", good, bad]):
        status, out, err = s.run(command)
        if b"-<key>.conf" not in out + err:
            s.fail(command, "the configuration named by a key is not shown masked: %r"
                   % (out + err))
        if any(key.lower() in (out + err).lower() for key in SECRET_KEYS):
            s.fail(command, "a configured key was printed")


def group_hygiene(s):
    valid = b"cloakctl: configuration h.conf is valid\n"
    cases = [
        # genkeys' output draws no warning
        (SECRET_KEYS, 0o600, b""),
        ((PLACEHOLDER_KEYS[0], SECRET_KEYS[1], SECRET_KEYS[2]), 0o600,
         b"h.conf:3: warning: set::cloak-keys: (key 1) is a placeholder, not a secret; " + WHY
         + b"\n"),
        ((SECRET_KEYS[0], PLACEHOLDER_KEYS[1], SECRET_KEYS[2]), 0o600,
         b"h.conf:4: warning: set::cloak-keys: (key 2) is a placeholder, not a secret; " + WHY
         + b"\n"),
        ((SECRET_KEYS[0], SECRET_KEYS[1], SHORT_KEY), 0o600, short_warning(b"h.conf", 5, 3)),
        ((COLON_KEY, SECRET_KEYS[1], SECRET_KEYS[2]), 0o600,
         b"h.conf:3: warning: set::cloak-keys: (key 1) contains ':', which joins the keys in the "
         b"key checksum: servers whose keys differ can then show the same checksum\n"),
        (SECRET_KEYS, 0o644, open_file_warning(b"h.conf", 2)),
        (SECRET_KEYS, 0o601, open_file_warning(b"h.conf", 2, b"0601")),
        (SECRET_KEYS, 0o640, b""),
    ]
    for keys, mode, err in cases:
        s.write("h.conf", keys_config(keys), mode)
        s.expect(["-c", "h.conf", "configtest"], 0, valid, err)
        s.expect(["--strict", "-c", "h.conf", "configtest"], 1 if err else 0,
                 valid if not err else b"cloakctl: configuration h.conf is not valid\n", err)
    # the file named is the one that holds the keys, as a shell would take it
    os.makedirs(s.path("it's here"))
    s.write("it's here/keys.conf", keys_config(SECRET_KEYS), 0o604)
    s.write("h.conf", b'include "it\'s here/keys.conf";\n')
    s.expect(["-c", "h.conf", "configtest"], 0, valid,
             open_file_warning(b"it's here/keys.conf", 2, b"0604", b"'it'\\''s here/keys.conf'"))
def group_key_hygiene_per_command(s):
    """Every command that loads a configuration warns about the example's
    published keys, in line order, and --strict refuses it on every command
    as configtest does."""
    warned = b"".join(published_warning(b"example.conf", line, n)
                      for n, line in ((1, 8), (2, 9), (3, 10)))
    refused = warned + b"cloakctl: configuration example.conf is not valid\n"
    old = ["-c", "example.conf"]
    table = [
        # args, stdin, exit status; under --strict: exit status, stdout
        (old + ["cloak", "192.0.2.1"], b"", 0, 1),
        (old + ["cloak", "--json", "192.0.2.1"], b"", 0, 1),
        (old + ["cloak"], b"192.0.2.1\n", 0, 1),
        (old + ["info"], b"", 0, 1),
        (old + ["info", "--json"], b"", 0, 1),
        (old + ["redact"], b"client 192.0.2.1 joined\n", 0, 1),
        (old + ["checksum"], b"", 0, 1),
        (old + ["mask", "192.0.2.0/24"], b"", 0, 1),
        (old + ["uncloak", "*.*.D610A608.IP"], b"", 0, 1),
        (old + ["rekey", "--to", "clean.conf", "ban x"], b"", 0, 1),
        # the example as the new configuration
        (["-c", "clean.conf", "rekey", "--to", "example.conf", "ban x"], b"", 0, 1),
        # two that differ; a configuration refused is compare's status 2
        (["compare", "example.conf", "clean.conf"], b"", 1, 2,
         b"clean.conf: key checksum %s, cloak-method host, cloak-prefix \"hidden\"\n"
         b"cloakctl: the configurations that loaded cloak alike\n"
         % derive_vectors.key_checksum(SECRET_KEYS)),
    ]
    for args, stdin, status, strict, *strict_out in table:
        got = s.run(args, stdin)
        s.check(args, (got[0], got[2]), (status, warned))
        if not got[1]:
            s.fail(args, "printed nothing")
        s.expect(["--strict"] + args, strict, b"".join(strict_out), refused, stdin)
    # the cloak printed beside the warnings is the example keys' own
    want = derive_vectors.cloak(EXAMPLE_KEYS, PREFIX, 0, b"192.0.2.1", None)
    s.expect(old + ["cloak", "192.0.2.1"], 0, want + b"\n", warned)


