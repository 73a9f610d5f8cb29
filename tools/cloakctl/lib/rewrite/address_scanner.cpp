/*
 * address_scanner.cpp - the line, word and host scanning of
 * address_scanner.h.
 *
 * A line that lies whole in the caller's piece is scanned in place, and
 * bytes that are no part of a found text pass as spans of it, so ordinary
 * text is never copied here. Only a line still open at the end of a piece
 * is copied, into a buffer of one segment.
 */
#include "rewrite/address_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "address/cidr.h"
#include "address/cloak_form.h"
#include "rewrite/address_decoding.h"
#include "rewrite/address_host_name.h"
#include "rewrite/address_spelling.h"

namespace cloakctl {
namespace {

enum : unsigned short {
    kWordByte = 0x01,  /* letters, digits, . : - * */
    kHostByte = 0x02,  /* a host after "X@": letters, digits, . : - * _ / */
    kAlnumByte = 0x04, /* a letter or a digit */
    kDigitByte = 0x08,
    kHexByte = 0x10,
    kUserByte = 0x20,   /* may stand before the '@' of a host */
    kEscapeByte = 0x40, /* may start an escape: \x03 \x04 ESC '\\' */
    kLetterByte = 0x80,
    kColonByte = 0x100,
    kStarByte = 0x200,
    kJoinByte = 0x400, /* '.' or '-': between the numbers of an address */
    kDotByte = 0x800,
    kMarkByte = 0x1000 /* one that run() must look at, see next_mark() */
};

constexpr unsigned short classes_of(unsigned c) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool hex = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    unsigned short m = 0;
    if (letter)
        m |= kLetterByte;
    if (c == ':')
        m |= kColonByte;
    if (c == '*')
        m |= kStarByte;
    if (c == '.' || c == '-')
        m |= kJoinByte;
    if (c == '.')
        m |= kDotByte;
    if (digit || letter || c == '.' || c == ':' || c == '-' || c == '*')
        m |= kWordByte;
    if (digit || letter || c == '.' || c == ':' || c == '-' || c == '*' || c == '_' || c == '/')
        m |= kHostByte;
    if (digit || letter)
        m |= kAlnumByte;
    if (digit)
        m |= kDigitByte;
    if (hex)
        m |= kHexByte;
    if (c > 0x20 && c < 0x7f && c != '@')
        m |= kUserByte;
    if (c == 0x03 || c == 0x04 || c == 0x1b || c == '\\')
        m |= kEscapeByte;
    if (digit || c == ':' || c == '*' || c == '.' || c == '-' || c == '@' || c == 'D' || c == 'd' ||
        (m & kEscapeByte))
        m |= kMarkByte;
    return m;
}

/* Past a byte's classes, the counts it adds to a word's: a digit one at
 * bit 16, a colon one at bit 40 (a word lies in one segment, so neither
 * count reaches 1 << 24). */
constexpr unsigned kCountShift = 16;
constexpr unsigned kColonCountShift = 24;

struct ByteClasses {
    std::uint64_t of[256];
    constexpr ByteClasses() : of() {
        for (unsigned c = 0; c < 256; c++) {
            of[c] = classes_of(c);
            if (c >= '0' && c <= '9')
                of[c] |= std::uint64_t{1} << kCountShift;
            if (c == ':')
                of[c] |= std::uint64_t{1} << (kCountShift + kColonCountShift);
        }
    }
};

constexpr ByteClasses kClasses;
static_assert(kMaxSegment < (std::size_t{1} << kColonCountShift));

inline bool has(int c, std::uint64_t mask) {
    return c >= 0 && (kClasses.of[c] & mask) != 0;
}

std::string_view view(const unsigned char *p, std::size_t n) {
    return {reinterpret_cast<const char *>(p), n};
}

char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

bool same_ignoring_case(std::string_view a, const char *b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; i++)
        if (lower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}

/* How many of the bytes at p[0..n) up to `most` are in the class. */
std::size_t count_class(const unsigned char *p, std::size_t n, std::size_t most,
                        std::uint64_t mask) {
    std::size_t k = 0;
    while (k < n && k < most && has(p[k], mask))
        k++;
    return k;
}

/* The length of the escape at p[0] (see address_scanner.h), 0 if none. */
std::size_t escape_length(const unsigned char *p, std::size_t n) {
    switch (p[0]) {
    case 0x03: { /* \x03, then one or two digits, then maybe ',' and one or two */
        std::size_t k = 1 + count_class(p + 1, n - 1, 2, kDigitByte);
        if (k > 1 && k + 1 < n && p[k] == ',' && has(p[k + 1], kDigitByte))
            k += 1 + count_class(p + k + 1, n - k - 1, 2, kDigitByte);
        return k;
    }
    case 0x04: { /* \x04, then a hex colour, then maybe ',' and another */
        std::size_t k = 1 + count_class(p + 1, n - 1, 6, kHexByte);
        if (k == 7 && k + 1 < n && p[k] == ',' && has(p[k + 1], kHexByte))
            k += 1 + count_class(p + k + 1, n - k - 1, 6, kHexByte);
        return k;
    }
    case 0x1b: { /* ESC [ parameters intermediates final, or ESC and one byte */
        if (n < 2)
            return 1;
        if (p[1] != '[')
            return p[1] >= 0x40 && p[1] <= 0x7e ? 2 : 1;
        std::size_t k = 2;
        while (k < n && p[k] >= 0x30 && p[k] <= 0x3f)
            k++;
        while (k < n && p[k] >= 0x20 && p[k] <= 0x2f)
            k++;
        return k < n && p[k] >= 0x40 && p[k] <= 0x7e ? k + 1 : k;
    }
    case '\\': {
        if (n < 2)
            return 1;
        const unsigned char c = p[1];
        if (c == 'u' && count_class(p + 2, n - 2, 4, kHexByte) == 4)
            return 6;
        if (c == 'x' && count_class(p + 2, n - 2, 2, kHexByte) == 2)
            return 4;
        if (std::strchr("ntrbfe0\\/\"'", c) && c != 0)
            return 2;
        return 1;
    }
    default:
        return 0;
    }
}

/*
 * Where the next word that can matter to run() starts, at or after p[i]
 * (n when there is none): the word (or the byte) of the first byte that
 * is one of : * . - (the bytes of a word but letters and digits), a digit
 * before '_', with hosts '@', the 'd' of "DCC", or the first byte of an
 * escape. A stretch without one is words of letters and digits and bytes
 * between words, where run() finds nothing: such a word is no address, no
 * host name that carries one, no range and no DCC offer (the number of an
 * offer found is looked for apart, see run()). Sixteen bytes are tested
 * at once where the machine allows it, for a set that holds a few more
 * bytes ('+' ',' and 0x00..0x04); for the 'd', only one that starts
 * "dcc" in any case, and for a digit, only one before '_', when the bytes
 * after the block may be read; every digit otherwise, and every digit,
 * 'd' and '@' without the vector unit: stopping early costs a look, never
 * a result.
 */
#if defined(__SSE2__)
/* Of the 16 bytes at p: a bit for each byte that may matter, and one for
 * each letter or digit. ahead: the two bytes after them may be read, so
 * that a 'd' counts only where "dcc" starts and a digit only before '_'.
 * at_sign: whether '@' matters (only the host after it does, with hosts). */
struct BlockMarks {
    unsigned marks;
    unsigned alnums;
    unsigned words; /* bytes of a word */
    unsigned colons;
};

/* Bits set in a block's mask, without the instruction the baseline
 * machine lacks. */
inline unsigned bits_in(unsigned m) {
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0f0fu;
    return (m + (m >> 8)) & 0x1fu;
}

inline BlockMarks block_marks(const unsigned char *p, bool ahead, bool at_sign) {
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i folded = _mm_or_si128(v, case_bit);
    /* * + , - . */
    const __m128i from_star = _mm_sub_epi8(v, _mm_set1_epi8('*'));
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(from_star, _mm_set1_epi8('.' - '*')), from_star);
    const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
    hit = _mm_or_si128(hit, colon);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x04)), v));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1b)));
    hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('@')),
                                          _mm_set1_epi8(static_cast<char>(at_sign ? -1 : 0))));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const __m128i from_0 = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(from_0, _mm_set1_epi8(9)), from_0);
    __m128i d = _mm_cmpeq_epi8(folded, _mm_set1_epi8('d'));
    const __m128i from_a = _mm_sub_epi8(folded, _mm_set1_epi8('a'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8('z' - 'a')), from_a);
    const __m128i alnum = _mm_or_si128(letter, digit);
    /* without a branch on ahead (false near each line's end): the bytes
     * after are read from p + 1 and p + 2 only when they may be, and what
     * they tell is kept only then */
    const __m128i c = _mm_set1_epi8('c');
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (ahead ? 1 : 0)));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + (ahead ? 2 : 0)));
    const __m128i blind = _mm_set1_epi8(static_cast<char>(ahead ? 0 : -1));
    d = _mm_and_si128(
        d, _mm_or_si128(blind, _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(v1, case_bit), c),
                                             _mm_cmpeq_epi8(_mm_or_si128(v2, case_bit), c))));
    digit = _mm_and_si128(digit, _mm_or_si128(blind, _mm_cmpeq_epi8(v1, _mm_set1_epi8('_'))));
    hit = _mm_or_si128(hit, _mm_or_si128(d, digit));
    const __m128i from_dash = _mm_sub_epi8(v, _mm_set1_epi8('-'));
    const __m128i dash_dot = _mm_cmpeq_epi8(_mm_min_epu8(from_dash, _mm_set1_epi8(1)), from_dash);
    const __m128i word = _mm_or_si128(
        _mm_or_si128(alnum, colon), _mm_or_si128(dash_dot, _mm_cmpeq_epi8(v, _mm_set1_epi8('*'))));
    return {static_cast<unsigned>(_mm_movemask_epi8(hit)),
            static_cast<unsigned>(_mm_movemask_epi8(alnum)),
            static_cast<unsigned>(_mm_movemask_epi8(word)),
            static_cast<unsigned>(_mm_movemask_epi8(colon))};
}
#endif

std::size_t next_word(const unsigned char *p, std::size_t i, std::size_t n, bool hosts) {
    const std::size_t from = i;
    std::size_t mark = n;
#if defined(__SSE2__)
    /* blocks from i; the last one ends at n and may start before i (at
     * or after p[0]), its bytes before i left out */
    while (i < n && n >= 16) {
        const std::size_t base = i + 16 <= n ? i : n - 16;
        const BlockMarks b = block_marks(p + base, base + 18 <= n, hosts);
        for (unsigned marks = b.marks & (0xffffu << (i - base)); marks;) {
            const unsigned t = static_cast<unsigned>(__builtin_ctz(marks));
            /* a word that ends in this block and whose only marks are
             * colons, fewer than six and no two side by side ("12:34:56",
             * ":nick"), is none that run() looks at (no '.', '-' or '*',
             * no "::"): on to the next mark */
            if (const unsigned after = ~b.words & 0xffffu & ~((2u << t) - 1);
                after && (b.colons >> t & 1)) {
                const unsigned end = static_cast<unsigned>(__builtin_ctz(after));
                const unsigned in_word = marks & ((1u << end) - 1);
                if (!(in_word & ~b.colons) && !(in_word & (in_word >> 1)) && bits_in(in_word) < 6) {
                    marks &= ~((1u << end) - 1);
                    continue;
                }
            }
            /* the word's start: just after the last byte before the mark
             * in this block that is no letter or digit */
            if (const unsigned others = ~b.alnums & ((1u << t) - 1)) {
                const std::size_t start =
                    base + static_cast<std::size_t>(32 - __builtin_clz(others));
                return start > from ? start : from;
            }
            if (base == from)
                return from; /* letters and digits from where the look began */
            mark = base + t;
            break;
        }
        if (mark != n)
            break;
        if (base + 16 == n)
            return n;
        i = base + 16;
    }
#endif
    if (mark == n) {
        while (i < n && !(kClasses.of[p[i]] & kMarkByte))
            i++;
        if (i == n)
            return n;
        mark = i;
    }
    while (mark > from && (kClasses.of[p[mark - 1]] & kAlnumByte))
        mark--;
    return mark;
}

} // namespace

/*
 * One segment of a line, scanned with random access: p[0..n), before the
 * byte before it (-1 at a line's start).
 */
class AddressScanner::Segment {
  public:
    Segment(const AddressScanner &scanner, const unsigned char *p, std::size_t n, int before,
            ScanSink &sink)
        : s_(scanner), p_(p), n_(n), before_(before), sink_(sink) {}

    void run() {
        std::size_t i = 0;
        while (i < n_) {
            /* to the word that holds the next byte that matters, or to
             * the number of a DCC offer, which is digits alone */
            const std::size_t stop = dcc_number_ >= i && dcc_number_ < n_ ? dcc_number_ : n_;
            i = next_word(p_, i, stop, s_.hosts_);
            if (i == n_)
                break;
            const unsigned char c = p_[i];
            if (has(c, kWordByte)) {
                WordClasses wc;
                const std::size_t j = word_end(i, n_, &wc);
                if (worth_a_look(i, j, wc))
                    word(i, j, wc);
                if (j < n_ && p_[j] == '_' && has(p_[j - 1], kDigitByte) && j > span_)
                    underscore_address(i, j);
                i = j > span_ ? j : span_; /* a range's "/LENGTH" is taken */
                continue;
            }
            if (has(c, kEscapeByte)) {
                i += escape_length(p_ + i, n_ - i);
                continue;
            }
            if (c == '@' && s_.hosts_ && i + 1 < n_ && has(p_[i + 1], kHostByte) &&
                has(byte(static_cast<long>(i) - 1), kUserByte)) {
                i = host(i + 1);
                continue;
            }
            i++;
        }
        if (span_ < n_)
            sink_.pass(view(p_ + span_, n_ - span_));
    }

  private:
    int byte(long i) const {
        if (i >= 0)
            return i < static_cast<long>(n_) ? p_[i] : -1;
        return i == -1 ? before_ : -1;
    }

    void emit(std::size_t start, std::size_t length, FoundKind kind, std::string_view cloak,
              int prefix) {
        if (start > span_)
            sink_.pass(view(p_ + span_, start - span_));
        sink_.found(FoundText{kind, view(p_ + start, length), cloak, prefix});
        span_ = start + length;
    }

    void emit_address(std::size_t start, std::size_t length, const SpelledAddress &a) {
        emit(start, length, a.family == 4 ? FoundKind::Ipv4 : FoundKind::Ipv6, a.canonical,
             a.prefix);
    }

    /* The host at p[i]; returns where scanning goes on. */
    std::size_t host(std::size_t i) {
        std::size_t j = i;
        bool star = false, alnum = false;
        while (j < n_ && has(p_[j], kHostByte)) {
            star = star || p_[j] == '*';
            j++;
        }
        std::size_t len = j - i;
        while (len > 0 && (p_[i + len - 1] == '.' || p_[i + len - 1] == ':'))
            len--;
        for (std::size_t k = i; k < i + len && !alnum; k++)
            alnum = has(p_[k], kAlnumByte);
        if (star || !alnum || len > kMaxHost)
            return scan_as_words(i, j);
        const std::string_view text = view(p_ + i, len);
        SpelledAddress a;
        if (read_whole_address(text, &a)) {
            range_or_address(i, len, a);
            return i + len;
        }
        /* a host ends at a '/' after an address (a range, a path) or after
         * a name with a dot (a path: "irc.example.net/panel", where a
         * namespace such as "unaffiliated/nick" has none), or at its first
         * ':' (a port, a path after "host:"): what follows is scanned as
         * words and kept */
        const std::size_t slash = text.find('/');
        if (slash != std::string_view::npos && read_whole_address(text.substr(0, slash), &a)) {
            range_or_address(i, slash, a);
            return scan_as_words(span_, j);
        }
        /* a cloak stays, unless the domain part it kept still spells an
         * address (the module keeps the tail of the name it cloaks) */
        IpCloak cloak;
        if ((parse_ip_cloak(text, &cloak) && cloak.given[0]) ||
            (is_host_name_cloak(text, s_.prefix_) && !carries_address(text)))
            return i + len;
        std::size_t cut = text.find(':');
        if (slash < cut && text.substr(0, slash).find('.') != std::string_view::npos)
            cut = slash;
        if (cut != std::string_view::npos) {
            if (cut == 0)
                return scan_as_words(i, j);
            if (read_whole_address(text.substr(0, cut), &a)) {
                emit_address(i, cut, a);
                return scan_as_words(i + cut, j);
            }
            const std::string_view name = text.substr(0, cut);
            if (!(parse_ip_cloak(name, &cloak) && cloak.given[0]) &&
                !(is_host_name_cloak(name, s_.prefix_) && !carries_address(name)))
                emit(i, cut, FoundKind::Host, name, -1);
            /* after "name:" as after a label */
            return scan_as_words(i + cut + (text[cut] == ':'), j);
        }
        emit(i, len, FoundKind::Host, text, -1);
        return i + len;
    }

    /* Host bytes that are no host, scanned as ordinary words. */
    std::size_t scan_as_words(std::size_t i, std::size_t j) {
        while (i < j) {
            if (!has(p_[i], kWordByte)) {
                i++;
                continue;
            }
            WordClasses wc;
            const std::size_t k = word_end(i, j, &wc);
            if (worth_a_look(i, k, wc))
                word(i, k, wc);
            i = k > span_ ? k : span_;
        }
        return j > span_ ? j : span_;
    }

    /* An address at p[start..+length), maybe followed by "/LENGTH". */
    void range_or_address(std::size_t start, std::size_t length, SpelledAddress a) {
        int prefix = 0;
        std::size_t used = 0;
        std::size_t at = start + length;
        const std::size_t escaped = at + 1 < n_ && p_[at] == '\\' && p_[at + 1] == '/';
        at += escaped;
        if (a.prefix < 0 && at < n_ &&
            read_range_length(view(p_ + at, n_ - at), a.family, &prefix, &used) &&
            is_network(a, prefix))
            range(start, length + escaped + used, a, prefix);
        else
            emit_address(start, length, a);
    }

    /* Whether a, with its bits past prefix clear, is a network: an address
     * with host bits set ("inet 198.51.100.7/24") is one client and its
     * "/LENGTH" the network it is in. */
    static bool is_network(const SpelledAddress &a, int prefix) {
        unsigned char addr[16], net[16];
        const std::size_t size = a.family == 4 ? 4 : 16;
        parse_ip(a.canonical, addr);
        std::memcpy(net, addr, size);
        clear_host_bits(net, static_cast<int>(size), prefix);
        return std::memcmp(addr, net, size) == 0;
    }

    /*
     * Four numbers joined by '_' from the last number of the word at
     * p[ws..we) on ("collectd.198_51_100_7.load"), not glued to a letter
     * or digit: the address. Of more numbers, as of "1_2_3_4_5", the first
     * four: whether a fifth follows must not depend on what is found
     * after it.
     */
    void underscore_address(std::size_t ws, std::size_t we) {
        std::size_t s = we;
        while (s > ws && has(p_[s - 1], kDigitByte))
            s--;
        if (s < span_ || (s > ws && has(p_[s - 1], kAlnumByte)))
            return;
        unsigned char addr[4];
        std::size_t i = s;
        for (int k = 0; k < 4; k++) {
            if (k > 0) {
                if (i + 1 >= n_ || p_[i] != '_')
                    return;
                i++;
            }
            unsigned v = 0;
            const std::size_t d = i;
            while (i < n_ && i - d < 4 && has(p_[i], kDigitByte))
                v = v * 10 + (p_[i++] - '0');
            if (i == d || i - d > 3 || v > 255)
                return;
            addr[k] = static_cast<unsigned char>(v);
        }
        if (i < n_ && has(p_[i], kAlnumByte))
            return;
        SpelledAddress a;
        a.family = 4;
        write_canonical(4, addr, a.canonical);
        emit_address(s, i - s, a);
    }

    /* The range of address a's network of this length. */
    void range(std::size_t start, std::size_t length, SpelledAddress a, int prefix) {
        unsigned char addr[16];
        parse_ip(a.canonical, addr);
        clear_host_bits(addr, a.family == 4 ? 4 : 16, prefix);
        SpelledAddress net = a;
        write_canonical(a.family, addr, net.canonical);
        net.prefix = prefix;
        emit_address(start, length, net);
    }

    /* The classes of a word's bytes, and how many are digits. */
    struct WordClasses {
        unsigned classes = 0;
        std::size_t digits = 0;
        std::size_t colons = 0;
    };

    /* The end of the word at p[i], before limit, read once for its
     * classes, digits and colons too. */
    std::size_t word_end(std::size_t i, std::size_t limit, WordClasses *wc) const {
        unsigned classes = 0;
        std::uint64_t counts = 0;
        std::size_t j = i;
        for (; j < limit; j++) {
            const std::uint64_t m = kClasses.of[p_[j]];
            if (!(m & kWordByte))
                break;
            classes |= static_cast<unsigned>(m);
            counts += m >> kCountShift;
        }
        wc->classes = classes;
        wc->digits = counts & ((std::uint64_t{1} << kColonCountShift) - 1);
        wc->colons = counts >> kColonCountShift;
        return j;
    }

    /* Whether w, a word with this many colons, has what an IPv6 text
     * needs: a "::" or six colons. */
    static bool may_hold_ipv6(std::string_view w, std::size_t colons) {
        if (colons >= 6)
            return true;
        if (colons < 2)
            return false;
        bool pair = false;
        for (std::size_t k = 0; k + 1 < w.size(); k++)
            pair |= w[k] == ':' && w[k + 1] == ':';
        return pair;
    }

    /*
     * False for a word that word() would pass over at once: most words of
     * a line, told apart here without a call. An address needs a '.' and
     * four digits (IPv4), a '.', a digit and a '*' (a mask), or a "::" or
     * six colons (IPv6); a host name that carries one, a '.' or '-' and
     * four digits, or an .arpa end; the "DCC" of an offer, three bytes
     * from a 'd'.
     */
    bool worth_a_look(std::size_t ws, std::size_t we, const WordClasses &wc) const {
        const unsigned c = wc.classes;
        if (ws == dcc_number_ || (we - ws == 3 && lower(p_[ws]) == 'd'))
            return true;
        if (!(c & (kJoinByte | kColonByte | kStarByte)))
            return false;
        if (c & kColonByte)
            return (c & kJoinByte) || may_hold_ipv6(view(p_ + ws, we - ws), wc.colons);
        if (c & kJoinByte) {
            if (wc.digits >= 4)
                return true;
            if (c & kLetterByte && we - ws >= 9 && lower(p_[we - 1]) == 'a')
                return true;
        }
        return wc.digits > 0 && (c & kStarByte);
    }

    void word(std::size_t ws, std::size_t we, const WordClasses &wc) {
        const std::string_view w = view(p_ + ws, we - ws);
        if (ws == dcc_number_) {
            SpelledAddress a;
            if (read_dcc_number(w, &a)) {
                emit_address(ws, we - ws, a);
                return;
            }
        }
        const unsigned classes = wc.classes;
        const std::size_t digits = wc.digits;
        const bool letter = classes & kLetterByte, colon = classes & kColonByte;
        /* an address needs four digits and a '.', a ':' (IPv6) or a '*'
         * (a mask); a host name that carries one, four digits and a '.' or
         * '-', or an .arpa end */
        if ((digits < 4 || !(classes & kJoinByte)) && !colon &&
            !(digits > 0 && (classes & kStarByte))) {
            if (w.size() == 3 && same_ignoring_case(w, "dcc"))
                find_dcc_number(we);
            if (!letter || w.size() < 9 || lower(static_cast<unsigned char>(w.back())) != 'a')
                return;
        }
        const bool digit = digits > 0;
        if ((classes & kStarByte) && emphasis(ws, we))
            return;
        /* a host name that carries an address has a '.' or '-' (even an
         * .arpa name); an address, a '.' and four digits (IPv4) or a digit
         * and a '*' (a mask), or what an IPv6 text needs */
        const bool join = classes & kJoinByte;
        if (letter && join && host_names(ws, w))
            return;
        if (!digit && !colon)
            return;
        if (byte(static_cast<long>(ws) - 1) == '/' && product_version(ws, w))
            return;
        const bool may_hold = ((classes & kDotByte) && (digits >= 4 || (classes & kStarByte))) ||
                              (colon && may_hold_ipv6(w, wc.colons));
        const bool bracketed = byte(static_cast<long>(ws) - 1) == '[' && byte(we) == ']';
        if (!(may_hold && addresses(ws, w, bracketed, colon)) && !letter && digit && join)
            host_names(ws, w);
    }

    /*
     * The host names that carry an address in w, a word at p[ws]: its
     * parts between ':' and '*' ("NAME:PORT", "NAME: message", a name cut
     * short before ":ssh", "*.NAME", "NAME*"), each without its leading and
     * ending dots; what stands around them may hold addresses. Whether
     * there was any.
     */
    bool host_names(std::size_t ws, std::string_view w) {
        bool any = false;
        std::size_t done = 0; /* w's bytes handed on */
        /* the addresses in w[done..end); right after a name, past the ':'
         * after it, as after a label ("NAME::1" holds no "::1", as the
         * name's last letter or digit would touch it) */
        auto gap = [&](std::size_t end) {
            std::size_t g = done;
            if (any && g < end && w[g] == ':')
                g++;
            if (g < end)
                addresses(ws + g, w.substr(g, end - g), false);
        };
        for (std::size_t a = 0; a < w.size();) {
            std::size_t b = a;
            while (b < w.size() && w[b] != ':' && w[b] != '*')
                b++;
            std::size_t s = a, e = b;
            while (e > s && w[e - 1] == '.')
                e--;
            while (s < e && w[s] == '.')
                s++;
            if (e > s && e - s <= kMaxHost && carries_address(w.substr(s, e - s)) &&
                !address_and_port_name(w.substr(s, e - s))) {
                gap(s);
                emit(ws + s, e - s, FoundKind::Host, w.substr(s, e - s), -1);
                done = e;
                any = true;
            }
            a = b + 1;
        }
        if (any)
            gap(w.size());
        return any;
    }

    /* "203.0.113.45.ssh": four numbers and one label more, a packet
     * dump's address and the name of its port. */
    static bool address_and_port_name(std::string_view name) {
        SpelledAddress a;
        const std::size_t dot = name.rfind('.');
        return dot != std::string_view::npos && dot + 1 < name.size() &&
               has(static_cast<unsigned char>(name[dot + 1]), kLetterByte) &&
               name.find('-') == std::string_view::npos &&
               read_whole_address(name.substr(0, dot), &a) && a.family == 4;
    }

    /*
     * "*TEXT*", "**TEXT**", "***TEXT***" (emphasis, in Markdown and chat):
     * TEXT, with no '*' and a letter or digit at each end, is read as a
     * word of its own and the stars stay. Whether the word was one.
     */
    bool emphasis(std::size_t ws, std::size_t we) {
        std::size_t end = we;
        while (end > ws && (p_[end - 1] == '.' || p_[end - 1] == ':'))
            end--;
        std::size_t lead = 0, tail = 0;
        while (ws + lead < end && p_[ws + lead] == '*')
            lead++;
        while (end - tail > ws + lead && p_[end - tail - 1] == '*')
            tail++;
        if (lead == 0 || lead != tail || lead > 3 || end - tail - (ws + lead) < 2)
            return false;
        const std::size_t s = ws + lead, e = end - tail;
        if (!has(p_[s], kAlnumByte) || !has(p_[e - 1], kAlnumByte) ||
            std::memchr(p_ + s, '*', e - s))
            return false;
        WordClasses wc;
        word_end(s, e, &wc);
        if (worth_a_look(s, e, wc))
            word(s, e, wc);
        return true;
    }

    /*
     * A browser's version in a user agent ("Chrome/120.0.0.0"): w, four
     * numbers alone, after "/" and a product name of letters and digits
     * that starts with a capital, at the line's start or after a byte
     * that no name or path holds (a space, '+' of a logged agent, '(', a
     * quote, ...): "/srv/Chrome/10.0.0.1" and "proxy/10.0.0.1" are no agent.
     */
    bool product_version(std::size_t ws, std::string_view w) const {
        SpelledAddress a;
        if (ws < 3 || !read_whole_address(w, &a) || a.family != 4)
            return false;
        /* the name ends before the '/', or before JSON's "\/" */
        const std::size_t name_end = p_[ws - 2] == '\\' ? ws - 2 : ws - 1;
        std::size_t t = name_end;
        while (t > 0 && has(p_[t - 1], kAlnumByte))
            t--;
        if (name_end - t < 2 || !(p_[t] >= 'A' && p_[t] <= 'Z'))
            return false;
        const int b = byte(static_cast<long>(t) - 1);
        return b < 0 || !(has(b, kHostByte) || b == '@' || b == '\\' || b >= 0x80);
    }

    /* The addresses in w, a word at p[ws] or the start of one; whether
     * any was found. colon: false when w is known to have no ':'. */
    bool addresses(std::size_t ws, std::string_view w, bool bracketed, bool colon = true) {
        bool any = false;
        std::size_t last_end = 0; /* where the last address found ends */
        /* a run of more than eight groups needs eight colons */
        const bool long_runs = w.size() >= 17 && std::count(w.begin(), w.end(), ':') >= 8;
        for (std::size_t k = 0; k < w.size();) {
            /* right after an address another may start: what is left of
             * "2001:db8::1::2" must not show "::2" */
            if ((any && k == last_end) || may_start(w, k, last_end)) {
                if (const std::size_t e = long_runs ? long_colon_run(w, k) : 0) {
                    k = e;
                    continue;
                }
                SpelledAddress a;
                if (read_spelled_address(w, k, bracketed && k == 0, &a, colon)) {
                    if (a.end == w.size())
                        range_or_address(ws + k, a.end - k, a);
                    else
                        emit_address(ws + k, a.end - k, a);
                    any = true;
                    k = last_end = a.end;
                    continue;
                }
            }
            k++;
        }
        return any;
    }

    /*
     * The end of the run of colon-separated hex groups that w[k] is in
     * when it has more groups than an IPv6 address: ten or more, or nine
     * of two digits each, with no "::" (MAC addresses side by side, DUIDs,
     * key fingerprints); 0 for any other. Nine groups of other lengths
     * are an address and a port ("2001:db8:0:0:0:0:0:1:443").
     */
    static std::size_t long_colon_run(std::string_view w, std::size_t k) {
        auto in_run = [&](std::size_t i) {
            return w[i] == ':' || has(static_cast<unsigned char>(w[i]), kHexByte);
        };
        if (!in_run(k))
            return 0;
        /* the whole run k is in, wherever it starts */
        std::size_t start = k;
        while (start > 0 && in_run(start - 1))
            start--;
        std::size_t colons = 0, group = 0;
        bool pairs = true;
        std::size_t e = start;
        for (; e < w.size() && in_run(e); e++) {
            if (w[e] != ':') {
                group++;
                continue;
            }
            if (group == 0 && e > start)
                return 0; /* "::" */
            pairs = pairs && group == 2;
            group = 0;
            colons++;
        }
        pairs = pairs && group == 2;
        return colons >= 9 || (colons == 8 && pairs) ? e : 0;
    }

    /* Whether an address may start at w[k] (see address_scanner.h); a
     * run of dots from start (the word's, or where the last address
     * found ends) counts as the word's start. */
    static bool may_start(std::string_view w, std::size_t k, std::size_t start) {
        const unsigned char c = static_cast<unsigned char>(w[k]);
        if (!has(c, kHexByte) && c != ':')
            return false;
        if (k == 0)
            return true;
        const unsigned char b = static_cast<unsigned char>(w[k - 1]);
        if (b == '.' && c != ':') {
            std::size_t d = k - 1;
            while (d > start && w[d - 1] == '.')
                d--;
            /* ".1.2.3.4" after a byte that is no letter or digit ("*.", ":.")
             * starts as at the word's start */
            return d == start || k - d >= 2 ||
                   !has(static_cast<unsigned char>(w[d - 1]), kAlnumByte);
        }
        return !has(b, kAlnumByte);
    }

    /* After the word "DCC" ending at p[at]: " SEND|CHAT ARGUMENT NUMBER",
     * the argument maybe in quotes; marks where the number starts. */
    void find_dcc_number(std::size_t at) {
        std::size_t i = at;
        auto token_end = [&](std::size_t from) {
            std::size_t k = from;
            while (k < n_ && p_[k] != ' ')
                k++;
            return k;
        };
        if (byte(static_cast<long>(i)) != ' ')
            return;
        const std::size_t verb_end = token_end(++i);
        const std::string_view verb = view(p_ + i, verb_end - i);
        if (!same_ignoring_case(verb, "send") && !same_ignoring_case(verb, "chat"))
            return;
        i = verb_end;
        if (byte(static_cast<long>(i)) != ' ')
            return;
        i++;
        if (byte(static_cast<long>(i)) == '"') {
            const void *q = i + 1 < n_ ? std::memchr(p_ + i + 1, '"', n_ - i - 1) : nullptr;
            if (!q)
                return;
            i = static_cast<std::size_t>(static_cast<const unsigned char *>(q) - p_) + 1;
        } else {
            i = token_end(i);
        }
        if (byte(static_cast<long>(i)) != ' ')
            return;
        dcc_number_ = i + 1;
    }

    const AddressScanner &s_;
    const unsigned char *p_;
    std::size_t n_;
    int before_;
    ScanSink &sink_;
    std::size_t span_ = 0; /* start of the bytes not yet handed on */
    std::size_t dcc_number_ = static_cast<std::size_t>(-1);
};

namespace {

/* Keeps what a scan finds, as offsets from base. */
template <typename HeldT> class HoldingSink final : public ScanSink {
  public:
    HoldingSink(const unsigned char *base, std::vector<HeldT> *found)
        : base_(base), found_(found) {}
    void pass(std::string_view) override {}
    void found(const FoundText &f) override {
        const auto start = static_cast<std::size_t>(
            reinterpret_cast<const unsigned char *>(f.text.data()) - base_);
        found_->push_back(
            HeldT{start, start + f.text.size(), f.kind, f.prefix, std::string(f.cloak)});
    }

  private:
    const unsigned char *base_;
    std::vector<HeldT> *found_;
};

} // namespace

/*
 * What a segment with encoded text holds: the texts found in it as it is
 * and in its decoded texts (their spans mapped back to the encoded bytes),
 * in order. Where two overlap, the one that starts first (of two that
 * start together, the longer) is taken, over the bytes of both: a
 * decoding may hide an address the plain text shows ("x=10.0.0.1") and
 * the other way round.
 */
void AddressScanner::collect(const unsigned char *p, std::size_t n, std::vector<Held> *found) {
    found->clear();
    {
        HoldingSink<Held> sink(p, found);
        Segment(*this, p, n, before_, sink).run();
    }
    if (!has_encoded_text(p, n))
        return;
    decode_text(p, n, &decoded_, &from_, &to_);
    /* an encoding inside another ("%252E", "\\u003<U+00AD>5") is decoded
     * in turn, up to kMaxDecodings deep; each decoded text is scanned, as
     * a decoding may spoil what the one before shows ("%%367.25.255.55") */
    for (int round = 1;; round++) {
        decoded_found_.clear();
        {
            const auto *d = reinterpret_cast<const unsigned char *>(decoded_.data());
            HoldingSink<Held> sink(d, &decoded_found_);
            Segment(*this, d, decoded_.size(), before_, sink).run();
        }
        for (Held &h : decoded_found_) {
            const std::size_t end = h.end;
            h.start = from_[h.start];
            h.end = to_[end - 1];
        }
        merge_found(found);
        if (round == kMaxDecodings ||
            !has_encoded_text(reinterpret_cast<const unsigned char *>(decoded_.data()),
                              decoded_.size()))
            break;
        redecoded_.swap(decoded_);
        decode_text(reinterpret_cast<const unsigned char *>(redecoded_.data()), redecoded_.size(),
                    &decoded_, &from2_, &to2_);
        for (std::size_t k = 0; k < decoded_.size(); k++) {
            from2_[k] = from_[from2_[k]];
            to2_[k] = to_[to2_[k] - 1];
        }
        from_.swap(from2_);
        to_.swap(to2_);
    }
}

/* decoded_found_ merged into *found (both in order, each without
 * overlaps): where two overlap, see collect(). */
void AddressScanner::merge_found(std::vector<Held> *found) {
    if (decoded_found_.empty())
        return;
    merged_.clear();
    std::size_t a = 0, b = 0;
    while (a < found->size() || b < decoded_found_.size()) {
        const bool take_b = a == found->size() || (b < decoded_found_.size() &&
                                                   (decoded_found_[b].start < (*found)[a].start ||
                                                    (decoded_found_[b].start == (*found)[a].start &&
                                                     decoded_found_[b].end >= (*found)[a].end)));
        Held &h = take_b ? decoded_found_[b++] : (*found)[a++];
        if (!merged_.empty() && h.start < merged_.back().end) {
            if (h.end > merged_.back().end)
                merged_.back().end = h.end;
            continue;
        }
        merged_.push_back(std::move(h));
    }
    found->swap(merged_);
}

void AddressScanner::scan(const unsigned char *p, std::size_t n, bool line_end, ScanSink &sink,
                          int encoded) {
    if (encoded < 0)
        encoded = has_encoded_text(p, n);
    if (!encoded) {
        Segment(*this, p, n, before_, sink).run();
    } else {
        collect(p, n, &found_);
        std::size_t at = 0;
        for (const Held &h : found_) {
            if (h.start > at)
                sink.pass(view(p + at, h.start - at));
            sink.found(FoundText{h.kind, view(p + h.start, h.end - h.start), h.cloak, h.prefix});
            at = h.end;
        }
        if (at < n)
            sink.pass(view(p + at, n - at));
    }
    before_ = line_end || n == 0 ? -1 : p[n - 1];
}

namespace {

/* Bytes after which a long line's segment may end: no text found, no
 * encoded form and no escape holds one ('(' and '[' start a defanged dot,
 * '%' '&' '=' '\\' '#' an encoding, bytes from 0x80 up an invisible
 * character, \x03 \x04 ESC an escape). */
bool is_field_separator(const unsigned char *p, std::size_t at) {
    const unsigned char c = p[at];
    if (c == ';') { /* not the end of "&#46;" or "&period;" */
        std::size_t k = at;
        while (k > 0 && at - k < 20 && (has(p[k - 1], kAlnumByte) || p[k - 1] == '#'))
            k--;
        return !(k > 0 && p[k - 1] == '&');
    }
    if (c == ',') { /* not inside "\x0304,12" or "\x04FF0000,00FF00" */
        std::size_t k = at;
        while (k > 0 && at - k < 6 && has(p[k - 1], kHexByte))
            k--;
        return !(k > 0 && (p[k - 1] == 0x03 || p[k - 1] == 0x04));
    }
    if (c < 0x20)
        return c != 0x03 && c != 0x04 && c != 0x1b;
    return c == 0x7f || std::strchr("|\"'<>{}!$^~`?+", c) != nullptr;
}

} // namespace

/*
 * Scans the first part of a full segment, up to its last space or tab;
 * without one, up to its last other byte that separates fields (`,` `;`
 * `|` and the like, see is_field_separator); without that either, up to
 * a place at least kCutMargin bytes before its end that no text found in
 * the segment spans, at a byte no word holds if there is one, so that no
 * address, range or host name is cut in two; all of it only when no such
 * place exists. Returns the length scanned.
 */
std::size_t AddressScanner::flush(const unsigned char *p, std::size_t n, ScanSink &sink) {
    constexpr std::size_t kCutMargin = 2048;
    std::size_t f = n;
    while (f > 0 && p[f - 1] != ' ' && p[f - 1] != '\t')
        f--;
    if (f == 0) {
        f = n;
        while (f > 0 && !is_field_separator(p, f - 1))
            f--;
    }
    if (f == 0 && n > kCutMargin) {
        collect(p, n, &found_);
        /* the texts found are in order and apart: the last that starts
         * before c is the only one that may span it */
        auto inside = [&](std::size_t c) {
            const auto after = std::partition_point(found_.begin(), found_.end(),
                                                    [c](const Held &h) { return h.start < c; });
            return after != found_.begin() && std::prev(after)->end > c;
        };
        for (std::size_t c = n - kCutMargin; c > 0 && f == 0; c--)
            if (!has(p[c - 1], kHostByte) && p[c - 1] < 0x80 && !inside(c))
                f = c;
        for (std::size_t c = n - kCutMargin; c > 0 && f == 0; c--)
            if (!inside(c))
                f = c;
    }
    if (f == 0)
        f = n;
    scan(p, f, false, sink);
    return f;
}

void AddressScanner::feed(std::string_view bytes, ScanSink &sink) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (held_ == 0) {
            const std::size_t limit = n - i < kMaxSegment ? n - i : kMaxSegment;
            bool encoded = false;
            if (const std::size_t len = line_and_encoding(p + i, limit, &encoded)) {
                scan(p + i, len, true, sink, encoded ? 1 : 0);
                i += len;
            } else if (limit == kMaxSegment) {
                i += flush(p + i, kMaxSegment, sink);
            } else {
                std::memcpy(held_bytes_, p + i, limit);
                held_ = limit;
                i = n;
            }
            continue;
        }
        std::size_t take = n - i < kMaxSegment - held_ ? n - i : kMaxSegment - held_;
        const void *nl = std::memchr(p + i, '\n', take);
        if (nl)
            take = static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - (p + i)) + 1;
        std::memcpy(held_bytes_ + held_, p + i, take);
        held_ += take;
        i += take;
        if (nl) {
            scan(held_bytes_, held_, true, sink);
            held_ = 0;
        } else if (held_ == kMaxSegment) {
            const std::size_t f = flush(held_bytes_, held_, sink);
            std::memmove(held_bytes_, held_bytes_ + f, held_ - f);
            held_ -= f;
        }
    }
}

void AddressScanner::finish(ScanSink &sink) {
    if (held_ > 0)
        scan(held_bytes_, held_, true, sink);
    held_ = 0;
    before_ = -1;
}

} // namespace cloakctl
