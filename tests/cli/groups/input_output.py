"""input_output.py - what every command does with its input and output: write
errors, closed descriptors, memory over long streams, bounded lines, -,
--line-buffered, -j and file size limits. One ctest cli.NAME per group_NAME
function; the suite, the shared constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def group_output(s):
    """A failed write is an error; a reader that went away is not."""
    for args, stdin in [
        (["--help"], b""), (["--version"], b""), (["cloak", "--help"], b""),
        (["cloak", "irc.example.net"], b""), (["cloak"], b"irc.example.net\n"),
        (["checksum"], b""), (["-c", "clean.conf", "configtest"], b""), (["genkeys"], b""),
        (["mask", "192.0.2.0/24"], b""), (["info"], b""),
    ]:
        with open("/dev/full", "wb") as full:
            status, _, err = s.run(args, stdin, stdout=full)
        s.check(args + [">/dev/full"], (status, err), (2, FULL))
    # a write failure outranks rejected lines
    with open("/dev/full", "wb") as full:
        status, _, err = s.run(["cloak"], b"a b c\nx\n", stdout=full)
    s.check("cloak >/dev/full", (status, err),
            (2, b"cloakctl: line 1: more than two fields; a line is TEXT or TEXT IP\n" + FULL))

    big = s.path("big.txt")
    with open(big, "wb") as f:
        f.write(b"192.0.2.1\n" * 200000)
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run(["sh", "-c", '"$0" cloak < big.txt | head -n 1', s.ctl],
                       capture_output=True, cwd=s.work, env=env, timeout=300)
    s.check("cloak < big | head", (p.returncode, p.stdout, p.stderr),
            (0, lines([s.cloak(b"192.0.2.1")]), b""))
    # killed by SIGPIPE, as filters are; with SIGPIPE ignored, exit status 2
    for restore, want in ((True, -signal.SIGPIPE), (False, 2)):
        with open(big, "rb") as stdin:
            p = subprocess.Popen([s.ctl, "cloak"], stdin=stdin, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=s.work, env=env,
                                 restore_signals=restore)
            p.stdout.read(10)
            p.stdout.close()
            err = p.stderr.read()
            status = p.wait(timeout=300)
        s.check("cloak, reader gone, SIGPIPE %s" % ("default" if restore else "ignored"),
                (status, err), (want, b""))
    # A closed standard descriptor is never taken for a worker's socket:
    # output there is the usual write error; a closed standard error loses
    # the reports, never an output line; a closed standard input the usual
    # read error.
    bad_fd = b"Bad file descriptor\n"
    for args, stdin, out, status, reports in closed_descriptor_table(s):
        s.check(args + [">&-"], run_with_closed(s, args, stdin, 1),
                (2, b"", reports + b"cloakctl: cannot write standard output: " + bad_fd))
        s.check(args + ["2>&-"], run_with_closed(s, args, stdin, 2), (status, out, b""))
        if stdin:
            # the searches name their input as rekey names a FILE
            unread = (b"cloakctl: standard input: cannot read: " if args[2] in ("uncloak", "rekey")
                      else b"cloakctl: cannot read standard input: ")
            s.check(args + ["<&-"], run_with_closed(s, args, stdin, 0), (2, b"", unread + bad_fd))

    # results large enough to go past the output buffer, from workers too
    for jobs in ("1", "2"):
        with open(big, "rb") as stdin, open("/dev/full", "wb") as full:
            p = subprocess.run([s.ctl, "cloak", "-j", jobs], stdin=stdin, stdout=full,
                               stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=300)
        s.check("cloak -j %s < big >/dev/full" % jobs, (p.returncode, p.stderr), (2, FULL))
        with open(big, "rb") as stdin:
            p = subprocess.Popen([s.ctl, "cloak", "-j", jobs], stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=s.work,
                                 env=env, restore_signals=False)
            p.stdout.read(10)
            p.stdout.close()
            err = p.stderr.read()
            status = p.wait(timeout=300)
        s.check("cloak -j %s, reader gone, SIGPIPE ignored" % jobs, (status, err), (2, b""))


def run_with_closed(s, args, stdin, fd):
    """cloakctl ARGS with descriptor fd (0, 1 or 2) closed before exec: the
    exit status and what could be read of standard output and error. The
    dynamic loader's debug log (the sanitizer run asks for one) is opened
    before cloakctl starts, and would take the closed descriptor's place."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    p = subprocess.run([s.ctl] + args, input=None if fd == 0 else stdin,
                       stdin=subprocess.DEVNULL if fd == 0 else None, capture_output=True,
                       cwd=s.work, env=env, timeout=120, preexec_fn=lambda: os.close(fd))
    s.no_key_in(args, p.stdout + p.stderr)
    return p.returncode, p.stdout, p.stderr


def closed_descriptor_table(s):
    """Every command with workers, given work for two and a line it reports:
    (args, stdin, standard output, exit status, the reports printed before
    a write to standard output is first found to fail)."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    s.write("log.txt", b"at 192.0.2.1 and 2001:db8::1, irc.example.net\n" * 12000)
    log_out = (b"at " + s.cloak(b"192.0.2.1") + b" and " + s.cloak(b"2001:db8::1")
               + b", irc.example.net\n") * 12000
    hosts = [b"192.0.2.1", b"2001:db8::1", b"irc.example.net", b"localhost"] * 5000 + [b"a b c"]
    v4 = [b"198.51.100.7", b"203.0.113.200"]
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    masks = [form for cloak in old for form in mask_forms(cloak)]
    networks = [net for address in v4 for net in networks_of(address)]
    # cloak and redact write as they go, uncloak and rekey once all is found
    return [
        (["-c", "host.conf", "cloak", "-j", "2"], lines(hosts),
         lines([s.cloak(h) for h in hosts[:-1]] + [b""]), 3, b""),
        (["-c", "host.conf", "redact", "-j", "2", "log.txt"], b"", log_out, 0, b""),
        (["-c", "host.conf", "uncloak", "-j", "2"], lines(masks + [b"1.2.3.IP"]),
         lines(networks + [b"1.2.3.IP"]), 3,
         b'cloakctl: line 7: "1.2.3.IP" no address has this cloak\n'),
        (["-c", "host.conf", "rekey", "--to", "new.conf", "-j", "2"],
         lines(old + [b"1.2.3.IP"]), lines(new + [b"1.2.3.IP"]), 3,
         b'cloakctl: line 3: "1.2.3.IP" passed unchanged: no address has this cloak under the '
         b'old keys or the new ones\n'),
    ]


def group_stream(s):
    """Memory stays flat however long the input is: the peak resident size
    (VmHWM, which starts afresh at exec) after a long stream is that after a
    short one."""
    def stream(count):
        for start in range(0, count, 10000):
            yield b"".join(b"host%d.example.net 192.0.2.%d\n" % (i, i % 256)
                           for i in range(start, min(count, start + 10000)))

    # The long stream is about 12 MiB in and 12 MiB out.
    memory_stays_flat(s, ["cloak"], stream(20000), stream(400000))


def group_input_is_output(s):
    """An input that is the file standard output writes to (cloak < f >> f)
    would be read back as it is written: refused before a byte is read, as
    cat refuses it, for every command that reads an input and at any -j;
    the file is left as it was."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4, _ = random_addresses(47)
    line = b"*!*@%s connected from %s\n" % (cloaks_under(KEYS, v4[:1])[0], v4[0])
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    env.pop("CLOAKCTL_CONFIG", None)
    stdin = b"cloakctl: standard input: input file is output file\n"

    def bounded():
        # were the input not refused, the run would stop here, not at a
        # full disk
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    for args, err in (
            (["cloak", "-j", "1"], stdin), (["cloak", "-j", "2"], stdin),
            (["cloak", "--line-buffered"], stdin),
            (["redact"], stdin), (["redact", "-j", "2", "-"], stdin),
            (["redact", "other.log", "f.log"], b'cloakctl: "f.log": input file is output file\n'),
            (["redact", "-j", "1", "f.log"], b'cloakctl: "f.log": input file is output file\n'),
            (["uncloak"], stdin), (["uncloak", "--line-buffered"], stdin),
            (["rekey", "--to", "new.conf"], stdin),
            (["rekey", "--to", "new.conf", "--line-buffered"], stdin)):
        for opening in ("ab", "r+b"):
            s.write("f.log", line)
            s.write("other.log", line)
            with open(s.path("f.log"), "rb") as i, open(s.path("f.log"), opening) as o:
                p = subprocess.run([s.ctl, "-c", "host.conf"] + args, stdin=i, stdout=o,
                                   stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=60,
                                   preexec_fn=bounded)
            with open(s.path("f.log"), "rb") as f:
                s.check(args + [opening], (p.returncode, f.read(), p.stderr), (2, line, err))
    # the same file's text through another file is no fault
    s.write("f.log", line)
    with open(s.path("f.log"), "rb") as i, open(s.path("other.log"), "wb") as o:
        p = subprocess.run([s.ctl, "-c", "host.conf", "redact"], stdin=i, stdout=o,
                           stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=60)
    s.check(["redact into another file"], (p.returncode, p.stderr), (0, b""))


def group_output_size_limit(s):
    """Standard output past a file size limit is a named write error on
    every command that writes results, at any -j, not a death by SIGXFSZ
    with no word."""
    v4, _ = random_addresses(53)
    text = b"".join(b"seen %s\n" % a for a in v4 * 40)
    full = b"cloakctl: cannot write standard output: File too large\n"
    # the sanitizer run's loader log would be a file written under the limit
    env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
    env["LC_ALL"] = "C"
    for args in (["cloak"], ["cloak", "-j", "2"], ["redact"], ["redact", "-j", "2"]):
        with open(s.path("limited.out"), "wb") as o:
            p = subprocess.run([s.ctl, "-c", "host.conf"] + args, input=text, stdout=o,
                               stderr=subprocess.PIPE, cwd=s.work, env=env, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(
                                   resource.RLIMIT_FSIZE, (4096, 4096)))
        s.check(args, (p.returncode, b"", p.stderr[-len(full):]), (2, b"", full))


def group_jobs(s):
    """-j N shares standard input among N workers: the output, reports and
    line numbers are those of one process; a worker that dies is named and
    the output ends before the lines it had."""
    s.expect_table([
        (["-c", "host.conf", "cloak", "-j", arg, "x"], 2, b"",
         usage_error(b'-j "%s" is not a number from 1 to 1024' % arg.encode(), b"cloak"))
        for arg in ("0", "1025", "x", "2x", "-1", "")
    ] + [(["-c", "host.conf", "cloak", "x", "-j"], 2, b"",
          usage_error(b"-j needs a value", b"cloak"))])

    # Rejected lines everywhere, the input several blocks long: every
    # worker gets chunks, and results come back out of order.
    rows = [(h, c) for h, c in s.answers.host_mode_rows(KEYS, PREFIX)
            if not any(b in WHITE_SPACE for b in h)]
    rows += [
        (b"a b c", None, b"more than two fields; a line is TEXT or TEXT IP"),
        (b"192.0.2.1 198.51.100.23", s.cloak(b"192.0.2.1", b"198.51.100.23")),
        (b"h 1.2.3", None, b'IP field "1.2.3"' + NOT_IP),
        (b"2001:db8::1", s.cloak(b"2001:db8::1")),
    ]
    mixed = (rows * (20000 // len(rows) + 1))[:20000]
    mixed[15000] = (b"x" * 4097, None, b"longer than 4096 bytes")
    stdin, out, err = batch(mixed)
    for jobs in (["-j", "1"], ["-j", "4"], ["--jobs=3"], []):
        s.expect(["-c", "host.conf", "cloak"] + jobs, 3, out, err, stdin)
    stdin, out, err = batch(mixed, pair=True)
    s.expect(["-c", "host.conf", "cloak", "--pair", "-j", "4"], 3, out, err, stdin)
    s.expect(["-c", "host.conf", "cloak", "-j", "4"], 0)

    # The fake module's callback kills its worker on the text "die", and
    # leaves it no memory to spare on "starve".
    s.write("fake.conf", b"set {\n    fake-setting yes;\n};\n")
    for text, late, ending in worker_endings(s):
        at = 15000 if late else 0
        texts = [b"client%d.example.net" % i for i in range(20000)]
        texts[at] = text
        status, got, err = s.run(["-c", "fake.conf", "-m", s.opts.dying_module, "cloak", "-j",
                                  "4"], lines(texts))
        m = re.match(rb"cloakctl: cloak: worker [1-4] \(pid \d+\) " + ending
                     + rb"; the output ends after line (\d+)\n\Z", err)
        name = "worker given %s at line %d" % (text.decode(), at + 1)
        if status != 4 or not m:
            s.fail(name, "exit status %d, stderr %s" % (status, s.show(err)))
            continue
        shown = int(m.group(1))
        # a prefix of the output, ending before the line that ended it
        if shown > at or got != lines(b"fake:" + t for t in texts[:shown]):
            s.fail(name, "output is not the first %d lines" % shown)


def limited(limit_bytes):
    """preexec_fn: the child's address space capped at limit_bytes."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    return apply


def group_bounds(s):
    """Lines are bounded: a longer one is reported, skipped without being
    stored, and gives its empty line; a read failure of any kind is exit
    status 2."""
    # 4096 bytes is the longest line: here a client padded with blanks
    longest = b"irc.example.net" + b" " * (4096 - 15)
    s.expect(["-c", "host.conf", "cloak"], 3,
             lines([s.cloak(b"localhost"), s.cloak(b"irc.example.net"), b"", b"",
                    s.cloak(b"localhost")]),
             b"cloakctl: line 3: longer than 4096 bytes\n"
             b"cloakctl: line 4: longer than 4096 bytes\n",
             lines([b"localhost", longest, longest + b" ", b"x" * 100000, b"localhost"]))

    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"], capture_output=True, cwd=s.work,
                       env=env, timeout=60, preexec_fn=lambda: os.close(0))
    s.check("cloak, standard input closed", (p.returncode, p.stdout, p.stderr),
            (2, b"", b"cloakctl: cannot read standard input: Bad file descriptor\n"))

    if s.opts.sanitized:
        return  # the sanitizers reserve more address space than any cap leaves
    cap = 40 << 20
    for jobs in ([], ["-j", "2"]):
        # a 30 MB line between two short ones, under a cap it would not fit in
        p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"] + jobs,
                           input=b"localhost\n" + b"x" * 30000000 + b"\nirc.example.net\n",
                           capture_output=True,
                           cwd=s.work, env=env, timeout=120, preexec_fn=limited(cap))
        s.check(["cloak"] + jobs + ["30 MB line, 40 MiB cap"], (p.returncode, p.stdout, p.stderr),
                (3, lines([s.cloak(b"localhost"), b"", s.cloak(b"irc.example.net")]),
                 b"cloakctl: line 2: longer than 4096 bytes\n"))
    # /dev/zero: one endless line of NUL bytes, here its first 64 MiB
    with subprocess.Popen(["head", "-c", str(64 << 20), "/dev/zero"],
                          stdout=subprocess.PIPE) as zeros:
        p = subprocess.run([s.ctl, "-c", "host.conf", "cloak"], stdin=zeros.stdout,
                           capture_output=True, cwd=s.work, env=env, timeout=120,
                           preexec_fn=limited(cap))
        zeros.stdout.close()
    s.check("cloak < 64 MiB of /dev/zero, 40 MiB cap", (p.returncode, p.stdout, p.stderr),
            (3, b"\n", b"cloakctl: line 1: longer than 4096 bytes\n"))


def group_stdin(s):
    """- is standard input wherever a FILE is read."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    log = b"from 192.0.2.1 to 2001:db8::1\n"
    redacted = b"from %s to %s\n" % (s.cloak(b"192.0.2.1"), s.cloak(b"2001:db8::1"))
    s.write("log.txt", b"in a file 192.0.2.1\n")
    from_file = b"in a file %s\n" % s.cloak(b"192.0.2.1")
    os.makedirs(s.path("sub"), exist_ok=True)
    s.write("sub/keys.conf", keys_config(KEYS, b'    cloak-prefix "hidden";\n'))
    checksum = lines([s.answers.checksum(KEYS)])
    for args, status, out, err, stdin in (
            (["-c", "host.conf", "redact", "-"], 0, redacted, b"", log),
            (["-c", "host.conf", "redact", "log.txt", "-", "log.txt"], 0,
             from_file + redacted + from_file, b"", log),
            (["-c", "-", "checksum"], 0, checksum, b"", CONFIGS["host.conf"]),
            (["--config=-", "cloak", "192.0.2.1"], 0, lines([s.cloak(b"192.0.2.1")]), b"",
             CONFIGS["host.conf"]),
            # includes are relative to the working directory
            (["-c", "-", "checksum"], 0, checksum, b"", b'include "sub/keys.conf";\n'),
            (["compare", "-", "host.conf"], 0,
             b'-: key checksum %s, cloak-method host, cloak-prefix "hidden"\n'
             b'host.conf: key checksum %s, cloak-method host, cloak-prefix "hidden"\n'
             % (s.answers.checksum(KEYS), s.answers.checksum(KEYS))
             + b"cloakctl: all 2 configurations cloak alike\n", b"", CONFIGS["host.conf"]),
            (["-c", "-", "rekey", "--to", "new.conf", s.cloak(b"192.0.2.1").decode()], 0,
             lines(cloaks_under(SECRET_KEYS, [b"192.0.2.1"])), b"", CONFIGS["host.conf"])):
        s.expect(args, status, out, err, stdin)
    # the configuration and the input cannot both be standard input
    taken = b"the configuration is standard input (-c -), so the input must come as arguments or FILEs"
    for command in (["cloak"], ["redact"], ["redact", "-"], ["uncloak"],
                    ["rekey", "--to", "host.conf"], ["mask"]):
        s.expect(["-c", "-"] + command, 2, b"", usage_error(taken, command[0].encode()),
                 CONFIGS["host.conf"])
    # NEW is read twice (tested first, loaded after the search)
    s.expect(["-c", "host.conf", "rekey", "--to", "-", "x"], 2, b"",
             usage_error(b"--to needs a FILE: NEW is read twice, so it cannot be standard input",
                         b"rekey"))
    status, out, err = s.run(["-c", "-", "configtest"], b"set {\n")
    s.check(["-c", "-", "configtest"], (status, out, err.startswith(b"-:")),
            (1, b"cloakctl: configuration - is not valid\n", True))


def read_answer(s, p, name):
    """One line from a coprocess, or a failure if none comes: the process
    must answer before it is sent the next line."""
    ready, _, _ = select.select([p.stdout], [], [], 60)
    if not ready:
        s.fail(name, "no answer to a line: it waits in a buffer")
        return None
    return p.stdout.readline()


def group_line_buffered(s):
    """A program that sends a line and waits for its answer gets it."""
    env = dict(os.environ, LC_ALL="C")
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4 = [b"198.51.100.7", b"203.0.113.200"]
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    for args, sent, want in (
            (["uncloak", "--line-buffered"],
             [b"*!*@" + old[0] + b" op", b"no cloak", mask_forms(old[1])[2]],
             [b"*!*@198.51.100.7 op", b"no cloak", b"203.0.0.0/16"]),
            (["rekey", "--to", "new.conf", "--line-buffered"],
             [b"ban user { mask \"*@" + old[0] + b"\"; };", b"# end", mask_forms(old[1])[1]],
             [b"ban user { mask \"*@" + new[0] + b"\"; };", b"# end", mask_forms(new[1])[1]]),
            (["cloak", "--line-buffered"], [b"192.0.2.1", b"irc.example.net", b"a b c"],
             [s.cloak(b"192.0.2.1"), s.cloak(b"irc.example.net"), b""]),
            (["cloak", "--line-buffered", "--pair"], [b"2001:db8::1"],
             [b"2001:db8::1\t" + s.cloak(b"2001:db8::1")]),
            (["redact", "--line-buffered"], [b"at 192.0.2.1 now", b"and 2001:db8::1"],
             [b"at %s now" % s.cloak(b"192.0.2.1"), b"and %s" % s.cloak(b"2001:db8::1")])):
        name = ["-c", "host.conf"] + args
        p = subprocess.Popen([s.ctl] + name, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=s.work, env=env, bufsize=0)
        for line, answer in zip(sent, want):
            p.stdin.write(line + b"\n")
            p.stdin.flush()
            got = read_answer(s, p, name)
            if got is None:
                p.kill()
                break
            if got != answer + b"\n":
                s.fail(name, "answer %s to a line, expected %s" % (s.show(got), s.show(answer)))
        p.stdin.close()
        rest = p.stdout.read()
        p.wait(timeout=60)
        p.stderr.close()
        if rest:
            s.fail(name, "more output than answers: %s" % s.show(rest))


    # a worker's answer would wait while the parent reads on: one process
    for command in (["cloak"], ["redact"], ["uncloak"], ["rekey", "--to", "new.conf"]):
        s.expect(["-c", "host.conf"] + command + ["--line-buffered", "-j2"], 2, b"",
                 usage_error(b"--line-buffered answers each line at once, in one process: it "
                             b"takes no -j above 1", command[0].encode()))
    # the searches number the lines of the stream, and answer from standard
    # input only
    s.expect(["-c", "host.conf", "uncloak", "--line-buffered"], 3,
             lines([b"x", b"1.2.3.IP"]), b'cloakctl: line 2: "1.2.3.IP" no address has this cloak\n',
             lines([b"x", b"1.2.3.IP"]))
    # one line is held at a time, and it is bounded
    s.expect(["-c", "host.conf", "uncloak", "--line-buffered"], 2, b"x\n",
             b"cloakctl: line 2: longer than 1 MiB: --line-buffered answers shorter lines; "
             b"without it lines of any length are read\n", b"x\n" + b"y" * (1 << 21) + b"\n")
    for command in (["uncloak"], ["rekey", "--to", "new.conf"]):
        s.expect(["-c", "host.conf"] + command + ["--line-buffered", "x"], 2, b"",
                 usage_error(b"--line-buffered answers lines of standard input: it takes no TEXT",
                             command[0].encode()))


# -- bad input and exhausted resources ------------------------------------------

CAP = 16 << 20
TOO_LARGE = b"more than 16 MiB: File too large"


def run_limited(s, args, limit_bytes):
    """cloakctl under an address-space cap, set in the child before exec."""
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([s.ctl] + args, capture_output=True, cwd=s.work, env=env,
                       preexec_fn=limited(limit_bytes), timeout=300)
    return p.returncode, p.stdout, p.stderr


def group_limits(s):
    def too_large(name):
        return b'cloakctl: cannot read config "%s": %s; name the configuration with -c FILE or CLOAKCTL_CONFIG\n' % (name, TOO_LARGE)

    # a file over the cap is refused from its size, without being read
    with open(s.path("huge.conf"), "wb") as f:
        f.truncate(1 << 40)
    s.expect(["-c", "huge.conf", "configtest"], 2, b"", too_large(b"huge.conf"))
    # a device that never ends is read only up to the cap
    s.expect(["-c", "/dev/zero", "configtest"], 2, b"", too_large(b"/dev/zero"))
    s.expect(["-c", "/dev/zero", "checksum"], 2, b"", too_large(b"/dev/zero"))
    # at the cap a file is read; one byte more is refused
    body = keys_config(SECRET_KEYS)
    s.write("at-cap.conf", body + b"#" * (CAP - len(body) - 1) + b"\n")
    s.expect(["-c", "at-cap.conf", "configtest"], 0,
             b"cloakctl: configuration at-cap.conf is valid\n")
    s.write("over-cap.conf", body + b"#" * (CAP - len(body)) + b"\n")
    s.expect(["-c", "over-cap.conf", "configtest"], 2, b"", too_large(b"over-cap.conf"))

    # a FIFO is read under the same cap, whatever its writer sends
    for name, data, status, err in (
            ("small.fifo", body, 0, b""),
            # a writer that closes without a byte: refused, not taken as empty
            ("empty.fifo", b"", 2,
             b'cloakctl: cannot read config "empty.fifo": a FIFO that gave no data; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'),
            ("endless.fifo", b"#" * (CAP + (1 << 20)), 2, too_large(b"endless.fifo"))):
        os.mkfifo(s.path(name))

        def feed(path=s.path(name), data=data):
            try:
                with open(path, "wb") as f:
                    f.write(data)
            except BrokenPipeError:
                pass
        writer = threading.Thread(target=feed)
        writer.start()
        got = s.run(["-c", name, "checksum"])
        writer.join(60)
        s.check(["-c", name, "checksum"], (got[0], got[2]), (status, err))

    # past 100 errors the test stops, says so, and counts what it did not show
    entries = 200000
    s.write("many.conf", keys_config(SECRET_KEYS)[:-3] +
            b"    cloak-prefix;\n" * entries + b"};\n")
    status, out, err = s.run(["-c", "many.conf", "configtest"])
    shown = err.split(b"\n")[:-1]
    want_last = (b"cloakctl: too many errors: stopped after 100; %d set entries not tested"
                 % (entries - 100))
    s.check(["many.conf", "configtest"],
            (status, out, len(shown), shown[-1] if shown else b"", shown[0] if shown else b""),
            (1, b"cloakctl: configuration many.conf is not valid\n", 101, want_last,
             b"many.conf:7: error: set::cloak-prefix: no value given"))
    # as many of the daemon's own entries pass, strict or not
    s.write("daemons.conf", keys_config(SECRET_KEYS)[:-3] +
            b"".join(b"    x%d y;\n" % i for i in range(entries)) + b"};\n")
    for strict in ([], ["--strict"]):
        s.expect(strict + ["-c", "daemons.conf", "configtest"], 0,
                 b"cloakctl: configuration daemons.conf is valid\n")

    # control bytes from a configuration are shown escaped, never raw
    s.write("ctl.conf", keys_config(SECRET_KEYS, b'    cloak-method "f\x1b[2Jx\rst";\n'))
    s.expect(["-c", "ctl.conf", "configtest"], 1,
             b"cloakctl: configuration ctl.conf is not valid\n",
             b"ctl.conf:7: error: set::cloak-method: unknown method 'f\\x1b[2Jx\\x0dst'. "
             b"The only supported methods are: 'ip' and 'host'\n")
    os.makedirs(s.path("ctl\x1bdir"))
    s.write("ctl\x1bdir/c.conf", CONFIGS["nokeys.conf"])
    s.expect(["-c", "ctl\x1bdir/c.conf", "checksum"], 1, b"",
             b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration ctl\\x1bdir/c.conf is not valid\n")

    # a byte-order mark does not hide the block after it
    s.write("bom.conf", b"\xef\xbb\xbf" + keys_config(KEYS))
    s.expect(["-c", "bom.conf", "checksum"], 0, lines([s.answers.checksum(KEYS)]))

    # the host's cloak-prefix: one line always, and what a long one costs
    s.write("nl.conf", keys_config(KEYS, b'    cloak-prefix "two\nlines";\n'))
    s.expect(["-c", "nl.conf", "cloak", "irc.example.net"], 1, b"",
             b"nl.conf:7: error: set::cloak-prefix: a control byte or white space (byte 4) would "
             b"break every line a cloak is shown in\n"
             b"cloakctl: configuration nl.conf is not valid\n")
    s.write("long.conf", keys_config(KEYS, b'    cloak-prefix "%s";\n' % (b"p" * 62)))
    status, out, err = s.run(["-c", "long.conf", "cloak", "a.example.net", "b.example.org"])
    s.check(["long prefix"], (status, err),
            (0, b"long.conf:7: warning: set::cloak-prefix: 62 characters leave no room for the "
                b"hexadecimal digits of a host-name cloak (63 characters at most): every client "
                b"with a host name gets the same cloak\n"))
    if out != lines([b"p" * 62 + b"-"] * 2):
        s.fail(["long prefix"], "the cloaks are not cut as the module cuts them: %r" % out)

    # checksum --help says what a ':' in a key does
    _, help_text, _ = s.run(["checksum", "--help"])
    if b"containing ':' can share a checksum and still cloak differently" not in b" ".join(
            help_text.split()):
        s.fail(["checksum", "--help"], "the help does not warn about ':' in keys")

    if s.opts.sanitized:  # the sanitizers reserve more address space than any cap leaves
        return
    # memory runs out: a clean message and exit status 2, never an abort
    limit = 160 << 20
    s.write("wide.conf", keys_config(SECRET_KEYS) + b"a;\n" * (5 << 20))
    for args in (["-c", "wide.conf", "configtest"], ["-c", "wide.conf", "checksum"],
                 ["-c", "wide.conf", "cloak", "x"]):
        s.check(args + ["(limited)"], run_limited(s, args, limit),
                (2, b"", b"cloakctl: out of memory\n"))
    # the same limit leaves room for an ordinary run
    status, out, err = run_limited(s, ["-c", "clean.conf", "cloak", "192.0.2.1"], limit)
    s.check(["clean.conf (limited)"], (status, err), (0, b""))
