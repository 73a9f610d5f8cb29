/*
 * config_test_hook.cpp - the configuration-test hooks: they check
 * set::cloak-method and set::cloak-keys before the host applies a
 * configuration, and report a missing keys block once the whole
 * configuration has been tested.
 *
 * The hooks only report and count; the host decides from their results and
 * the error count what happens to the configuration.
 */
#include <cstring>

#include "cloak_md5.h"

namespace {

constexpr const char *kMethodMissing = "%s:%i: set::cloak-method: no method specified. "
                                       "The only supported methods are: 'ip' and 'host'";
constexpr const char *kMethodUnknown = "%s:%i: set::cloak-method: unknown method '%s'. "
                                       "The only supported methods are: 'ip' and 'host'";
constexpr const char *kKeyNotMixed =
    "%s:%i: set::cloak-keys: (key %d) Keys should be mixed a-zA-Z0-9, like \"Tq8Lw3Zb5Nc1Xy4Pv\"";
constexpr const char *kKeyTooShort =
    "%s:%i: set::cloak-keys: (key %d) Each key should be at least 5 characters";
constexpr const char *kKeyTooLong =
    "%s:%i: set::cloak-keys: (key %d) Each key should be less than 100 characters";
constexpr const char *kWrongKeyCount = "%s:%i: set::cloak-keys: we want 3 values, not %i!";
constexpr const char *kKeysEqual =
    "%s:%i: set::cloak-keys: All your 3 keys should be RANDOM, they should not be equal";

constexpr std::size_t kMinKeyLength = 5;
constexpr std::size_t kMaxKeyLength = 99;
constexpr int kKeyCount = 3;

/* 1 until a set::cloak-keys block has been tested; never set back. */
int32_t cloak_keys_missing = 1;

const char *entry_file(const ConfigEntry *ce) {
    return (ce->file && ce->file->filename) ? ce->file->filename : "";
}

/*
 * Upper and lower case are told apart by byte value alone: any byte the
 * host marks as a letter is upper case below 0x60, lower case from there.
 */
bool key_is_mixed(const char *key) {
    bool upper = false, lower = false, digit = false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; p++) {
        if (char_atribs[*p] & CHAR_ATTR_LETTER) {
            if (*p < 0x60)
                upper = true;
            else
                lower = true;
        } else if (char_atribs[*p] & CHAR_ATTR_DIGIT) {
            digit = true;
        }
    }
    return upper && lower && digit;
}

int test_cloak_method(ConfigEntry *ce, int *errs) {
    if (!ce || !ce->name || strcmp(ce->name, "cloak-method") != 0)
        return 0;
    if (!ce->value) {
        config_error(kMethodMissing, entry_file(ce), ce->line);
        *errs = 1;
        return -1;
    }
    if (strcmp(ce->value, "ip") == 0 || strcmp(ce->value, "host") == 0) {
        *errs = 0;
        return 1;
    }
    config_error(kMethodUnknown, entry_file(ce), ce->line, ce->value);
    *errs = 1;
    return -1;
}

/*
 * Every key entry goes through the per-key checks, a fourth or later one
 * too; the block's own messages (count, equality) come after all keys.
 * A key entry without a name is tested as the empty key.
 */
int test_cloak_keys(ConfigEntry *ce, int *errs) {
    int errors = 0;
    int keycnt = 0;
    const char *keys[kKeyCount] = {"", "", ""};

    cloak_keys_missing = 0;
    if (!ce->children) {
        config_error(kWrongKeyCount, entry_file(ce), ce->line, 0);
        *errs = 1;
        return -1;
    }

    for (ConfigEntry *cep = ce->children; cep; cep = cep->next) {
        const char *key = cep->name ? cep->name : "";
        keycnt++;
        if (!key_is_mixed(key)) {
            config_error(kKeyNotMixed, entry_file(cep), cep->line, keycnt);
            errors++;
        }
        const std::size_t len = strlen(key);
        if (len < kMinKeyLength) {
            config_error(kKeyTooShort, entry_file(cep), cep->line, keycnt);
            errors++;
        }
        if (len > kMaxKeyLength) {
            config_error(kKeyTooLong, entry_file(cep), cep->line, keycnt);
            errors++;
        }
        if (keycnt <= kKeyCount)
            keys[keycnt - 1] = key;
    }

    if (keycnt != kKeyCount) {
        config_error(kWrongKeyCount, entry_file(ce), ce->line, keycnt);
        errors++;
    } else if (strcmp(keys[0], keys[1]) == 0 || strcmp(keys[1], keys[2]) == 0 ||
               strcmp(keys[0], keys[2]) == 0) {
        config_error(kKeysEqual, entry_file(ce), ce->line);
        errors++;
    }

    *errs = errors;
    return errors ? -1 : 1;
}

} // namespace

int cloak_config_test(ConfigFile *, ConfigEntry *ce, int type, int *errs) {
    switch (type) {
    case CONFIG_SET:
        return test_cloak_method(ce, errs);
    case CONFIG_CLOAKKEYS:
        return ce ? test_cloak_keys(ce, errs) : 0;
    default:
        return 0;
    }
}

int cloak_config_posttest(int *errs) {
    if (cloak_keys_missing) {
        /* The text is the whole format: a literal, so it is checked as one. */
        config_error("set::cloak-keys missing!");
        *errs = 1;
        return -1;
    }
    *errs = 0;
    return 1;
}
