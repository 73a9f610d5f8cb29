/*
 * genkeys.cpp - `cloakctl genkeys`: a set::cloak-keys block with three
 * new keys, ready to paste into the configuration. It needs neither the
 * module nor a configuration.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "output.h"
#include "random_key.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "genkeys";
constexpr const char *kHelp =
    "usage: cloakctl genkeys\n"
    "\n"
    "Prints a set { cloak-keys { ... }; }; block with three new keys from the\n"
    "operating system's cryptographic random source (getrandom). Each key has\n"
    "48 characters mixing upper case, lower case and digits, and the three\n"
    "differ, so the block passes configtest. Use the same three keys, in the\n"
    "same order, on every server of the network, and keep them secret.\n";

constexpr int kKeyCount = 3;

bool distinct(const std::string keys[kKeyCount]) {
    return keys[0] != keys[1] && keys[1] != keys[2] && keys[0] != keys[2];
}

void wipe(std::string keys[kKeyCount]) {
    for (int i = 0; i < kKeyCount; i++)
        explicit_bzero(keys[i].data(), keys[i].size());
}

} // namespace

int cmd_genkeys(const Options &, int argc, char **argv) {
    if (const int scanned = scan_no_args(kCommand, kHelp, argc, argv); scanned != kArgsScanned)
        return scanned;

    std::string keys[kKeyCount];
    do {
        for (std::string &key : keys) {
            if (!random_key(&key)) {
                std::fprintf(stderr, "cloakctl: cannot get random bytes: %s\n",
                             std::strerror(errno));
                wipe(keys);
                return EXIT_USAGE;
            }
        }
    } while (!distinct(keys));

    write_output("# New cloak keys from cloakctl genkeys. Use the same three keys, in the\n"
                 "# same order, on every server of your network, and keep them secret.\n"
                 "set {\n"
                 "    cloak-keys {\n");
    for (const std::string &key : keys) {
        write_output("        \"");
        write_output(key);
        write_output("\";\n");
    }
    write_output("    };\n"
                 "};\n");
    wipe(keys);
    return finish_output();
}

} // namespace cloakctl
