/*
 * fuzz_config.cpp - a configuration file text through the stand-in host's
 * parser, the module's test hooks and, when it is accepted, the run hook
 * and one cloak.
 *
 * Every input gets a new Host that loads, tests, runs and unloads the
 * module. The harness holds one more reference to the module for the whole
 * run, because libFuzzer keeps reading the coverage counters of every object
 * it has seen and an unmapped module would crash it. The module's static
 * state therefore outlives each Host: CLOAK_IP_ONLY is written back to 0
 * before each input, and the keys-missing flag, which a fresh module has set
 * and cannot be reached from outside, is made up for by never applying a
 * configuration without a set::cloak-keys block (a fresh module refuses it).
 *
 * Inputs of odd size are tested in strict mode, where every warning is a
 * fault; either way the reports kept stay within the host's limits
 * whatever the input.
 */
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cloak_checks.h"
#include "config_parser.h"
#include "config_walk.h"
#include "module_loader.h"
#include "reports.h"

namespace {

constexpr std::string_view kFileName = "fuzz.conf";

/* One client of each form; the input's size picks which one is cloaked. */
struct Sample {
    const char *host;
    const char *ip;
};
constexpr Sample kSamples[] = {
    {"192.0.2.1", "192.0.2.1"},
    {"2001:db8::1", "2001:db8::1"},
    {"client-7.dsl.example.net", "198.51.100.7"},
};

int32_t *ip_only = nullptr;

void check_parse_error(const std::string &error) {
    cloak_fuzz::require(error.size() > kFileName.size() + 1 &&
                            error.compare(0, kFileName.size() + 1, "fuzz.conf:") == 0,
                        "parse error not in FILE:LINE: form", error);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    void *pin = dlopen(CLOAK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    cloak_fuzz::require(pin != nullptr, "cannot load the module", CLOAK_MODULE_PATH);
    ip_only = static_cast<int32_t *>(dlsym(pin, "CLOAK_IP_ONLY"));
    cloak_fuzz::require(ip_only != nullptr, "module symbol missing", "CLOAK_IP_ONLY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    ConfigFile *conf = minihost::config_parse(kFileName, text, &error);
    if (!conf) {
        check_parse_error(error);
        return 0;
    }
    cloak_fuzz::require(error.empty(), "parse succeeded with an error text", error);

    minihost::reports_clear();
    *ip_only = 0;
    {
        minihost::Host host;
        cloak_fuzz::require(host.load_module(CLOAK_MODULE_PATH) != nullptr,
                            "cannot load the module", CLOAK_MODULE_PATH);
        host.set_strict(size % 2 == 1);
        const bool accepted = host.test_config(conf);
        std::size_t errors = 0;
        for (const minihost::Report &r : minihost::reports())
            errors += r.kind == minihost::Report::Kind::ConfigError;
        cloak_fuzz::require(errors <= minihost::kMaxErrors, "more errors kept than the limit",
                            std::to_string(errors));
        cloak_fuzz::require(!minihost::too_many_errors() || !accepted,
                            "accepted past the error limit", "");
        /* a fresh module's post-test refuses a configuration without a
         * set::cloak-keys block */
        if (accepted && minihost::keys_block_used(conf) && host.run_config(conf)) {
            const Sample &c = kSamples[size % std::size(kSamples)];
            cloak_fuzz::check_cloak(host.cloak(c.host, c.ip), *ip_only ? c.ip : c.host,
                                    host.cloak_prefix());
        }
    }
    minihost::config_free(conf);
    /* Everything the input allocated is freed before it ends: with more
     * allocations than frees, libFuzzer runs the input a second time to
     * look for a leak. */
    minihost::reports_clear();
    return 0;
}
