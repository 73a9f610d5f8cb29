/*
 * address_decoding.cpp - the encoded forms of address_decoding.h, found
 * and decoded.
 */
#include "rewrite/address_decoding.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cloakctl {
namespace {

// Finds the spans of a line that stand for some other character and rewrites them as that
// character, a space or nothing. escape_at picks a recogniser by the first byte of a span, and the
// ones that compute a character value hand it to of_code_point, which alone decides what it
// becomes. has_encoded_text asks whether a line has such a span, line_and_encoding joins that
// question to the search for the line's end, and decode_text does the rewriting and records where
// each byte came from. No state is kept between calls.
enum class Decoded { None, Char, Invisible, Other };

// A length of 0 means no escape, and the byte is then copied as it is. None with a length of 2 is
// the escaped backslash: no character is decoded, but both bytes are taken together.
struct Escape {
    Decoded kind = Decoded::None;
    std::size_t length = 0; /* source bytes taken */
    char c = 0;             /* for Char */
};

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The same set as the raw UTF-8 patterns in invisible(); a character added to one belongs in the
// other too, or its raw and escaped forms would be treated differently.
bool is_invisible(unsigned long cp) {
    return cp == 0xad || cp == 0x34f || cp == 0x180e || (cp >= 0xfe00 && cp <= 0xfe0f) ||
           (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
}

Escape of_code_point(unsigned long cp, std::size_t length) {
    Escape e;
    e.length = length;
    // In the test below, strchr also matches the terminating zero of its string, so cp 0 has to be
    // excluded by hand; it ends up as Other.
    if (is_invisible(cp)) {
        e.kind = Decoded::Invisible;
    } else if ((cp >= '0' && cp <= '9') ||
               (cp < 0x80 && std::strchr(".:/-*[]@", static_cast<int>(cp)) && cp != 0)) {
        e.kind = Decoded::Char;
        e.c = static_cast<char>(cp);
    } else {
        e.kind = Decoded::Other;
    }
    return e;
}

/* Hex digits at p[i..) up to most; their value in *v. */
std::size_t read_hex(const unsigned char *p, std::size_t n, std::size_t i, std::size_t most,
                     unsigned long *v) {
    std::size_t k = 0;
    *v = 0;
    // The cap on digits also bounds the value: the largest cap used here is 8, which fits in 32
    // bits.
    while (i + k < n && k < most && hex_value(p[i + k]) >= 0)
        *v = *v * 16 + static_cast<unsigned long>(hex_value(p[i + k++]));
    return k;
}

// A prefix test: p may go on after the word. Only p is folded, so word must be given in lower
// case.
bool same_ignoring_case(const unsigned char *p, std::size_t n, const char *word) {
    const std::size_t len = std::strlen(word);
    if (n < len)
        return false;
    for (std::size_t k = 0; k < len; k++) {
        const unsigned char c = p[k] >= 'A' && p[k] <= 'Z' ? p[k] + 32 : p[k];
        if (c != static_cast<unsigned char>(word[k]))
            return false;
    }
    return true;
}

Escape character_reference(const unsigned char *p, std::size_t n, std::size_t i) {
    static const struct {
        const char *name;
        unsigned long cp;
    } kNames[] = {{"&period;", '.'},           {"&colon;", ':'},  {"&sol;", '/'},
                  {"&commat;", '@'},           {"&hyphen;", '-'}, {"&shy;", 0xad},
                  {"&zerowidthspace;", 0x200b}};
    if (i + 1 < n && p[i + 1] == '#') {
        std::size_t k = i + 2;
        unsigned long v = 0;
        std::size_t digits = 0;
        if (k < n && (p[k] == 'x' || p[k] == 'X')) {
            digits = read_hex(p, n, ++k, 8, &v);
        } else {
            while (k + digits < n && digits < 8 && p[k + digits] >= '0' && p[k + digits] <= '9')
                v = v * 10 + (p[k + digits++] - '0');
        }
        k += digits;
        // A reference counts only with its ';'. A ninth digit is left unread and fails here, as it
        // stands where the ';' should be.
        if (digits == 0 || k >= n || p[k] != ';')
            return {};
        // The length runs from '&' through ';': for "&#46;" k has reached i + 4, which gives 5.
        return of_code_point(v, k + 1 - i);
    }
    for (const auto &name : kNames)
        if (same_ignoring_case(p + i, n - i, name.name))
            return of_code_point(name.cp, std::strlen(name.name));
    return {};
}

Escape backslash(const unsigned char *p, std::size_t n, std::size_t i) {
    if (i + 1 >= n)
        return {};
    const unsigned char c = p[i + 1];
    if (c == '.' || c == ':' || c == '/' || c == '-' || c == '[' || c == ']')
        return of_code_point(c, 2);
    unsigned long v = 0;
    if (c == 'u' && read_hex(p, n, i + 2, 4, &v) == 4)
        return of_code_point(v, 6);
    if (c == 'x' && read_hex(p, n, i + 2, 2, &v) == 2)
        return of_code_point(v, 4);
    if (c == '\\') { /* an escaped backslash: nothing, and what follows is plain */
        Escape e;
        e.length = 2;
        return e;
    }
    return {};
}

/* "=XX" in upper-case hex, as quoted-printable writes it. */
Escape quoted_printable(const unsigned char *p, std::size_t n, std::size_t i) {
    if (i + 2 >= n)
        return {};
    const int hi = hex_value(p[i + 1]), lo = hex_value(p[i + 2]);
    // hex_value takes both cases, so lower-case digits are turned down here.
    if (hi < 0 || lo < 0 || (p[i + 1] >= 'a') || (p[i + 2] >= 'a'))
        return {};
    /* "=12", "=2001:db8::1": as likely a value after '=' as an escape */
    if (p[i + 1] <= '9' && p[i + 2] <= '9')
        return {};
    return of_code_point(static_cast<unsigned long>(hi * 16 + lo), 3);
}

Escape defanged(const unsigned char *p, std::size_t n, std::size_t i) {
    const unsigned char close = p[i] == '[' ? ']' : ')';
    // The closing bracket must match the opening one, and a colon counts only in square brackets.
    if (i + 2 < n && (p[i + 1] == '.' || (p[i + 1] == ':' && close == ']')) && p[i + 2] == close)
        return of_code_point(p[i + 1], 3);
    if (i + 4 < n && same_ignoring_case(p + i + 1, n - i - 1, "dot") && p[i + 4] == close)
        return of_code_point('.', 5);
    return {};
}

/* A raw invisible character in UTF-8. */
Escape invisible(const unsigned char *p, std::size_t n, std::size_t i) {
    Escape e;
    // Bytes past the end read as 0, which matches none of the patterns below, so a sequence cut
    // short is no hit.
    const unsigned char b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
    bool hit = false;
    std::size_t length = 3;
    switch (p[i]) {
    case 0xc2:
        hit = b1 == 0xad;
        length = 2;
        break;
    case 0xcd: /* U+034F, the combining grapheme joiner */
        hit = b1 == 0x8f;
        length = 2;
        break;
    case 0xe1:
        hit = b1 == 0xa0 && b2 == 0x8e;
        break;
    case 0xe2:
        // E2 80 8B..8F is U+200B..U+200F, E2 80 AA..AE is U+202A..U+202E, and E2 81 A0..A4 is
        // U+2060..U+2064.
        hit = (b1 == 0x80 && ((b2 >= 0x8b && b2 <= 0x8f) || (b2 >= 0xaa && b2 <= 0xae))) ||
              (b1 == 0x81 && b2 >= 0xa0 && b2 <= 0xa4);
        break;
    case 0xef: /* U+FEFF, the variation selectors U+FE00..U+FE0F */
        hit = (b1 == 0xbb && b2 == 0xbf) || (b1 == 0xb8 && b2 >= 0x80 && b2 <= 0x8f);
        break;
    default:
        break;
    }
    if (hit) {
        e.kind = Decoded::Invisible;
        e.length = length;
    }
    return e;
}

Escape escape_at(const unsigned char *p, std::size_t n, std::size_t i) {
    switch (p[i]) {
    case '%': {
        if (i + 2 >= n || hex_value(p[i + 1]) < 0 || hex_value(p[i + 2]) < 0)
            return {};
        // "%3A" is 3 * 16 + 10 = 58, a ':'.
        return of_code_point(
            static_cast<unsigned long>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2])), 3);
    }
    case '&':
        return character_reference(p, n, i);
    case '\\':
        return backslash(p, n, i);
    case '=':
        return quoted_printable(p, n, i);
    case '[':
    case '(':
        return defanged(p, n, i);
    case 0xc2:
    case 0xcd:
    case 0xe1:
    case 0xe2:
    case 0xef:
        return invisible(p, n, i);
    default:
        return {};
    }
}

// Must hold the first byte of each case in escape_at: decode_text and the byte loop of
// has_encoded_text never call escape_at for a byte refused here. escape_marks needs the same
// bytes.
bool may_start_escape(unsigned char c) {
    return c == '%' || c == '&' || c == '\\' || c == '=' || c == '[' || c == '(' || c == 0xc2 ||
           c == 0xcd || c == 0xe1 || c == 0xe2 || c == 0xef;
}

#if defined(__SSE2__)
/* A bit for each of the 16 bytes at p that may start an escape. */
unsigned escape_marks(const unsigned char *p) {
    // Reads 16 bytes whatever they hold, so the caller must have that many left; p need not be
    // aligned.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8('%'));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('[')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('(')));
    /* 0xc2, 0xcd, 0xe1, 0xe2, 0xef: bytes from 0xc2 up, sorted out one by one */
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(0xc2))), v);
    // The unsigned maximum of v and 0xc2 equals v just where v is at least 0xc2. The extra bytes
    // this lets in cost a call to escape_at, which finds nothing for them.
    hit = _mm_or_si128(hit, high);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

} // namespace

bool has_encoded_text(const unsigned char *p, std::size_t n) {
    /* a hit is looked at closely only where it may start an escape; '['
     * and '(' (timestamps, "(user@host)") only before '.', ':' or "dot" */
    auto escape_here = [&](std::size_t i) {
        if ((p[i] == '[' || p[i] == '(') &&
            !(i + 1 < n && (p[i + 1] == '.' || p[i + 1] == ':' || (p[i + 1] | 0x20) == 'd')))
            return false;
        return escape_at(p, n, i).kind != Decoded::None;
    };
#if defined(__SSE2__)
    if (n >= 16) {
        /* blocks of 16; the last one ends at n, its bytes seen before left out */
        for (std::size_t base = 0;;) {
            const std::size_t at = base + 16 <= n ? base : n - 16;
            // With n = 20 the second round has base 16 and at 4, so the mask is shifted by 12 and
            // keeps bits 12 to 15, bytes 16 to 19.
            unsigned marks = escape_marks(p + at) & (0xffffu << (base - at));
            while (marks) {
                const std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(marks));
                if (escape_here(i))
                    return true;
                // Clears the lowest set bit, so the marks are visited in order.
                marks &= marks - 1;
            }
            if (at + 16 == n)
                return false;
            base = at + 16;
        }
    }
#endif
    // Reached for fewer than 16 bytes, or for any length without SSE2.
    for (std::size_t i = 0; i < n; i++)
        if (may_start_escape(p[i]) && escape_here(i))
            return true;
    return false;
}

namespace {

#if defined(__SSE2__)
/* A '[' or '(' at i that is no escape, told apart as in has_encoded_text
 * without the line's end: a '\n' after it is none of the bytes it takes. */
bool plain_bracket(const unsigned char *p, std::size_t limit, std::size_t i) {
    return (p[i] == '[' || p[i] == '(') &&
           !(i + 1 < limit && (p[i + 1] == '.' || p[i + 1] == ':' || (p[i + 1] | 0x20) == 'd'));
}
#endif

/* The rest of line_and_encoding from base on, where a mark may be an
 * escape or the look ran out of whole blocks. */
std::size_t line_and_encoding_from(const unsigned char *p, std::size_t limit, std::size_t base,
                                   bool *encoded) {
    // The search may start at base because the caller has already seen that no '\n' lies before
    // it.
    const void *nl = std::memchr(p + base, '\n', limit - base);
    // *encoded is not written when there is no line end.
    if (!nl)
        return 0;
    // Counted from p, not base, so that has_encoded_text sees the whole line.
    const std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - p) + 1;
    *encoded = has_encoded_text(p, n);
    return n;
}

} // namespace

std::size_t line_and_encoding(const unsigned char *p, std::size_t limit, bool *encoded) {
    std::size_t base = 0;
#if defined(__SSE2__)
    /* the line end and the marks looked for together; a mark that may
     * be an escape is left to has_encoded_text */
    for (; base + 16 <= limit; base += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + base));
        const auto ends =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        unsigned marks = escape_marks(p + base);
        // Keeps only the marks before the first '\n'; later ones belong to the next line. With the
        // '\n' at byte 5, the lowest bit is 0x20 and the mask 0x1f.
        if (ends)
            marks &= (ends & (0u - ends)) - 1;
        for (; marks; marks &= marks - 1)
            if (!plain_bracket(p, limit, base + static_cast<std::size_t>(__builtin_ctz(marks))))
                return line_and_encoding_from(p, limit, base, encoded);
        // Each mark up to here was a plain bracket, in this block and those before, so the line
        // holds no escape.
        if (ends) {
            *encoded = false;
            return base + static_cast<std::size_t>(__builtin_ctz(ends)) + 1;
        }
    }
#endif
    return line_and_encoding_from(p, limit, base, encoded);
}

// *out, *from and *to stay equal in length. "1%2E2" becomes "1.2" with from 0, 1, 4 and to 1, 4,
// 5, so a text found at bytes a to b of *out came from (*from)[a] up to (*to)[b]. Offsets are
// stored in 32 bits, which bounds n.
void decode_text(const unsigned char *p, std::size_t n, std::string *out,
                 std::vector<std::uint32_t> *from, std::vector<std::uint32_t> *to) {
    out->clear();
    from->clear();
    to->clear();
    auto put = [&](char c, std::size_t start, std::size_t end) {
        out->push_back(c);
        from->push_back(static_cast<std::uint32_t>(start));
        to->push_back(static_cast<std::uint32_t>(end));
    };
    for (std::size_t i = 0; i < n;) {
        const Escape e = may_start_escape(p[i]) ? escape_at(p, n, i) : Escape{};
        if (e.length == 0) {
            put(static_cast<char>(p[i]), i, i + 1);
            i++;
            continue;
        }
        switch (e.kind) {
        case Decoded::None: /* an escaped backslash, kept */
            for (std::size_t k = 0; k < e.length; k++)
                put(static_cast<char>(p[i + k]), i + k, i + k + 1);
            break;
        case Decoded::Char:
            put(e.c, i, i + e.length);
            break;
        case Decoded::Other:
            // One space stands for the whole escape and still maps back to all its bytes.
            put(' ', i, i + e.length);
            break;
        // Nothing is put out, so the characters on either side become neighbours; a text found
        // across the gap still spans the hidden bytes in the source.
        case Decoded::Invisible:
            break;
        }
        // Not 0 here, as that case was handled above, so the loop moves on.
        i += e.length;
    }
}

} // namespace cloakctl
