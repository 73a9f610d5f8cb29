"""configtest.py - cloakctl configtest: the configuration tree, its includes and
directives, the reload gate, the default configuration path and the
diagnostics' form. One ctest cli.NAME per group_NAME function; the suite, the
shared constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def group_configtest(s):
    def verdict(name, valid):
        return b"cloakctl: configuration %s is %s\n" % (name, b"valid" if valid else b"not valid")

    s.expect_table([
        (["-c", "clean.conf", "configtest"], 0, verdict(b"clean.conf", True)),
        # the test keys stand in the README: valid, with warnings
        (["-c", "host.conf", "configtest"], 0, verdict(b"host.conf", True),
         key_warnings(b"host.conf")),
        (["-c", "ip.conf", "configtest"], 0, verdict(b"ip.conf", True), key_warnings(b"ip.conf")),
        (["-c", "example.conf", "configtest"], 0, verdict(b"example.conf", True),
         b"".join(published_warning(b"example.conf", line, n)
                  for n, line in ((1, 8), (2, 9), (3, 10)))),
        (["configtest"], 0, verdict(b"cloak.conf", True), key_warnings(b"cloak.conf")),
        # -q: nothing printed, the verdict in the status alone
        (["-c", "host.conf", "configtest", "-q"], 0),
        (["-c", "host.conf", "--strict", "configtest", "--quiet"], 1),
        (["-c", "bad.conf", "configtest", "-q"], 1),
        (["-c", "missing.conf", "configtest", "-q"], 2),
        (["-c", "host.conf", "configtest", "-q", "--files"], 2, b"",
         usage_error(b"--quiet prints nothing, so it takes no --files", b"configtest")),
        (["-c", "host.conf", "configtest", "--json", "-q"], 2, b"",
         usage_error(b"--quiet prints nothing, so it takes no --json", b"configtest")),
        # every report, once, in order, each with its file and line where it has one; the
        # daemon's own directive (colour) passes
        (["-c", "bad.conf", "configtest"], 1, verdict(b"bad.conf", False),
         b"bad.conf:2: error: set::cloak-method: unknown method 'fast'. "
         b"The only supported methods are: 'ip' and 'host'\n"
         b'bad.conf:3: error: set::cloak-keys: (key 1) Keys should be mixed a-zA-Z0-9, '
         b'like "Tq8Lw3Zb5Nc1Xy4Pv"\n'
         b"bad.conf:3: error: set::cloak-keys: (key 1) Each key should be at least 5 characters\n"
         b"bad.conf:3: error: set::cloak-keys: All your 3 keys should be RANDOM, "
         b"they should not be equal\n"
         b"bad.conf:5: error: set::cloak-prefix: no value given\n"
         + short_warning(b"bad.conf", 3, 1) + published_warning(b"bad.conf", 3, 2)
         + published_warning(b"bad.conf", 3, 3)),
        (["-c", "equal.conf", "configtest"], 1, verdict(b"equal.conf", False),
         b"equal.conf:2: error: set::cloak-keys: All your 3 keys should be RANDOM, "
         b"they should not be equal\n"
         + published_warning(b"equal.conf", 3, 1) + published_warning(b"equal.conf", 4, 2)
         + short_warning(b"equal.conf", 4, 2) + published_warning(b"equal.conf", 5, 3)),
        # the module's own text, as it wrote it; the verdict names the file
        (["-c", "nokeys.conf", "configtest"], 1, verdict(b"nokeys.conf", False),
         b"cloakctl: set::cloak-keys missing!\n"),
        (["-c", "parse.conf", "configtest"], 1, verdict(b"parse.conf", False),
         b"parse.conf:2:18: error: unterminated string\n"),
        (["-c", "missing.conf", "configtest"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'),
        (["-c", "adir", "configtest"], 2, b"",
         b'cloakctl: cannot read config "adir": Is a directory; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'),
        # the other commands refuse a configuration the test refuses
        (["-c", "nokeys.conf", "cloak", "x"], 1, b"",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["-c", "parse.conf", "checksum"], 1, b"", b"parse.conf:2:18: error: unterminated string\n"),
        (["-c", "missing.conf", "mask", "192.0.2.0/24"], 2, b"",
         b'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'),
    ])


# -- the daemon's own configuration -------------------------------------------

def daemon_files(keys=KEYS):
    """A real-looking daemon tree: many blocks, the daemon's own set
    directives, nested and glob includes, the keys in a file of their own
    only the daemon's user may read. Its cloak settings are host.conf's."""
    return {
        "ircd.conf": (b'me { name "irc.example.net"; info "Example server"; sid 001; };\n'
                      b'admin { "Ops"; "ops@example.net"; };\n'
                      b"class clients { pingfreq 90; maxclients 500; sendq 100000; };\n"
                      b"allow { mask *; class clients; maxperip 3; };\n"
                      b"listen { ip *; port 6667; };\n"
                      b"listen { ip *; port 6697; options { tls; }; };\n"
                      b'oper admin { class clients; mask *@127.0.0.1; password "x"; };\n'
                      b'loadmodule "cloak_md5";\n'
                      b'include "conf.d/*.conf";\n'
                      b"set {\n"
                      b'    network-name "ExampleNet";\n'
                      b'    default-server "irc.example.net";\n'
                      b"    options { hide-ulines; show-connect-info; };\n"
                      b'    modes-on-connect "+ixw";\n'
                      b"};\n"
                      b'include "private/keys.conf";\n'),
        "conf.d/10-network.conf": b'set { kline-address "kline@example.net"; };\n',
        "conf.d/20-cloak.conf": b'include "../extra/prefix.conf";\nset { cloak-method host; };\n',
        "conf.d/README": b"not a configuration file: the glob passes it over\n",
        "extra/prefix.conf": b'set {\n    cloak-prefix "hidden";\n    help-channel "#help";\n};\n',
        "private/keys.conf": keys_config(keys),
    }


def write_tree(s, root, files):
    """Every file readable by all but those under private/, as a daemon's
    tree is."""
    for name, text in files.items():
        os.makedirs(os.path.join(s.path(root), os.path.dirname(name)), exist_ok=True)
        s.write(os.path.join(root, name), text, 0o600 if name.startswith("private/") else 0o644)


def daemon_tree(s, root):
    write_tree(s, root, daemon_files())


def group_tree(s):
    daemon_tree(s, "srv")
    rows = s.answers.host_mode_rows(KEYS, PREFIX)
    hosts = [h for h, _ in rows][:8]
    # run from another directory: every include is relative to its own file
    for config, cwd in (("srv/ircd.conf", None), ("../srv/ircd.conf", "adir"),
                        (s.path("srv/ircd.conf"), "adir")):
        def run(args):
            env = dict(os.environ, LC_ALL="C")
            p = subprocess.run([s.ctl, "-c", config] + args, capture_output=True,
                               cwd=s.path(cwd) if cwd else s.work, env=env, timeout=60)
            s.no_key_in(args, p.stdout + p.stderr)
            return p.returncode, p.stdout, p.stderr

        for args in (["cloak", "--"] + hosts, ["checksum"], ["mask", "192.0.2.0/24"], ["info"],
                     ["cloak", "--ip", "192.0.2.1", "irc.example.net"]):
            got = run(args)
            want = s.run(["-c", "host.conf"] + args)
            if args == ["info"]:  # all but the module's path
                got = (got[0], got[1].split(b"\n", 1)[1], got[2])
                want = (want[0], want[1].split(b"\n", 1)[1], want[2])
            got = (got[0], got[1], without_fixture_key_warnings(got[2]))
            want = (want[0], want[1], without_fixture_key_warnings(want[2]))
            s.check([config] + args, got, want)
        keys = config[:-len("ircd.conf")].encode() + b"private/keys.conf"
        s.check([config, "configtest"], run(["configtest"]),
                (0, b"cloakctl: configuration %s is valid\n" % config.encode(),
                 key_warnings(keys)))
    s.expect(["-c", "srv/ircd.conf", "cloak", hosts[0]], 0, lines([rows[0][1]]))
    s.expect(["-c", "srv/ircd.conf", "compare", "host.conf", "srv/ircd.conf"], 0,
             b"host.conf: key checksum %s, cloak-method host, cloak-prefix \"hidden\"\n"
             b"srv/ircd.conf: key checksum %s, cloak-method host, cloak-prefix \"hidden\"\n"
             b"cloakctl: all 2 configurations cloak alike\n"
             % (s.answers.checksum(KEYS), s.answers.checksum(KEYS)))


def tree_with(change):
    files = daemon_files(SECRET_KEYS)
    change(files)
    return files


def append(name, text):
    def change(files):
        files[name] = files.get(name, b"") + text
    return change


# Faults that change every cloak yet pass the daemon: (name, change to the
# clean tree, warning). Each is a warning, and under --strict a fault.
TREE_FAULTS = [
    ("old and new keys files", lambda files: (
        append("ircd.conf", b'include "private/new-keys.conf";\n')(files),
        files.__setitem__("private/new-keys.conf", keys_config(NEW_KEYS))),
     b"t/private/new-keys.conf:2: warning: set::cloak-keys given 2 times (t/private/keys.conf:2, "
     b"t/private/new-keys.conf:2): the daemon uses the last one, t/private/new-keys.conf:2, and "
     b"cloaks with its keys only\n"),
    ("a glob that matches nothing", append("ircd.conf", b'include "modules.d/*.conf";\n'),
     b't/ircd.conf:17: warning: include "modules.d/*.conf": no file matches t/modules.d/*.conf: '
     b"the settings it was meant to bring are not read\n"),
    ("cloak-prefix in two files", append("conf.d/10-network.conf",
                                         b'set { cloak-prefix "veiled"; };\n'),
     b"t/conf.d/../extra/prefix.conf:2: warning: set::cloak-prefix given 2 times with different "
     b"values (t/conf.d/10-network.conf:2, t/conf.d/../extra/prefix.conf:2): the daemon uses "
     b"the last one, t/conf.d/../extra/prefix.conf:2\n"),
    ("cloak-method in two files", append("conf.d/10-network.conf", b"set { cloak-method ip; };\n"),
     b"t/conf.d/10-network.conf:2: warning: set::cloak-method given 2 times with different "
     b"values (t/conf.d/10-network.conf:2, t/conf.d/20-cloak.conf:2): the daemon uses "
     b"t/conf.d/10-network.conf:2, whose ip holds once read\n"),
    ("no loadmodule for the module", replace("ircd.conf", b'loadmodule "cloak_md5";',
                                             b'loadmodule "cloak_sha256";'),
     b"t/ircd.conf:8: warning: loadmodule: the loadmodule entry (t/ircd.conf:8) does not name "
     b'cloak_md5 (as "cloak_md5" or "cloak_md5.so"): the daemon does not load it, and its '
     b"clients keep their real hosts\n"),
    ("another cloaking module loaded first",
     replace("ircd.conf", b'loadmodule "cloak_md5";',
             b'loadmodule "usermodes/noctcp";\nloadmodule "third/Cloak_sha256.so";\n'
             b'loadmodule "cloak_md5";'),
     b"t/ircd.conf:9: warning: loadmodule: Cloak_sha256 is loaded before cloak_md5 "
     b"(t/ircd.conf:10): only one cloaking module can hold the cloaking callback, so the daemon "
     b"gives it to Cloak_sha256 and refuses cloak_md5\n"),
    ("an empty cloak-prefix", replace("extra/prefix.conf", b'cloak-prefix "hidden"',
                                      b'cloak-prefix ""'),
     b't/conf.d/../extra/prefix.conf:2: warning: set::cloak-prefix: empty: every host-name cloak '
     b'then begins with "-"\n'),
    ("an include in a set block", replace("extra/prefix.conf", b'help-channel "#help";',
                                          b'include "more.conf";'),
     b"t/conf.d/../extra/prefix.conf:3: warning: include inside a set block: it is passed over "
     b"and its file is not read; an include is read only outside every block\n"),
    ("an include deeper in a set block",
     replace("ircd.conf", b"options { hide-ulines;", b'options { include "o.conf"; hide-ulines;'),
     b"t/ircd.conf:13: warning: include inside a set block: it is passed over and its file is "
     b"not read; an include is read only outside every block\n"),
]


def group_reload_gate(s):
    valid = b"cloakctl: configuration t/ircd.conf is valid\n"
    not_valid = b"cloakctl: configuration t/ircd.conf is not valid\n"
    # the README's tree with keys of its own: silent, strict or not, on every command
    shutil.rmtree(s.path("t"), ignore_errors=True)
    write_tree(s, "t", daemon_files(SECRET_KEYS))
    for strict in ([], ["--strict"]):
        s.expect(strict + ["-c", "t/ircd.conf", "configtest"], 0, valid)
        status, _, err = s.run(strict + ["-c", "t/ircd.conf", "checksum"])
        s.check(strict + ["t/ircd.conf", "checksum"], (status, err), (0, b""))
    # the files read, each with the include that brought it in
    s.expect(["-c", "t/ircd.conf", "configtest", "--files"], 0,
             b"t/ircd.conf\n"
             b"t/conf.d/10-network.conf\tt/ircd.conf:9\n"
             b"t/conf.d/20-cloak.conf\tt/ircd.conf:9\n"
             b"t/conf.d/../extra/prefix.conf\tt/conf.d/20-cloak.conf:1\n"
             b"t/private/keys.conf\tt/ircd.conf:16\n" + valid)
    # --files lists what was read even when an include is refused
    s.write("t/broken.conf", b'include "ircd.conf";\ninclude "gone.conf";\n', 0o644)
    s.expect(["-c", "t/broken.conf", "configtest", "--files"], 1,
             b"t/broken.conf\nt/ircd.conf\tt/broken.conf:1\nt/conf.d/10-network.conf\t"
             b"t/ircd.conf:9\nt/conf.d/20-cloak.conf\tt/ircd.conf:9\n"
             b"t/conf.d/../extra/prefix.conf\tt/conf.d/20-cloak.conf:1\n"
             b"t/private/keys.conf\tt/ircd.conf:16\n"
             b"cloakctl: configuration t/broken.conf is not valid\n",
             b't/broken.conf:2: error: include "gone.conf": cannot read t/gone.conf: No such file '
             b"or directory\n")
    s.expect(["-c", "t/ircd.conf", "configtest", "--files=x"], 2, b"",
             usage_error(b"--files takes no value", b"configtest"))

    s.write("new.conf", keys_config(NEW_KEYS))
    for name, change, warning in TREE_FAULTS:
        shutil.rmtree(s.path("t"))
        write_tree(s, "t", tree_with(change))
        s.check([name], s.run(["-c", "t/ircd.conf", "configtest"]), (0, valid, warning))
        s.check([name, "--strict"], s.run(["--strict", "-c", "t/ircd.conf", "configtest"]),
                (1, not_valid, warning))
        status, _, err = s.run(["-c", "t/ircd.conf", "checksum"])
        s.check([name, "checksum"], (status, err), (0, warning))
        status, _, err = s.run(["--strict", "-c", "t/ircd.conf", "checksum"])
        s.check([name, "--strict", "checksum"], (status, err), (1, warning + not_valid))
        # --strict is the same for every configuration a command reads
        for args in (["-c", "clean.conf", "rekey", "--to", "t/ircd.conf", "x"],
                     ["-c", "t/ircd.conf", "rekey", "--to", "new.conf", "x"]):
            s.check([name, "--strict"] + args, s.run(["--strict"] + args),
                    (1, b"", warning + not_valid))
        s.check([name, "--strict", "compare"],
                s.run(["--strict", "compare", "clean.conf", "t/ircd.conf"]),
                (2, b'clean.conf: key checksum %s, cloak-method host, cloak-prefix "hidden"\n'
                 % derive_vectors.key_checksum(SECRET_KEYS)
                 + b"cloakctl: the configurations that loaded cloak alike\n",
                 warning + not_valid))
    # a NEW whose keys --strict configtest refuses: nothing is rewritten
    s.write("weak-new.conf", keys_config(KEYS))
    s.write("bans.txt", b"*!*@*.IP\n")
    s.expect(["--strict", "-c", "clean.conf", "rekey", "--to", "weak-new.conf", "--in-place",
              "bans.txt"], 1, b"", key_warnings(b"weak-new.conf")
             + b"cloakctl: configuration weak-new.conf is not valid\n")
    with open(s.path("bans.txt"), "rb") as f:
        if f.read() != b"*!*@*.IP\n":
            s.fail(["--strict", "rekey", "--to", "weak-new.conf", "--in-place"], "rewrote the file")
    # a module before the cloaking one that is not a cloaking module passes
    shutil.rmtree(s.path("t"))
    write_tree(s, "t", tree_with(replace("ircd.conf", b'loadmodule "cloak_md5";',
                                         b'loadmodule "usermodes/noctcp";\nloadmodule "cloak_md5";')))
    s.expect(["--strict", "-c", "t/ircd.conf", "configtest"], 0, valid)


# (files, main file, command, exit status, stderr)
INCLUDE_CASES = [
    ({"a.conf": b'include "b.conf";\n', "b.conf": b'\ninclude "a.conf";\n'}, "a.conf",
     1, b'b.conf:2: error: include "a.conf": a.conf is already being read: a.conf -> b.conf -> a.conf\n'),
    ({"a.conf": b'include "sub/b.conf";\n', "sub/b.conf": b'include "../a.conf";\n'}, "a.conf",
     1, b'sub/b.conf:1: error: include "../a.conf": sub/../a.conf is already being read: '
        b"a.conf -> sub/b.conf -> sub/../a.conf\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "missing.conf";\n'}, "a.conf",
     1, b'a.conf:8: error: include "missing.conf": cannot read missing.conf: No such file or '
        b"directory\n"),
    ({"a.conf": b'include "sub/b.conf";\n',
      "sub/b.conf": b'set {\n    "K1"; "K2" "K3" "K4";\n};\n'},
     "a.conf", 1, b'sub/b.conf:2:21: error: unexpected quoted text, expecting ";" or "{"\n'),
    # a glob that matches nothing: the settings it should bring are missing
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "none/*.conf";\n'}, "a.conf", 0,
     b'a.conf:8: warning: include "none/*.conf": no file matches none/*.conf: the settings it '
     b"was meant to bring are not read\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "d/*.conf";\n', "d/README": b""}, "a.conf",
     0, b'a.conf:8: warning: include "d/*.conf": no file matches d/*.conf: the settings it was '
        b"meant to bring are not read\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "";\n'}, "a.conf", 1,
     b"a.conf:8: error: include of an empty path\n"),
    # a user name and password are never shown, whatever stands in them
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "https://user:Pa5/5wOrdX@host/x";\n'},
     "a.conf", 0, b'a.conf:8: warning: include "https://host/x": a remote configuration is not '
                  b"fetched; its settings are not checked\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "user:Pa5/5wOrdX@host/x";\n'}, "a.conf", 1,
     b'a.conf:8: error: include "...@host/x": cannot read ...@host/x: No such file or '
     b"directory\n"),
    ({"a.conf": keys_config(SECRET_KEYS) + b'include "https:/user:Pa5/5wOrdX@host/x";\n'},
     "a.conf", 1, b'a.conf:8: error: include "https:/...@host/x": cannot read https:/...@host/x: '
                  b"No such file or directory\n"),
    ({"a.conf": keys_config(SECRET_KEYS) +
      b'include "https://admin:hunter2@conf.example.net/cloak.conf";\n'}, "a.conf", 0,
     b'a.conf:8: warning: include "https://conf.example.net/cloak.conf": a remote '
     b"configuration is not fetched; its settings are not checked\n"),
    ({"a.conf": b"include;\n"}, "a.conf", 1,
     b'a.conf:1: error: include: needs one path, as in include "FILE";\n'),
]


def as_another_user():
    """Permissions do not stop root: drop to nobody in the child."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return drop


def unsearchable_folder(s):
    root = tempfile.mkdtemp(prefix="cloakctl-perm-")
    try:
        os.chmod(root, 0o755)
        os.makedirs(os.path.join(root, "private"))
        with open(os.path.join(root, "private", "keys.conf"), "wb") as f:
            f.write(keys_config(SECRET_KEYS))
        with open(os.path.join(root, "m.conf"), "wb") as f:
            f.write(b'set { cloak-prefix "x"; };\ninclude "private/*.conf";\n')
        os.chmod(os.path.join(root, "m.conf"), 0o644)
        os.chmod(os.path.join(root, "private"), 0)
        ctl, module = s.ctl, s.opts.module
        if os.geteuid() == 0:
            # the build may sit in a private checkout (a 0700 home folder) that
            # nobody cannot reach: run copies from this 0755 folder instead
            ctl = shutil.copy(s.ctl, os.path.join(root, "cloakctl"))
            module = shutil.copy(s.opts.module, os.path.join(root, os.path.basename(module)))
            os.chmod(ctl, 0o755)
            os.chmod(module, 0o755)
        # another user cannot write the loader's debug log of a sanitizer run, which the
        # loader would then print on standard output
        env = {k: v for k, v in os.environ.items() if not k.startswith("LD_DEBUG")}
        env["LC_ALL"] = "C"
        p = subprocess.run([ctl, "-m", module, "-c", "m.conf", "configtest"],
                           capture_output=True, cwd=root, env=env, timeout=60,
                           preexec_fn=as_another_user())
        s.check(["private/*.conf", "configtest"], (p.returncode, p.stdout, p.stderr),
                (1, b"cloakctl: configuration m.conf is not valid\n",
                 b'm.conf:2: error: include "private/*.conf": cannot search private: Permission '
                 b"denied\n"))
    finally:
        os.chmod(os.path.join(root, "private"), 0o700)
        shutil.rmtree(root)


def group_includes(s):
    for n, (files, main, status, err) in enumerate(INCLUDE_CASES):
        root = "inc%d" % n
        for name, text in files.items():
            os.makedirs(os.path.dirname(s.path(os.path.join(root, name))), exist_ok=True)
            s.write(os.path.join(root, name), text)
        env = dict(os.environ, LC_ALL="C")
        p = subprocess.run([s.ctl, "-c", main, "configtest"], capture_output=True,
                           cwd=s.path(root), env=env, timeout=60)
        s.no_key_in(["configtest"], p.stdout + p.stderr)
        verdict = b"cloakctl: configuration %s is %s\n" % (
            main.encode(), b"valid" if status == 0 else b"not valid")
        s.check([root, "configtest"], (p.returncode, p.stdout, p.stderr), (status, verdict, err))
        if b"remote" in err:
            # the same on another command, and a fault with --strict
            p = subprocess.run([s.ctl, "-c", main, "checksum"], capture_output=True,
                               cwd=s.path(root), env=env, timeout=60)
            s.check([root, "checksum"], (p.returncode, p.stderr), (0, err))
            p = subprocess.run([s.ctl, "--strict", "-c", main, "configtest"],
                               capture_output=True, cwd=s.path(root), env=env, timeout=60)
            s.check([root, "--strict"], (p.returncode, p.stderr), (1, err))

    # the last cloak-prefix read wins; a glob expands in byte order
    os.makedirs(s.path("glob/d"))
    s.write("glob/main.conf", keys_config(KEYS) + b'include "d/*.conf";\n')
    for name, prefix in (("2.conf", b"two"), ("10.conf", b"ten"), ("a.conf", b"aaa")):
        s.write("glob/d/" + name, b'set { cloak-prefix "%s"; };\n' % prefix)
    s.expect(["-c", "glob/main.conf", "cloak", "irc.example.net"], 0,
             lines([b"aaa" + s.cloak(b"irc.example.net")[len(PREFIX):]]),
             b"glob/d/a.conf:1: warning: set::cloak-prefix given 3 times with different values "
             b"(glob/d/10.conf:1, glob/d/2.conf:1, glob/d/a.conf:1): the daemon uses the last "
             b"one, glob/d/a.conf:1\n")

    # a folder the reader cannot search is an error naming it, not "no match"
    unsearchable_folder(s)

    # nesting is bounded
    os.makedirs(s.path("deep"))
    for i in range(18):
        s.write("deep/d%d.conf" % i, b'include "d%d.conf";\n' % (i + 1))
    chain = b" -> ".join(b"deep/d%d.conf" % i for i in range(18))
    s.expect(["-c", "deep/d0.conf", "checksum"], 1, b"",
             b'deep/d16.conf:1: error: include "d17.conf": includes nest more than 16 deep: %s\n'
             % chain)


# (set directive line, stderr); the keys stand before it. The same reports in
# both modes: the daemon's own directives are never faults, and under --strict
# a warning is.
DIRECTIVES = [
    (b'network-name "ExampleNet";', b""),
    (b"options { hide-ulines; };", b""),
    (b"cloak-metod ip;",
     b"d.conf:7: warning: unknown directive set::cloak-metod; did you mean set::cloak-method?\n"),
    (b'cloak-prefx "x";',
     b"d.conf:7: warning: unknown directive set::cloak-prefx; did you mean set::cloak-prefix?\n"),
    (b"cloaking yes;",
     b"d.conf:7: warning: unknown directive set::cloaking; neither the host nor a module "
     b"claims it\n"),
    (b'"%s";' % OTHER_KEYS[0], b""),
    (b"%s;" % OTHER_KEYS[1], b""),
]


def group_directives(s):
    for line, err in DIRECTIVES:
        s.write("d.conf", keys_config(SECRET_KEYS, b"    " + line + b"\n"))
        s.expect(["-c", "d.conf", "configtest"], 0, b"cloakctl: configuration d.conf is valid\n",
                 err)
        status, out, _ = s.run(["-c", "d.conf", "checksum"])
        s.check([line, "checksum"], (status, _), (0, err))
        if err:
            s.expect(["--strict", "-c", "d.conf", "configtest"], 1,
                     b"cloakctl: configuration d.conf is not valid\n", err)
            s.expect(["--strict", "-c", "d.conf", "checksum"], 1, b"",
                     err + b"cloakctl: configuration d.conf is not valid\n")
        else:
            s.expect(["--strict", "-c", "d.conf", "configtest"], 0,
                     b"cloakctl: configuration d.conf is valid\n")
            status, _, err = s.run(["--strict", "-c", "d.conf", "checksum"])
            s.check([line, "--strict", "checksum"], (status, err), (0, b""))


# Every source of reports: (arguments, files to write). Every line on standard
# error begins with FILE:LINE[:COL]: error: or warning:, or with cloakctl:.
DIAGNOSTIC_LINE = re.compile(rb"^(?:[^\n]+?:\d+:(?:\d+:)? (?:error|warning): |cloakctl: )")


def group_diagnostics(s):
    second = s.path("dup")
    os.makedirs(second, exist_ok=True)
    shutil.copy(s.opts.module, second)
    sources = [
        # the parser, the tree reader, the host's settings
        (["-c", "parse.conf", "configtest"], {}),
        (["-c", "dg1.conf", "configtest"], {"dg1.conf": b'include "gone.conf";\ninclude "";\n'}),
        (["-c", "bad.conf", "checksum"], {}),
        # the module, with a place and without one
        (["-c", "nokeys.conf", "cloak", "x"], {}),
        # warnings: the host's, the tree reader's, the tool's own key checks
        (["--strict", "-c", "dg2.conf", "configtest"],
         {"dg2.conf": keys_config(KEYS, b"    cloak-metod ip;\n") + b'include "no/*.conf";\n'}),
        # the loader and the module's log entry of several lines
        (["-c", "host.conf", "-m", "nowhere.so", "checksum"], {}),
        (["-c", "host.conf", "-m", s.opts.module, "-m",
          os.path.join(second, os.path.basename(s.opts.module)), "checksum"], {}),
        # the tool: unreadable file, lines that cannot be cloaked, widened masks
        (["-c", "missing.conf", "configtest"], {}),
        (["-c", "host.conf", "mask", "--widen", "192.0.2.0/28", "10.0.0.0/7"], {}),
        (["-c", "host.conf", "compare", "host.conf", "nokeys.conf"], {}),
        # usage errors, of a command and of the global options
        (["-c", "host.conf", "cloak", "--bogus"], {}),
        (["--bogus", "checksum"], {}),
    ]
    for args, files in sources:
        for name, text in files.items():
            s.write(name, text)
        status, out, err = s.run(args)
        if not err:
            s.fail(args, "no report to check")
        for line in err.split(b"\n")[:-1]:
            if not DIAGNOSTIC_LINE.match(line):
                s.fail(args, "a line of standard error is not in the diagnostic style: %r" % line)
    status, out, err = s.run(["-c", "host.conf", "cloak"], stdin=b"a b c\n")
    s.check(["cloak", "a b c"], (status, err),
            (3, b"cloakctl: line 1: more than two fields; a line is TEXT or TEXT IP\n"))


def group_default_config(s):
    """Without -c: $CLOAKCTL_CONFIG, else the built-in default, cloak.conf
    in the working directory."""
    s.write("elsewhere.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    ours, theirs = (lines([s.answers.checksum(k)]) for k in (KEYS, OTHER_KEYS))
    for env, args, out in (
            ({}, [], ours),
            ({"CLOAKCTL_CONFIG": "elsewhere.conf"}, [], theirs),
            ({"CLOAKCTL_CONFIG": s.path("elsewhere.conf")}, [], theirs),
            ({"CLOAKCTL_CONFIG": ""}, [], ours),
            ({"CLOAKCTL_CONFIG": "elsewhere.conf"}, ["-c", "cloak.conf"], ours)):
        s.check(["CLOAKCTL_CONFIG=%s" % env.get("CLOAKCTL_CONFIG")] + args,
                s.run(args + ["checksum"], env_extra=env), (0, out, b""))
    s.check(["CLOAKCTL_CONFIG=missing.conf"],
            s.run(["checksum"], env_extra={"CLOAKCTL_CONFIG": "missing.conf"}),
            (2, b"", b'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'))
