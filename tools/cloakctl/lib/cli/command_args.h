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
 *
 * The options are those of an option table (option_table.h). A hidden
 * --completion-words lists them for the shell completions.
 */
#ifndef CLOAKCTL_COMMAND_ARGS_H
#define CLOAKCTL_COMMAND_ARGS_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_table.h"

namespace cloakctl {

/* What a scan found for the rows of one table, asked for by an option's
 * word ("--jobs", or "-j" for a row without a long name). Asking for a word
 * the table does not have is a fault of the program: it aborts. */
class CommandArgs {
  public:
    explicit CommandArgs(std::span<const OptionRow> rows);

    bool given(std::string_view word) const;
    /* the last value given; null when none was */
    const char *value(std::string_view word) const;
    /* Takes::Values: every value, in order */
    const std::vector<const char *> &values(std::string_view word) const;
    const std::vector<const char *> &operands() const { return operands_; }

  private:
    friend class Scanner;
    friend int scan_command_args(const CommandTable &, std::span<const OptionRow>, int, char **,
                                 CommandArgs *, CommandArgs *);
    struct Slot {
        bool given = false;
        const char *value = nullptr;
        std::vector<const char *> values;
    };
    std::size_t slot(std::string_view word) const;

    std::span<const OptionRow> rows_;
    std::vector<Slot> slots_;
    std::vector<const char *> operands_;
};

/* Returned by the scans when the command should go on. */
constexpr int kArgsScanned = -1;

/* Scans argv (the arguments after the command's name) for the table's
 * options, and for the global options that may also follow a command
 * (after_command, into *globals). kArgsScanned, or the status to exit with:
 * after printing the help for -h or --help, the completion words for
 * --completion-words, or a usage error (among them operands given to a
 * command that takes none). */
int scan_command_args(const CommandTable &table, std::span<const OptionRow> after_command, int argc,
                      char **argv, CommandArgs *args, CommandArgs *globals);

/* The global options before the command: as scan_command_args, but the
 * first operand (the command's name) ends the scan; *next is its index in
 * argv (argc when there is none). Usage errors name no command; help and
 * completion are the texts given. */
int scan_global_args(const std::string &help, const std::string &completion, int argc, char **argv,
                     CommandArgs *globals, int *next);

/* Prints "cloakctl: COMMAND: message" and where to find help; EXIT_USAGE.
 * A null command gives "cloakctl: message" and the tool's help. */
int command_usage_error(const char *command, const std::string &message);

/* Prints a text (help, version) to standard output; EXIT_OK or the write
 * failure's status. */
int print_text(const char *help);

} // namespace cloakctl

#endif /* CLOAKCTL_COMMAND_ARGS_H */
