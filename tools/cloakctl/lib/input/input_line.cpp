/*
 * input_line.cpp - splitting `cloakctl cloak` input lines into fields.
 */
#include "input/input_line.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "address/ip_address.h"
#include "cli/parse_failure.h"
#include "cli/quoted_text.h"

namespace cloakctl {
namespace {

/* The white space that separates fields; a byte loop, since a search for
 * any of several bytes costs a library call per byte of the line. */
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

/*
 * Whether line holds any byte below 0x21: the separators, NUL and the
 * other control bytes all are. Sixteen bytes a step with SSE2 (a byte is
 * below 0x21 when its minimum with 0x20 is itself), else eight ("has a
 * byte less than", Hacker's Delight 6-1: exact as to whether one is
 * there); most lines are one field and hold none, and are then done with
 * this scan.
 */
bool has_low_byte(std::string_view line) {
    const char *p = line.data();
    std::size_t n = line.size();
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(0x20);
    for (; n >= 16; p += 16, n -= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, space), x)))
            return true;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        if ((x - kOnes * 0x21) & ~x & kHigh)
            return true;
    }
    for (; n > 0; p++, n--)
        if (static_cast<unsigned char>(*p) < 0x21)
            return true;
    return false;
}

} // namespace

std::size_t plain_line_end(std::string_view bytes, std::size_t from) {
    const char *start = bytes.data();
    const char *p = start + from;
    const char *end = start + bytes.size();
    const auto found = [&](const char *at) {
        return *at == '\n' ? static_cast<std::size_t>(at - start) : std::string_view::npos;
    };
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, space), x)))
            return found(p + __builtin_ctz(static_cast<unsigned>(low)));
    }
#endif
    for (; p < end; p++)
        if (static_cast<unsigned char>(*p) < 0x21)
            return found(p);
    return bytes.size();
}

namespace {

/* The next field at or after *pos, or an empty view when there is none. */
std::string_view next_field(std::string_view line, std::size_t *pos) {
    std::size_t i = *pos;
    while (i < line.size() && is_space(line[i]))
        i++;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i]))
        i++;
    *pos = i;
    return line.substr(start, i - start);
}

} // namespace

bool parse_input_line(std::string_view line, InputLine *out, std::string *error) {
    *out = InputLine{{}, {}, false};
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!has_low_byte(line)) {
        *out = InputLine{line, {}, false};
        if (error)
            error->clear();
        return true;
    }
    /* A NUL byte would silently cut the text the module sees. */
    if (line.find('\0') != std::string_view::npos)
        return reject(error, "NUL byte in line");

    std::size_t pos = 0;
    const std::string_view text = next_field(line, &pos);
    const std::string_view ip = next_field(line, &pos);
    if (!next_field(line, &pos).empty())
        return reject(error, "more than two fields; a line is TEXT or TEXT IP");
    if (!ip.empty() && ip_family(ip) == 0)
        return reject(error, "IP field " + quoted(ip) + " is not an IPv4 or IPv6 address");

    out->text = text;
    out->ip = ip;
    out->has_ip = !ip.empty();
    if (error)
        error->clear();
    return true;
}

} // namespace cloakctl
