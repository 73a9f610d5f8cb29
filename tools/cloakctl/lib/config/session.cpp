/*
 * session.cpp - start-up of the stand-in daemon for one cloakctl run.
 */
#include "config/session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/command_args.h"
#include "cli/diagnostic.h"
#include "config/key_hygiene.h"
#include "config/prefix_keys.h"
#include "config_parser.h"
#include "config_tree.h"
#include "registry.h"
#include "reports.h"

#ifndef CLOAKCTL_DEFAULT_CONFIG
#error "CLOAKCTL_DEFAULT_CONFIG must name the configuration read without -c"
#endif
#ifndef CLOAKCTL_MODULE_RELPATH
#error "CLOAKCTL_MODULE_RELPATH must name the module's path relative to the tool"
#endif

namespace cloakctl {

std::string default_config_path() {
    const char *named = std::getenv("CLOAKCTL_CONFIG");
    return named && *named ? named : CLOAKCTL_DEFAULT_CONFIG;
}

bool config_from_stdin(const Options &options) {
    return options.config_path == minihost::kStandardInputPath;
}

int stdin_taken(const char *command) {
    return command_usage_error(command, "the configuration is standard input (-c -), so the "
                                        "input must come as arguments or FILEs");
}

/* The kernel's path of this program has no symbolic link and no "..", so
 * resolving the ".." of the relative path by name reaches the same file as
 * the kernel would. */
std::string default_module_path() {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return {};
    self.resize(static_cast<std::size_t>(n));
    return (std::filesystem::path(self).parent_path() / CLOAKCTL_MODULE_RELPATH)
        .lexically_normal()
        .string();
}

std::string module_location(const std::string &path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (!error)
        return real.string();
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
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
    if (print_ && (!repeat_ || status != EXIT_OK))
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
    strict_ = options.strict;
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

int Session::use_config_text(const std::string &name, std::string_view text) {
    std::string error;
    config_ = minihost::config_parse(name, text, &error);
    if (!config_) {
        diagnose(error);
        return finish(EXIT_CONFIG);
    }
    return finish(EXIT_OK);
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

/* The host's strict verdict counts the warnings made so far; those of the
 * key checks come after it and are counted here. */
int Session::test_config() {
    bool passed = host_.test_config(config_);
    if (!minihost::too_many_errors()) {
        passed = check_prefix_keys(config_) == 0 && passed;
        check_key_hygiene(config_);
    }
    if (strict_ && minihost::warnings_reported() > 0)
        passed = false;
    return finish(passed ? EXIT_OK : EXIT_CONFIG);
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
        write_diagnostic(verdict(printer_.masked(options.config_path), Verdict::NotValid));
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
