/*
 * configtest.cpp - `cloakctl configtest`: the daemon's test phase on
 * the configuration, and nothing after it, so nothing is applied.
 *
 * The host echoes each report to standard error as it arrives; during the
 * test phase that echo is turned off and the reports are printed here
 * instead, once each, in order, each naming the file (the module's own
 * reports already carry file and line; the few that belong to no entry,
 * such as a missing keys block, get the file name put in front). The
 * verdict is the command's result and goes to standard output.
 */
#include <cstdio>
#include <string>

#include "command_args.h"
#include "commands.h"
#include "output.h"
#include "reports.h"

namespace cloakctl {
namespace {

constexpr const char *kCommand = "configtest";
constexpr const char *kHelp =
    "usage: cloakctl [-c FILE] [-m MODULE]... configtest\n"
    "\n"
    "Loads the modules and runs the daemon's configuration test on FILE, and\n"
    "only the test: nothing is applied. Every report is printed on standard\n"
    "error with its file and line, in order; then a one-line verdict on\n"
    "standard output:\n"
    "\n"
    "  cloakctl: configuration FILE is valid        (exit status 0)\n"
    "  cloakctl: configuration FILE is not valid    (exit status 1)\n"
    "\n"
    "A FILE that cannot be read is exit status 2; a refused module is exit\n"
    "status 1, with the verdict that FILE was not tested.\n";

std::string report_line(const minihost::Report &report) {
    if (report.kind == minihost::Report::Kind::ConfigError)
        return report.text;
    return "[" + minihost::log_level_name(report.level) + "] " + report.subsystem + "/" +
           report.event_id + ": " + report.text;
}

void print_reports(const std::string &file) {
    const std::string own_prefix = file + ":";
    for (const minihost::Report &report : minihost::reports()) {
        const std::string line = report_line(report);
        if (line.compare(0, own_prefix.size(), own_prefix) == 0)
            std::fprintf(stderr, "%s\n", line.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", file.c_str(), line.c_str());
    }
}

int verdict(const std::string &file, const char *outcome, int status) {
    write_output("cloakctl: configuration " + file + " " + outcome + "\n");
    const int written = finish_output();
    return written != EXIT_OK ? written : status;
}

} // namespace

int cmd_configtest(const Options &options, int argc, char **argv) {
    if (const int scanned = scan_no_args(kCommand, kHelp, argc, argv); scanned != kArgsScanned)
        return scanned;

    const std::string &file = options.config_path;
    Session session;
    int status = session.read_config(options);
    if (status == EXIT_USAGE)
        return status;
    if (status != EXIT_OK)
        return verdict(file, "is not valid", status);
    if (session.load_modules(options) != EXIT_OK)
        return verdict(file, "was not tested: a module was refused", EXIT_CONFIG);

    minihost::reports_clear();
    minihost::reports_echo_to(nullptr);
    status = session.test_config();
    minihost::reports_echo_to(stderr);
    print_reports(file);
    return verdict(file, status == EXIT_OK ? "is valid" : "is not valid", status);
}

} // namespace cloakctl
