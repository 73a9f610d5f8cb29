"""runbook.py - the README's runbook for new keys, run step by step. One ctest
cli.NAME per group_NAME function; the suite, the shared constants and helpers
are in cli_suite.py."""
from cli_suite import *  # noqa: F401,F403


def readme_runbook(s):
    """The sh blocks of the README's runbook for new keys, in order."""
    with open(os.path.join(s.opts.source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Changing keys without losing bans", 1)[1]
    section = section.split("\nThe runbook", 1)[1].split("\nThe list is read twice", 1)[0]
    blocks = re.findall(r"^( *)```sh\n(.*?)^ *```", section, re.M | re.S)
    return ["".join(line[len(indent):] + "\n" for line in body.splitlines())
            for indent, body in blocks]


def group_runbook(s):
    """The README's runbook for new keys, its own commands run step by step
    on a network of three servers (a hub and two leaves, each a folder laid
    out as /etc/ircd), every client checked banned on every server at each
    step."""
    servers = ["hub", "leaf1", "leaf2"]
    blocks = readme_runbook(s)
    if len(blocks) != 8:
        s.fail(["runbook"], "the README's runbook has %d command blocks, not 8" % len(blocks))
        return
    v4, _ = random_addresses(41)
    rng = random.Random(41)
    v6 = [b"2001:db8:5ca1:%x::%x" % (rng.randrange(0x10000), rng.randrange(0x10000))
          for _ in range(2)]
    old4, old6 = cloaks_under(SECRET_KEYS, v4), cloaks_under(SECRET_KEYS, v6)
    bans_conf = (b"".join(b'ban user { mask "*@%s"; reason "spam"; };\n' % mask_forms(c)[k % 3]
                          for k, c in enumerate(old4[:3])) +
                 b'ban user {\n    mask "*@%s";\n    reason "flood";\n};\n' % old4[3] +
                 b'ban user {\n    mask "*@%s";\n};\n' % mask_forms(old6[0])[2])
    bans_txt = b"".join(fill(fmt, [mask_forms(old4[k + j])[(k + j) % 3] for j in (0, 1)]) + b"\n"
                        for k, fmt in enumerate(LINE_FORMATS)) + \
        b"#chan *!*@%s op 1\n# no cloak on this line\n" % mask_forms(old6[1])[2]
    stubs = s.path("stubs")
    os.mkdir(stubs)
    s.write("stubs/systemctl", b'#!/bin/sh\necho "$PWD $*" >> "$RELOADS"\n', 0o755)
    for name in servers:
        os.makedirs(s.path(name + "/private"), 0o700)
        s.write(name + "/private/cloak-keys.conf", keys_config(SECRET_KEYS))
        s.write(name + "/ircd.conf", b'me { name "%s.example.net"; };\nset {\n'
                b'    cloak-method ip;\n    cloak-prefix "hidden";\n};\n'
                b'include "private/cloak-keys.conf";\ninclude "bans.conf";\n' % name.encode())
        s.write(name + "/bans.conf", bans_conf)
        s.write(name + "/bans.txt", bans_txt)
    env = dict(os.environ, LC_ALL="C", RELOADS=s.path("reloads"),
               PATH=os.path.dirname(os.path.abspath(s.ctl)) + ":" + stubs + ":" +
               os.environ.get("PATH", "/usr/bin:/bin"))
    env.pop("CLOAKCTL_CONFIG", None)

    def run(step, block, server=None):
        """A block of the README as an operator runs it, on server."""
        text = block.replace("/etc/ircd", s.path(server)) if server else block
        p = subprocess.run(["sh", "-c", text], capture_output=True, cwd=s.work, env=env,
                           timeout=300)
        s.no_key_in(["runbook", step], p.stdout + p.stderr)
        return p.returncode, p.stdout, p.stderr

    def read(name):
        with open(s.path(name), "rb") as f:
            return f.read()

    def banned(listing, conf, address):
        """Whether a client at address, as the server of conf cloaks it, is
        banned by a mask of listing."""
        status, out, _ = s.run(["-c", conf, "cloak", address.decode()])
        cloak = out.strip().lower()
        masks = [t for t in re.findall(rb"[A-Za-z0-9.:*?_-]+", listing)
                 if t.lower().endswith((b".ip", b":ip"))]
        return status == 0 and any(fnmatch.fnmatchcase(cloak, m.lower()) for m in masks)

    def all_banned(step):
        for name in servers:
            listing = read(name + "/bans.conf") + read(name + "/window-bans.txt")
            for address in v4[:8] + v6:
                if not banned(listing, name + "/ircd.conf", address):
                    s.fail(["runbook", step, name], "a client at %s is not banned" % address)

    # 1. the old keys' configuration kept under its own name, on every server
    for name in servers:
        status, out, err = run("1", blocks[0], name)
        s.check(["runbook 1", name], (status, err), (0, b""))
        if not out.endswith(b"cloakctl: all 2 configurations cloak alike\n"):
            s.fail(["runbook 1", name], "ircd.old.conf does not cloak as ircd.conf: %r" % out)
    # 2. new keys made once, copied with their mode, a NEW on every server
    status, out, err = run("2", blocks[1], "hub")
    # genkeys tells the new keys' checksum on standard error
    s.check(["runbook 2: genkeys"],
            (status, re.sub(rb"^cloakctl: genkeys: key checksum MD5:[0-9a-f]{32}\n", b"", err)),
            (0, b""))
    new_keys = tuple(re.findall(rb'"([A-Za-z0-9]+)";', read("hub/private/cloak-keys.new.conf")))
    if len(new_keys) != 3:
        s.fail(["runbook 2"], "genkeys wrote %d keys" % len(new_keys))
        return
    for name in servers[1:]:
        shutil.copy2(s.path("hub/private/cloak-keys.new.conf"),
                     s.path(name + "/private/cloak-keys.new.conf"))
    for name in servers:
        s.check(["runbook 2", name], run("2", blocks[2], name),
                (0, b"cloakctl: configuration ircd.new.conf is valid\n", b""))
    new4, new6 = cloaks_under(new_keys, v4), cloaks_under(new_keys, v6)

    def translated(text):
        return translated_text(text, old4 + old6, new4 + new6)

    # 3. the changeover lists written and loaded
    for name in servers:
        s.check(["runbook 3", name], run("3", blocks[3], name),
                (0, b"cloakctl: configuration ircd.conf is valid\n", b""))
        if read(name + "/bans.conf.old") != bans_conf:
            s.fail(["runbook 3", name], "bans.conf.old is not the old bans.conf")
        # each block followed by its twin, one mask each
        masks = re.findall(rb'mask "([^"]*)"', bans_conf)
        if (re.findall(rb'mask "([^"]*)"', read(name + "/bans.conf")) !=
                [m for mask in masks for m in (mask, translated(mask))] or
                read(name + "/bans.conf").count(b"ban user {") != 2 * len(masks)):
            s.fail(["runbook 3", name], "bans.conf is not the changeover list")
        want = b"".join(line + (translated(line) if translated(line) != line else b"")
                        for line in bans_txt.splitlines(True))
        if read(name + "/window-bans.txt") != want:
            s.fail(["runbook 3", name], "window-bans.txt is not the changeover list")
    all_banned("3")
    # 4. the servers switched one by one; compare tells them apart until the
    # last one is switched
    for k, name in enumerate(servers):
        s.check(["runbook 4", name], run("4", blocks[4], name),
                (0, b"cloakctl: configuration ircd.conf is valid\n", b""))
        all_banned("4 " + name)
        status, out, err = run("4: compare", blocks[5])
        want = 0 if k == len(servers) - 1 else 1
        s.check(["runbook 4: compare", name], (status, err), (want, b""))
        if want == 0 and not out.endswith(b"cloakctl: all 3 configurations cloak alike\n"):
            s.fail(["runbook 4: compare"], "the servers do not all agree: %r" % out)
    # 5. the window ended: each ban once, for the new keys; then what the
    # window needed is deleted
    for name in servers:
        s.check(["runbook 5", name], run("5", blocks[6], name),
                (0, b"cloakctl: configuration ircd.conf is valid\n", b""))
        if read(name + "/bans.conf") != translated(bans_conf):
            s.fail(["runbook 5", name], "bans.conf is not the list for the new keys")
        if read(name + "/new-bans.txt") != translated(bans_txt):
            s.fail(["runbook 5", name], "new-bans.txt is not the list for the new keys")
        s.check(["runbook 5: rm", name], run("5", blocks[7], name), (0, b"", b""))
        if sorted(os.listdir(s.path(name))) != ["bans.conf", "bans.txt", "ircd.conf",
                                                "new-bans.txt", "private", "window-bans.txt"]:
            s.fail(["runbook 5", name], "the folder holds %r" % sorted(os.listdir(s.path(name))))
        for address in v4[:8] + v6:
            if not banned(read(name + "/bans.conf") + read(name + "/new-bans.txt"),
                          name + "/ircd.conf", address):
                s.fail(["runbook 5", name], "a client at %s is not banned" % address)
    with open(s.path("reloads"), "rb") as f:
        if len(f.read().splitlines()) != 3 * len(servers):
            s.fail(["runbook"], "the servers were not reloaded at steps 3, 4 and 5")
