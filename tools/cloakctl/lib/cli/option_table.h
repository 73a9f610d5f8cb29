/*
 * option_table.h - a command's options as one table: each row names an
 * option's letter and long name, its value and its help. The scanner
 * (command_args.h), the command's help, the top-level help's line for the
 * command and the words the shell completions offer are all made from the
 * table, so that none of them can differ from another.
 */
#ifndef CLOAKCTL_OPTION_TABLE_H
#define CLOAKCTL_OPTION_TABLE_H

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace cloakctl {

enum class Takes : unsigned char {
    Nothing,  /* a flag */
    Value,    /* "--ip ADDR" or "--ip=ADDR"; the last one given counts */
    Values,   /* a value, and the option may be given again: each value counts */
    Attached, /* a flag that may carry a value, attached only: "--in-place[=SUFFIX]" */
};

/* The usage forms of a command a row stands in, as bits. */
constexpr unsigned char kFirstForm = 1;
constexpr unsigned char kSecondForm = 2;
constexpr unsigned char kEveryForm = kFirstForm | kSecondForm;

struct OptionRow {
    char letter;            /* 'j' for -j; 0 for none */
    std::string_view name;  /* "jobs" for --jobs; empty for none */
    std::string_view value; /* the value's name in the help, "N"; empty for a flag */
    Takes takes;
    std::string_view help;            /* one paragraph: the help wraps it */
    unsigned char forms = kEveryForm; /* the usage forms it stands in */
    unsigned char required = 0;       /* the forms that need it: no brackets there */
    bool nested = false;              /* only with the row before: written inside its brackets */
};

struct CommandTable {
    std::string_view name;
    std::string_view globals; /* the global options it reads, as its usage line shows them */
    std::span<const OptionRow> rows;
    /* each usage form's operands, "[TEXT...]"; an empty second one: one form;
     * both empty: the command takes no operands */
    std::array<std::string_view, 2> operands;
    std::string_view summary;             /* the top-level help's words for it, one paragraph */
    std::string_view about;               /* its help between the usage and the options */
    std::string_view after = {};          /* its help after the options */
    std::string_view end_of_options = {}; /* the help of a "--" row; empty: no row */
};

bool takes_operands(const CommandTable &table);

/* "--jobs" or "-j", as typed: the name messages and lookups use. */
std::string option_word(const OptionRow &row);

/* The rows' items of a usage line: "[-c FILE] [-m MODULE]... [--strict]". */
std::string usage_items(std::span<const OptionRow> rows);

/* The command's --help. */
std::string command_help(const CommandTable &table);

/* The command's lines in the top-level help's list of commands. */
std::string command_summary(const CommandTable &table);

/* An "options:" list: a row a line (more where its help wraps). */
std::string option_list(std::span<const OptionRow> rows, std::string_view end_of_options = {});

/* "option WORD [VALUE]" a line for every word a shell may complete: both
 * names of each row, and an attached value's "--in-place=". */
std::string completion_words(std::span<const OptionRow> rows);

} // namespace cloakctl

#endif /* CLOAKCTL_OPTION_TABLE_H */
