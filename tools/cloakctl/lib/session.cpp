/*
 * session.cpp - start-up of the stand-in daemon for one cloakctl run.
 */
#include "session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config_parser.h"
#include "registry.h"

#ifndef CLOAKCTL_MODULE_RELPATH
#error "CLOAKCTL_MODULE_RELPATH must name the module's path relative to the tool"
#endif

namespace cloakctl {
namespace {

bool read_file(const std::string &path, std::string *text) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cloakctl: cannot read config \"%s\": %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    const bool failed = std::ferror(f);
    const int saved = errno;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "cloakctl: cannot read config \"%s\": %s\n", path.c_str(),
                     std::strerror(saved));
        return false;
    }
    return true;
}

} // namespace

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

Session::~Session() {
    host_.unload_all();
    minihost::config_free(config_);
}

/* A file that cannot be read is an I/O error; one that can be read but not
 * parsed is a refused configuration. */
int Session::read_config(const Options &options) {
    std::string text;
    if (!read_file(options.config_path, &text))
        return EXIT_USAGE;
    std::string error;
    config_ = minihost::config_parse(options.config_path, text, &error);
    if (!config_) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_CONFIG;
    }
    return EXIT_OK;
}

int Session::load_modules(const Options &options) {
    std::vector<std::string> modules = options.modules;
    if (modules.empty()) {
        const std::string beside = default_module_path();
        if (beside.empty()) {
            std::fputs("cloakctl: cannot find the module beside cloakctl (cannot read "
                       "/proc/self/exe); name it with -m MODULE\n",
                       stderr);
            return EXIT_USAGE;
        }
        modules.push_back(beside);
    }
    for (const std::string &path : modules)
        if (!host_.load_module(module_file(path)))
            return EXIT_CONFIG;
    return EXIT_OK;
}

int Session::test_config() {
    return host_.test_config(config_) ? EXIT_OK : EXIT_CONFIG;
}

int Session::run_config() {
    return host_.run_config(config_) ? EXIT_OK : EXIT_CONFIG;
}

/* Some reports (a missing keys block) name no file; the last line says
 * which configuration they were about. */
int Session::start(const Options &options) {
    int status = read_config(options);
    if (status == EXIT_OK)
        status = load_modules(options);
    if (status == EXIT_OK && (status = test_config()) != EXIT_OK)
        std::fprintf(stderr, "cloakctl: configuration %s is not valid\n",
                     options.config_path.c_str());
    if (status == EXIT_OK)
        status = run_config();
    return status;
}

int Session::start_cloaking(const Options &options) {
    if (const int status = start(options); status != EXIT_OK)
        return status;
    if (!minihost::callback_find(CALLBACKTYPE_CLOAK)) {
        std::fputs("cloakctl: no module has installed a cloaking callback\n", stderr);
        return EXIT_CONFIG;
    }
    return EXIT_OK;
}

} // namespace cloakctl
