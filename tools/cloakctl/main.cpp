/*
 * main.cpp - cloakctl, the operators' tool: loads the cloaking module into
 * the stand-in daemon with a configuration and asks it what the daemon
 * would answer.
 *
 *   cloakctl [-c FILE] [-m MODULE]... [--strict] COMMAND [ARGS]
 *
 * Running out of memory anywhere ends the run with "cloakctl: out of
 * memory" and exit status 2, never an abort.
 */
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "command_args.h"
#include "commands.h"
#include "quoted_text.h"
#include "session.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(const cloakctl::Options &, int, char **);
};

constexpr Command kCommands[] = {
    {"cloak", cloakctl::cmd_cloak},
    {"checksum", cloakctl::cmd_checksum},
    {"configtest", cloakctl::cmd_configtest},
    {"genkeys", cloakctl::cmd_genkeys},
    {"mask", cloakctl::cmd_mask},
    {"info", cloakctl::cmd_info},
    {"redact", cloakctl::cmd_redact},
    {"uncloak", cloakctl::cmd_uncloak},
    {"rekey", cloakctl::cmd_rekey},
    {"compare", cloakctl::cmd_compare},
};

constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... [--strict] COMMAND [ARGS]\n"
    "\n"
    "Loads the cloaking module with a configuration, as the daemon does, and\n"
    "answers from it: its answers are the daemon's answers.\n"
    "\n"
    "options:\n"
    "  -c FILE      configuration file (default: ./cloak.conf), with the files its\n"
    "               include entries name\n"
    "  -m MODULE    module file to load (a name without / is in the current\n"
    "               directory); may be given several times, loaded in order\n"
    "               (default: the cloak_md5.so built or installed beside cloakctl)\n"
    "  --strict     every warning is a fault (the daemon's own set directives\n"
    "               never are): run configtest with it before every reload\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "commands:\n"
    "  cloak [--ip ADDR] [--pair] [-j N] [TEXT...]\n"
    "                   the cloak of each TEXT, or of each line of standard input\n"
    "  checksum         the key checksum, to compare servers without showing keys\n"
    "  configtest       test the configuration and report every problem\n"
    "  genkeys [--output FILE]\n"
    "                   a set::cloak-keys block with three new random keys\n"
    "  mask [--full] CIDR...\n"
    "                   the ban mask that matches the cloaks of an address range\n"
    "  info             the module's descriptor, cloak method, prefix and key checksum\n"
    "  redact [--hosts] [--stats] [-j N] [FILE...]\n"
    "                   copy a log with every address replaced by its cloak\n"
    "  uncloak [--ipv6-prefix CIDR]... [-j N] [TEXT...]\n"
    "                   the address or network behind each cloak or cloak mask\n"
    "  rekey --to NEW [--ipv6-prefix CIDR]... [-j N] [TEXT...]\n"
    "                   a ban list's cloaks rewritten for the keys of NEW\n"
    "  compare CONFIG...\n"
    "                   whether configurations cloak alike, and which settings differ\n"
    "\n"
    "Use cloakctl COMMAND --help for a command's help.\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  the configuration or a module was refused\n"
    "  2  usage error, or a file could not be read or written\n"
    "  3  cloak: some input lines could not be cloaked (the others were)\n"
    "     uncloak, rekey: some lines could not be recovered or translated\n"
    "  4  a worker process failed (cloak, redact: the output stops before its\n"
    "     share of the input; uncloak, rekey: nothing is printed)\n";

int usage_error(const std::string &what) {
    std::fprintf(stderr, "cloakctl: %s\nUse cloakctl --help for help.\n", what.c_str());
    return cloakctl::EXIT_USAGE;
}

} // namespace

int run(int argc, char **argv) {
    cloakctl::Options options;
    int i = 1;
    for (; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help")
            return cloakctl::print_text(kHelp);
        if (arg == "--version")
            return cloakctl::print_text("cloakctl " CLOAKCTL_VERSION "\n");
        if (arg == "-c" || arg == "-m") {
            if (i + 1 >= argc)
                return usage_error(arg == "-c" ? "-c needs a FILE" : "-m needs a MODULE");
            const std::string_view value = argv[++i];
            if (value.empty())
                return usage_error(arg == "-c" ? "-c needs a FILE, not an empty text"
                                               : "-m needs a MODULE, not an empty text");
            if (arg == "-c")
                options.config_path = value;
            else
                options.modules.emplace_back(value);
            continue;
        }
        if (arg == "--strict") {
            options.strict = true;
            continue;
        }
        if (arg == "--") {
            i++;
            break;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return usage_error("unknown option " + cloakctl::quoted(arg));
        break;
    }
    if (i >= argc)
        return usage_error("no COMMAND given");

    const std::string_view name = argv[i];
    for (const Command &command : kCommands)
        if (command.name == name)
            return command.run(options, argc - i - 1, argv + i + 1);
    return usage_error("unknown command " + cloakctl::quoted(name));
}

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return cloakctl::out_of_memory_status();
    }
}
