"""install.py - the installed tree and the packages, run from where they are put.
One ctest cli.NAME per group_NAME function; the suite, the shared constants and
helpers are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def readme_first_command(s):
    """The cloakctl arguments of the README's first command, which ends in
    `cloakctl -c examples/cloak.conf cloak TEXT...`."""
    with open(os.path.join(s.opts.source_dir, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    block = re.search(r"^```sh\n(.*?)^```", readme, re.M | re.S)
    first = block.group(1).split("\n")[0] if block else ""
    args = shlex.split(first.split("&&")[-1])
    if len(args) < 5 or os.path.basename(args[0]) != "cloakctl" or args[1:4] != [
            "-c", "examples/cloak.conf", "cloak"]:
        s.fail("README.md", "the first command is not cloakctl -c examples/cloak.conf cloak "
               "TEXT...: %r" % first)
        return None
    return args[4:]


def host_symbols(s, tool, module):
    """Every symbol the module needs and its own libraries (the C library,
    and the sanitizers' run-time in a sanitized build) do not define is a
    host operation, which the tool must export for the module to find it in
    the process that loads it."""
    def run(args):
        p = subprocess.run(args, capture_output=True, timeout=60)
        if p.returncode != 0:
            s.fail(args, p.stderr.decode(errors="replace"))
        return p.stdout.decode()

    def symbols(path, which):
        return [line.split() for line in run(["nm", "-D", which, path]).splitlines()]

    def defined(path):
        return {f[-1].split("@")[0] for f in symbols(path, "--defined-only")}

    libraries = re.findall(r"(/\S+) \(0x", run(["ldd", module]))
    provided = set().union(*(defined(lib) for lib in libraries))
    named = {f[-1].split("@")[0] for f in symbols(module, "--undefined-only") if f[0] == "U"}
    needed = named - provided
    if not libraries or not needed:
        s.fail(module, "no library or no host operation found: not the module")
    for name in sorted(needed - defined(tool)):
        s.fail(tool, "does not export %s, which the module needs from its host" % name)


def default_config(s, tool):
    """The configuration the installed tool reads without -c or
    CLOAKCTL_CONFIG is the one its build was given (a package's is the
    daemon's): the help names it, and info, where no such file exists, says
    that it cannot read that file and how to name another."""
    want = s.opts.default_config.encode()
    status, out, err = s.run(["--help"], ctl=tool)
    if status != 0 or b"default: $CLOAKCTL_CONFIG, else %s)" % want not in b" ".join(out.split()):
        s.fail([tool, "--help"], "does not name %s as the default configuration" % s.show(want))
    if os.path.lexists(os.path.join(s.work, s.opts.default_config)):
        return
    status, out, err = s.run(["info"], ctl=tool)
    reads = b'cloakctl: cannot read config "%s": ' % want
    if status != 2 or out or not err.startswith(reads) or b"-c FILE or CLOAKCTL_CONFIG" not in err:
        s.fail([tool, "info"], "exit status %d, stderr %s; expected 2 and %s..., naming -c and "
               "CLOAKCTL_CONFIG" % (status, s.show(err), s.show(reads)))


def installed_tree(s, top):
    """The checks of an installed tree whose prefix is top (the folder
    cmake --install was given, or usr/ of an unpacked package), run from
    another folder: what is installed where, nothing in the public library
    folders, the README's first command, the module info names, the host
    operations the tool exports, the installed example."""
    o = s.opts
    tool = os.path.join(top, o.bindir, "cloakctl")
    module_dir = os.path.join(top, o.moduledir)
    module = os.path.join(module_dir, os.path.basename(o.module))
    docs = os.path.join(top, o.docdir)
    example = os.path.join(docs, "examples", "cloak.conf")
    man = os.path.join(top, o.mandir, "man1", "cloakctl.1.gz")
    bash_completion = os.path.join(top, o.datadir, "bash-completion", "completions", "cloakctl")
    zsh_completion = os.path.join(top, o.datadir, "zsh", "site-functions", "_cloakctl")
    wanted = (tool, module, example, man, os.path.join(docs, "README.md"),
              os.path.join(docs, "copyright"), os.path.join(docs, "changelog.gz"),
              bash_completion, zsh_completion)
    for path in wanted:
        if not os.path.isfile(path):
            s.fail(top, "%s is not installed" % os.path.relpath(path, top))
    if any(not os.path.isfile(path) for path in (tool, module, example)):
        return
    # The module in a folder of its own, the stand-in host inside the tool:
    # no other library anywhere, nothing else in the library folder.
    def inside(path, folder):
        return os.path.commonpath([path, folder]) == folder

    for folder, _, files in os.walk(top):
        for path in (os.path.join(folder, name) for name in files):
            if inside(path, module_dir):
                continue
            if re.search(r"\.so(\.|$)", path) or inside(path, os.path.join(top, o.libdir)):
                s.fail(top, "%s is installed as a library" % os.path.relpath(path, top))
    with gzip.open(man) as f:
        if not re.search(rb"^\.TH CLOAKCTL 1 ", f.read(), re.M):
            s.fail(man, "no .TH CLOAKCTL 1 line")
    # the licence is the project owner's choice, not yet made
    with open(os.path.join(docs, "copyright"), "rb") as f:
        if b"No licence has been granted yet." not in b" ".join(f.read().split()):
            s.fail(os.path.join(docs, "copyright"), "does not say that no licence has been "
                   "granted yet")
    with open(example, "rb") as f:
        conf = f.read()
    if not all(b'"%s";' % key in conf for key in EXAMPLE_KEYS) or \
            b"cloak-method host;" not in conf or b'cloak-prefix "hidden";' not in conf:
        s.fail(example, "does not hold the example keys, cloak-method host and "
               "cloak-prefix \"hidden\"")

    # The README's first command, with the installed tool and example.
    texts = readme_first_command(s)
    if texts is not None:
        want = [derive_vectors.cloak(EXAMPLE_KEYS, PREFIX, 0, t.encode(), None) for t in texts]
        s.expect(["-c", example, "cloak"] + texts, 0, lines(want), ctl=tool)
    # The tool finds the installed module without -m, and names it by its
    # own path, normalised.
    status, out, err = s.run(["-c", example, "info"], ctl=tool)
    want = b"module:           %s" % os.path.realpath(module).encode()
    if status != 0 or without_fixture_key_warnings(err) or out.split(b"\n")[0] != want:
        s.fail([tool, "info"], "the first line is %s, expected %s"
               % (s.show(out.split(b"\n")[0]), s.show(want)))
    if any(key in out + err for key in EXAMPLE_KEYS):
        s.fail([tool, "info"], "a configured key was printed")
    default_config(s, tool)
    host_symbols(s, tool, module)
    # the installed completion completes the installed tool
    if os.path.isfile(bash_completion):
        s.ctl, ctl = tool, s.ctl
        got = complete(s, bash_completion, ["con"])
        s.ctl = ctl
        if got != ["configtest"]:
            s.fail(bash_completion, "offers %s for con, expected configtest" % got)
    # the example's keys are published, and an installed file is readable by all
    name = example.encode()
    s.expect(["-c", example, "configtest"], 0,
             b"cloakctl: configuration %s is valid\n" % name,
             open_file_warning(name, 7)
             + b"".join(published_warning(name, line, n) for n, line in ((1, 8), (2, 9), (3, 10))),
             ctl=tool)


def group_install(s):
    o = s.opts
    prefix = s.path("prefix")
    p = subprocess.run([o.cmake, "--install", o.build_dir, "--prefix", prefix],
                       capture_output=True, timeout=300)
    if p.returncode != 0:
        s.fail("cmake --install", "exit status %d: %s" % (p.returncode, p.stderr.decode()))
        return
    installed_tree(s, prefix)


def fresh_package(s, pattern):
    """The one package file of the build folder that matches pattern and is
    newer than the built tool and module, or None (the reason printed)."""
    o = s.opts
    found = glob.glob(os.path.join(o.build_dir, pattern))
    built = max(os.path.getmtime(o.cloakctl), os.path.getmtime(o.module))
    if len(found) != 1:
        print("%s: %d packages in %s" % (pattern, len(found), o.build_dir))
        return None
    if os.path.getmtime(found[0]) < built:
        print("%s is older than the built cloakctl or module" % found[0])
        return None
    return found[0]


def group_package(s):
    """The packages the package target makes in the build folder, each
    unpacked into a fresh folder and checked as an installed tree. Skipped
    (exit status 77) when they are missing or older than the build, unless
    CLOAK_PACKAGES_REQUIRED=1, as CI sets it."""
    o = s.opts
    stem = "%s_%s_" % (o.package_name, o.version)
    deb = fresh_package(s, stem + "*.deb")
    tgz = fresh_package(s, "%s-%s-*.tar.gz" % (o.package_name, o.version))
    if not deb or not tgz:
        if os.environ.get("CLOAK_PACKAGES_REQUIRED") == "1":
            s.fail("package", "build both with: bash .ci/package.sh (or cmake --build %s "
                   "--target package)" % o.build_dir)
            return
        print("SKIPPED: no fresh packages; make them with: cmake --build %s --target package"
              % o.build_dir)
        sys.exit(77)

    fields = {}
    for field in ("Package", "Version", "Maintainer", "Depends", "Recommends", "Description"):
        p = subprocess.run(["dpkg-deb", "--field", deb, field], capture_output=True,
                           timeout=60)
        fields[field] = p.stdout.decode().strip()
    for field, want in (("Package", o.package_name), ("Version", o.version)):
        if fields[field] != want:
            s.fail(deb, "%s is %r, expected %r" % (field, fields[field], want))
    if not re.fullmatch(r"[^<>]+ <[^<>@ ]+@[^<>@ ]+>", fields["Maintainer"]):
        s.fail(deb, "Maintainer is %r, not a name and a mail address" % fields["Maintainer"])
    if not fields["Description"]:
        s.fail(deb, "no Description")
    # computed from the binaries: the C library, libcrypto's package
    for needed in (r"libc6\b", r"libssl\d"):
        if not re.search(r"(^|, )" + needed, fields["Depends"]):
            s.fail(deb, "Depends is %r, without %s" % (fields["Depends"], needed))

    if not re.search(r"(^|, )bash-completion\b", fields["Recommends"]):
        s.fail(deb, "Recommends is %r, without bash-completion" % fields["Recommends"])

    root = s.path("deb")
    p = subprocess.run(["dpkg-deb", "-x", deb, root], capture_output=True, timeout=120)
    if p.returncode != 0:
        s.fail(["dpkg-deb", "-x", deb], p.stderr.decode(errors="replace"))
        return
    installed_tree(s, os.path.join(root, o.package_prefix.lstrip("/")))

    root = s.path("tgz")
    os.mkdir(root)
    with tarfile.open(tgz) as archive:
        archive.extractall(root)
    tops = os.listdir(root)
    if len(tops) != 1:
        s.fail(tgz, "holds %d top folders, not one" % len(tops))
        return
    installed_tree(s, os.path.join(root, tops[0]))
