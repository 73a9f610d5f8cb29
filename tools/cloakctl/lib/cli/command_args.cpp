/*
 * command_args.cpp - option scanning for the commands.
 */
#include "command_args.h"

#include <cstdio>

#include "exit_status.h"
#include "output.h"
#include "quoted_text.h"

namespace cloakctl {

int command_usage_error(const char *command, const std::string &message) {
    std::fprintf(stderr, "cloakctl: %s: %s\nUse cloakctl %s --help for help.\n", command,
                 message.c_str(), command);
    return EXIT_USAGE;
}

int print_text(const char *help) {
    write_output(help);
    return finish_output();
}

int scan_command_args(const char *command, const char *help, int argc, char **argv,
                      std::initializer_list<OptionSpec> options,
                      std::vector<const char *> *operands) {
    bool options_ended = false;
    for (int i = 0; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            operands->push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help")
            return print_text(help);

        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &o : options)
            if (o.name == name)
                spec = &o;
        if (!spec)
            return command_usage_error(command, "unknown option " + quoted(name));
        if (spec->flag) {
            if (equals != std::string_view::npos && !spec->attached)
                return command_usage_error(command, std::string(name) + " takes no value");
            if (equals != std::string_view::npos)
                *spec->attached = argv[i] + equals + 1;
            *spec->flag = true;
        } else if (equals != std::string_view::npos || i + 1 < argc) {
            const char *value = equals != std::string_view::npos ? argv[i] + equals + 1 : argv[++i];
            if (spec->values)
                spec->values->push_back(value);
            else
                *spec->value = value;
        } else {
            return command_usage_error(command, std::string(name) + " needs a value");
        }
    }
    return kArgsScanned;
}

int scan_no_args(const char *command, const char *help, int argc, char **argv) {
    std::vector<const char *> operands;
    const int scanned = scan_command_args(command, help, argc, argv, {}, &operands);
    if (scanned == kArgsScanned && !operands.empty())
        return command_usage_error(command, "takes no arguments");
    return scanned;
}

} // namespace cloakctl
