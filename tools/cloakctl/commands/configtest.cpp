/*
 * configtest.cpp - `cloakctl configtest`: the daemon's test phase on
 * the configuration, and nothing after it, so nothing is applied.
 *
 * The reports come as on every command (report_printer.h); the key
 * hygiene warnings (key_hygiene.h) add to the module's verdict without
 * changing it, unless --strict counts warnings as faults. The verdict is
 * the command's result and goes to standard output.
 */
#include <string>

#include "command_args.h"
#include "commands.h"
#include "json_output.h"
#include "key_hygiene.h"
#include "output.h"
#include "quoted_text.h"
#include "report_json.h"
#include "reports.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "configtest";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... [--strict] configtest [--json]\n"
    "\n"
    "Loads the modules and runs the daemon's configuration test on FILE and the\n"
    "files it includes, and only the test: nothing is applied. Every report is\n"
    "printed on standard error with its file and line, in order; then a\n"
    "one-line verdict on standard output:\n"
    "\n"
    "  cloakctl: configuration FILE is valid        (exit status 0)\n"
    "  cloakctl: configuration FILE is not valid    (exit status 1)\n"
    "\n"
    "Warnings add to the verdict without changing it: a set directive that is\n"
    "likely a mistyped cloak directive, a remote include, and keys that are\n"
    "not secret: a key that stands in the examples or documentation or is a\n"
    "placeholder, a key shorter than 16 characters, a key containing ':', and\n"
    "a file holding the keys that other users may access. With --strict a\n"
    "warning makes the configuration not valid.\n"
    "\n"
    "A FILE that cannot be read is exit status 2; a refused module is exit\n"
    "status 1, with the verdict that FILE was not tested.\n"
    "\n"
    "options:\n"
    "  --json   write to standard output one JSON object a line: each report,\n"
    "           {\"severity\", \"file\", \"line\", \"message\", \"text\"} (text as it\n"
    "           is printed without --json), then the verdict, {\"file\", \"verdict\":\n"
    "           \"valid\" | \"not valid\" | \"not tested\" | \"unreadable\",\n"
    "           \"exit_status\"}; nothing on standard error\n";

/* --json: every report, then the verdict, each a line. */
bool json_output = false;

int verdict(const std::string &file, const char *outcome, int status) {
    if (json_output) {
        for (const nlohmann::json &report : reports_json())
            write_json_line(report);
        std::string_view word = outcome;
        word.remove_prefix(word.starts_with("is ") ? 3 : 4);
        word = word.substr(0, word.find(':'));
        write_json_line({{"file", file}, {"verdict", word}, {"exit_status", status}});
        const int written = finish_output();
        return written != EXIT_OK ? written : status;
    }
    write_output("cloakctl: configuration " + without_control_bytes(file, false) + " " + outcome +
                 "\n");
    const int written = finish_output();
    return written != EXIT_OK ? written : status;
}

std::size_t warnings_reported() {
    std::size_t n = minihost::report_losses().warnings_not_kept;
    for (const minihost::Report &r : minihost::reports())
        if (r.kind == minihost::Report::Kind::Warning)
            n++;
    return n;
}

} // namespace

int cmd_configtest(const Options &options, int argc, char **argv) {
    std::vector<const char *> operands;
    const int scanned = scan_command_args(kCommand, kHelp, argc, argv,
                                          {{"--json", nullptr, &json_output}}, &operands);
    if (scanned != kArgsScanned)
        return scanned;
    if (!operands.empty())
        return command_usage_error(kCommand, "takes no arguments");

    const std::string &file = options.config_path;
    Session session;
    if (json_output)
        session.keep_reports();
    int status = session.read_config(options);
    if (status == EXIT_USAGE && json_output && !minihost::out_of_memory())
        return verdict(file, "is unreadable", status);
    if (status == EXIT_USAGE)
        return status;
    if (status != EXIT_OK)
        return verdict(file, "is not valid", status);
    if (status = session.load_modules(options); status == EXIT_USAGE)
        return status;
    if (status != EXIT_OK)
        return verdict(file, "was not tested: a module was refused", EXIT_CONFIG);

    status = session.test_config();
    if (status == EXIT_USAGE)
        return status;
    check_key_hygiene(session.config());
    if (const int printed = session.print_reports(); printed != EXIT_OK)
        return printed;
    if (status == EXIT_OK && options.strict && warnings_reported() > 0)
        status = EXIT_CONFIG;
    return verdict(file, status == EXIT_OK ? "is valid" : "is not valid", status);
}

} // namespace cloakctl
