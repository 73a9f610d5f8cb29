"""info.py - cloakctl checksum, info and compare, and loading the module from
elsewhere. One ctest cli.NAME per group_NAME function; the suite, the shared
constants and helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def group_checksum(s):
    orders = [KEYS, (KEYS[1], KEYS[0], KEYS[2]), (KEYS[2], KEYS[1], KEYS[0]), OTHER_KEYS]
    for n, keys in enumerate(orders):
        s.write("sum%d.conf" % n, keys_config(keys))
        s.expect(["-c", "sum%d.conf" % n, "checksum"], 0,
                 lines([s.answers.checksum(keys)]))
    # the cloak method is no part of the checksum
    s.expect(["-c", "ip.conf", "checksum"], 0, lines([s.answers.checksum(KEYS)]))


def group_info(s):
    with open(os.path.join(s.opts.source_dir, "src", "host", "quobbleton.h"), "rb") as f:
        header = f.read()
    host_version = re.search(rb'#define QUOBBLETON_VERSION "([^"]*)"', header).group(1)
    interface = re.search(rb'#define QUOBBLETON_MODULE_INTERFACE "([^"]*)"', header).group(1)
    major, minor, patch = (int(n) for n in s.opts.compiler_version.split(".")[:3])
    compiler = b"%d (%d.%d.%d)" % (major * 65536 + minor * 256 + patch, major, minor, patch)

    def info(module, method, prefix):
        return (b"module:           %s\n" % module +
                b"name:             cloak_md5\n"
                b"version:          1.0\n"
                b"description:      Old cloaking module (MD5)\n"
                b"author:           Quobbleton Team\n"
                b"interface:        %s\n" % interface +
                b"Mod_Version:      %s\n" % host_version +
                b"compiler_version: %s\n" % compiler +
                b"cloak-method:     %s\n" % method +
                b"cloak-prefix:     %s\n" % prefix +
                b"key checksum:     %s\n" % s.answers.checksum(KEYS))

    module = s.opts.module.encode()
    # the file's own path, absolute, whatever path named it
    real = os.path.realpath(s.opts.module).encode()
    s.expect_table([
        (["-c", "host.conf", "-m", module, "info"], 0, info(real, b"host", b"hidden")),
        (["-c", "ip.conf", "-m", module, "info"], 0, info(real, b"ip", b"hidden")),
        # the stand-in host's prefix when the configuration sets none
        (["-c", "noprefix.conf", "-m", module, "info"], 0, info(real, b"host", b"cloaked")),
    ])
    # a relative path, a "..", a symbolic link: each named by the file's path
    os.symlink(s.opts.module, s.path("link.so"))
    for named in ("link.so", "adir/../link.so", os.path.join(s.work, "adir", "..", "link.so")):
        s.expect(["-c", "host.conf", "-m", named, "info"], 0, info(real, b"host", b"hidden"))
        # --json names it alike
        status, out, _ = s.run(["-c", "host.conf", "-m", named, "info", "--json"])
        got = json.loads(out)["modules"][0]["module"] if status == 0 else None
        if got != real.decode():
            s.fail(["-m", named, "info", "--json"], "module is %r, expected %r" % (got, real))
    status, out, err = s.run(["-c", "host.conf", "info"])
    shown = out.split(b"\n")[0].split(b" ")[-1]
    err = without_fixture_key_warnings(err)
    if status != 0 or err or not os.path.samefile(shown, s.opts.module):
        s.fail(["info"], "the default module is not the built module")


def group_modules(s):
    second = s.path("second")
    os.mkdir(second)
    shutil.copy(s.opts.module, second)
    shutil.copy(s.opts.module, s.path("copy.so"))
    copy = os.path.join(second, os.path.basename(s.opts.module)).encode()
    module = s.opts.module.encode()
    # every line of the module's log entry, and the loader's error, begin with the tool
    duplicate = (b"cloakctl: [error] config/CLOAK_MODULE_DUPLICATE: cloak_md5: Error while trying "
                 b"to install callback.\ncloakctl: [error] config/CLOAK_MODULE_DUPLICATE: Maybe "
                 b"you have multiple cloaking modules loaded? You can only load one!\n"
                 b'cloakctl: module "%s": Mod_Test failed\n' % copy)
    s.expect_table([
        (["-c", "host.conf", "-m", module, "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        (["-c", "host.conf", "-m", module, "-m", copy, "cloak", "x"], 1, b"", duplicate),
        (["-c", "host.conf", "-m", module, "-m", copy, "configtest"], 1,
         b"cloakctl: configuration host.conf was not tested: a module was refused\n", duplicate),
        (["-c", "host.conf", "-m", "nowhere/none.so", "checksum"], 1, b"",
         b'cloakctl: cannot open module "nowhere/none.so": nowhere/none.so: cannot open shared object '
         b"file: No such file or directory\n"),
        # a name without a slash is a file in the working directory ...
        (["-c", "host.conf", "-m", "copy.so", "checksum"], 0, lines([s.answers.checksum(KEYS)])),
        # ... never a library from the system's search path
        (["-c", "host.conf", "-m", "libcrypto.so.3", "checksum"], 1, b"",
         b'cloakctl: cannot open module "./libcrypto.so.3": ./libcrypto.so.3: cannot open shared object '
         b"file: No such file or directory\n"),
        (["-c", "host.conf", "-m", "", "checksum"], 2, b"",
         usage_error(b"-m needs a MODULE, not an empty text")),
        (["-c", "", "checksum"], 2, b"", usage_error(b"-c needs a FILE, not an empty text")),
    ])
    no_proc_self(s)


def no_proc_self(s):
    """Without /proc the tool cannot find the module beside it: an error
    that names -m, never a module path taken from the working directory.
    Needs a private mount namespace (unshare, as root); skipped without,
    and in sanitized builds, whose run-time needs /proc itself."""
    unshare = shutil.which("unshare")
    if not unshare or os.geteuid() != 0 or s.opts.sanitized:
        return
    probe = subprocess.run([unshare, "--mount", "true"], capture_output=True)
    if probe.returncode != 0:
        return
    script = 'mount -t tmpfs none /proc && exec "$0" -c host.conf checksum'
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([unshare, "--mount", "--propagation", "private", "sh", "-c", script,
                        s.ctl], capture_output=True, cwd=s.work, env=env, timeout=60)
    s.check("checksum without /proc", (p.returncode, p.stdout, p.stderr),
            (2, b"", b"cloakctl: cannot find the module beside cloakctl (cannot read "
                     b"/proc/self/exe); name it with -m MODULE\n"))


def group_compare(s):
    checksum = s.answers.checksum(KEYS)

    def line(name, sum_=checksum, method=b"host", prefix=b"hidden"):
        return b'%s: key checksum %s, cloak-method %s, cloak-prefix "%s"\n' % (
            name, sum_, method, prefix)

    s.write("other.conf", keys_config(OTHER_KEYS, b'    cloak-prefix "hidden";\n'))
    s.write("third.conf", keys_config(KEYS, b'    cloak-prefix "veiled";\n'))
    # keys that share one checksum and cloak differently
    colon = derive_vectors.key_checksum(COLON_SETS[0])
    colon_cloaks = [derive_vectors.cloak(keys, b"cloaked", 1, b"x", b"192.0.2.1")
                    for keys in COLON_SETS]
    if derive_vectors.key_checksum(COLON_SETS[1]) != colon or len(set(colon_cloaks)) != 2:
        s.fail(["COLON_SETS"], "the two key sets do not share a checksum and cloak apart")
    for n, keys in enumerate(COLON_SETS):
        s.write("colon%d.conf" % n, keys_config(keys, b"    cloak-method ip;\n"))
        s.expect(["-c", "colon%d.conf" % n, "cloak", "192.0.2.1"], 0, lines([colon_cloaks[n]]))
    s.expect_table([
        (["compare", "colon0.conf", "colon1.conf", "colon0.conf"], 1,
         line(b"colon0.conf", colon, b"ip", b"cloaked")
         + line(b"colon1.conf", colon, b"ip", b"cloaked")
         + line(b"colon0.conf", colon, b"ip", b"cloaked")
         + b"cloak-keys differ under one key checksum: key set 1 in colon0.conf, colon0.conf; "
           b"key set 2 in colon1.conf\n"),
        # one set, given twice: alike
        (["compare", "colon1.conf", "colon1.conf"], 0,
         line(b"colon1.conf", colon, b"ip", b"cloaked") * 2
         + b"cloakctl: all 2 configurations cloak alike\n"),
        (["compare", "host.conf", "cloak.conf"], 0,
         line(b"host.conf") + line(b"cloak.conf")
         + b"cloakctl: all 2 configurations cloak alike\n"),
        (["compare", "host.conf", "ip.conf", "other.conf"], 1,
         line(b"host.conf") + line(b"ip.conf", method=b"ip")
         + line(b"other.conf", sum_=s.answers.checksum(OTHER_KEYS))
         + b"key checksum differs: %s in host.conf, ip.conf; %s in other.conf\n"
         % tuple(sorted([checksum, s.answers.checksum(OTHER_KEYS)]))
         + b"cloak-method differs: host in host.conf, other.conf; ip in ip.conf\n"),
        (["compare", "host.conf", "third.conf"], 1,
         line(b"host.conf") + line(b"third.conf", prefix=b"veiled")
         + b'cloak-prefix differs: "hidden" in host.conf; "veiled" in third.conf\n'),
        # a configuration that fails its test is trouble, as diff has it: 2
        (["compare", "host.conf", "nokeys.conf", "cloak.conf"], 2,
         line(b"host.conf") + line(b"cloak.conf")
         + b"cloakctl: the configurations that loaded cloak alike\n",
         b"cloakctl: set::cloak-keys missing!\ncloakctl: configuration nokeys.conf is not valid\n"),
        (["compare", "host.conf", "missing.conf"], 2, line(b"host.conf")
         + b"cloakctl: the configurations that loaded cloak alike\n",
         b'cloakctl: cannot read config "missing.conf": No such file or directory; name the configuration with -c FILE or CLOAKCTL_CONFIG\n'),
        (["compare"], 2, b"", usage_error(b"needs at least one CONFIG", b"compare")),
    ])
    status, out, _ = s.run(["compare", "--json", "colon0.conf", "colon1.conf"])
    doc = json.loads(out) if status == 1 else {}
    s.check(["compare", "--json", "colon0.conf", "colon1.conf"],
            (status, doc.get("alike"), doc.get("differences")),
            (1, False, [{"setting": "cloak_keys", "values": [
                {"value": "key set 1", "files": ["colon0.conf"]},
                {"value": "key set 2", "files": ["colon1.conf"]}]}]))
