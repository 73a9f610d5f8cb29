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

bool is_short(std::string_view name) {
    return name.size() == 2 && name[0] == '-' && name[1] != '-';
}

class Scanner {
  public:
    Scanner(const char *command, const char *help, std::initializer_list<OptionSpec> specs)
        : command_(command), help_(help), specs_(specs) {
        for (const OptionSpec &spec : specs_) {
            const bool takes_value = spec.flag == nullptr;
            if (is_short(spec.name)) {
                short_ += spec.name[1];
                if (takes_value)
                    short_ += ':';
            } else {
                names_.emplace_back(spec.name.substr(2));
            }
        }
        std::size_t name = 0;
        for (std::size_t i = 0; i < specs_.size(); i++)
            if (!is_short(specs_[i].name))
                long_.push_back({names_[name++].c_str(),
                                 !specs_[i].flag      ? required_argument
                                 : specs_[i].attached ? optional_argument
                                                      : no_argument,
                                 nullptr, kLongBase + static_cast<int>(i)});
        long_.push_back({"help", no_argument, nullptr, 'h'});
        long_.push_back({nullptr, 0, nullptr, 0});
    }

    /* stop_at_operand: the first operand ends the scan ('+'); otherwise
     * every operand is handed back in order ('-'). ':' asks getopt to tell
     * a missing value from an unknown option. */
    int scan(int argc, char **argv, bool stop_at_operand, std::vector<const char *> *operands,
             int *next) {
        std::vector<char *> args;
        args.push_back(const_cast<char *>(command_ ? command_ : "cloakctl"));
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        const std::string shorts = std::string(stop_at_operand ? "+:h" : "-:h") + short_;
        const int count = argc + 1;
        optind = 0;
        opterr = 0;
        for (;;) {
            const int token = optind == 0 ? 1 : optind;
            const int c = getopt_long(count, args.data(), shorts.c_str(), long_.data(), nullptr);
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
                return print_text(help_);
            const OptionSpec *spec = find(c);
            if (c >= kLongBase && !given_whole(typed, spec->name))
                return unknown(typed);
            if (spec->flag) {
                *spec->flag = true;
                if (spec->attached && optarg)
                    *spec->attached = optarg;
            } else if (spec->values)
                spec->values->push_back(optarg);
            else
                *spec->value = optarg;
        }
        if (next)
            *next = optind - 1;
        for (int i = optind; operands && i < count; i++)
            operands->push_back(args[i]);
        return kArgsScanned;
    }

  private:
    const OptionSpec *find(int c) const {
        if (c >= kLongBase)
            return &specs_[static_cast<std::size_t>(c - kLongBase)];
        for (const OptionSpec &spec : specs_)
            if (is_short(spec.name) && spec.name[1] == c)
                return &spec;
        return nullptr;
    }

    /* "--jobs" or "--jobs=4" as typed, not an abbreviation of it */
    static bool given_whole(std::string_view typed, std::string_view name) {
        return typed.substr(0, typed.find('=')) == name;
    }

    int mistake(int c, const char *what) const {
        std::string name;
        if (const OptionSpec *spec = find(c))
            name = spec->name;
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
        std::vector<std::string_view> known = {"--help"};
        for (const OptionSpec &spec : specs_)
            known.push_back(spec.name);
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
    const char *help_;
    std::vector<OptionSpec> specs_;
    std::vector<std::string> names_;
    std::string short_;
    std::vector<option> long_;
};

} // namespace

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

int scan_command_args(const char *command, const char *help, int argc, char **argv,
                      std::initializer_list<OptionSpec> options,
                      std::vector<const char *> *operands) {
    return Scanner(command, help, options).scan(argc, argv, false, operands, nullptr);
}

int scan_global_args(const char *help, int argc, char **argv,
                     std::initializer_list<OptionSpec> options, int *next) {
    const int scanned =
        Scanner(nullptr, help, options).scan(argc - 1, argv + 1, true, nullptr, next);
    if (scanned == kArgsScanned)
        *next += 1;
    return scanned;
}

int scan_no_args(const char *command, const char *help, int argc, char **argv) {
    std::vector<const char *> operands;
    const int scanned = scan_command_args(command, help, argc, argv, {}, &operands);
    if (scanned == kArgsScanned && !operands.empty())
        return command_usage_error(command, "takes no arguments");
    return scanned;
}

} // namespace cloakctl
