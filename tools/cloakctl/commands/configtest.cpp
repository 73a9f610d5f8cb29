/*
 * configtest.cpp - `cloakctl configtest`: the daemon's test phase on
 * the configuration, and nothing after it, so nothing is applied.
 *
 * The reports come as on every command (report_printer.h); the key
 * hygiene warnings (key_hygiene.h) add to the module's verdict without
 * changing it, unless --strict counts warnings as faults. The verdict is
 * the command's result and goes to standard output, after the files read
 * when --files asks for them.
 */
#include <string>

#include "cli/command_args.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/quoted_text.h"
#include "commands.h"
#include "config/report_json.h"
#include "reports.h"

namespace cloakctl {
namespace {

// Takes one Session through reading, module loading and testing, in that order, and stops at the
// first step that fails, since each builds on the one before. The status of the step that ended
// the run picks the verdict word and the exit status. Two flags shared in this namespace choose
// between text, JSON and silence; they are set from the arguments before any helper that reads
// them runs. The list of files goes out between reading and the verdict, so it stands first in the
// output.
constexpr const char *kCommand = "configtest";
// cmd_configtest looks these rows up by long name with "--" in front, so a renamed row needs its
// given() call renamed too.
constexpr OptionRow kRows[] = {
    {0, "files", "", Takes::Nothing,
     "first list the files read, in the order their entries stand, one a line: "
     "the main file, then each included file, a tab and the FILE:LINE of the "
     "include that brought it in (with --json, {\"file_read\", \"include_file\", "
     "\"include_line\"} a line)"},
    {0, "json", "", Takes::Nothing,
     "write to standard output one JSON object a line: each report, "
     "{\"severity\", \"file\", \"line\", \"message\", \"text\"} (text as it is printed "
     "without --json), then the verdict, {\"file\", \"verdict\": \"valid\" | \"not "
     "valid\" | \"not tested\" | \"unreadable\", \"exit_status\"}; nothing on "
     "standard error"},
    {'q', "quiet", "", Takes::Nothing,
     "print nothing, neither the reports nor the verdict: the exit status alone "
     "tells the verdict (as in: cloakctl -c FILE configtest -q && <reload the daemon>)"},
};

} // namespace

// The exit statuses promised in this text are produced in cmd_configtest, so the two have to
// change together.
const CommandTable kConfigtestTable = {
    .name = kCommand,
    .globals = "[-c FILE] [-m MODULE]... [--strict]",
    .rows = kRows,
    .operands = {"", ""},
    .summary = "test the configuration and report every problem",
    .about = "Loads the modules and runs the daemon's configuration test on FILE and the\n"
             "files it includes, and only the test: nothing is applied. Every report is\n"
             "printed on standard error with its file and line, in order; then a\n"
             "one-line verdict on standard output:\n"
             "\n"
             "  cloakctl: configuration FILE is valid        (exit status 0)\n"
             "  cloakctl: configuration FILE is not valid    (exit status 1)\n"
             "\n"
             "The daemon's own set directives pass. Warnings add to the verdict without\n"
             "changing it: a set directive that is likely a mistyped cloak directive; a\n"
             "remote include, an include that matches no file, or one inside a set\n"
             "block; set::cloak-keys given more than once, or cloak-method or\n"
             "cloak-prefix given with different values; an empty cloak-prefix;\n"
             "loadmodule entries none of which loads the module, or another cloaking\n"
             "module's before it; and keys that are not secret: a key that stands in\n"
             "the examples or documentation or is a placeholder, a key shorter than 16\n"
             "characters, a key containing ':', and a file holding the keys that other\n"
             "users may access. A cloak-prefix that holds a key is an error.\n"
             "\n"
             "With --strict every warning is a fault: the configuration is not valid.\n"
             "Run it before every reload:\n"
             "\n"
             "  cloakctl --strict -c /etc/ircd/ircd.conf configtest && <reload the daemon>\n"
             "\n"
             "A FILE that cannot be read is exit status 2; a refused module is exit\n"
             "status 1, with the verdict that FILE was not tested.\n",
};

namespace {

// Both flags are assigned afresh on each run of the command, and once its option check has passed
// at most one of them is true.
bool json_output = false;
bool quiet = false;

/* --json: every report, then the verdict, {"file", "verdict", "exit_status"},
 * each a line. */
int json_verdict(const Session &session, const std::string &file, const char *word, int status) {
    // The reports were kept by the session while it worked, so they can all be written here, ahead
    // of the verdict.
    for (const nlohmann::json &report : reports_json(session.printer()))
        write_json_line(report);
    write_json_line(
        {{"file", session.printer().masked(file)}, {"verdict", word}, {"exit_status", status}});
    // A failure to write outranks the verdict: a valid configuration with status 0 still exits
    // nonzero if its output did not get out.
    const int written = finish_output();
    return written != EXIT_OK ? written : status;
}

/* The file's name is masked as in every report: a key may stand in it. */
int verdict(const Session &session, const std::string &file, Verdict outcome, int status) {
    if (quiet)
        return status;
    // The last arm catches every outcome other than Valid and NotValid. "unreadable" has no
    // Verdict value here, so cmd_configtest passes that word to json_verdict itself.
    if (json_output)
        return json_verdict(session, file,
                            outcome == Verdict::Valid      ? "valid"
                            : outcome == Verdict::NotValid ? "not valid"
                                                           : "not tested",
                            status);
    write_output(verdict_line(session.printer().masked(file), outcome) + "\n");
    const int written = finish_output();
    return written != EXIT_OK ? written : status;
}

/* The files read; a path that holds a key's text is shown masked, as in
 * every report. */
void list_files(const Session &session) {
    const ReportPrinter &printer = session.printer();
    for (const minihost::FileRead &f : session.files_read()) {
        const std::string path = printer.masked(f.path);
        const std::string include = printer.masked(f.include_file);
        if (json_output) {
            nlohmann::json entry = {{"file_read", path}};
            // An empty include_file means no include brought the file in, as with the main file;
            // the two include keys are then left out rather than written empty.
            if (!include.empty()) {
                entry["include_file"] = include;
                entry["include_line"] = f.include_line;
            }
            write_json_line(entry);
            continue;
        }
        std::string line = without_control_bytes(path, false);
        if (!include.empty())
            line +=
                "\t" + without_control_bytes(include, false) + ":" + std::to_string(f.include_line);
        write_output(line + "\n");
    }
}

} // namespace

int cmd_configtest(const Options &options, const CommandArgs &args) {
    const bool files = args.given("--files");
    json_output = args.given("--json");
    quiet = args.given("--quiet");
    // Refused before a session exists, so nothing is read. If both other options were given with
    // --quiet, the message names --json.
    if (quiet && (json_output || files))
        return command_usage_error(kCommand,
                                   std::string("--quiet prints nothing, so it takes no ") +
                                       (json_output ? "--json" : "--files"));

    const std::string &file = options.config_path;
    Session session;
    /* --quiet: the reports are kept, and never printed */
    if (json_output || quiet)
        session.keep_reports();
    // keep_reports has to come before this call, because reading can already produce reports.
    int status = session.read_config(options);
    // Done before the status is looked at, so the files reached are listed even when reading
    // failed.
    if (files)
        list_files(session);
    // Running out of memory says nothing about the file, so it gets no "unreadable" verdict and
    // falls to the plain return below.
    if (status == EXIT_USAGE && json_output && !minihost::out_of_memory())
        return json_verdict(session, file, "unreadable", status);
    if (status == EXIT_USAGE)
        return status;
    // Any other failure while reading is a fault in the configuration itself, and the modules are
    // not loaded.
    if (status != EXIT_OK)
        return verdict(session, file, Verdict::NotValid, status);
    if (status = session.load_modules(options); status == EXIT_USAGE)
        return status;
    // Whatever the failing status was, EXIT_CONFIG is returned: a refused module leaves the file
    // unjudged, neither valid nor not valid.
    if (status != EXIT_OK)
        return verdict(session, file, Verdict::NotTested, EXIT_CONFIG);

    status = session.test_config();
    if (status == EXIT_USAGE)
        return status;
    // EXIT_OK alone gives "valid"; any other status that gets here gives "not valid" and is passed
    // on as the exit status.
    return verdict(session, file, status == EXIT_OK ? Verdict::Valid : Verdict::NotValid, status);
}

} // namespace cloakctl
