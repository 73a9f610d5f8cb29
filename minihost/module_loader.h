/*
 * module_loader.h - the stand-in daemon: loads modules, tests and applies a
 * configuration through their hooks, serves their callbacks, and unloads
 * them, in the order the daemon does:
 *
 *   load_module()   dlopen, descriptor checks, Mod_Test
 *   test_config()   test hook per set entry and for set::cloak-keys, post-test;
 *                   the host's own directives, and those nobody claims
 *   run_config()    Mod_Init, run hook for the same entries, Mod_Load
 *   cloak() ...     service through the registered callbacks
 *   unload_all()    Mod_Unload, registrations dropped, dlclose
 *
 * A module refused at any step is undone at once, and unload_all() undoes
 * every module the same way: Mod_Unload only if Mod_Init had started it
 * (one only loaded or tested is owed none), its registrations dropped,
 * dlclose.
 *
 * Every failure is reported through config_error (see reports.h) with the
 * module's path or the entry's file and line. A configuration comes from
 * config_read (config_tree.h), or config_parse for a single text. The registries are process-wide,
 * so only one Host may exist at a time.
 */
#ifndef MINIHOST_MODULE_LOADER_H
#define MINIHOST_MODULE_LOADER_H

#include <memory>
#include <string>
#include <vector>

#include "quobbleton.h"

/* The host's record of one loaded module. */
struct Module {
    std::string path;
    void *dl = nullptr;
    const ModuleHeader *header = nullptr;
    const char *version = nullptr; /* the module's Mod_Version */
    ModuleEntryFunc test = nullptr;
    ModuleEntryFunc init = nullptr;
    ModulePhaseFunc load = nullptr;
    ModulePhaseFunc unload = nullptr;
    const int32_t *compiler_version = nullptr; /* null when not exported */
    const int32_t *ip_only = nullptr;          /* CLOAK_IP_ONLY, null when not exported */
    ModuleInfo info{};
    bool initialised = false;
};

namespace minihost {

class Host {
  public:
    Host();
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    /* Loads and tests one module; null (reported) when it is refused. */
    Module *load_module(const std::string &path);

    /* Strict: every warning reported since the reports were last cleared
     * (the tree reader's, the test phase's) makes the test fail. The
     * daemon's own set directives are never faults (unclaimed_directives.h). */
    void set_strict(bool strict) { strict_ = strict; }

    /* The test phase; true when every module accepts the configuration. */
    bool test_config(ConfigFile *conf);

    /* Starts the modules and applies a tested configuration. */
    bool run_config(ConfigFile *conf);

    /* test_config() then run_config(). */
    bool start(ConfigFile *conf) { return test_config(conf) && run_config(conf); }

    /* Unloads every module, last loaded first; Mod_Unload only for those
     * that Mod_Init started. */
    void unload_all();

    /* The loaded modules, in load order. */
    std::vector<Module *> modules() const;

    /* The cloak of host for a client at ip (null: none), or null without a
     * cloaking callback. The text belongs to the module. */
    const char *cloak(const char *host, const char *ip);

    /* Whether cloak() may read its ip argument: false only when the module
     * holding the cloaking callback exports CLOAK_IP_ONLY and it is 0, as
     * such a module then reads the client record not at all. A caller may
     * then skip finding the client's address. */
    bool cloak_reads_client_ip() const;

    /* The cloak method, "ip" or "host", as the first loaded module that
     * exports CLOAK_IP_ONLY has it; null when no module exports it. */
    const char *cloak_method() const;

    /* set::cloak-prefix as the configuration applied it (else the host's
     * default), the text that leads every host-name cloak; never null. */
    const char *cloak_prefix() const;

    /* The key checksum text, or null without a checksum callback. */
    const char *key_checksum();

  private:
    /* Takes modules_[index] out of the list and unloads it. */
    void drop(std::size_t index);

    std::vector<std::unique_ptr<Module>> modules_;
    bool strict_ = false;
};

} // namespace minihost

#endif /* MINIHOST_MODULE_LOADER_H */
