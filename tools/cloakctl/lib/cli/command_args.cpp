/*
 * command_args.cpp - option scanning for the global options and the
 * commands, by getopt_long(3).
 *
 * getopt keeps its place in globals, so each scan starts it afresh
 * (optind = 0) and works on a copy of the arguments: a scan never reorders
 * the caller's argv. Its own messages are off (opterr = 0); the usage
 * errors are ours, one format for every command.
 */
#include "cli/command_args.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "cli/suggestion.h"

namespace cloakctl {
namespace {

/* getopt_long's value for the long option at index i of the list: above
 * every character, so it cannot be taken for a short option. */
constexpr int kLongBase = 256;

constexpr std::string_view kCompletionWords = "completion-words";

/* The words a shell completes after "cloakctl COMMAND". */
std::string command_completion(const CommandTable &table,
                               std::span<const OptionRow> after_command) {
    std::string out = completion_words(table.rows) + completion_words(after_command) +
                      "option -h\noption --help\n";
    for (const std::string_view operands : table.operands)
        if (!operands.empty())
            out += "operands " + std::string(operands) + "\n";
    return out;
}

} // namespace

/* One scan over the rows of one or two tables, each row's finds into the
 * CommandArgs of its table. */
class Scanner {
  public:
    Scanner(const char *command, const std::string &help, const std::string &completion)
        : command_(command), help_(help), completion_(completion) {}

    /* A letter or name given twice (a command's and a global option's) is
     * a fault of the tables: every --help finds it. */
    void add(CommandArgs *into) {
        for (std::size_t i = 0; i < into->rows_.size(); i++) {
            const OptionRow &row = into->rows_[i];
            if (row.name == "help")
                continue;
            bool twice = row.letter == 'h';
            for (const Entry &entry : entries_)
                twice = twice || (row.letter && row.letter == entry.row->letter) ||
                        (!row.name.empty() && row.name == entry.row->name);
            if (twice) {
                diagnose("option " + option_word(row) + " is given twice in the tables");
                std::abort();
            }
            entries_.push_back({&row, into, i});
        }
    }

    /* stop_at_operand: the first operand ends the scan ('+'); otherwise
     * every operand is handed back in order ('-'). ':' asks getopt to tell
     * a missing value from an unknown option. */
    int scan(int argc, char **argv, bool stop_at_operand, std::vector<const char *> *operands,
             int *next) {
        std::string shorts = stop_at_operand ? "+:h" : "-:h";
        std::vector<option> longs;
        names_.clear();
        names_.reserve(entries_.size()); /* no move: longs points into them */
        for (std::size_t i = 0; i < entries_.size(); i++) {
            const OptionRow &row = *entries_[i].row;
            const bool takes_value = row.takes == Takes::Value || row.takes == Takes::Values;
            if (row.letter) {
                shorts += row.letter;
                if (takes_value)
                    shorts += ':';
            }
            if (!row.name.empty())
                longs.push_back({names_.emplace_back(row.name).c_str(),
                                 takes_value                    ? required_argument
                                 : row.takes == Takes::Attached ? optional_argument
                                                                : no_argument,
                                 nullptr, kLongBase + static_cast<int>(i)});
        }
        longs.push_back({"help", no_argument, nullptr, 'h'});
        longs.push_back({kCompletionWords.data(), no_argument, nullptr, completion_value()});
        longs.push_back({nullptr, 0, nullptr, 0});

        std::vector<char *> args;
        args.push_back(const_cast<char *>(command_ ? command_ : "cloakctl"));
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        const int count = argc + 1;
        optind = 0;
        opterr = 0;
        for (;;) {
            const int token = optind == 0 ? 1 : optind;
            const int c = getopt_long(count, args.data(), shorts.c_str(), longs.data(), nullptr);
            if (c == -1)
                break;
            if (c == 1) {
                operands->push_back(optarg);
                continue;
            }
            const std::string_view typed = token < count ? args[token] : "";
            /* '?' for a known option: a long flag given "=VALUE" */
            if (c == '?')
                return optopt >= kLongBase || (optopt == 'h' && typed.starts_with("--"))
                           ? mistake(optopt, "takes no value")
                           : unknown(typed);
            if (c == ':')
                return mistake(optopt, "needs a value");
            if (c == 'h')
                return print_text(help_.c_str());
            if (c == completion_value()) {
                if (!given_whole(typed, "--" + std::string(kCompletionWords)))
                    return unknown(typed);
                return print_text(completion_.c_str());
            }
            const Entry *entry = find(c);
            if (c >= kLongBase && !given_whole(typed, "--" + std::string(entry->row->name)))
                return unknown(typed);
            CommandArgs::Slot &slot = entry->into->slots_[entry->slot];
            slot.given = true;
            if (entry->row->takes == Takes::Values)
                slot.values.push_back(optarg);
            else if (optarg)
                slot.value = optarg;
        }
        if (next)
            *next = optind - 1;
        for (int i = optind; operands && i < count; i++)
            operands->push_back(args[i]);
        return kArgsScanned;
    }

  private:
    struct Entry {
        const OptionRow *row;
        CommandArgs *into;
        std::size_t slot;
    };

    int completion_value() const { return kLongBase + static_cast<int>(entries_.size()); }

    const Entry *find(int c) const {
        if (c >= kLongBase)
            return c < completion_value() ? &entries_[static_cast<std::size_t>(c - kLongBase)]
                                          : nullptr;
        for (const Entry &entry : entries_)
            if (entry.row->letter == c)
                return &entry;
        return nullptr;
    }

    /* "--jobs" or "--jobs=4" as typed, not an abbreviation of it */
    static bool given_whole(std::string_view typed, std::string_view name) {
        return typed.substr(0, typed.find('=')) == name;
    }

    /* The option as typed: "-j" for the letter, "--jobs" for the name. */
    int mistake(int c, const char *what) const {
        std::string name;
        if (const Entry *entry = find(c))
            name = c >= kLongBase ? "--" + std::string(entry->row->name)
                                  : std::string("-") + static_cast<char>(c);
        else if (c == completion_value())
            name = "--" + std::string(kCompletionWords);
        else
            name = c == 'h' ? "--help" : std::string("-") + static_cast<char>(c);
        return command_usage_error(command_, name + " " + what);
    }

    /* An unknown long option is named whole; an unknown letter by itself,
     * unless it starts a word ("-pair") that is nearly a long option. */
    int unknown(std::string_view typed) const {
        std::string_view name = typed.substr(0, typed.find('='));
        std::string shown(name);
        if (name.size() > 2 && name[1] != '-') {
            if (optopt != name[1])
                name = {};
            shown = std::string("-") + static_cast<char>(optopt);
        }
        if (name.size() <= 2)
            name = {}; /* one letter is near every other */
        std::vector<std::string> words = {"--help"};
        for (const Entry &entry : entries_) {
            if (entry.row->letter)
                words.push_back(std::string("-") + entry.row->letter);
            if (!entry.row->name.empty())
                words.push_back("--" + std::string(entry.row->name));
        }
        const std::vector<std::string_view> known(words.begin(), words.end());
        /* an abbreviation means the one option it starts, if only one */
        std::string_view started;
        int starting = 0;
        for (const std::string_view k : known)
            if (name.size() > 2 && name.starts_with("--") && k.starts_with(name)) {
                started = k;
                starting++;
            }
        const std::string hint = starting == 1 ? "; did you mean " + std::string(started) + "?"
                                               : did_you_mean(name, known);
        return command_usage_error(command_, "unknown option " + quoted(shown) + hint);
    }

    const char *command_;
    const std::string &help_;
    const std::string &completion_;
    std::vector<Entry> entries_;
    std::vector<std::string> names_;
};

CommandArgs::CommandArgs(std::span<const OptionRow> rows) : rows_(rows), slots_(rows.size()) {}

std::size_t CommandArgs::slot(std::string_view word) const {
    for (std::size_t i = 0; i < rows_.size(); i++)
        if (word == option_word(rows_[i]))
            return i;
    diagnose("no option " + std::string(word) + " in the table");
    std::abort();
}

bool CommandArgs::given(std::string_view word) const {
    return slots_[slot(word)].given;
}

const char *CommandArgs::value(std::string_view word) const {
    return slots_[slot(word)].value;
}

const std::vector<const char *> &CommandArgs::values(std::string_view word) const {
    return slots_[slot(word)].values;
}

int command_usage_error(const char *command, const std::string &message) {
    const std::string_view name = command ? command : "";
    diagnose(name, message);
    diagnose(command ? "see 'cloakctl " + std::string(name) + " --help'" : "see 'cloakctl --help'");
    return EXIT_USAGE;
}

int print_text(const char *help) {
    write_output(help);
    return finish_output();
}

int scan_command_args(const CommandTable &table, std::span<const OptionRow> after_command, int argc,
                      char **argv, CommandArgs *args, CommandArgs *globals) {
    const std::string command(table.name);
    const std::string help = command_help(table);
    const std::string completion = command_completion(table, after_command);
    CommandArgs after(after_command);
    Scanner scanner(command.c_str(), help, completion);
    scanner.add(args);
    scanner.add(&after);
    std::vector<const char *> operands;
    const int scanned = scanner.scan(argc, argv, false, &operands, nullptr);
    if (scanned != kArgsScanned)
        return scanned;
    if (!takes_operands(table) && !operands.empty())
        return command_usage_error(command.c_str(), "takes no arguments");
    args->operands_ = std::move(operands);
    /* the global options after the command count after those before it */
    for (std::size_t i = 0; i < after_command.size(); i++) {
        const CommandArgs::Slot &found = after.slots_[i];
        CommandArgs::Slot &slot = globals->slots_[globals->slot(option_word(after_command[i]))];
        slot.given = slot.given || found.given;
        if (found.value)
            slot.value = found.value;
        slot.values.insert(slot.values.end(), found.values.begin(), found.values.end());
    }
    return kArgsScanned;
}

int scan_global_args(const std::string &help, const std::string &completion, int argc, char **argv,
                     CommandArgs *globals, int *next) {
    Scanner scanner(nullptr, help, completion);
    scanner.add(globals);
    const int scanned = scanner.scan(argc - 1, argv + 1, true, nullptr, next);
    if (scanned == kArgsScanned)
        *next += 1;
    return scanned;
}

} // namespace cloakctl
