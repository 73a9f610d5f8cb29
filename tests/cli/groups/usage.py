"""usage.py - usage errors, --help of the tool and of each command, the
completions, global options after the command and every option spelling. One
ctest cli.NAME per group_NAME function; the suite, the shared constants and
helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


# -- groups -------------------------------------------------------------------

USAGE_LINES = {
    "cloak": b"usage: cloakctl [-c FILE] [-m MODULE]... cloak [--ip ADDR] [--pair] [-j N]",
    "checksum": b"usage: cloakctl [-c FILE] [-m MODULE]... checksum [--json]",
    "configtest": b"usage: cloakctl [-c FILE] [-m MODULE]... [--strict] configtest [--files]",
    "genkeys": b"usage: cloakctl [-m MODULE]... genkeys [--output FILE [--owner USER[:GROUP]]]",
    "mask": b"usage: cloakctl [-c FILE] [-m MODULE]... mask [--full] [--widen] [--max-masks N]",
    "info": b"usage: cloakctl [-c FILE] [-m MODULE]... info [--json]",
    "redact": b"usage: cloakctl [-c FILE] [-m MODULE]... redact [--hosts] [--stats] [-j N]",
    "compare": b"usage: cloakctl [-m MODULE]... [--strict] compare [--json] CONFIG...",
}


def usage_forms(text, command):
    """The words after the command's name in each usage form at the head of
    its help, continuation lines joined."""
    forms = []
    for line in text.split(b"\n"):
        if not line:
            break
        words = line.split()
        if line.startswith((b"usage: cloakctl ", b"       cloakctl ")):
            forms.append(words[words.index(command) + 1:])
        else:
            forms[-1] += words
    return forms


def lettered(text):
    """The long names of a help's options that have a letter ("-j, --jobs N"):
    the usage forms and the man page's heading name them by the letter."""
    return set(re.findall(rb"\n  -\w, (--[\w-]+)", text))


def help_options(text):
    """The option words of a help's options list ("-j", "--jobs", "--in-place")."""
    words, listing = set(), False
    for line in text.split(b"\n"):
        if line == b"options:":
            listing = True
        elif not line:
            listing = False
        elif listing and line.startswith(b"  -"):
            label = line[2:].split(b"  ")[0]
            words |= {w for w in re.findall(rb"(?<![\w=-])--?[\w-]+", label) if w != b"--"}
    return words


def contains(words, part):
    return any(words[i:i + len(part)] == part for i in range(len(words) - len(part) + 1))


def check_whole_help(s):
    """Each command's usage forms stand whole in the top-level help; every
    option its help lists stands in a usage form; the completions offer
    those options, the global options that may follow a command, and no
    other."""
    _, top, _ = s.run(["--help"])
    listing = top.split(b"\ncommands:\n")[1].split(b"\n\n")[0].split(b"\n")
    blocks, name = {}, None
    for line in listing:
        first = line.split()[0]
        if line.startswith(b"  ") and not line.startswith(b"   ") and first.decode() in COMMANDS:
            name = first
        blocks[name] = blocks.get(name, []) + line.split()
    after = {b"-c", b"--config", b"-m", b"--module", b"--strict"}
    with open(os.path.join(s.opts.source_dir, "docs", "cloakctl.1"), "rb") as f:
        headings = [line[5:].replace(b"\\-", b"-") for line in f.read().split(b"\n")
                    if line.startswith(b'.SS "')]
    for command in COMMANDS:
        c = command.encode()
        _, text, _ = s.run([command, "--help"])
        forms = usage_forms(text, c)
        # the man page's section on the command names its options as its help does
        heading = [h for h in headings if h.startswith(c + b" ") or h == c + b'"']
        if not heading or set(re.findall(rb"(?<![\w=-])--?[\w-]+", heading[0])) != (
                help_options(text) - lettered(text)):
            s.fail(["--help"], "the man page's section on %s names other options: %r"
                   % (command, heading))
        for form in forms:
            if not contains(blocks.get(c, []), [c] + form):
                s.fail(["--help"], "the summary of %s lacks %r" % (command, b" ".join(form)))
        named = set(re.findall(rb"(?<![\w=-])--?[\w-]+", b" ".join(sum(forms, []))))
        options = help_options(text)
        # -j stands for -j, --jobs
        if not options - lettered(text) <= named:
            s.fail([command, "--help"], "%r stand in no usage form"
                   % sorted(options - named - lettered(text)))
        status, out, err = s.run([command, "--completion-words"])
        offered = {line.split()[1] for line in out.splitlines() if line.startswith(b"option ")}
        want = options | after | {b"-h", b"--help"}
        want |= {w + b"=" for w in options if re.search(re.escape(w) + rb"\[=", text)}
        if status or err or offered != want:
            s.fail([command, "--completion-words"], "offers %r, expected %r"
                   % (sorted(offered), sorted(want)))
    _, out, _ = s.run(["--completion-words"])
    offered = {line.split()[1] for line in out.splitlines() if line.startswith(b"option ")}
    if offered != help_options(top):
        s.fail(["--completion-words"], "offers %r, the help lists %r"
               % (sorted(offered), sorted(help_options(top))))


def group_usage(s):
    status, out, err = s.run(["--help"])
    s.check(["--help"], (status, out.split(b"\n")[0], err),
            (0, b"usage: cloakctl [-c FILE] [-m MODULE]... [--strict] COMMAND [ARGS]", b""))
    words = b" ".join(out.split())
    for needed in list(USAGE_LINES) + ["exit status", "0 success", "3 cloak"]:
        if needed.encode() not in words:
            s.fail(["--help"], "the help does not mention %r" % needed)
    s.expect(["-h"], 0, out)
    s.expect(["--version"], 0, b"cloakctl %s\n" % s.opts.version.encode())

    for command, usage in USAGE_LINES.items():
        # Help needs no configuration: it comes before anything is read.
        status, out, err = s.run(["-c", "missing.conf", command, "--help"])
        s.check([command, "--help"], (status, out.split(b"\n")[0], err), (0, usage, b""))
        s.expect(["-c", "missing.conf", command, "-h"], 0, out)
    _, mask_help, _ = s.run(["mask", "--help"])
    if b"resolved host name gets a host-name cloak" not in b" ".join(mask_help.split()):
        s.fail(["mask", "--help"], "the help does not warn about host-name cloaks")
    check_whole_help(s)

    s.expect_table([
        ([], 2, b"", usage_error(b"no COMMAND given")),
        (["frob"], 2, b"", usage_error(b'unknown command "frob"')),
        (["--frob", "cloak"], 2, b"", usage_error(b'unknown option "--frob"')),
        (["-c"], 2, b"", usage_error(b"-c needs a value")),
        (["-m"], 2, b"", usage_error(b"-m needs a value")),
        (["-c", "host.conf", "cloak", "--frob"], 2, b"",
         usage_error(b'unknown option "--frob"', b"cloak")),
        (["-c", "host.conf", "cloak", "x", "--ip"], 2, b"",
         usage_error(b"--ip needs a value", b"cloak")),
        (["-c", "host.conf", "cloak", "--ip", "300.1.2.3", "x"], 2, b"",
         usage_error(b'--ip "300.1.2.3" is not an IPv4 or IPv6 address', b"cloak")),
        (["-c", "host.conf", "cloak", "--pair=yes", "x"], 2, b"",
         usage_error(b"--pair takes no value", b"cloak")),
        (["-c", "host.conf", "checksum", "x"], 2, b"",
         usage_error(b"takes no arguments", b"checksum")),
        (["-c", "host.conf", "configtest", "x"], 2, b"",
         usage_error(b"takes no arguments", b"configtest")),
        (["genkeys", "x"], 2, b"", usage_error(b"takes no arguments", b"genkeys")),
        (["-c", "host.conf", "info", "x"], 2, b"", usage_error(b"takes no arguments", b"info")),
        (["-c", "host.conf", "mask", "--full=1", "10.0.0.0/16"], 2, b"",
         usage_error(b"--full takes no value", b"mask")),
    ])


def group_global_options_after(s):
    """-c, -m and --strict may follow the command, as they may precede it;
    given twice, the later -c counts and every -m loads, in order."""
    module = s.opts.module
    for after, before in (
            (["configtest", "-c", "clean.conf"], ["-c", "clean.conf", "configtest"]),
            (["configtest", "--config=clean.conf"], ["-c", "clean.conf", "configtest"]),
            (["-c", "host.conf", "configtest", "--strict"],
             ["--strict", "-c", "host.conf", "configtest"]),
            (["configtest", "--strict", "--json", "-chost.conf"],
             ["--strict", "-c", "host.conf", "configtest", "--json"]),
            (["-c", "missing.conf", "checksum", "-c", "host.conf"],
             ["-c", "host.conf", "checksum"]),
            (["cloak", "x", "-c", "host.conf", "y"], ["-c", "host.conf", "cloak", "x", "y"]),
            (["-c", "host.conf", "info", "-m", module], ["-c", "host.conf", "-m", module, "info"]),
            (["-c", "host.conf", "-m", module, "cloak", "-m", module, "x"],
             ["-c", "host.conf", "-m", module, "-m", module, "cloak", "x"]),
            (["mask", "--strict", "-c", "host.conf", "10.0.0.0/22"],
             ["--strict", "-c", "host.conf", "mask", "10.0.0.0/22"]),
            (["help", "configtest"], ["configtest", "--help"])):
        same_as(s, after, s.run(after), before)
    # after "--" they are operands
    operand = ["-c", "host.conf", "cloak", "--", "-c"]
    same_as(s, operand, s.run(operand), ["-c", "host.conf", "cloak"], b"-c\n")
    status, _, _ = s.run(["-c", "host.conf", "configtest", "--strict"])
    if status != 1:
        s.fail(["configtest", "--strict"], "exit status %d: the warnings did not count" % status)
    s.expect_table([
        (["configtest", "-c"], 2, b"", usage_error(b"-c needs a value", b"configtest")),
        (["cloak", "x", "--module"], 2, b"", usage_error(b"--module needs a value", b"cloak")),
        (["configtest", "-c", ""], 2, b"", usage_error(b"-c needs a FILE, not an empty text")),
        (["-c", "host.conf", "cloak", "-m", "", "x"], 2, b"",
         usage_error(b"-m needs a MODULE, not an empty text")),
        (["configtest", "--strict=yes"], 2, b"",
         usage_error(b"--strict takes no value", b"configtest")),
        (["-c", "host.conf", "checksum", "--stirct"], 2, b"",
         usage_error(b'unknown option "--stirct"; did you mean --strict?', b"checksum")),
        # --version is the tool's, not a command's
        (["configtest", "--version"], 2, b"",
         usage_error(b'unknown option "--version"', b"configtest")),
    ])


# -- the command line ----------------------------------------------------------

COMMANDS = ("cloak", "checksum", "configtest", "genkeys", "mask", "info", "redact", "uncloak",
            "rekey", "compare")


def same_as(s, name, got, want_args, stdin=b""):
    """got (status, out, err) is what want_args gives."""
    s.check(name, got, s.run(want_args, stdin))


def valid_ipv4(text):
    try:
        return str(ipaddress.IPv4Address(text.decode())) == text.decode()
    except ValueError:
        return False


def group_spellings(s):
    """Every option spelling getopt_long gives, on every command that takes
    the option, answers as the plainest spelling does."""
    ip_cloak = lines([s.ip_cloak(b"192.0.2.1")])
    # global options: attached, separate, long with = and with a space
    for forms in ((["-c", "ip.conf"], ["-cip.conf"], ["--config", "ip.conf"],
                   ["--config=ip.conf"]),
                  (["-c", "ip.conf", "-m", s.opts.module], ["-c", "ip.conf", "-m" + s.opts.module],
                   ["-c", "ip.conf", "--module", s.opts.module],
                   ["-c", "ip.conf", "--module=" + s.opts.module])):
        for form in forms:
            s.expect(form + ["cloak", "192.0.2.1"], 0, ip_cloak)
    s.expect(["--strict", "-c", "clean.conf", "checksum"], 0,
             lines([derive_vectors.key_checksum(SECRET_KEYS)]))

    # -j on every command with workers: one range, every spelling
    rows = [(h, c) for h, c in s.answers.host_mode_rows(KEYS, PREFIX)
            if re.fullmatch(rb"\d+\.\d+\.\d+\.\d+", h) and valid_ipv4(h)]
    texts = [h for h, _ in rows]
    cloaks = [c for _, c in rows]
    jobs_cases = [
        (["cloak"], [], lines(texts), lines(cloaks), 0),
        (["redact"], [], lines(texts), lines(cloaks), 0),
        (["uncloak"], [c.decode() for c in cloaks[:3]], b"", lines(texts[:3]), 0),
        (["rekey", "--to", "new.conf"], [c.decode() for c in cloaks[:3]], b"",
         lines(cloaks_under(SECRET_KEYS, texts[:3])), 0),
    ]
    s.write("new.conf", keys_config(SECRET_KEYS))
    for command, operands, stdin, out, status in jobs_cases:
        for jobs in (["-j4"], ["-j", "4"], ["--jobs=4"], ["--jobs", "4"], ["-j1"]):
            s.expect(["-c", "host.conf"] + command + jobs + operands, status, out, b"", stdin)
        for bad in ("0", "1025", "x", "-1"):
            s.expect(["-c", "host.conf"] + command + ["--jobs", bad] + operands, 2, b"",
                     usage_error(b'-j "%s" is not a number from 1 to 1024' % bad.encode(),
                                 command[0].encode()))
        s.expect(["-c", "host.conf"] + command + operands + ["--jobs"], 2, b"",
                 usage_error(b"--jobs needs a value", command[0].encode()))

    # options with a value, = or a space; flags grouped or not; -- ends them
    for args, want in (
            (["cloak", "--ip=192.0.2.1", "x"], ["cloak", "--ip", "192.0.2.1", "x"]),
            (["uncloak", "--ipv6-prefix=2001:db8::/48", "*:*:1:IP"],
             ["uncloak", "--ipv6-prefix", "2001:db8::/48", "*:*:1:IP"]),
            (["rekey", "--to=host.conf", "x"], ["rekey", "--to", "host.conf", "x"]),
            (["mask", "192.0.2.0/24", "--full"], ["mask", "--full", "192.0.2.0/24"]),
            (["cloak", "x", "--pair"], ["cloak", "--pair", "x"]),
            (["redact", "--hosts", "--stats"], ["redact", "--stats", "--hosts"])):
        same_as(s, args, s.run(["-c", "host.conf"] + args, b"a!b@c.example.net 192.0.2.1\n"),
                ["-c", "host.conf"] + want, b"a!b@c.example.net 192.0.2.1\n")
    # after --, texts that look like options are texts, as on standard input
    same_as(s, ["cloak", "--", "--pair", "-j4"],
            s.run(["-c", "host.conf", "cloak", "--", "--pair", "-j4"]),
            ["-c", "host.conf", "cloak"], b"--pair\n-j4\n")
    s.expect_table([
        (["-c", "host.conf", "--", "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        # a long option is given whole: an abbreviation would change meaning
        # as options are added
        (["-c", "host.conf", "cloak", "--pa", "x"], 2, b"",
         usage_error(b'unknown option "--pa"; did you mean --pair?', b"cloak")),
        (["-c", "host.conf", "cloak", "--pair=", "x"], 2, b"",
         usage_error(b"--pair takes no value", b"cloak")),
    ])
    # genkeys --output FILE and --output=FILE
    for n, form in enumerate((["--output", "spelt1.conf"], ["--output=spelt2.conf"]), 1):
        status, out, err = s.run(["genkeys"] + form)
        s.check(["genkeys"] + form, (status, out, err.split(b" MD5:")[0]),
                (0, b'include "%s";\n' % os.path.realpath(s.path("spelt%d.conf" % n)).encode(),
                 b"cloakctl: genkeys: key checksum"))


def group_help(s):
    """help [COMMAND] prints what --help prints; a mistyped command or option
    gets a suggestion by the edit distance of the directive suggestions."""
    s.check(["help"], s.run(["help"]), s.run(["--help"]))
    s.check(["help", "--help"], s.run(["help", "--help"]), s.run(["--help"]))
    for command in COMMANDS:
        got = s.run(["help", command])
        s.check(["help", command], got, s.run([command, "--help"]))
        if got[0] != 0 or not got[1].startswith(b"usage: "):
            s.fail(["help", command], "no help")
    s.expect_table([
        (["clok"], 2, b"", usage_error(b'unknown command "clok"; did you mean cloak?')),
        (["uncloack", "x"], 2, b"", usage_error(b'unknown command "uncloack"; did you mean uncloak?')),
        (["CONFIGTEST"], 2, b"", usage_error(b'unknown command "CONFIGTEST"; did you mean configtest?')),
        (["hlep"], 2, b"", usage_error(b'unknown command "hlep"; did you mean help?')),
        (["frobnicate"], 2, b"", usage_error(b'unknown command "frobnicate"')),
        (["help", "mask", "x"], 2, b"", usage_error(b"help takes one COMMAND at most")),
        (["help", "rekye"], 2, b"", usage_error(b'unknown command "rekye"; did you mean rekey?')),
        (["--stirct", "checksum"], 2, b"",
         usage_error(b'unknown option "--stirct"; did you mean --strict?')),
        (["--confg", "x", "checksum"], 2, b"",
         usage_error(b'unknown option "--confg"; did you mean --config?')),
        (["-c", "host.conf", "cloak", "--pari", "x"], 2, b"",
         usage_error(b'unknown option "--pari"; did you mean --pair?', b"cloak")),
        (["-c", "host.conf", "cloak", "-pair", "x"], 2, b"",
         usage_error(b'unknown option "-p"; did you mean --pair?', b"cloak")),
        (["-c", "host.conf", "cloak", "-x", "y"], 2, b"",
         usage_error(b'unknown option "-x"', b"cloak")),
        (["-c", "host.conf", "redact", "--host"], 2, b"",
         usage_error(b'unknown option "--host"; did you mean --hosts?', b"redact")),
        (["-c", "host.conf", "configtest", "--jsno"], 2, b"",
         usage_error(b'unknown option "--jsno"; did you mean --json?', b"configtest")),
        (["-c", "host.conf", "rekey", "--too", "x"], 2, b"",
         usage_error(b'unknown option "--too"; did you mean --to?', b"rekey")),
        (["genkeys", "--ouptut", "x"], 2, b"",
         usage_error(b'unknown option "--ouptut"; did you mean --output?', b"genkeys")),
        (["-c", "host.conf", "cloak", "--frobnicate", "x"], 2, b"",
         usage_error(b'unknown option "--frobnicate"', b"cloak")),
    ])


def group_completion(s):
    """The bash completion offers commands, options and files: each word as
    it can be typed, the global options that may follow a command among a
    command's options."""
    script = os.path.join(s.opts.source_dir, "tools", "cloakctl", "completion", "cloakctl.bash")
    for name in ("c1.conf", "c2.conf", "data.log"):
        s.write(name, b"")
    files = sorted(os.listdir(s.work))
    for words, want in (
            ([""], sorted(COMMANDS + ("help",))),
            (["c"], ["checksum", "cloak", "compare", "configtest"]),
            (["--c"], ["--config"]),
            (["-"], sorted(["-c", "--config", "-m", "--module", "--strict", "-h", "--help",
                            "--version"])),
            (["-c", "c"], [f for f in files if f.startswith("c")]),
            (["--config", ""], files),
            (["-c", "c1.conf", "cl"], ["cloak"]),
            (["cloak", "--"], ["--config", "--help", "--ip", "--jobs", "--json", "--line-buffered",
                               "--module", "--pair", "--strict"]),
            (["cloak", "-j", ""], []),
            (["cloak", "x", ""], []),
            (["redact", "--"], ["--config", "--help", "--hosts", "--jobs", "--line-buffered",
                                "--module", "--stats", "--strict"]),
            (["redact", "d"], ["data.log"]),
            (["redact", "--", "-"], []),
            (["compare", "c1"], ["c1.conf"]),
            (["rekey", "--to", "c"], [f for f in files if f.startswith("c")]),
            (["genkeys", "--output", "c2"], ["c2.conf"]),
            (["genkeys", "--owner", "roo"], ["root"]),
            (["configtest", "--"], ["--config", "--files", "--help", "--json", "--module",
                                    "--quiet", "--strict"]),
            (["configtest", "--st"], ["--strict"]),
            (["configtest", "-c", "c"], [f for f in files if f.startswith("c")]),
            (["cloak", "-m", "d"], ["data.log"]),
            (["-m", "x.so", "cl"], ["cloak"]),
            (["--module", "x.so", "--strict", "co"], ["compare", "configtest"]),
            (["help", "re"], ["redact", "rekey"]),
            (["mask", "--f"], ["--full"]),
            (["mask", "--"], ["--config", "--full", "--help", "--json", "--max-masks", "--module",
                              "--strict", "--widen"]),
            (["mask", "--max-masks", ""], []),
            (["uncloak", "--p"], ["--progress"]),
            (["rekey", "--f"], ["--force"]),
            # an optional value is attached: both words can be typed
            (["rekey", "--in"], ["--in-place", "--in-place="]),
            (["rekey", "--b"], ["--both", "--break-hard-links"])):
        got = complete(s, script, words)
        if got != want:
            s.fail(["complete"] + words, "offers %s, expected %s" % (got, want))
