/*
 * address_scanner.h - finds the addresses in a byte stream that arrives in
 * pieces of any size, in every form logs carry them, and with hosts the
 * host part of every "user@host". Everything else is handed back
 * unchanged, byte for byte.
 *
 * The stream is read a line at a time: a word is a longest stretch of
 * letters, digits and . : - *; every other byte (space, punctuation, '_',
 * '/', control bytes, bytes from 0x80 up) stands between words and
 * touches nothing. These end a word too and are passed as they are:
 *
 *   formatting codes     \x02 \x0f \x16 \x1d \x1e \x1f, \x03 with its colour
 *                        digits ("\x0304,12"), \x04 with a hex colour
 *   ANSI escapes         ESC [ parameters final byte, ESC and one byte
 *   backslash escapes    \n \t \r \b \f \0 \e \\ \/ \" \uXXXX \xXX
 *
 * In a word, an address may start at the word's start, right after
 * another address, or after a ':', '-' or '*' (a label such as "addr:" or
 * "IP:", a range), or after a run of two or more dots; it may end at the
 * word's end, before a ':' or '-', before a '.' that ends the word, or
 * before two or more dots; never next to a letter or digit. What may
 * touch an address:
 *
 *   before                        after
 *   any byte between words        any byte between words
 *   "word:"  (a label)            ":PORT", ":" and more
 *   "-" "*"                       "-"
 *   ".." and more                 ".." and more, "." ending the word
 *   another address               (IPv6) "." and more
 *                                 (IPv4) ".PORT", ".portname"
 *   "*" "**" "***"                as many stars ending the word
 *   not: a letter, digit, "x."    not: a letter, digit, "*", ".x"
 *
 * The forms found (see address_spelling.h, address_host_name.h):
 *
 *   IPv4 and IPv6 in any spelling       the address, as the daemon writes it
 *   four numbers joined by '_'          the address
 *   "NETWORK/LENGTH", host bits clear   the range ("ADDRESS/N" with host
 *                                       bits set: the address, "/N" kept)
 *   an IPv4 wildcard mask (192.0.2.*)   the range
 *   the number of a DCC SEND or DCC CHAT offer   the address
 *   a host name that carries an address the host name, whole (a part of a
 *                                       word between ':' and '*')
 *   with hosts: the host after "X@"     the host, unless it is an address,
 *     (X any byte but space, '@',       a range (found as such), a mask
 *     control bytes)                    with '*', or already a cloak
 *
 * "::" alone, which has no digit, counts only as "[::]": as punctuation it
 * is common in chat. A browser's version after its product name
 * ("Chrome/120.0.0.0") and runs of more than eight colon-separated groups
 * (MAC addresses, DUIDs, fingerprints) are no address.
 *
 * A segment that holds encoded text (address_decoding.h) is scanned twice,
 * as it is and decoded, and what either finds is replaced.
 *
 * Safe cut points: just after a line feed the scanner is in the state it
 * starts a stream in, so pieces of a stream cut there give, scanned each
 * as a stream of its own, what the whole stream gives. A line longer than
 * kMaxSegment is scanned in segments that end after its last space or tab,
 * or else after its last other byte that separates fields, or else at a
 * place no text found spans (see flush()), at places that depend only on
 * the line, so the result is the same however the stream arrives.
 */
#ifndef CLOAKCTL_ADDRESS_SCANNER_H
#define CLOAKCTL_ADDRESS_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address/ip_address.h"

namespace cloakctl {

enum class FoundKind { Ipv4, Ipv6, Host };

/* Longest segment of a line scanned at once. */
constexpr std::size_t kMaxSegment = 1 << 14;
/* Encodings inside one another decoded, at most. */
constexpr int kMaxDecodings = 8;
/* Longest host after "X@"; a longer one is none. */
constexpr std::size_t kMaxHost = 255;

/* True for a byte after which a stream may be cut (see above). */
constexpr bool is_cut_byte(unsigned char c) {
    return c == '\n';
}

/* One text to replace. */
struct FoundText {
    FoundKind kind;
    std::string_view text;  /* the bytes replaced */
    std::string_view cloak; /* what to cloak: the canonical address, the
                               range's network address, or the host */
    int prefix = -1;        /* a range's length; -1 for one address or a host */
};

/* Where the scanner hands its results. Every input byte reaches exactly
 * one call, in input order: pass() for bytes kept as they are, found() for
 * a text to replace. The views last only for the call. */
class ScanSink {
  public:
    virtual void pass(std::string_view bytes) = 0;
    virtual void found(const FoundText &found) = 0;

  protected:
    ~ScanSink() = default;
};

class AddressScanner {
  public:
    /* prefix: the configuration's cloak prefix, so that a host that is
     * already one of its cloaks is left as it is. */
    explicit AddressScanner(bool hosts, std::string_view prefix = {})
        : hosts_(hosts), prefix_(prefix) {}

    /* The next piece of the stream. */
    void feed(std::string_view bytes, ScanSink &sink);

    /* End of the stream: what is held is settled, and the scanner is ready
     * for a new stream. */
    void finish(ScanSink &sink);

    /* Bytes fed and not yet handed on. */
    std::size_t held() const { return held_; }

  private:
    class Segment;

    /* A text found in a segment, held: its offsets and what FoundText says. */
    struct Held {
        std::size_t start, end;
        FoundKind kind;
        int prefix;
        std::string cloak;
    };

    std::size_t flush(const unsigned char *p, std::size_t n, ScanSink &sink);
    /* encoded: whether p[0..n) holds encoded text, -1 when not yet known */
    void scan(const unsigned char *p, std::size_t n, bool line_end, ScanSink &sink,
              int encoded = -1);
    void collect(const unsigned char *p, std::size_t n, std::vector<Held> *found);
    void merge_found(std::vector<Held> *found);

    bool hosts_;
    std::string prefix_;
    unsigned char held_bytes_[kMaxSegment];
    std::size_t held_ = 0;
    int before_ = -1; /* the byte before the next segment, -1 at a line's start */
    /* for a segment with encoded text: the texts found in it and in its
     * decoded text, which maps back to it */
    std::vector<Held> found_, decoded_found_, merged_;
    std::string decoded_, redecoded_;
    std::vector<std::uint32_t> from_, to_, from2_, to2_;
};

} // namespace cloakctl

#endif /* CLOAKCTL_ADDRESS_SCANNER_H */
