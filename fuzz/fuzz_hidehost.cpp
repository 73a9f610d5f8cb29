/*
 * fuzz_hidehost.cpp - the cloaking callback with fuzzed keys, prefix, mode,
 * host text and client address, called through the stand-in host after the
 * real loading path.
 *
 * Input: one flag byte, then up to six NUL-separated fields: key 1, key 2,
 * key 3, prefix, host text, client address (missing fields are empty).
 * Flags: 1 IP-only mode, 2 the client has no address, 4 no host text.
 *
 * One module stays loaded for the whole run. The module can only switch
 * IP-only mode on; a loaded module stays in it. So the harness turns it on
 * through the run hook, as a configuration does, and writes the exported
 * flag back to 0 before each input: reloading per input would cost far more
 * than the cloak itself and would leave coverage counters of an unloaded
 * object behind in libFuzzer.
 *
 * Every text cloaked is also read by the module's address readers, which
 * must give the numbers sscanf and inet_pton give, address or not.
 */
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "address_reader.h"
#include "address_reference.h"
#include "cloak_checks.h"
#include "hand_made_entries.h"
#include "host_settings.h"
#include "module_loader.h"
#include "reports.h"

namespace {

constexpr const char *kNoAddress = "255.255.255.255";

struct Loaded {
    minihost::Host *host = nullptr;
    ConfigRunHook run = nullptr;
    int32_t *ip_only = nullptr;
};

Loaded loaded;

template <typename T> T module_symbol(Module *m, const char *name) {
    void *p = dlsym(m->dl, name);
    cloak_fuzz::require(p != nullptr, "module symbol missing", name);
    return reinterpret_cast<T>(p);
}

/* The keys go in through the run hook without the test hook, so keys a
 * configuration test would refuse are cloaked with too. */
void install_keys(const std::string &k1, const std::string &k2, const std::string &k3) {
    cloak_test::HandMadeKeysBlock keys(k1.c_str(), k2.c_str(), k3.c_str());
    cloak_fuzz::require(loaded.run(nullptr, &keys.block, CONFIG_CLOAKKEYS) == 1,
                        "run hook refused a keys block");
}

void switch_ip_only_on() {
    ConfigEntry method = cloak_test::hand_made_entry("cloak-method", "ip");
    loaded.run(nullptr, &method, CONFIG_SET);
    cloak_fuzz::require(*loaded.ip_only != 0, "cloak-method ip did not switch IP-only on");
}

/* "MD5:" and 32 lower-case hex digits once keys are installed. */
void check_checksum(const char *sum) {
    cloak_fuzz::require(sum != nullptr, "no key checksum");
    const std::string_view s(sum);
    bool ok = s.size() == 36 && s.substr(0, 4) == "MD5:";
    for (std::size_t i = 4; ok && i < s.size(); i++)
        ok = (s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f');
    cloak_fuzz::require(ok, "key checksum shape", s);
}

/* The module's address readers give the numbers sscanf and inet_pton
 * give, for any text, address or not. */
void check_address_readers(const char *text) {
    cloak_test::Numbers4 n;
    n.fill(0xdeadbeef);
    cloak::read_ipv4_numbers(text, n.data());
    cloak_fuzz::require(n == cloak_test::reference_ipv4_numbers(text),
                        "IPv4 reader disagrees with sscanf", text);
    cloak_test::Groups8 g;
    g.fill(0xdeadbeef);
    cloak::read_ipv6_groups(text, g.data());
    cloak_fuzz::require(g == cloak_test::reference_ipv6_groups(text),
                        "IPv6 reader disagrees with sscanf and inet_pton", text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    loaded.host = new minihost::Host;
    Module *m = loaded.host->load_module(CLOAK_MODULE_PATH);
    cloak_fuzz::require(m != nullptr, "cannot load the module", CLOAK_MODULE_PATH);
    cloak_fuzz::require(loaded.host->run_config(nullptr), "module did not start");
    loaded.run = module_symbol<ConfigRunHook>(m, "cloak_config_run");
    loaded.ip_only = module_symbol<int32_t *>(m, "CLOAK_IP_ONLY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const unsigned flags = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::array<std::string, 6> field;
    for (std::string &f : field) {
        const std::size_t nul = rest.find('\0');
        f = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    const std::string &prefix = field[3];
    const char *host = (flags & 4) ? nullptr : field[4].c_str();
    const char *ip = (flags & 2) ? nullptr : field[5].c_str();

    minihost::reports_clear();
    *loaded.ip_only = 0;
    install_keys(field[0], field[1], field[2]);
    minihost::settings_set_cloak_prefix(prefix.c_str());
    const bool ip_only = flags & 1;
    if (ip_only)
        switch_ip_only_on();
    check_checksum(loaded.host->key_checksum());

    const char *text = ip_only ? (ip ? ip : kNoAddress) : (host ? host : "");
    check_address_readers(text);
    const char *cloak = loaded.host->cloak(host, ip);
    cloak_fuzz::check_cloak(cloak, text, prefix);
    const std::string first(cloak);
    cloak_fuzz::require(first == loaded.host->cloak(host, ip), "same input, another cloak", first);

    if (cloak_fuzz::form_of(text) == cloak_fuzz::Form::IPv6) {
        const std::string full = cloak_fuzz::expanded_ipv6(text);
        const char *again =
            ip_only ? loaded.host->cloak(host, full.c_str()) : loaded.host->cloak(full.c_str(), ip);
        cloak_fuzz::check_cloak(again, full.c_str(), prefix);
        cloak_fuzz::require(cloak_fuzz::trailing_components(first) ==
                                cloak_fuzz::trailing_components(again),
                            "an IPv6 text and its full form differ past the first component",
                            std::string(text) + " / " + full);
    }
    return 0;
}
