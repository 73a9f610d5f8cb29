/*
 * main.cpp - cloakctl, the operators' tool: loads the cloaking module into
 * the stand-in daemon with a configuration and asks it what the daemon
 * would answer.
 *
 *   cloakctl [-c FILE] [-m MODULE]... [--strict] COMMAND [ARGS]
 *   cloakctl help [COMMAND]
 *
 * The global options are one table, the commands' options one table each
 * (option_table.h); the help texts are made from them.
 *
 * Running out of memory anywhere ends the run with "cloakctl: out of
 * memory" and exit status 2, never an abort.
 */
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_args.h"
#include "cli/exit_status.h"
#include "cli/option_table.h"
#include "cli/process_guard.h"
#include "cli/quoted_text.h"
#include "cli/suggestion.h"
#include "commands.h"
#include "config/session.h"

namespace {

using cloakctl::OptionRow;
using cloakctl::Takes;

struct Command {
    const cloakctl::CommandTable *table;
    int (*run)(const cloakctl::Options &, const cloakctl::CommandArgs &);
};

constexpr Command kCommands[] = {
    {&cloakctl::kCloakTable, cloakctl::cmd_cloak},
    {&cloakctl::kChecksumTable, cloakctl::cmd_checksum},
    {&cloakctl::kConfigtestTable, cloakctl::cmd_configtest},
    {&cloakctl::kGenkeysTable, cloakctl::cmd_genkeys},
    {&cloakctl::kMaskTable, cloakctl::cmd_mask},
    {&cloakctl::kInfoTable, cloakctl::cmd_info},
    {&cloakctl::kRedactTable, cloakctl::cmd_redact},
    {&cloakctl::kUncloakTable, cloakctl::cmd_uncloak},
    {&cloakctl::kRekeyTable, cloakctl::cmd_rekey},
    {&cloakctl::kCompareTable, cloakctl::cmd_compare},
};

constexpr OptionRow kGlobalRows[] = {
    {'c', "config", "FILE", Takes::Value,
     "configuration file, with the files its include entries name; - is standard input, its "
     "includes relative to the working directory (default: $CLOAKCTL_CONFIG, else "
     "" CLOAKCTL_DEFAULT_CONFIG ")"},
    {'m', "module", "MODULE", Takes::Values,
     "module file to load (a name without / is in the current directory); may be given "
     "several times, loaded in order (default: the cloak_md5.so built or installed beside "
     "cloakctl)"},
    {0, "strict", "", Takes::Nothing,
     "every warning is a fault, on every configuration a command reads (the daemon's own set "
     "directives never are): run configtest with it before every reload"},
    {'h', "help", "", Takes::Nothing, "show this help"},
    {0, "version", "", Takes::Nothing, "show the version"},
};

/* The first rows, which say what a command reads, may follow it too, as
 * in "cloakctl configtest --strict". */
constexpr std::span<const OptionRow> kAfterCommand = std::span(kGlobalRows).first(3);

std::string help_text() {
    std::string after;
    for (std::size_t i = 0; i < kAfterCommand.size(); i++)
        after += (i == 0                          ? ""
                  : i + 1 == kAfterCommand.size() ? " and "
                                                  : ", ") +
                 (kAfterCommand[i].letter ? std::string("-") + kAfterCommand[i].letter
                                          : cloakctl::option_word(kAfterCommand[i]));
    std::string text = "usage: cloakctl " + cloakctl::usage_items(kAfterCommand) +
                       " COMMAND [ARGS]\n"
                       "\n"
                       "Loads the cloaking module with a configuration, as the daemon does, and\n"
                       "answers from it: its answers are the daemon's answers.\n"
                       "\n" +
                       cloakctl::option_list(kGlobalRows) + "\n" + after +
                       " may also follow COMMAND: cloakctl configtest --strict.\n"
                       "\n"
                       "commands:\n";
    for (const Command &command : kCommands)
        text += cloakctl::command_summary(*command.table);
    text += "\n"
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
    return text;
}

/* The words a shell completes before the command. */
std::string completion_text() {
    std::string text = cloakctl::completion_words(kGlobalRows);
    for (const Command &command : kCommands)
        text += "command " + std::string(command.table->name) + "\n";
    return text + "command help\n";
}

// For faults that belong to no row of kCommands, hence the null first argument.
int usage_error(const std::string &what) {
    return cloakctl::command_usage_error(nullptr, what);
}

const Command *find_command(std::string_view name) {
    for (const Command &command : kCommands)
        if (command.table->name == name)
            return &command;
    return nullptr;
}

int unknown_command(std::string_view name) {
    std::vector<std::string_view> known = {"help"};
    for (const Command &command : kCommands)
        known.push_back(command.table->name);
    return usage_error("unknown command " + cloakctl::quoted(name) +
                       cloakctl::did_you_mean(name, known));
}

/* "help COMMAND" is "COMMAND --help", so that the two never differ. */
int help(int argc, char **argv) {
    if (argc == 0 || std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")
        return cloakctl::print_text(help_text().c_str());
    if (argc > 1)
        return usage_error("help takes one COMMAND at most");
    const Command *command = find_command(argv[0]);
    if (!command)
        return unknown_command(argv[0]);
    return cloakctl::print_text(cloakctl::command_help(*command->table).c_str());
}

/* The global options found so far into options; cloakctl::EXIT_OK or a usage error. */
int take_globals(const cloakctl::CommandArgs &globals, cloakctl::Options *options) {
    const char *config = globals.value("--config");
    if (config && !*config)
        return usage_error("-c needs a FILE, not an empty text");
    options->modules.clear();
    for (const char *module : globals.values("--module")) {
        if (!*module)
            return usage_error("-m needs a MODULE, not an empty text");
        options->modules.emplace_back(module);
    }
    options->strict = globals.given("--strict");
    options->config_path = config ? config : cloakctl::default_config_path();
    return cloakctl::EXIT_OK;
}

} // namespace

int run(int argc, char **argv) {
    cloakctl::Options options;
    cloakctl::CommandArgs globals(kGlobalRows);
    int next = argc;
    const int scanned =
        cloakctl::scan_global_args(help_text(), completion_text(), argc, argv, &globals, &next);
    if (scanned != cloakctl::kArgsScanned)
        return scanned;
    if (globals.given("--version"))
        return cloakctl::print_text("cloakctl " CLOAKCTL_VERSION "\n");
    if (const int status = take_globals(globals, &options); status != cloakctl::EXIT_OK)
        return status;
    if (next >= argc)
        return usage_error("no COMMAND given");

    const std::string_view name = argv[next];
    if (name == "help")
        return help(argc - next - 1, argv + next + 1);
    const Command *command = find_command(name);
    if (!command)
        return unknown_command(name);
    cloakctl::CommandArgs args(command->table->rows);
    if (const int status = cloakctl::scan_command_args(
            *command->table, kAfterCommand, argc - next - 1, argv + next + 1, &args, &globals);
        status != cloakctl::kArgsScanned)
        return status;
    if (const int status = take_globals(globals, &options); status != cloakctl::EXIT_OK)
        return status;
    return command->run(options, args);
}

int main(int argc, char **argv) {
    cloakctl::guard_process();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        // By now unwinding has destroyed run()'s locals and released their memory.
        return cloakctl::out_of_memory_status();
    }
}
