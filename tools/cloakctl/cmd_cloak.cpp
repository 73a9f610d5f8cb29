/*
 * cmd_cloak.cpp - `cloakctl cloak TEXT...`: the cloak of each TEXT as the
 * daemon would show it. A TEXT that is an IPv4 or IPv6 address is also the
 * client's address; any other TEXT is a client without one.
 */
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace cloakctl {

int cmd_cloak(const Options &options, int argc, char **argv) {
    int first = 0;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        first++;
    if (first >= argc) {
        std::fputs("cloakctl: cloak needs at least one TEXT\nUse cloakctl --help for help.\n",
                   stderr);
        return EXIT_USAGE;
    }
    Session session;
    if (const int status = session.start(options); status != EXIT_OK)
        return status;
    for (int i = first; i < argc; i++) {
        const char *text = argv[i];
        const char *cloak = session.host().cloak(text, is_valid_ip(text) ? text : nullptr);
        if (!cloak) {
            std::fputs("cloakctl: no module has installed a cloaking callback\n", stderr);
            return EXIT_CONFIG;
        }
        std::printf("%s\n", cloak);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("cloakctl: cannot write standard output");
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

} // namespace cloakctl
