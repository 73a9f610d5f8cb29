/*
 * cloak_keys.h - the cloak key set and the keyed digest every cloak
 * component is made of.
 *
 * Module-internal: hidden visibility keeps these out of the export list.
 */
#ifndef CLOAK_KEYS_H
#define CLOAK_KEYS_H

#include <cstddef>
#include <cstdint>

namespace cloak {

constexpr std::size_t kWorkBufSize = 512;
constexpr std::size_t kDigestSize = 16;
/* bound of the key copy behind the inner digest: at most 495 key bytes */
constexpr std::size_t kKeyCopySize = kWorkBufSize - kDigestSize;

/*
 * The three keys, copies of the names of the first three entries of
 * set::cloak-keys made with our_strdup, or null while empty. Only the
 * configuration run fills them and only Mod_Unload releases them.
 */
extern char *cloak_key1;
extern char *cloak_key2;
extern char *cloak_key3;

/* A key slot as a text: an empty slot reads as the empty text. */
inline const char *cloak_key_text(const char *slot) {
    return slot ? slot : "";
}

/*
 * Static buffers of one cloak form. The caller formats the component text
 * into `text` with bound kWorkBufSize before each keyed_fold.
 */
struct WorkSet {
    char text[kWorkBufSize];
    unsigned char digest_key[kWorkBufSize];   /* MD5(text), then the key copy */
    unsigned char final_digest[kWorkBufSize]; /* only bytes 0..15 are written */
};

/* Exclusive-or of each group of four digest bytes; d[0..3] is the top byte. */
uint32_t fold_digest32(const unsigned char *digest);

/* fold_digest32(MD5(MD5(ws->text) || key[0..494])); key must not be
 * null. */
uint32_t keyed_fold(WorkSet *ws, const char *key);

} // namespace cloak

#endif /* CLOAK_KEYS_H */
