/*
 * fast_conversions.h - the fast path of the host's printf-style formatting
 * (literal text and bare conversions), giving the C library's result in
 * every case. Scanning is not the host's: modules call sscanf themselves.
 */
#ifndef MINIHOST_FAST_CONVERSIONS_H
#define MINIHOST_FAST_CONVERSIONS_H

#include <cstdarg>
#include <cstddef>

namespace minihost {

/* vsnprintf(buf, size, format, ap) for formats of literal text and bare
 * %s %d %i %u %x %X and %% (no flags, width, precision or length): at most
 * size - 1 characters, terminated when size > 0, a null %s printed
 * "(null)"; the length comes back whole, even past INT_MAX where vsnprintf
 * reports an error instead. -1 at the first other directive, when the
 * buffer may hold a prefix of what vsnprintf will write over it. */
[[gnu::visibility("hidden")]] long long plain_vformat(char *buf, std::size_t size,
                                                      const char *format, std::va_list ap);

} // namespace minihost

#endif /* MINIHOST_FAST_CONVERSIONS_H */
