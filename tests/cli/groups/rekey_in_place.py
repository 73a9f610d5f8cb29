"""rekey_in_place.py - cloakctl rekey --in-place: files rewritten where they are,
their attributes kept, and every fault on the way. One ctest cli.NAME per
group_NAME function; the suite, the shared constants and helpers are in
cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def ban_file(old, new):
    """A ban file the daemon includes, its text under the old keys and the
    text rekey must make of it."""
    fmt = b'ban user { mask "*@%s"; reason "spam"; };\r\n'
    return (b"".join(fmt % c for c in old) + b"# end, no final line feed",
            b"".join(fmt % c for c in new) + b"# end, no final line feed")


def read_only_folder(s, folder):
    """A command line that runs cloakctl with folder read-only, or None where
    that cannot be arranged: a mode does it for a user, a read-only bind
    mount in a private mount namespace for root."""
    if os.geteuid() != 0:
        os.chmod(s.path(folder), 0o555)
        return [s.ctl], "Permission denied"
    unshare = shutil.which("unshare")
    if not unshare or subprocess.run([unshare, "--mount", "true"],
                                     capture_output=True).returncode != 0:
        return None, None
    script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && '
              'exec "$@"')
    return [unshare, "--mount", "--propagation", "private", "sh", "-c", script, "sh",
            s.path(folder), s.ctl], "Read-only file system"


def group_rekey_in_place(s):
    s.write("new.conf", keys_config(SECRET_KEYS))
    v4, _ = random_addresses(31)
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    a_old, a_new = ban_file(old[:6], new[:6])
    b_old, b_new = ban_file([mask_forms(c)[1] for c in old[6:]],
                            [mask_forms(c)[1] for c in new[6:]])
    os.mkdir(s.path("bans"))
    s.write("bans/a.conf", a_old, 0o640)
    s.write("bans/b.conf", b_old, 0o604)
    base = ["-c", "host.conf", "rekey", "--to", "new.conf"]

    def has(name, data, mode=None):
        with open(s.path(name), "rb") as f:
            if f.read() != data:
                s.fail(name, "does not hold what it should")
        if mode is not None and os.stat(s.path(name)).st_mode & 0o7777 != mode:
            s.fail(name, "mode %o, expected %o" % (os.stat(s.path(name)).st_mode & 0o7777, mode))

    def folder_is(names):
        if sorted(os.listdir(s.path("bans"))) != sorted(names):
            s.fail("bans/", "holds %r, expected %r" % (sorted(os.listdir(s.path("bans"))),
                                                      sorted(names)))

    # --dry-run: what would change, and nothing written
    s.expect(base + ["--in-place=.orig", "--dry-run", "bans/a.conf", "bans/b.conf"], 0,
             b"bans/a.conf: would be rewritten: 6 cloaks translated\n"
             b"bans/b.conf: would be rewritten: %d cloaks translated\n" % len(old[6:]))
    has("bans/a.conf", a_old, 0o640)
    has("bans/b.conf", b_old, 0o604)
    folder_is(["a.conf", "b.conf"])
    s.expect(base + ["--dry-run", "bans/a.conf"], 2, b"",
             usage_error(b"--dry-run needs --in-place: without it nothing is written but "
                         b"standard output", b"rekey"))

    s.expect(base + ["--in-place", "bans/a.conf", "bans/b.conf"], 0)
    has("bans/a.conf", a_new, 0o640)
    has("bans/b.conf", b_new, 0o604)
    folder_is(["a.conf", "b.conf"])
    s.expect(base + ["--in-place", "--dry-run", "bans/a.conf"], 0,
             b"bans/a.conf: nothing in it changes\n")
    # run again: nothing changes, and the files are not written
    s.expect(base + ["--in-place", "bans/a.conf", "bans/b.conf"], 0, b"",
             b"cloakctl: bans/a.conf: nothing in it changes; left as it was, with its time "
             b"stamps\ncloakctl: bans/b.conf: nothing in it changes; left as it was, with its "
             b"time stamps\n")
    has("bans/a.conf", a_new, 0o640)

    # the old file kept beside the new one; a link stays a link
    s.write("bans/a.conf", a_old, 0o640)
    os.symlink("a.conf", s.path("bans/link.conf"))
    s.expect(base + ["--in-place=.orig", "bans/link.conf"], 0)
    has("bans/a.conf", a_new, 0o640)
    has("bans/a.conf.orig", a_old, 0o640)
    if not os.path.islink(s.path("bans/link.conf")):
        s.fail("bans/link.conf", "is no longer a link")
    folder_is(["a.conf", "a.conf.orig", "b.conf", "link.conf"])
    os.unlink(s.path("bans/a.conf.orig"))
    os.unlink(s.path("bans/link.conf"))

    # a cloak that cannot be translated stays, reported with the file's name
    s.write("bans/a.conf", a_old + b"\n*!*@1.2.3.IP\n", 0o640)
    s.expect(base + ["--in-place", "bans/a.conf"], 3, b"",
             b'cloakctl: bans/a.conf: line 8: "1.2.3.IP" passed unchanged: no address has this '
             b"cloak under the old keys or the new ones\n")
    has("bans/a.conf", a_new + b"\n*!*@1.2.3.IP\n")

    # a FILE that cannot be read: nothing is rewritten
    s.write("bans/a.conf", a_old, 0o640)
    s.expect(base + ["--in-place", "bans/a.conf", "bans/none.conf"], 2, b"",
             b"cloakctl: bans/none.conf: cannot read it: No such file or directory\n")
    has("bans/a.conf", a_old)

    # a folder where no new file can be made: the file stays as it was
    ctl, reason = read_only_folder(s, "bans")
    if ctl:
        got = s.run(base + ["--in-place", "bans/a.conf"], ctl=ctl[0]) if len(ctl) == 1 else None
        if got is None:
            env = dict(os.environ, LC_ALL="C")
            p = subprocess.run(ctl + base + ["--in-place", "bans/a.conf"], capture_output=True,
                               cwd=s.work, env=env, timeout=60)
            got = (p.returncode, p.stdout, p.stderr)
        s.check(["read-only folder"], got,
                (2, b"", b"cloakctl: bans/a.conf: cannot rewrite it: cannot make a new file in "
                         b"%s: %s; left as it was\n" % (os.path.realpath(s.path("bans")).encode(),
                                                        reason.encode())))
        os.chmod(s.path("bans"), 0o755)
        has("bans/a.conf", a_old, 0o640)
        folder_is(["a.conf", "b.conf"])

    # killed while it writes (SIGKILL, which nothing can catch): the file as
    # it was; beside it nothing, or where the new file had to be made with a
    # name, that name, as the manual says
    big = b"".join(b"#chan *!*@%s setter %d\n" % (old[k % len(old)], k) for k in range(4000))
    for hook, left in (("write:9", []), ("tmpfile:fail,write:9", [b".big.conf.cloakctl-"])):
        s.write("bans/big.conf", big, 0o640)
        status, _, _ = hooked(s, base + ["--in-place", "bans/big.conf"], hook)
        has("bans/big.conf", big, 0o640)
        names = sorted(os.listdir(s.path("bans")))
        others = [n.encode() for n in names if n not in ("a.conf", "b.conf", "big.conf")]
        if status != -9 or len(others) != len(left) or not all(
                n.startswith(w) for n, w in zip(others, left)):
            s.fail(["SIGKILL", hook], "status %d, bans/ holds %r" % (status, names))
        for n in others:
            os.unlink(s.path("bans/" + n.decode()))

def holds(s, label, got, want):
    if got != want:
        s.fail(label, "is %s, expected %s" % (s.show(got), s.show(want)))


# the signals that end a run and that a run can catch
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT,
                  signal.SIGUSR1, signal.SIGALRM, signal.SIGUSR2, signal.SIGXCPU,
                  signal.SIGVTALRM, signal.SIGPROF]


def hooked(s, args, hook, pause=None, stdin=subprocess.DEVNULL, data=None, limit=None):
    """cloakctl ARGS with $CLOAKCTL_TEST_HOOK set to hook (see test_hook.h):
    (status, stdout, stderr). A hook that stops the run ("STEP:stop") has
    pause() called while the run is stopped there, then the run goes on; data
    is written to a standard input pipe; limit is a file size limit in bytes."""
    os.makedirs(s.path("tmp"), exist_ok=True)
    env = dict(os.environ, LC_ALL="C", CLOAKCTL_TEST_HOOK=hook, TMPDIR=s.path("tmp"))
    env.pop("CLOAKCTL_CONFIG", None)
    if limit:
        # the loader's debug log of the sanitizer run would be written under
        # the limit too (see run_with_limit)
        env = {k: v for k, v in env.items() if not k.startswith("LD_DEBUG")}

    def child():
        # a signal the tests send must not be one the caller ignores
        for sig in ENDING_SIGNALS:
            signal.signal(sig, signal.SIG_DFL)
        if limit:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    p = subprocess.Popen([s.ctl] + args, stdin=subprocess.PIPE if data is not None else stdin,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=s.work, env=env,
                         preexec_fn=child)
    if pause:
        _, status = os.waitpid(p.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            p.returncode = os.waitstatus_to_exitcode(status)
            s.fail(args, "the run did not stop at %s" % hook)
            return p.returncode, p.stdout.read(), p.stderr.read()
        pause()
        os.kill(p.pid, signal.SIGCONT)
    out, err = p.communicate(data, timeout=300)
    s.no_key_in(args, out + err)
    # the fixture keys' hygiene warnings are not what these cases check
    return p.returncode, out, without_fixture_key_warnings(err)


def group_rekey_rewrite_faults(s):
    """Each fault a rewrite in place can meet, at each step it can meet it:
    FILE is left as it was and nothing is left beside it, or the rewrite is
    whole; the run says which. The steps are reached through the test hook,
    so nothing depends on timing."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    os.mkdir(s.path("f"))
    v4, _ = random_addresses(37)
    old, new = cloaks_under(KEYS, v4), cloaks_under(SECRET_KEYS, v4)
    text, rewritten = ban_file(old[:4], new[:4])
    base = ["-c", "host.conf", "rekey", "--to", "new.conf"]
    past = (1000000000, 1000000000)

    def fresh(name="f/a.conf", data=text):
        """The folder f with name alone in it, its time stamps in the past."""
        for entry in os.listdir(s.path("f")):
            path = s.path("f/" + entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        s.write(name, data, 0o640)
        os.utime(s.path(name), past)

    def state(folder="f"):
        """Each name in folder: a file's text, mode and modification time, or
        the kind of anything else."""
        held = {}
        for entry in sorted(os.listdir(s.path(folder))):
            path = s.path(folder + "/" + entry)
            st = os.lstat(path)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    held[entry] = (f.read(), st.st_mode & 0o7777, st.st_mtime_ns)
            else:
                held[entry] = st.st_mode & 0o170000
        return held

    def texts(folder="f"):
        return {name: v[0] if isinstance(v, tuple) else v for name, v in state(folder).items()}

    def refused(name, why):
        return b"cloakctl: %s: cannot rewrite it: %s; left as it was\n" % (name, why)

    def unchanged(label, before, folder="f"):
        if state(folder) != before:
            s.fail(label, "%s/ holds %r, expected %r" % (folder, state(folder), before))

    # a FILE that is not a regular file is refused before it is opened (a
    # FIFO would wait for a writer, a device be read without end), and
    # nothing is rewritten: every FILE is checked before any is read
    fresh()
    os.mkfifo(s.path("f/fifo"))
    os.mkdir(s.path("f/folder"))
    os.symlink("/dev/zero", s.path("f/zero-link"))
    before = state()
    for name, kind in (("f/fifo", b"a FIFO"), ("/dev/zero", b"a character device"),
                       ("f/zero-link", b"a character device"), ("f/folder", b"a folder")):
        s.expect(base + ["--in-place", "f/a.conf", name], 2, b"",
                 refused(name.encode(), b"it is %s, not a regular file" % kind))
    unchanged("kinds of FILE", before)

    # a file named twice, by its name or another; a file with other hard
    # links, refused unless they may be broken
    fresh()
    os.symlink("a.conf", s.path("f/sym"))
    before = state()
    once = b"; name each file once"
    s.expect_table([
        (base + ["--in-place", "f/a.conf", "f/a.conf"], 2, b"",
         refused(b"f/a.conf", b"it is given twice" + once)),
        (base + ["--in-place=.old", "f/a.conf", "f/sym"], 2, b"",
         refused(b"f/sym", b"it is the same file as f/a.conf" + once)),
    ])
    unchanged("FILE named twice", before)
    os.link(s.path("f/a.conf"), s.path("f/hard"))
    before = state()
    s.expect_table([
        (base + ["--in-place", "f/hard"], 2, b"",
         refused(b"f/hard", b"it has 2 hard links, and the new file would have only this name "
                            b"(the others would keep the old text); --break-hard-links "
                            b"rewrites it all the same")),
        (base + ["--in-place", "--break-hard-links", "f/a.conf", "f/hard"], 2, b"",
         refused(b"f/hard", b"it is the same file as f/a.conf" + once)),
        (base + ["--break-hard-links", "f/a.conf"], 2, b"",
         usage_error(b"--break-hard-links needs --in-place", b"rekey")),
    ])
    unchanged("FILE with hard links", before)
    s.expect(base + ["--in-place", "--break-hard-links", "f/a.conf"], 0)
    holds(s, ["--break-hard-links"], [texts()], [{"a.conf": rewritten, "hard": text,
                                                 "sym": 0o120000}])

    # a backup is never replaced, not even a link that leads nowhere
    for backup in ("file", "dangling link"):
        fresh()
        if backup == "file":
            s.write("f/a.conf.old", b"the only copy of the old list\n")
        else:
            os.symlink("nowhere", s.path("f/a.conf.old"))
        before = state()
        s.expect(base + ["--in-place=.old", "f/a.conf"], 2, b"",
                 refused(b"f/a.conf", b"f/a.conf.old exists, and a backup is never replaced "
                                      b"(move it away, or choose another SUFFIX)"))
        unchanged(["existing backup", backup], before)
    # through a link, the target is rewritten and its backup made beside it
    fresh()
    os.mkdir(s.path("g"))
    os.symlink("../f/a.conf", s.path("g/link.conf"))
    s.expect(base + ["--in-place=.old", "g/link.conf"], 0)
    holds(s, ["backup through a link"], [texts(), texts("g")],
            [{"a.conf": rewritten, "a.conf.old": text}, {"link.conf": 0o120000}])
    s.expect(base + ["--in-place=.old", "g/link.conf"], 2, b"",
             refused(b"g/link.conf", os.path.realpath(s.path("f/a.conf.old")).encode() +
                     b" exists, and a backup is never replaced (move it away, or choose "
                     b"another SUFFIX)"))
    shutil.rmtree(s.path("g"))

    # a text that does not change is not written: the file keeps its time
    # stamps, and no backup is made
    fresh("f/a.conf", rewritten)
    s.write("f/plain.conf", b"# no cloak in this list\n", 0o640)
    os.utime(s.path("f/plain.conf"), past)
    before = state()
    s.expect(base + ["--in-place=.old", "f/a.conf", "f/plain.conf"], 0, b"",
             b"".join(b"cloakctl: f/%s: nothing in it changes; left as it was, with its time "
                      b"stamps, and no backup made\n" % name for name in (b"a.conf",
                                                                            b"plain.conf")))
    unchanged("nothing changes", before)

    # names as long as the folder allows: the new file's name fits where
    # FILE's does, whether it is made nameless or with a name
    for length, hook in ((250, ""), (255, "tmpfile:fail")):
        name = "n" * (length - 5) + ".conf"
        fresh("f/" + name)
        holds(s, [length, hook], hooked(s, base + ["--in-place", "f/" + name], hook),
                (0, b"", b""))
        holds(s, [length, "folder"], [texts()], [{name: rewritten}])
    name = "n" * 247 + ".conf"
    fresh("f/" + name)
    before = state()
    s.expect(base + ["--in-place=.old", "f/" + name], 2, b"",
             refused(b"f/" + name.encode(), b"cannot keep the old file as f/%s.old: File name "
                                            b"too long" % name.encode()))
    unchanged("backup name too long", before)

    # under a file size limit: an error, and nothing left, whether the new
    # file has a name or not; a copy of standard input likewise
    big_old, _ = ban_file(old * 100, new * 100)
    for hook in ("", "tmpfile:fail"):
        fresh("f/big.conf", big_old)
        before = state()
        holds(s, ["file size limit", hook],
                hooked(s, base + ["--in-place=.old", "f/big.conf"], hook, limit=16384),
                (2, b"", refused(b"f/big.conf", b"cannot write the new file: File too large")))
        unchanged(["file size limit", hook], before)
    holds(s, ["file size limit", "uncloak"],
            hooked(s, ["-c", "host.conf", "uncloak"], "", data=big_old, limit=16384),
            (2, b"", b"cloakctl: standard input: cannot write the temporary copy in %s: File "
                     b"too large\n" % s.path("tmp").encode()))
    if os.listdir(s.path("tmp")):
        s.fail("file size limit", "left %r in TMPDIR" % os.listdir(s.path("tmp")))

    # a signal that ends the run at any step before the rename leaves the
    # file as it was and no name beside it (not the new file's, not the
    # backup's); held during the rename, it ends the run after it
    steps = ["start", "write", "sync", "name", "check", "backup", "rename"]
    ending = ENDING_SIGNALS
    cases = [(mode, step, ending[k % len(ending)]) for mode in ("", "tmpfile:fail")
             for k, step in enumerate(steps)]
    cases += [("tmpfile:fail", "rename", sig) for sig in ending]
    for mode, step, sig in cases:
        fresh()
        before = state()
        hook = ",".join(h for h in (mode, "%s:%d" % (step, sig)) if h)
        got = hooked(s, base + ["--in-place=.old", "f/a.conf"], hook)
        holds(s, [hook], got[:2], (-sig, b""))
        unchanged([hook], before)
    # a SIGKILL just before the rename leaves the new file's name and the
    # backup, a second name of the unchanged file, which the next run does
    # not replace
    fresh()
    got = hooked(s, base + ["--in-place=.old", "f/a.conf"], "rename:9")
    left = texts()
    temps = [n for n in left if n.startswith(".a.conf.cloakctl-")]
    holds(s, ["rename:9"], [got[0], len(temps), left.get("a.conf"), left.get("a.conf.old"),
                            os.stat(s.path("f/a.conf")).st_nlink],
          [-9, 1, text, text, 2])
    s.expect(base + ["--in-place=.old", "f/a.conf"], 2, b"",
             refused(b"f/a.conf", b"f/a.conf.old exists, and a backup is never replaced (move "
                                  b"it away, or choose another SUFFIX)"))
    for mode in ("", "tmpfile:fail"):
        fresh()
        got = hooked(s, base + ["--in-place=.old", "f/a.conf"], mode + ",done:15")
        holds(s, [mode, "done"], [got[0], texts()],
                [-15, {"a.conf": rewritten, "a.conf.old": text}])

    # a second run on a file the first holds is refused
    fresh()

    def second_run():
        s.expect(base + ["--in-place", "f/a.conf"], 2, b"",
                 refused(b"f/a.conf", b"another run holds its lock (flock) and rewrites it"))
    holds(s, ["first run"], hooked(s, base + ["--in-place", "f/a.conf"], "start:stop", second_run),
            (0, b"", b""))
    holds(s, ["first run"], [texts()], [{"a.conf": rewritten}])

    # a file that changes during the run: between the passes, or between the
    # second pass and the rename; grown, cut short or replaced
    added = b'\nban user { mask "*@%s"; reason "added"; };\n' % old[5]

    def grow():
        with open(s.path("f/a.conf"), "ab") as f:
            f.write(added)

    def cut():
        os.truncate(s.path("f/a.conf"), len(text) // 2)

    def replace():
        s.write("f/other", text, 0o640)
        os.rename(s.path("f/other"), s.path("f/a.conf"))

    changed = b"it changed during the run (its size or modification time)"
    replaced = b"it was replaced during the run (its name is another file's now)"
    for step, change, err in (
            ("passes", grow, b"cloakctl: f/a.conf: %s; left as it was\n" % changed),
            ("passes", cut, b"cloakctl: f/a.conf: %s; left as it was\n" % changed),
            ("passes", replace, refused(b"f/a.conf", replaced)),
            ("check", grow, refused(b"f/a.conf", changed)),
            ("check", cut, refused(b"f/a.conf", changed)),
            ("check", replace, refused(b"f/a.conf", replaced))):
        for mode in ("", "tmpfile:fail"):
            fresh()
            left = []

            def act():
                change()
                with open(s.path("f/a.conf"), "rb") as f:
                    left.append(f.read())
            hook = ",".join(h for h in (mode, step + ":stop") if h)
            got = hooked(s, base + ["--in-place=.old", "f/a.conf"], hook, act)
            holds(s, [hook, change.__name__], got, (2, b"", err))
            holds(s, [hook, change.__name__, "folder"], [texts()], [{"a.conf": left[0]}])
    # uncloak reads standard input twice too
    fresh()
    with open(s.path("f/a.conf"), "rb") as f:
        holds(s, ["uncloak", "grown between the passes"],
                hooked(s, ["-c", "host.conf", "uncloak"], "passes:stop", grow, stdin=f),
                (2, b"", b"cloakctl: standard input: %s\n" % changed))


def posix_acl(entries):
    """system.posix_acl_access (or _default) as the kernel keeps it: version
    2, then (tag, permissions, id) for each entry, in the order of the tags."""
    return (2).to_bytes(4, "little") + b"".join(
        tag.to_bytes(2, "little") + perm.to_bytes(2, "little") + who.to_bytes(4, "little")
        for tag, perm, who in entries)


def group_rekey_in_place_attributes(s):
    """--in-place keeps a file's extended attributes, its ACL among them (a
    named user may read it; the group only read, though the mode shows the
    ACL's mask); a folder's default ACL does not become the file's."""
    s.write("new.conf", keys_config(SECRET_KEYS))
    os.mkdir(s.path("f"))
    v4, _ = random_addresses(43)
    text, rewritten = ban_file(cloaks_under(KEYS, v4[:4]), cloaks_under(SECRET_KEYS, v4[:4]))
    base = ["-c", "host.conf", "rekey", "--to", "new.conf", "--in-place"]
    path = s.path("f/a.conf")
    s.write("f/a.conf", text, 0o640)
    s.write("f/b.conf", text, 0o640)
    anyone = 0xffffffff
    acl = posix_acl([(0x01, 6, anyone), (0x02, 4, 12345), (0x04, 4, anyone), (0x10, 6, anyone),
                     (0x20, 0, anyone)])
    kept = []
    for name, value in (("user.origin", b"exported from services"),
                        ("system.posix_acl_access", acl)):
        try:
            os.setxattr(path, name, value)
            kept.append(name)
        except OSError as e:
            print("skipped %s: this file system does not keep it (%s)" % (name, e.strerror))
    if not kept:
        return
    before = ({n: os.getxattr(path, n) for n in os.listxattr(path)}, os.stat(path).st_mode)
    for hook in ("", "tmpfile:fail"):
        with open(path, "r+b") as f:
            f.write(text)
            f.truncate()
        holds(s, [hook], hooked(s, base + ["f/a.conf"], hook), (0, b"", b""))
        with open(path, "rb") as f:
            after = ({n: os.getxattr(path, n) for n in os.listxattr(path)},
                     os.stat(path).st_mode, f.read())
        holds(s, [hook, "attributes, mode, text"], after, before + (rewritten,))

    if "system.posix_acl_access" not in kept:
        return
    os.setxattr(s.path("f"), "system.posix_acl_default", acl)
    for hook in ("", "tmpfile:fail"):
        with open(s.path("f/b.conf"), "r+b") as f:
            f.write(text)
            f.truncate()
        holds(s, [hook, "default ACL"], hooked(s, base + ["f/b.conf"], hook), (0, b"", b""))
        holds(s, [hook, "default ACL", "attributes, mode"],
                [os.listxattr(s.path("f/b.conf")), os.stat(s.path("f/b.conf")).st_mode & 0o7777],
                [[], 0o640])
