"""genkeys.py - cloakctl genkeys: new keys and the files they are written to. One
ctest cli.NAME per group_NAME function; the suite, the shared constants and
helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


GENKEYS_BLOCK = re.compile(
    rb"# New cloak keys from cloakctl genkeys\. Use the same three keys, in the\n"
    rb"# same order, on every server of your network, and keep them secret\.\n"
    rb"set \{\n    cloak-keys \{\n" +
    (rb'        "([A-Za-z0-9]{40,99})";\n' * 3) +
    rb"    \};\n\};\n\Z")


def group_genkeys(s):
    seen = set()
    for run in ("gen1.conf", "gen2.conf"):
        status, out, err = s.run(["-c", "missing.conf", "genkeys"])
        m = GENKEYS_BLOCK.match(out)
        # The block holds keys: describe a failure without showing it.
        if status != 0 or not m:
            s.fail(["genkeys"], "exit status %d, block %s"
                   % (status, "as expected" if m else "not in the expected form"))
            continue
        keys = m.groups()
        # the new keys' checksum, as a fingerprint, beside the block
        s.check(["genkeys", "(stderr)"], (err,),
                (b"cloakctl: genkeys: key checksum %s\n" % derive_vectors.key_checksum(keys),))
        for key in keys:
            if not (re.search(rb"[A-Z]", key) and re.search(rb"[a-z]", key)
                    and re.search(rb"[0-9]", key)):
                s.fail(["genkeys"], "a key does not mix upper case, lower case and digits")
        if len(set(keys)) != 3 or seen & set(keys):
            s.fail(["genkeys"], "keys repeat within a block or across runs")
        seen |= set(keys)
        s.write(run, out)
        s.expect(["-c", run, "configtest"], 0,
                 b"cloakctl: configuration %s is valid\n" % run.encode())
        status, out, err = s.run(["-c", run, "cloak", "192.0.2.1"])
        if status != 0 or err or out == lines([s.cloak(b"192.0.2.1")]) \
                or not re.fullmatch(rb"[0-9A-F]{1,8}\.[0-9A-F]{1,8}\.[0-9A-F]{1,8}\.IP\n", out):
            s.fail(["-c", run, "cloak", "192.0.2.1"], "no new IPv4 cloak from the new keys")


def group_genkeys_output(s):
    status, out, err = s.run(["genkeys", "--output", "new-keys.conf"])
    path = s.path("new-keys.conf")
    if os.stat(path).st_mode & 0o777 != 0o600:
        s.fail(["genkeys", "--output"], "mode %o, expected 600" % (os.stat(path).st_mode & 0o777))
    with open(path, "rb") as f:
        block = f.read()
    m = GENKEYS_BLOCK.match(block)
    if not m:
        s.fail(["genkeys", "--output"], "the file does not hold the block")
    # the include line alone, which can be added to a configuration as it
    # is; the checksum on standard error, as without --output
    s.check(["genkeys", "--output"], (status, out, err),
            (0, b'include "%s";\n' % os.path.realpath(path).encode(),
             b"cloakctl: genkeys: key checksum %s\n"
             % (derive_vectors.key_checksum(m.groups()) if m else b"?")))
    # as the daemon's configuration includes it: no warning
    s.write("with-keys.conf", out)
    s.expect(["-c", "with-keys.conf", "configtest"], 0,
             b"cloakctl: configuration with-keys.conf is valid\n")
    # an existing file is refused, not overwritten; so is a link
    s.expect(["genkeys", "--output", "new-keys.conf"], 2, b"",
             b'cloakctl: genkeys: "new-keys.conf" exists; it is not overwritten\n')
    with open(path, "rb") as f:
        if f.read() != block:
            s.fail(["genkeys", "--output"], "an existing file was changed")
    os.symlink("elsewhere.conf", s.path("link.conf"))
    s.expect(["genkeys", "--output", "link.conf"], 2, b"",
             b'cloakctl: genkeys: "link.conf" exists; it is not overwritten\n')
    if os.path.exists(s.path("elsewhere.conf")):
        s.fail(["genkeys", "--output", "link.conf"], "wrote through a link")
    s.expect(["genkeys", "--output", "adir/none/k.conf"], 2, b"",
             b'cloakctl: genkeys: cannot write "adir/none/k.conf": No such file or directory\n')
    s.expect(["genkeys", "--output"], 2, b"", usage_error(b"--output needs a value", b"genkeys"))

    # a path is written as the configuration quotes it, and the include
    # line it gives is read back to the same file; one no include can name
    # is refused before anything is written
    real = os.path.realpath(s.work).encode()
    for name, quoted in ((b'q"x.conf', b'q\\"x.conf'), (b"b\\s.conf", b"b\\\\s.conf"),
                         (b"sp ace.conf", b"sp ace.conf")):
        status, out, err = s.run(["genkeys", "--output", name])
        got = (status, out, err.split(b" MD5:")[0])
        s.check(["genkeys", "--output", name], got, (0, b'include "%s/%s";\n' % (real, quoted),
                                                     b"cloakctl: genkeys: key checksum"))
        s.write("inc.conf", out)
        s.expect(["-c", "inc.conf", "configtest"], 0, b"cloakctl: configuration inc.conf is valid\n")
    refused = b"a path with control bytes cannot be named in an include line; choose another"
    for name, shown in ((b"nl\n.conf", b'"nl\\x0a.conf"'),
                        (b"esc\x1b[31m.conf", b'"esc\\x1b[31m.conf"')):
        s.expect(["genkeys", "--output", name], 2, b"",
                 b"cloakctl: genkeys: %s: %s\n" % (shown, refused))
        if os.path.exists(os.path.join(s.work.encode(), name)):
            s.fail(["genkeys", "--output", name], "the file was made")
    # past a file size limit: the write fails, the file is taken away
    got = run_with_limit(s, ["genkeys", "--output", "big.conf"], resource.RLIMIT_FSIZE, 0)
    s.check(["genkeys", "--output", "(ulimit -f 0)"], got,
            (2, b"", b'cloakctl: genkeys: cannot write "big.conf": File too large\n'))
    if os.path.exists(s.path("big.conf")):
        s.fail(["genkeys", "--output", "(ulimit -f 0)"], "a part-written file was left")

    # --owner: a name or a number, a group or the user's login group
    me = pwd.getpwuid(os.getuid())
    group = grp.getgrgid(os.getgid()).gr_name
    for n, owner, want in ((1, me.pw_name, (me.pw_uid, os.getgid())),
                           (2, "%d:%d" % (me.pw_uid, os.getgid()), (me.pw_uid, os.getgid())),
                           (3, "%s:" % me.pw_name, (me.pw_uid, me.pw_gid)),
                           (4, "%s:%s" % (me.pw_name, group), (me.pw_uid, os.getgid()))):
        name = "owned%d.conf" % n
        status, out, err = s.run(["genkeys", "--output", name, "--owner", owner])
        st = os.stat(s.path(name))
        s.check(["genkeys", "--owner", owner],
                (status, err.split(b" MD5:")[0], (st.st_uid, st.st_gid), st.st_mode & 0o777),
                (0, b"cloakctl: genkeys: key checksum", want, 0o600))
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        s.run(["genkeys", "--output", "daemon.conf", "--owner", "nobody:"])
        st = os.stat(s.path("daemon.conf"))
        s.check(["genkeys", "--owner", "nobody:"], ((st.st_uid, st.st_gid),),
                ((nobody.pw_uid, nobody.pw_gid),))
    s.expect_table([
        (["genkeys", "--output", "x.conf", "--owner", "no-such-user"], 2, b"",
         usage_error(b'--owner "no-such-user": no user "no-such-user"', b"genkeys")),
        (["genkeys", "--output", "x.conf", "--owner", me.pw_name + ":no-such-group"], 2, b"",
         usage_error(b'--owner "%s:no-such-group": no group "no-such-group"'
                     % me.pw_name.encode(), b"genkeys")),
        (["genkeys", "--owner", me.pw_name], 2, b"",
         usage_error(b"--owner needs --output FILE", b"genkeys")),
    ])
