/*
 * session.h - one cloakctl run's host: the modules named with -m loaded into
 * the stand-in daemon and the configuration read, tested and applied, as
 * the daemon would at start-up.
 */
#ifndef CLOAKCTL_SESSION_H
#define CLOAKCTL_SESSION_H

#include <string>
#include <vector>

#include "module_loader.h"

namespace cloakctl {

/* Exit statuses. */
enum ExitStatus {
    EXIT_OK = 0,
    EXIT_CONFIG = 1, /* the configuration or a module was refused */
    EXIT_USAGE = 2,  /* bad usage, or a file could not be read or written */
};

struct Options {
    std::string config_path = "cloak.conf";
    std::vector<std::string> modules; /* empty: the module beside the tool */
};

/* The cloak_md5.so built or installed beside this program. */
std::string default_module_path();

class Session {
  public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /* Loads the modules and reads, tests and applies the configuration.
     * EXIT_OK, or the status to exit with; the reason has been printed. */
    int start(const Options &options);

    minihost::Host &host() { return host_; }

  private:
    minihost::Host host_;
    ConfigFile *config_ = nullptr;
};

} // namespace cloakctl

#endif /* CLOAKCTL_SESSION_H */
