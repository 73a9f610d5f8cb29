/*
 * main.cpp - cloakctl, the operators' tool: loads the cloaking module into
 * the stand-in daemon with a configuration and asks it what the daemon
 * would answer.
 *
 *   cloakctl [-c FILE] [-m MODULE]... [--strict] COMMAND [ARGS]
 *   cloakctl help [COMMAND]
 *
 * Running out of memory anywhere ends the run with "cloakctl: out of
 * memory" and exit status 2, never an abort.
 */
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_args.h"
#include "cli/process_guard.h"
#include "cli/quoted_text.h"
#include "cli/suggestion.h"
#include "commands.h"
#include "config/session.h"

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
    "  -c, --config FILE\n"
    "               configuration file, with the files its include entries name;\n"
    "               - is standard input, its includes relative to the working\n"
    "               directory (default: $CLOAKCTL_CONFIG, else " CLOAKCTL_DEFAULT_CONFIG ")\n"
    "  -m, --module MODULE\n"
    "               module file to load (a name without / is in the current\n"
    "               directory); may be given several times, loaded in order\n"
    "               (default: the cloak_md5.so built or installed beside cloakctl)\n"
    "  --strict     every warning is a fault, on every configuration a command\n"
    "               reads (the daemon's own set directives never are): run\n"
    "               configtest with it before every reload\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "commands:\n"
    "  cloak [--ip ADDR] [--pair] [-j N] [--line-buffered] [TEXT...]\n"
    "                   the cloak of each TEXT, or of each line of standard input\n"
    "  checksum [--json]\n"
    "                   the key checksum, to compare servers without showing keys\n"
    "  configtest [--json]\n"
    "                   test the configuration and report every problem\n"
    "  genkeys [--output FILE [--owner USER[:GROUP]]]\n"
    "                   a set::cloak-keys block with three new random keys\n"
    "  mask [--full] [--widen] [--json] [CIDR...]\n"
    "                   the ban masks that match the cloaks of an address range\n"
    "                   exactly\n"
    "  info [--json]    the module's descriptor, cloak method, prefix and key\n"
    "                   checksum\n"
    "  redact [--hosts] [--stats] [-j N] [--line-buffered] [FILE...]\n"
    "                   copy a log with every address replaced by its cloak\n"
    "  uncloak [--ipv6-prefix CIDR]... [-j N] [TEXT...]\n"
    "                   the address or network behind each cloak or cloak mask\n"
    "  rekey --to NEW [--ipv6-prefix CIDR]... [-j N] [TEXT...]\n"
    "                   a ban list's cloaks rewritten for the keys of NEW\n"
    "  compare [--json] CONFIG...\n"
    "                   whether configurations cloak alike, and which settings\n"
    "                   differ\n"
    "\n"
    "  help [COMMAND]   this help, or a command's\n"
    "\n"
    "Use cloakctl COMMAND --help or cloakctl help COMMAND for a command's help.\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  the configuration or a module was refused\n"
    "  2  usage error, or a file could not be read or written\n"
    "  3  cloak: some input lines could not be cloaked (the others were)\n"
    "     uncloak, rekey: some lines could not be recovered or translated\n"
    "     mask: some ranges got no mask (the others did)\n"
    "  4  a worker process failed (cloak, redact: the output stops before its\n"
    "     share of the input; uncloak, rekey: nothing is printed)\n";

int usage_error(const std::string &what) {
    return cloakctl::command_usage_error(nullptr, what);
}

const Command *find_command(std::string_view name) {
    for (const Command &command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

int unknown_command(std::string_view name) {
    std::vector<std::string_view> known = {"help"};
    for (const Command &command : kCommands)
        known.push_back(command.name);
    return usage_error("unknown command " + cloakctl::quoted(name) +
                       cloakctl::did_you_mean(name, known));
}

/* "help COMMAND" is "COMMAND --help", so that the two never differ. */
int help(const cloakctl::Options &options, int argc, char **argv) {
    if (argc == 0 || std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")
        return cloakctl::print_text(kHelp);
    if (argc > 1)
        return usage_error("help takes one COMMAND at most");
    const Command *command = find_command(argv[0]);
    if (!command)
        return unknown_command(argv[0]);
    char help_option[] = "--help";
    char *args[] = {help_option, nullptr};
    return command->run(options, 1, args);
}

} // namespace

int run(int argc, char **argv) {
    cloakctl::Options options;
    const char *config = nullptr;
    std::vector<const char *> modules;
    bool version = false;
    int next = argc;
    const int scanned = cloakctl::scan_global_args(kHelp, argc, argv,
                                                   {{"-c", &config, nullptr},
                                                    {"--config", &config, nullptr},
                                                    {"-m", nullptr, nullptr, &modules},
                                                    {"--module", nullptr, nullptr, &modules},
                                                    {"--strict", nullptr, &options.strict},
                                                    {"--version", nullptr, &version}},
                                                   &next);
    if (scanned != cloakctl::kArgsScanned)
        return scanned;
    if (version)
        return cloakctl::print_text("cloakctl " CLOAKCTL_VERSION "\n");
    if (config && !*config)
        return usage_error("-c needs a FILE, not an empty text");
    for (const char *module : modules) {
        if (!*module)
            return usage_error("-m needs a MODULE, not an empty text");
        options.modules.emplace_back(module);
    }
    options.config_path = config ? config : cloakctl::default_config_path();
    if (next >= argc)
        return usage_error("no COMMAND given");

    const std::string_view name = argv[next];
    if (name == "help")
        return help(options, argc - next - 1, argv + next + 1);
    if (const Command *command = find_command(name))
        return command->run(options, argc - next - 1, argv + next + 1);
    return unknown_command(name);
}

int main(int argc, char **argv) {
    cloakctl::guard_process();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        return cloakctl::out_of_memory_status();
    }
}
