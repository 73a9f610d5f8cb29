/*
 * session.cpp - start-up of the stand-in daemon for one cloakctl run.
 */
#include "session.h"

#include <unistd.h>

#include <cstdio>

#include "config_tree.h"
#include "diagnostic.h"
#include "key_hygiene.h"
#include "registry.h"
#include "reports.h"

#ifndef CLOAKCTL_MODULE_RELPATH
#error "CLOAKCTL_MODULE_RELPATH must name the module's path relative to the tool"
#endif

namespace cloakctl {

std::string default_module_path() {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return {};
    self.resize(static_cast<std::size_t>(n));
    const std::size_t slash = self.rfind('/');
    return self.substr(0, slash + 1) + CLOAKCTL_MODULE_RELPATH;
}

/* dlopen searches the library path for a name without a slash: a module
 * named on the command line is a file, found from the working directory. */
std::string module_file(const std::string &path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

Session::Session() {
    minihost::reports_clear();
}

Session::~Session() {
    host_.unload_all();
    minihost::config_free_all(config_);
}

int Session::finish(int status) {
    printer_.print_new();
    if (minihost::out_of_memory())
        return out_of_memory_status();
    return status;
}

int Session::print_reports() {
    return finish(EXIT_OK);
}

/* A file that cannot be read is an I/O error; one that can be read but not
 * parsed, or whose includes are refused, is a refused configuration. */
int Session::read_config(const Options &options) {
    host_.set_strict(options.strict);
    minihost::ConfigReadStatus read;
    /* a refused tree's keys are hidden too: its reports are still to come */
    config_ = minihost::config_read(
        options.config_path, &read, &files_read_,
        [this](const ConfigFile *tree) { printer_.hide(configured_keys(tree)); });
    switch (read) {
    case minihost::ConfigReadStatus::Ok:
        return finish(EXIT_OK);
    case minihost::ConfigReadStatus::Unreadable:
        return finish(EXIT_USAGE);
    case minihost::ConfigReadStatus::Refused:
        return finish(EXIT_CONFIG);
    case minihost::ConfigReadStatus::OutOfMemory:
        break;
    }
    return finish(EXIT_USAGE);
}

int Session::load_modules(const Options &options) {
    std::vector<std::string> modules = options.modules;
    if (modules.empty()) {
        const std::string beside = default_module_path();
        if (beside.empty()) {
            diagnose("cannot find the module beside cloakctl (cannot read /proc/self/exe); name "
                     "it with -m MODULE");
            return EXIT_USAGE;
        }
        modules.push_back(beside);
    }
    for (const std::string &path : modules)
        if (!host_.load_module(module_file(path)))
            return finish(EXIT_CONFIG);
    return finish(EXIT_OK);
}

int Session::test_config() {
    return finish(host_.test_config(config_) ? EXIT_OK : EXIT_CONFIG);
}

int Session::run_config() {
    return finish(host_.run_config(config_) ? EXIT_OK : EXIT_CONFIG);
}

/* Some reports (a missing keys block) name no file; the last line says
 * which configuration they were about. */
int Session::start(const Options &options) {
    int status = read_config(options);
    if (status == EXIT_OK)
        status = load_modules(options);
    if (status == EXIT_OK && (status = test_config()) == EXIT_CONFIG)
        write_diagnostic(verdict_line(options.config_path, Verdict::NotValid));
    if (status == EXIT_OK)
        status = run_config();
    return status;
}

int Session::start_cloaking(const Options &options) {
    if (const int status = start(options); status != EXIT_OK)
        return status;
    if (!minihost::callback_find(CALLBACKTYPE_CLOAK)) {
        diagnose("no module has installed a cloaking callback");
        return EXIT_CONFIG;
    }
    return EXIT_OK;
}

} // namespace cloakctl
