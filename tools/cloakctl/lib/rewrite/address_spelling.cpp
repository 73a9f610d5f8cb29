/*
 * address_spelling.cpp - addresses read as logs spell them, written back
 * as inet_ntop writes them.
 */
#include "rewrite/address_spelling.h"

#include <arpa/inet.h>

#include <cstring>

namespace cloakctl {
namespace {

constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(int c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_hex(int c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int byte_at(std::string_view text, std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
}

/*
 * Where an IPv4 text may end: at the end of the word, or before a byte
 * that is no letter, digit or '*' (a ':' for a port or a label, a '-' of
 * a range, ...). Before a single '.' only when it ends the word or such a
 * byte follows (a sentence end), or when a port follows as packet dumps
 * and socket listings write it ("198.51.100.7.52314"): one number of one
 * to five digits that ends the run of numbers, or the name of a port
 * ("203.0.113.45.ssh", a letter, then letters and digits up to the word's
 * end or a byte other than '-' and a '.' before a letter or digit). So of five numbers the first
 * four are the address and the fifth its port, even where the fifth could be an octet; six or more
 * ("1.3.6.1.4.1", an OID) hold none. Before two or more dots, always (an ellipsis).
 */
bool ipv4_may_end(std::string_view word, std::size_t e) {
    int c = byte_at(word, e);
    if (c == '.') {
        const std::size_t dots = e;
        while (byte_at(word, e) == '.')
            e++;
        if (e - dots >= 2)
            return true; /* an ellipsis */
        c = byte_at(word, e);
        if (is_alnum(c) && !is_digit(c)) {
            std::size_t d = e;
            while (is_alnum(byte_at(word, d)))
                d++;
            c = byte_at(word, d);
            return c != '-' && !(c == '.' && is_alnum(byte_at(word, d + 1)));
        }
        if (is_digit(c)) {
            std::size_t d = e;
            while (d - e < 6 && is_digit(byte_at(word, d)))
                d++;
            if (d - e > 5)
                return false;
            c = byte_at(word, d);
            if (c == '.' && is_alnum(byte_at(word, d + 1)))
                return false;
        }
    }
    return c < 0 || (!is_alnum(c) && c != '*');
}

bool ipv6_may_end(std::string_view word, std::size_t e) {
    const int c = byte_at(word, e);
    return c < 0 || (!is_alnum(c) && c != '*');
}

/* Each octet's decimal text, padded to four bytes, and its length. */
struct OctetTexts {
    char text[256][4];
    unsigned char length[256];
    constexpr OctetTexts() : text(), length() {
        for (unsigned v = 0; v < 256; v++) {
            unsigned n = 0;
            if (v >= 100)
                text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10)
                text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            length[v] = static_cast<unsigned char>(n);
        }
    }
};
constexpr OctetTexts kOctetTexts;

/* "%u.%u.%u.%u" by hand: snprintf was a tenth of a redaction. Whole
 * four-byte copies of a table's texts: a branch on each octet's number
 * of digits was one no predictor gets right. So o needs room for three
 * bytes past the text's end (16 bytes in all at most). */
char *write_ipv4_text(const unsigned char addr[4], char *o) {
    for (int k = 0; k < 4; k++) {
        const unsigned v = addr[k];
        std::memcpy(o, kOctetTexts.text[v], 4);
        o += kOctetTexts.length[v];
        *o = '.';
        o += k < 3;
    }
    *o = '\0';
    return o;
}

void write_ipv4(const unsigned char addr[4], SpelledAddress *out) {
    write_ipv4_text(addr, out->canonical);
}

/*
 * The IPv6 text inet_ntop writes, by hand: its formatted print a group
 * took four thousand instructions an address. Groups in lower-case hex
 * without leading zeros; the longest run of two or more zero groups (the
 * first of equal ones) as "::"; an address whose first five groups are
 * zero and whose sixth is 0 or ffff, past a run of five or six, with its
 * last four bytes as an IPv4 tail.
 */
void write_ipv6_text(const unsigned char addr[16], char *o) {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned group[8];
    for (int k = 0; k < 8; k++)
        group[k] = static_cast<unsigned>(addr[2 * k]) << 8 | addr[2 * k + 1];
    int best = -1, best_len = 0, run = -1, run_len = 0;
    for (int k = 0; k <= 8; k++) {
        if (k < 8 && group[k] == 0) {
            if (run < 0)
                run = k;
            run_len = k - run + 1;
            continue;
        }
        if (run >= 0 && run_len > best_len) {
            best = run;
            best_len = run_len;
        }
        run = -1;
    }
    if (best_len < 2)
        best = -1;
    for (int k = 0; k < 8; k++) {
        if (best >= 0 && k >= best && k < best + best_len) {
            if (k == best)
                *o++ = ':';
            continue;
        }
        if (k > 0)
            *o++ = ':';
        if (k == 6 && best == 0 && (best_len == 6 || (best_len == 5 && group[5] == 0xffff))) {
            write_ipv4_text(addr + 12, o);
            return;
        }
        const unsigned g = group[k];
        bool lead = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = g >> shift & 0xf;
            if (lead && digit == 0 && shift > 0)
                continue;
            lead = false;
            *o++ = kHex[digit];
        }
    }
    if (best >= 0 && best + best_len == 8)
        *o++ = ':';
    *o = '\0';
}

/* A decimal IPv4 component of 1 to 3 digits, leading zeros allowed, at
 * most 255, at text[*i]; *i moves past it. */
bool read_octet(std::string_view text, std::size_t *i, unsigned char *value) {
    std::size_t j = *i;
    unsigned v = 0;
    while (j < text.size() && j - *i < 3 && is_digit(text[j]))
        v = v * 10 + static_cast<unsigned>(text[j++] - '0');
    if (j == *i || v > 255 || is_digit(byte_at(text, j)))
        return false;
    *value = static_cast<unsigned char>(v);
    *i = j;
    return true;
}

/* Four octets at word[at]; *end is just past them. */
bool read_ipv4(std::string_view word, std::size_t at, unsigned char addr[4], std::size_t *end) {
    std::size_t i = at;
    for (int k = 0; k < 4; k++) {
        if (k > 0) {
            if (byte_at(word, i) != '.')
                return false;
            i++;
        }
        if (!read_octet(word, &i, &addr[k]))
            return false;
    }
    *end = i;
    return true;
}

/* A colon count and "::" that an IPv6 text can have: either "::" or
 * seven colons (six before an IPv4 tail). Spares inet_pton the many
 * texts such as "12:34:56" that cannot be one. */
bool may_be_ipv6(std::string_view text) {
    std::size_t colons = 0;
    bool pair = false, dot = false;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] == ':') {
            colons++;
            pair = pair || (i + 1 < text.size() && text[i + 1] == ':');
        } else if (text[i] == '.') {
            dot = true;
        }
    }
    return pair ? colons >= 2 && colons <= 8 : colons == (dot ? 6u : 7u);
}

/* Whether some start of stretch may be an IPv6 text: it has "::" or six
 * colons or more. Spares the texts such as "12:34:56" any closer look. */
bool may_be_ipv6_stretch(std::string_view stretch) {
    std::size_t colons = 0;
    for (std::size_t i = 0; i < stretch.size(); i++)
        if (stretch[i] == ':') {
            if (i + 1 < stretch.size() && stretch[i + 1] == ':')
                return true;
            colons++;
        }
    return colons >= 6;
}

/* An IPv4 tail is read as a plain IPv4 address is, leading zeros and
 * all (inet_pton refuses "::ffff:192.000.002.001"): it goes to inet_pton
 * in its canonical spelling, never longer than the one read. */
bool parse_ipv6(std::string_view text, unsigned char addr[16]) {
    if (text.size() > kMaxAddressText || !may_be_ipv6(text))
        return false;
    /* 3 bytes more: write_ipv4_text's whole copies may pass the end of
     * a tail no longer than the one read */
    char buf[kMaxAddressText + 4];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && text.find('.', colon) != std::string_view::npos) {
        const std::string_view tail = text.substr(colon + 1);
        unsigned char v4[4];
        std::size_t end = 0;
        if (!read_ipv4(tail, 0, v4, &end) || end != tail.size())
            return false;
        write_ipv4_text(v4, buf + colon + 1);
    }
    return inet_pton(AF_INET6, buf, addr) == 1;
}

void write_ipv6(const unsigned char addr[16], SpelledAddress *out) {
    write_ipv6_text(addr, out->canonical);
}

/* The bytes of an IPv6 text: hex digits, ':' and '.' (an IPv4 tail). */
struct Ipv6Bytes {
    bool of[256];
    constexpr Ipv6Bytes() : of() {
        for (unsigned c = 0; c < 256; c++)
            of[c] = is_hex(static_cast<int>(c)) || c == ':' || c == '.';
    }
};
constexpr Ipv6Bytes kIpv6Bytes;

/* The longest IPv6 text at word[at] that ends where an address may. */
bool read_ipv6(std::string_view word, std::size_t at, bool bracketed, SpelledAddress *out) {
    std::size_t s = at;
    bool colon = false;
    /* a table, not a chain of compares: the stretch of an IPv4 address
     * alternates digits and dots, which no branch predicts */
    while (s < word.size() && s - at <= kMaxAddressText &&
           kIpv6Bytes.of[static_cast<unsigned char>(word[s])]) {
        colon |= word[s] == ':';
        s++;
    }
    if (!colon || !may_be_ipv6_stretch(word.substr(at, s - at)))
        return false;
    for (std::size_t e = s; e >= at + 2; e--) {
        if (e < s && word[e] != ':' && word[e] != '.')
            continue;
        if (!ipv6_may_end(word, e))
            continue;
        const std::string_view text = word.substr(at, e - at);
        bool digit = false;
        for (const char c : text)
            digit = digit || is_hex(static_cast<unsigned char>(c));
        if (!digit && !(bracketed && e == word.size()))
            continue;
        unsigned char addr[16];
        if (parse_ipv6(text, addr)) {
            out->family = 6;
            out->end = e;
            out->prefix = -1;
            write_ipv6(addr, out);
            return true;
        }
    }
    return false;
}

/*
 * An IPv4 wildcard mask at word[at]: one to three whole numbers, then
 * components of '*' only, or a number with a '*' after it, four
 * components at most ("192.0.2.*", "192.0.*", "192.0.2*"). The range is
 * what the whole numbers fix.
 */
bool read_ipv4_wildcard(std::string_view word, std::size_t at, SpelledAddress *out) {
    unsigned char addr[4] = {};
    std::size_t i = at;
    int whole = 0, parts = 0;
    bool star = false;
    while (parts < 4) {
        if (parts > 0) {
            if (byte_at(word, i) != '.')
                break;
            i++;
        }
        const std::size_t start = i;
        unsigned char value = 0;
        const bool number = read_octet(word, &i, &value);
        if (!number && i != start)
            return false;
        const bool starred = byte_at(word, i) == '*';
        if (starred) {
            while (byte_at(word, i) == '*')
                i++;
            star = true;
        } else if (!number || star) {
            return false; /* a number after a wildcard, or an empty component */
        } else {
            addr[whole++] = value;
        }
        parts++;
    }
    if (!star || whole == 0 || !ipv4_may_end(word, i))
        return false;
    out->family = 4;
    out->end = i;
    out->prefix = 8 * whole;
    write_ipv4(addr, out);
    return true;
}

} // namespace

void write_canonical(int family, const unsigned char *addr, char *out) {
    if (family == 4)
        write_ipv4_text(addr, out);
    else
        write_ipv6_text(addr, out);
}

bool read_spelled_address(std::string_view word, std::size_t at, bool bracketed,
                          SpelledAddress *out, bool colon) {
    if (colon && read_ipv6(word, at, bracketed, out))
        return true;
    unsigned char addr[4];
    std::size_t end = 0;
    if (read_ipv4(word, at, addr, &end) && ipv4_may_end(word, end)) {
        out->family = 4;
        out->end = end;
        out->prefix = -1;
        write_ipv4(addr, out);
        return true;
    }
    return read_ipv4_wildcard(word, at, out);
}

bool read_whole_address(std::string_view text, SpelledAddress *out) {
    unsigned char addr[16];
    std::size_t end = 0;
    if (read_ipv4(text, 0, addr, &end) && end == text.size()) {
        write_ipv4(addr, out);
        out->family = 4;
    } else if (parse_ipv6(text, addr)) {
        write_ipv6(addr, out);
        out->family = 6;
    } else {
        return false;
    }
    out->end = text.size();
    out->prefix = -1;
    return true;
}

bool read_range_length(std::string_view text, int family, int *prefix, std::size_t *used) {
    if (byte_at(text, 0) != '/' || !is_digit(byte_at(text, 1)))
        return false;
    std::size_t i = 1;
    int value = 0;
    while (i < text.size() && i <= 3 && is_digit(text[i]))
        value = value * 10 + (text[i++] - '0');
    if (is_alnum(byte_at(text, i)) || (byte_at(text, i) == '.' && is_digit(byte_at(text, i + 1))) ||
        (i > 2 && text[1] == '0') || value > (family == 4 ? 32 : 128))
        return false;
    *prefix = value;
    *used = i;
    return true;
}

bool read_dcc_number(std::string_view digits, SpelledAddress *out) {
    if (digits.empty() || digits.size() > 10 || digits[0] == '0')
        return false;
    unsigned long long v = 0;
    for (const char c : digits) {
        if (!is_digit(c))
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xffffffffull)
        return false;
    const unsigned char addr[4] = {
        static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    out->family = 4;
    out->end = digits.size();
    out->prefix = -1;
    write_ipv4(addr, out);
    return true;
}

} // namespace cloakctl
