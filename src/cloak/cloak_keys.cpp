/*
 * cloak_keys.cpp - the cloak key set and the keyed, folded MD5 digest.
 */
#include "cloak_keys.h"

#include <cstring>

#include "quobbleton.h"

namespace cloak {

char *cloak_key1 = nullptr;
char *cloak_key2 = nullptr;
char *cloak_key3 = nullptr;

uint32_t fold_digest32(const unsigned char *d) {
    const uint32_t x0 = d[0] ^ d[1] ^ d[2] ^ d[3];
    const uint32_t x1 = d[4] ^ d[5] ^ d[6] ^ d[7];
    const uint32_t x2 = d[8] ^ d[9] ^ d[10] ^ d[11];
    const uint32_t x3 = d[12] ^ d[13] ^ d[14] ^ d[15];
    return (x0 << 24) | (x1 << 16) | (x2 << 8) | x3;
}

/*
 * The inner digest goes in raw, zero bytes included: the outer length is
 * 16 plus the length of the key copy, never measured over the digest.
 * Both lengths are measured here, over the text and the copy as they
 * stand: the host promises what ircsnprintf and strlcpy write, not what
 * they return.
 */
uint32_t keyed_fold(WorkSet *ws, const char *key) {
    DoMD5(ws->digest_key, reinterpret_cast<const unsigned char *>(ws->text), strlen(ws->text));
    char *key_copy = reinterpret_cast<char *>(ws->digest_key + kDigestSize);
    strlcpy(key_copy, key, kKeyCopySize);
    DoMD5(ws->final_digest, ws->digest_key, kDigestSize + strlen(key_copy));
    return fold_digest32(ws->final_digest);
}

} // namespace cloak
