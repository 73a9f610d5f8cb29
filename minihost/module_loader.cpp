/*
 * module_loader.cpp - module lifecycle and configuration phases of the
 * stand-in daemon.
 */
#include "module_loader.h"

#include <dlfcn.h>

#include <cstring>

#include "config_walk.h"
#include "host_settings.h"
#include "registry.h"
#include "reports.h"
#include "setting_conflicts.h"
#include "unclaimed_directives.h"

namespace minihost {
namespace {

/* How far a junk module's Mod_Version is read before it is called invalid. */
constexpr std::size_t kMaxVersionLength = 64;

bool host_exists = false;

template <typename T> T symbol(void *dl, const char *name) {
    return reinterpret_cast<T>(dlsym(dl, name));
}

/* A set entry is the module's when it is set::cloak-keys (type 7) or a
 * hook claims it (type 2). */
int entry_type(const ConfigEntry *ce) {
    return strcmp(ce->name, "cloak-keys") == 0 ? CONFIG_CLOAKKEYS : CONFIG_SET;
}

/* Calls every test hook on one entry; returns the faults found and whether
 * any hook claimed the entry. */
int run_test_hooks(ConfigFile *cf, ConfigEntry *ce, int type, bool *claimed) {
    int faults = 0;
    for (const Hook *h : hooks_of(HOOKTYPE_CONFIGTEST)) {
        int errs = 0;
        const int r = function_as<ConfigTestHook>(h->func)(cf, ce, type, &errs);
        if (r != 0)
            *claimed = true;
        if (errs > 0)
            faults += errs;
        else if (r < 0)
            faults++;
    }
    return faults;
}

/* Mod_Unload first when the module is owed it (Mod_Init started it), then
 * its registrations dropped and the object closed. */
void close_module(Module *m, bool call_unload) {
    if (call_unload)
        m->unload(0);
    registry_drop(m);
    dlclose(m->dl);
}

} // namespace

Host::Host() {
    if (host_exists) {
        fputs("minihost: only one Host may exist at a time\n", stderr);
        abort();
    }
    host_exists = true;
}

Host::~Host() {
    unload_all();
    settings_reset();
    host_exists = false;
}

Module *Host::load_module(const std::string &path) {
    const char *p = path.c_str();
    void *dl = dlopen(p, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char *why = dlerror();
        config_error("cannot open module \"%s\": %s", p, why ? why : "unknown error");
        return nullptr;
    }

    auto owned = std::make_unique<Module>();
    Module *m = owned.get();
    m->path = path;
    m->dl = dl;
    m->header = symbol<const ModuleHeader *>(dl, "Mod_Header");
    m->version = symbol<const char *>(dl, "Mod_Version");
    m->test = symbol<ModuleEntryFunc>(dl, "Mod_Test");
    m->init = symbol<ModuleEntryFunc>(dl, "Mod_Init");
    m->load = symbol<ModulePhaseFunc>(dl, "Mod_Load");
    m->unload = symbol<ModulePhaseFunc>(dl, "Mod_Unload");
    m->compiler_version = symbol<const int32_t *>(dl, "compiler_version");
    m->ip_only = symbol<const int32_t *>(dl, "CLOAK_IP_ONLY");
    m->info = ModuleInfo{sizeof(ModuleInfo), 0, m};

    const char *missing = !m->header    ? "Mod_Header"
                          : !m->version ? "Mod_Version"
                          : !m->test    ? "Mod_Test"
                          : !m->init    ? "Mod_Init"
                          : !m->load    ? "Mod_Load"
                          : !m->unload  ? "Mod_Unload"
                                        : nullptr;
    const char *tag = m->header && m->header->modversion ? m->header->modversion : "";
    bool refused = true;
    if (missing) {
        config_error("module \"%s\" does not export %s", p, missing);
    } else if (strcmp(tag, QUOBBLETON_MODULE_INTERFACE) != 0) {
        config_error("module \"%s\" has module interface \"%.64s\", this host needs \"%s\"", p, tag,
                     QUOBBLETON_MODULE_INTERFACE);
    } else if (strnlen(m->version, kMaxVersionLength) == kMaxVersionLength ||
               strcmp(m->version, QUOBBLETON_VERSION) != 0) {
        config_error("module \"%s\" is built for host version \"%.64s\", this host is \"%s\"", p,
                     m->version, QUOBBLETON_VERSION);
    } else if (m->test(&m->info) != 0) {
        config_error("module \"%s\": Mod_Test failed", p);
    } else {
        refused = false;
    }
    if (refused) {
        close_module(m, false);
        return nullptr;
    }
    modules_.push_back(std::move(owned));
    return m;
}

/* Stops at the host's error limit: what comes after would not be shown,
 * and a configuration of millions of faults should not take millions of
 * reports to refuse. */
bool Host::test_config(ConfigFile *conf) {
    int faults = 0;
    KnownDirectives known = KnownDirectives::probe();
    std::size_t not_tested = 0;
    for (const auto [cf, ce] : set_entries(conf)) {
        if (too_many_errors()) {
            not_tested++;
            continue;
        }
        if (is_host_directive(ce)) {
            faults += test_host_directive(ce);
            continue;
        }
        bool claimed = false;
        faults += run_test_hooks(cf, ce, entry_type(ce), &claimed);
        if (claimed)
            known.add(ce->name);
        else
            report_unclaimed(ce, known);
    }
    if (too_many_errors()) {
        note_entries_not_tested(not_tested);
        return false;
    }
    for (const Hook *h : hooks_of(HOOKTYPE_CONFIGPOSTTEST)) {
        int errs = 0;
        const int r = function_as<ConfigPostTestHook>(h->func)(&errs);
        faults += errs > 0 ? errs : (r < 0 ? 1 : 0);
    }
    std::vector<std::string> names;
    for (const auto &m : modules_)
        if (m->header->name)
            names.emplace_back(m->header->name);
    report_setting_conflicts(conf, names);
    /* the reports were cleared when the configuration was read, so the
     * tree reader's warnings count too */
    return faults == 0 && !(strict_ && warnings_reported() > 0);
}

/* A module that fails to start is undone as a refused one is, so that no
 * callback or hook of a module the host gave up on stays registered. */
bool Host::run_config(ConfigFile *conf) {
    for (std::size_t i = 0; i < modules_.size(); i++) {
        Module &m = *modules_[i];
        if (m.initialised)
            continue;
        if (m.init(&m.info) != 0) {
            config_error("module \"%s\": Mod_Init failed", m.path.c_str());
            drop(i);
            return false;
        }
        m.initialised = true;
    }
    for (const auto [cf, ce] : set_entries(conf)) {
        if (is_host_directive(ce)) {
            apply_host_directive(ce);
            continue;
        }
        for (const Hook *h : hooks_of(HOOKTYPE_CONFIGRUN))
            function_as<ConfigRunHook>(h->func)(cf, ce, entry_type(ce));
    }
    for (std::size_t i = 0; i < modules_.size(); i++) {
        if (modules_[i]->load(0) != 0) {
            config_error("module \"%s\": Mod_Load failed", modules_[i]->path.c_str());
            drop(i);
            return false;
        }
    }
    return true;
}

/* One whose Mod_Init failed has its registrations dropped and is closed,
 * without Mod_Unload. */
void Host::drop(std::size_t index) {
    std::unique_ptr<Module> m = std::move(modules_[index]);
    modules_.erase(modules_.begin() + static_cast<std::ptrdiff_t>(index));
    close_module(m.get(), m->initialised);
}

void Host::unload_all() {
    while (!modules_.empty()) {
        std::unique_ptr<Module> m = std::move(modules_.back());
        modules_.pop_back();
        close_module(m.get(), m->initialised);
    }
}

std::vector<Module *> Host::modules() const {
    std::vector<Module *> out;
    for (const auto &m : modules_)
        out.push_back(m.get());
    return out;
}

const char *Host::cloak(const char *host, const char *ip) {
    const Callback *cb = callback_find(CALLBACKTYPE_CLOAK);
    if (!cb)
        return nullptr;
    Client client{const_cast<char *>(ip), nullptr, nullptr};
    return function_as<CloakCallback>(cb->func)(&client, host);
}

bool Host::cloak_reads_client_ip() const {
    const Callback *cb = callback_find(CALLBACKTYPE_CLOAK);
    return !cb || !cb->owner || !cb->owner->ip_only || *cb->owner->ip_only != 0;
}

const char *Host::cloak_method() const {
    for (const auto &m : modules_)
        if (m->ip_only)
            return *m->ip_only ? "ip" : "host";
    return nullptr;
}

const char *Host::cloak_prefix() const {
    return iConf.cloak_prefix ? iConf.cloak_prefix : "";
}

const char *Host::key_checksum() {
    const Callback *cb = callback_find(CALLBACKTYPE_CLOAKKEYCSUM);
    if (!cb)
        return nullptr;
    return function_as<CloakKeyChecksumCallback>(cb->func)();
}

} // namespace minihost
