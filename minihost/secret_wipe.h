/*
 * secret_wipe.h - memory that held a secret (a key, text made from one)
 * zeroed before it is freed or goes out of scope.
 *
 * A store to memory that is never read again is one the compiler may
 * drop; the empty asm statement below says the memory is read, so the
 * zeroing stays. The stores are written out a word at a time, inline,
 * rather than left to memset, which the compiler makes a string
 * instruction: the host's MD5 wipes its stack block on every call, and
 * that would cost a tenth of a short digest. The host and the tool both
 * wipe with it.
 */
#ifndef MINIHOST_SECRET_WIPE_H
#define MINIHOST_SECRET_WIPE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace minihost {

inline void wipe_secret(void *bytes, std::size_t size) noexcept {
    auto *p = static_cast<unsigned char *>(bytes);
    constexpr std::uint64_t kZero = 0;
    for (; size >= sizeof kZero; size -= sizeof kZero, p += sizeof kZero)
        std::memcpy(p, &kZero, sizeof kZero);
    for (; size > 0; size--)
        *p++ = 0;
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

/* The characters of text, its length left as it is. */
inline void wipe_secret(std::string &text) noexcept {
    wipe_secret(text.data(), text.size());
}

} // namespace minihost

#endif /* MINIHOST_SECRET_WIPE_H */
