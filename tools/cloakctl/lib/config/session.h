/*
 * session.h - one cloakctl run's host: the modules named with -m loaded into
 * the stand-in daemon and the configuration read (with its includes),
 * tested and applied, as the daemon would at start-up. The steps are
 * separate so that configtest can stop after the test phase.
 *
 * Each step prints the host's reports it brought (report_printer.h) before
 * it returns, so every command shows them the same way, once, in order. A
 * session owns the host's report list while it lives: it starts empty.
 * Sessions may follow each other (one configuration after another), but
 * only one may exist at a time.
 */
#ifndef CLOAKCTL_SESSION_H
#define CLOAKCTL_SESSION_H

#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "config/report_printer.h"
#include "config_tree.h"
#include "module_loader.h"

namespace cloakctl {

struct Options {
    std::string config_path;          /* -c, else default_config_path() */
    std::vector<std::string> modules; /* empty: the module beside the tool */
    bool strict = false;              /* --strict: every warning is a fault */
};

/* The configuration read without -c: $CLOAKCTL_CONFIG when it is set and
 * not empty, else the build's default (CLOAKCTL_DEFAULT_CONFIG, "cloak.conf"
 * in the working directory unless the build names another). */
std::string default_config_path();

/* True when the configuration is standard input (-c -). */
bool config_from_stdin(const Options &options);

/* The usage error of a command that would read its input from standard
 * input while the configuration is read from it; EXIT_USAGE. */
int stdin_taken(const char *command);

/* The cloak_md5.so built or installed beside this program, as an absolute
 * path without "." or ".."; empty when this program cannot tell where it
 * is. */
std::string default_module_path();

/* Where the file a module was loaded from is: its absolute path with every
 * symbolic link, "." and ".." resolved; when the file is gone, the path
 * made absolute and normalised by name. */
std::string module_location(const std::string &path);

/* The file a module path names: one without a slash is taken from the
 * working directory ("./NAME"), never from the library search path. */
std::string module_file(const std::string &path);

class Session {
  public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /* Each step returns EXIT_OK or the status to exit with, the reason
     * already printed. Running out of memory is EXIT_USAGE, with
     * "cloakctl: out of memory". */

    /* Reads and parses the configuration file and its includes. From
     * then on no report shows a configured key. */
    int read_config(const Options &options);
    /* In place of read_config: a configuration held in memory (new keys
     * not yet written anywhere), named name in reports. */
    int use_config_text(const std::string &name, std::string_view text);
    /* Loads and tests the modules, in order. */
    int load_modules(const Options &options);
    /* The test phase: every module's test hooks on the configuration,
     * then cloakctl's own checks: a cloak-prefix that holds a key is a
     * fault (prefix_keys.h), and the key hygiene warnings (key_hygiene.h),
     * on every command: a server running on published keys is worth a
     * word wherever its configuration is used, and --strict refuses the
     * same configurations on every command. */
    int test_config();
    /* The run phase: starts the modules and applies the configuration. */
    int run_config();

    /* All four steps, as the daemon starts. */
    int start(const Options &options);
    /* start(), then EXIT_CONFIG unless a module installed the cloaking
     * callback. */
    int start_cloaking(const Options &options);

    /* Prints the reports made since the last step: checks of the caller's
     * own that report through the host. */
    int print_reports();
    /* Leaves the reports to the caller (minihost::reports(), as --json
     * writes them): no step prints them. */
    void keep_reports() { print_ = false; }

    /* This configuration was started before in this run and its reports
     * were shown: they are shown again only if a step fails. */
    void repeat() { repeat_ = true; }

    minihost::Host &host() { return host_; }
    /* How this session shows a report (keys masked), for --json. */
    const ReportPrinter &printer() const { return printer_; }
    /* The configuration read, or null before read_config succeeded. */
    const ConfigFile *config() const { return config_; }
    /* The files read_config read, in the order their entries stand. */
    const std::vector<minihost::FileRead> &files_read() const { return files_read_; }

  private:
    int finish(int status);

    minihost::Host host_;
    ConfigFile *config_ = nullptr;
    std::vector<minihost::FileRead> files_read_;
    ReportPrinter printer_;
    bool print_ = true;
    bool repeat_ = false;
    bool strict_ = false;
};

} // namespace cloakctl

#endif /* CLOAKCTL_SESSION_H */
