/*
 * fast_conversions.cpp - the fast path of the host's formatting.
 *
 * glibc sets up a string stream and its generic conversion engine on every
 * snprintf call, which costs more than the MD5 block a cloak
 * component feeds. The plain formats modules pass are done here directly;
 * the first thing outside them hands the whole call to the C library, so
 * the result is the C library's in every case.
 */
#include "fast_conversions.h"

#include <cstdio>
#include <cstring>

namespace minihost {
namespace {

/* Copies of up to 32 bytes as two overlapping moves of a fixed size each,
 * all inside [s, s + n): the short pieces a cloak is made of cost more in a
 * call to memcpy than in the copy. */
inline void copy_short(char *d, const char *s, std::size_t n) {
    if (n >= 16) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

/* The output so far: `len` counts what vsnprintf would have produced, the
 * buffer gets the part of it that fits before the terminator. */
struct Sink {
    char *buf;
    std::size_t room; /* characters the buffer takes, terminator excluded */
    std::size_t len = 0;

    void put(const char *s, std::size_t n) {
        if (len < room) {
            const std::size_t k = n < room - len ? n : room - len;
            if (k <= 32)
                copy_short(buf + len, s, k);
            else
                std::memcpy(buf + len, s, k);
        }
        len += n;
    }

    void put_char(char c) {
        if (len < room)
            buf[len] = c;
        len++;
    }

    /* v in base 16 or 10 with a table of digit pairs, straight into the
     * buffer when it fits. */
    template <unsigned Base> void number(unsigned v, const char *pairs) {
        const std::size_t n = width<Base>(v);
        if (len + n <= room) {
            write_digits<Base>(v, pairs, buf + len + n);
            len += n;
            return;
        }
        char tmp[16];
        write_digits<Base>(v, pairs, tmp + n);
        put(tmp, n);
    }

    template <unsigned Base> static void write_digits(unsigned v, const char *pairs, char *end) {
        constexpr unsigned kPair = Base * Base;
        for (; v >= kPair; v /= kPair) {
            end -= 2;
            std::memcpy(end, pairs + 2 * (v % kPair), 2);
        }
        if (v >= Base) {
            std::memcpy(end - 2, pairs + 2 * v, 2);
        } else {
            end[-1] = pairs[2 * v + 1];
        }
    }

    template <unsigned Base> static std::size_t width(unsigned v) {
        if constexpr (Base == 16) {
            return (32 - static_cast<std::size_t>(__builtin_clz(v | 1)) + 3) / 4;
        } else {
            std::size_t n = 1;
            for (; v >= 10000; v /= 10000)
                n += 4;
            return n + (v >= 10) + (v >= 100) + (v >= 1000);
        }
    }
};

/* "00" to "99" and "00" to "ff" (or "FF"): two digits a step. */
template <unsigned Base, bool Upper> struct DigitPairs {
    char text[2 * Base * Base];
    constexpr DigitPairs() : text() {
        const char *digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
        for (unsigned i = 0; i < Base * Base; i++) {
            text[2 * i] = digits[i / Base];
            text[2 * i + 1] = digits[i % Base];
        }
    }
};

constexpr DigitPairs<10, false> kDecimal;
constexpr DigitPairs<16, false> kLower;
constexpr DigitPairs<16, true> kUpper;

/* glibc prints a null %s argument this way. */
constexpr const char kNull[] = "(null)";

/* "%s:%s:%s", the text of every first cloak component and of every
 * host-name component, when the three fit: three copies and two colons,
 * without the directive loop. False, ap untouched, otherwise. */
bool three_texts(char *buf, std::size_t size, const char *format, std::va_list ap,
                 long long *written) {
    if (!(format[0] == '%' && format[1] == 's' && format[2] == ':' && format[3] == '%' &&
          format[4] == 's' && format[5] == ':' && format[6] == '%' && format[7] == 's' &&
          format[8] == '\0'))
        return false;
    std::va_list look;
    va_copy(look, ap);
    const char *a = va_arg(look, const char *);
    const char *b = va_arg(look, const char *);
    const char *c = va_arg(look, const char *);
    va_end(look);
    if (!a || !b || !c)
        return false;
    const std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    const std::size_t total = la + lb + lc + 2;
    if (total >= size)
        return false;
    std::memcpy(buf, a, la);
    buf[la] = ':';
    std::memcpy(buf + la + 1, b, lb);
    buf[la + 1 + lb] = ':';
    std::memcpy(buf + la + lb + 2, c, lc);
    buf[total] = '\0';
    *written = static_cast<long long>(total);
    return true;
}

} // namespace

long long plain_vformat(char *buf, std::size_t size, const char *format, std::va_list ap) {
    if (long long written; three_texts(buf, size, format, ap, &written))
        return written;
    Sink out{buf, size ? size - 1 : 0};
    for (const char *p = format; *p;) {
        if (*p != '%') {
            /* mostly one separator between two conversions */
            if (p[1] == '%' || p[1] == '\0') {
                out.put_char(*p++);
                continue;
            }
            const char *run = p;
            while (*p && *p != '%')
                p++;
            out.put(run, static_cast<std::size_t>(p - run));
            continue;
        }
        const char kind = p[1];
        p += 2;
        if (kind == 's') {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = kNull;
            out.put(s, std::strlen(s));
        } else if (kind == 'x' || kind == 'X') {
            out.number<16>(va_arg(ap, unsigned), kind == 'x' ? kLower.text : kUpper.text);
        } else if (kind == 'u') {
            out.number<10>(va_arg(ap, unsigned), kDecimal.text);
        } else if (kind == 'd' || kind == 'i') {
            const int v = va_arg(ap, int);
            if (v < 0)
                out.put_char('-');
            /* the magnitude in unsigned arithmetic: -INT_MIN overflows int */
            out.number<10>(v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v),
                           kDecimal.text);
        } else if (kind == '%') {
            out.put_char('%');
        } else {
            return -1;
        }
    }
    if (size)
        buf[out.len < out.room ? out.len : out.room] = '\0';
    return static_cast<long long>(out.len);
}

} // namespace minihost
