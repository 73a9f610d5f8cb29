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
 * The length of each slot's text, 0 for an empty slot: measured once,
 * whenever the slots change (note_key_lengths), so that no digest
 * measures a key again.
 */
extern std::size_t cloak_key1_length;
extern std::size_t cloak_key2_length;
extern std::size_t cloak_key3_length;

/*
 * Takes the three lengths from the slots as they now stand, and starts a
 * new key generation: every copy of a key laid out in a static buffer
 * under an earlier one is laid out again before it is used.
 */
void note_key_lengths();

/* Counts the key sets, from 1: a buffer never laid out (0) is behind. */
extern std::uint64_t cloak_key_generation;

/*
 * Static buffers of one cloak form. The caller formats each component's
 * text into a text buffer of its own with bound kWorkBufSize, all of them
 * before the first keyed_fold: a text whose stores are still on their way
 * to the cache when MD5 loads it keeps the digest waiting, and the texts
 * do not depend on the digests. The keyed digest appends key 1, 2 or 3;
 * each has its own digest-and-key buffer with its copy of the key behind
 * the digest, laid out once a key generation rather than on every digest.
 */
struct WorkSet {
    char text[3][kWorkBufSize];
    unsigned char digest_key[3][kWorkBufSize]; /* MD5(text), then the copy of key 1, 2 or 3 */
    unsigned char final_digest[kWorkBufSize];  /* only bytes 0..15 are written */
    std::uint64_t keys_generation;             /* that of the key copies in digest_key */
};

/* Exclusive-or of each group of four digest bytes; d[0..3] is the top byte. */
uint32_t fold_digest32(const unsigned char *digest);

/*
 * fold_digest32(MD5(MD5(text) || K[0..494])), text one of ws's text
 * buffers and K key 1, 2 or 3 as `key` is 0, 1 or 2. text_length is that
 * of the text the caller wrote (at most 511): the caller knows it from
 * what it formatted, and no host result is trusted for it; the key's
 * comes from the configuration run.
 */
uint32_t keyed_fold(WorkSet *ws, const char *text, std::size_t text_length, int key);

/* The length ircsnprintf leaves of a text of `length` characters in a
 * work buffer: its first 511. */
inline std::size_t work_text_length(std::size_t length) {
    return length < kWorkBufSize - 1 ? length : kWorkBufSize - 1;
}

} // namespace cloak

#endif /* CLOAK_KEYS_H */
