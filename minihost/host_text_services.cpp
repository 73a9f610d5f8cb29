/*
 * host_text_services.cpp - the host's bounded text helpers: ircsnprintf,
 * strlcpy and strlcat. A file of their own, so that a test host can put
 * its own in their place (tests/host_results_test.cpp) and take the rest
 * of the host as it is.
 */
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fast_conversions.h"
#include "quobbleton.h"

extern "C" {

/*
 * The plain formats modules pass are formatted here; anything else, and a
 * length past INT_MAX, is vsnprintf's. Two lists are started rather than
 * one copied for the fallback: a copy reads the list back while va_start's
 * stores are still in flight, which stalls every call. What the fast path
 * wrote before giving up is a prefix of vsnprintf's output, which
 * vsnprintf writes over.
 */
int ircsnprintf(char *buf, size_t size, const char *format, ...) noexcept {
    va_list ap, again;
    va_start(ap, format);
    va_start(again, format);
    const long long fast = minihost::plain_vformat(buf, size, format, ap);
    va_end(ap);
    const int n = fast >= 0 && fast <= INT_MAX ? static_cast<int>(fast)
                                               : std::vsnprintf(buf, size, format, again);
    va_end(again);
    return n;
}

#ifndef MINIHOST_LIBC_HAS_STRLCPY
size_t strlcpy(char *dst, const char *src, size_t size) noexcept {
    const size_t len = std::strlen(src);
    if (size) {
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t strlcat(char *dst, const char *src, size_t size) noexcept {
    const size_t dlen = strnlen(dst, size);
    if (dlen == size)
        return size + std::strlen(src);
    return dlen + strlcpy(dst + dlen, src, size - dlen);
}
#endif

} // extern "C"
