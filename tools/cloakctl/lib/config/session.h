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
#include <vector>

#include "config_tree.h"
#include "exit_status.h"
#include "module_loader.h"
#include "report_printer.h"

namespace cloakctl {

struct Options {
    std::string config_path = "cloak.conf";
    std::vector<std::string> modules; /* empty: the module beside the tool */
    bool strict = false;              /* --strict: every warning is a fault */
};

/* The cloak_md5.so built or installed beside this program; empty when
 * this program cannot tell where it is. */
std::string default_module_path();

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
    /* Loads and tests the modules, in order. */
    int load_modules(const Options &options);
    /* The test phase: every module's test hooks on the configuration. */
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

    minihost::Host &host() { return host_; }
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
};

} // namespace cloakctl

#endif /* CLOAKCTL_SESSION_H */
