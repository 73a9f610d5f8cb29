/*
 * random_key.cpp - keys from getrandom(2).
 *
 * A random byte maps to a character only below the largest multiple of the
 * alphabet size, so no character is likelier than another; a key that
 * lacks a class is drawn again rather than patched, which would make the
 * patched positions predictable.
 */
#include "config/random_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "secret_wipe.h"

namespace cloakctl {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
constexpr unsigned kUnbiasedLimit = 256 / kAlphabetSize * kAlphabetSize;

bool fill_random(unsigned char *buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(buf + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool has_every_class(const std::string &key) {
    bool upper = false, lower = false, digit = false;
    for (const char ch : key) {
        upper |= ch >= 'A' && ch <= 'Z';
        lower |= ch >= 'a' && ch <= 'z';
        digit |= ch >= '0' && ch <= '9';
    }
    return upper && lower && digit;
}

} // namespace

bool random_key(std::string *key) {
    unsigned char bytes[64];
    /* Reserved up front so that no copy of a key is left in a freed buffer. */
    key->reserve(kGeneratedKeyLength);
    do {
        key->clear();
        while (key->size() < kGeneratedKeyLength) {
            if (!fill_random(bytes, sizeof bytes)) {
                minihost::wipe_secret(bytes, sizeof bytes);
                return false;
            }
            for (const unsigned char b : bytes)
                if (b < kUnbiasedLimit && key->size() < kGeneratedKeyLength)
                    key->push_back(kAlphabet[b % kAlphabetSize]);
        }
    } while (!has_every_class(*key));
    minihost::wipe_secret(bytes, sizeof bytes);
    return true;
}

} // namespace cloakctl
