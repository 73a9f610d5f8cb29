/*
 * cmd_checksum.cpp - `cloakctl checksum`: the key checksum text the daemon
 * fetches from the cloaking module. Servers whose checksums agree use the
 * same keys, without anyone having to compare the keys themselves.
 */
#include <cstdio>

#include "commands.h"

namespace cloakctl {

int cmd_checksum(const Options &options, int argc, char **) {
    if (argc > 0) {
        std::fputs("cloakctl: checksum takes no arguments\nUse cloakctl --help for help.\n",
                   stderr);
        return EXIT_USAGE;
    }
    Session session;
    if (const int status = session.start(options); status != EXIT_OK)
        return status;
    const char *checksum = session.host().key_checksum();
    if (!checksum) {
        std::fputs("cloakctl: no module has installed a checksum callback\n", stderr);
        return EXIT_CONFIG;
    }
    std::printf("%s\n", checksum);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("cloakctl: cannot write standard output");
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

} // namespace cloakctl
