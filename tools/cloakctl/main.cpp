/*
 * main.cpp - cloakctl, the operators' tool: loads the cloaking module into
 * the stand-in daemon with a configuration and asks it what the daemon
 * would answer.
 *
 *   cloakctl [-c FILE] [-m MODULE]... COMMAND [ARGS]
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "commands.h"
#include "session.h"

namespace {

constexpr const char *kUsage =
    "usage: cloakctl [-c FILE] [-m MODULE]... COMMAND [ARGS]\n"
    "\n"
    "Loads the cloaking module with a configuration, as the daemon does, and\n"
    "answers from it.\n"
    "\n"
    "options:\n"
    "  -c FILE      configuration file (default: ./cloak.conf)\n"
    "  -m MODULE    module to load; may be given several times, loaded in order\n"
    "               (default: the cloak_md5.so installed beside cloakctl)\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "commands:\n"
    "  cloak TEXT...    the cloak of each TEXT, one per line\n"
    "  checksum         the key checksum\n";

int usage_error(const char *what) {
    std::fprintf(stderr, "cloakctl: %s\nUse cloakctl --help for help.\n", what);
    return cloakctl::EXIT_USAGE;
}

} // namespace

int main(int argc, char **argv) {
    cloakctl::Options options;
    int i = 1;
    for (; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return cloakctl::EXIT_OK;
        }
        if (arg == "--version") {
            std::printf("cloakctl %s\n", CLOAKCTL_VERSION);
            return cloakctl::EXIT_OK;
        }
        if (arg == "-c" || arg == "-m") {
            if (i + 1 >= argc)
                return usage_error(arg == "-c" ? "-c needs a FILE" : "-m needs a MODULE");
            if (arg == "-c")
                options.config_path = argv[++i];
            else
                options.modules.emplace_back(argv[++i]);
            continue;
        }
        if (arg == "--") {
            i++;
            break;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return usage_error(("unknown option \"" + std::string(arg) + "\"").c_str());
        break;
    }
    if (i >= argc)
        return usage_error("no COMMAND given");

    const std::string_view command = argv[i];
    if (command == "cloak")
        return cloakctl::cmd_cloak(options, argc - i - 1, argv + i + 1);
    if (command == "checksum")
        return cloakctl::cmd_checksum(options, argc - i - 1, argv + i + 1);
    return usage_error(("unknown command \"" + std::string(command) + "\"").c_str());
}
