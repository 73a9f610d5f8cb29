/*
 * command_args.h - the arguments after a command's name: its options
 * (anywhere before "--"), --help, and its operands. Every command reads
 * them the same way, so usage errors look the same everywhere.
 *
 * The spellings are the C library's getopt_long(3): "-j4" and "-j 4" for an
 * option named "-j", "--jobs=4" and "--jobs 4" for one named "--jobs",
 * flags of one letter grouped ("-ab"), "--" ends the options, and "-" is an
 * operand (standard input, where a command reads a FILE). A long option is
 * given whole: an abbreviation would change meaning as options are added.
 * A mistyped option gets a "did you mean" when one is near.
 */
#ifndef CLOAKCTL_COMMAND_ARGS_H
#define CLOAKCTL_COMMAND_ARGS_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace cloakctl {

struct OptionSpec {
    std::string_view name; /* "--ip", or "-j": a dash and one letter */
    const char **value;    /* set: the option takes a value ("--ip ADDR" or "--ip=ADDR") */
    bool *flag;            /* set: a flag without a value */
    /* set: the option takes a value and may be given again; each value is
     * added here in order */
    std::vector<const char *> *values = nullptr;
    /* set with flag: the flag may also be given a value, attached only
     * ("--in-place" or "--in-place=SUFFIX") */
    const char **attached = nullptr;
};

/* Returned by scan_command_args when the command should go on. */
constexpr int kArgsScanned = -1;

/* Scans argv (the arguments after the command's name). kArgsScanned with
 * the operands in order, or the status to exit with: after printing help
 * for -h or --help, or a usage error. */
int scan_command_args(const char *command, const char *help, int argc, char **argv,
                      std::initializer_list<OptionSpec> options,
                      std::vector<const char *> *operands);

/* The global options before the command: as scan_command_args, but the
 * first operand (the command's name) ends the scan; *next is its index in
 * argv (argc when there is none). Usage errors name no command. */
int scan_global_args(const char *help, int argc, char **argv,
                     std::initializer_list<OptionSpec> options, int *next);

/* scan_command_args for a command that takes no options and no operands. */
int scan_no_args(const char *command, const char *help, int argc, char **argv);

/* Prints "cloakctl: COMMAND: message" and where to find help; EXIT_USAGE.
 * A null command gives "cloakctl: message" and the tool's help. */
int command_usage_error(const char *command, const std::string &message);

/* Prints a text (help, version) to standard output; EXIT_OK or the write
 * failure's status. */
int print_text(const char *help);

} // namespace cloakctl

#endif /* CLOAKCTL_COMMAND_ARGS_H */
