/*
 * config_run_hook.cpp - the configuration-run hook, which applies a tested
 * configuration: IP-only cloaking, the three keys, and the key checksum that
 * the host fetches to compare the keys of the servers of a network without
 * seeing them.
 */
#include <cstdlib>
#include <cstring>

#include "cloak_keys.h"
#include "cloak_md5.h"

namespace {

constexpr std::size_t kChecksumSize = 64;

/* "MD5:" and 32 digits once a keys block has been run; empty until then. */
char cloak_checksum[kChecksumSize];

/* Frees the slot's text and stores a copy of the entry's name, if any. */
void replace_key(char **slot, const ConfigEntry *entry) {
    free(*slot);
    *slot = (entry && entry->name) ? our_strdup(entry->name) : nullptr;
}

/*
 * MD5 of "key1:key2:key3", each digest byte written low nibble first:
 * 0x3A gives "a3". Every argument is below 16, so the text is always 36
 * characters long.
 */
void compute_checksum() {
    char joined[cloak::kWorkBufSize];
    unsigned char d[cloak::kDigestSize];

    ircsnprintf(joined, sizeof joined, "%s:%s:%s", cloak::cloak_key_text(cloak::cloak_key1),
                cloak::cloak_key_text(cloak::cloak_key2), cloak::cloak_key_text(cloak::cloak_key3));
    const std::size_t length = cloak::work_text_length(
        cloak::cloak_key1_length + 1 + cloak::cloak_key2_length + 1 + cloak::cloak_key3_length);
    DoMD5(d, reinterpret_cast<const unsigned char *>(joined), length);
    ircsnprintf(cloak_checksum, kChecksumSize,
                "MD5:%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x", d[0] & 0xf,
                d[0] >> 4, d[1] & 0xf, d[1] >> 4, d[2] & 0xf, d[2] >> 4, d[3] & 0xf, d[3] >> 4,
                d[4] & 0xf, d[4] >> 4, d[5] & 0xf, d[5] >> 4, d[6] & 0xf, d[6] >> 4, d[7] & 0xf,
                d[7] >> 4, d[8] & 0xf, d[8] >> 4, d[9] & 0xf, d[9] >> 4, d[10] & 0xf, d[10] >> 4,
                d[11] & 0xf, d[11] >> 4, d[12] & 0xf, d[12] >> 4, d[13] & 0xf, d[13] >> 4,
                d[14] & 0xf, d[14] >> 4, d[15] & 0xf, d[15] >> 4);
}

/*
 * Only "ip" exactly switches to IP-only cloaking, and nothing switches
 * back: a new method takes effect when the host reloads the module.
 */
int run_cloak_method(const ConfigEntry *ce) {
    if (!ce || !ce->name || strcmp(ce->name, "cloak-method") != 0)
        return 0;
    if (ce->value && strcmp(ce->value, "ip") == 0)
        CLOAK_IP_ONLY = 1;
    return 0;
}

/*
 * The test has made sure there are exactly three keys. Should a shorter
 * block get here anyway, the slots without an entry end up empty.
 */
int run_cloak_keys(const ConfigEntry *ce) {
    const ConfigEntry *e1 = ce->children;
    const ConfigEntry *e2 = e1 ? e1->next : nullptr;
    const ConfigEntry *e3 = e2 ? e2->next : nullptr;
    replace_key(&cloak::cloak_key1, e1);
    replace_key(&cloak::cloak_key2, e2);
    replace_key(&cloak::cloak_key3, e3);
    cloak::note_key_lengths();
    compute_checksum();
    return 1;
}

} // namespace

int cloak_config_run(ConfigFile *, ConfigEntry *ce, int type) {
    switch (type) {
    case CONFIG_SET:
        return run_cloak_method(ce);
    case CONFIG_CLOAKKEYS:
        return ce ? run_cloak_keys(ce) : 0;
    default:
        return 0;
    }
}

char *cloakcsum(void) {
    return cloak_checksum;
}
