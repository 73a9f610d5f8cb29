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
std::size_t cloak_key1_length = 0;
std::size_t cloak_key2_length = 0;
std::size_t cloak_key3_length = 0;
/* 1 from load: a buffer never laid out (0) is behind even before the
 * first key set, when the slots read as empty texts */
std::uint64_t cloak_key_generation = 1;

void note_key_lengths() {
    cloak_key1_length = strlen(cloak_key_text(cloak_key1));
    cloak_key2_length = strlen(cloak_key_text(cloak_key2));
    cloak_key3_length = strlen(cloak_key_text(cloak_key3));
    cloak_key_generation++;
}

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
 * The text's length comes from the caller, who knows what it wrote, the
 * key's from the configuration run; the host promises what ircsnprintf
 * and strlcpy write, not what they return. Behind the digest a key is the
 * same from one digest to the next, so it is copied once a key
 * generation, not each time: the digest is written in front of it and
 * leaves it be.
 */
namespace {

__attribute__((noinline, cold)) void lay_out_key_copies(WorkSet *ws) {
    const char *keys[3] = {cloak_key1, cloak_key2, cloak_key3};
    for (int k = 0; k < 3; k++)
        strlcpy(reinterpret_cast<char *>(ws->digest_key[k] + kDigestSize), cloak_key_text(keys[k]),
                kKeyCopySize);
    ws->keys_generation = cloak_key_generation;
}

} // namespace

uint32_t keyed_fold(WorkSet *ws, const char *text, std::size_t text_length, int key) {
    if (ws->keys_generation != cloak_key_generation)
        lay_out_key_copies(ws);
    const std::size_t key_length = key == 0   ? cloak_key1_length
                                   : key == 1 ? cloak_key2_length
                                              : cloak_key3_length;
    unsigned char *digest_key = ws->digest_key[key];
    DoMD5(digest_key, reinterpret_cast<const unsigned char *>(text), text_length);
    const std::size_t copied = key_length < kKeyCopySize - 1 ? key_length : kKeyCopySize - 1;
    DoMD5(ws->final_digest, digest_key, kDigestSize + copied);
    return fold_digest32(ws->final_digest);
}

} // namespace cloak
