/*
 * address_scanner.h - finds the IPv4 and IPv6 address texts, and with
 * hosts on the host part of "nick!user@host", in a byte stream that
 * arrives in pieces of any size. Everything else is handed back unchanged,
 * byte for byte.
 *
 * An address text lies in a run: a maximal stretch of 0-9 A-F a-f . and :
 * that touches no letter, digit or '_' on either side. Within a run, the
 * address is
 *
 *   the whole run                                         192.0.2.1
 *   the run without one to three ending '.' or ':'        192.0.2.1.  fe80::1:
 *   for IPv4, the run without ":PORT" (1-5 digits) and
 *     then one to three ending '.' or ':'                 192.0.2.1:6667
 *   any of these after one leading ':'                    :192.0.2.1
 *
 * tried in this order, and taken when the classifier (the host's
 * is_valid_ip) accepts it. "::" alone, which has no digit, counts only as
 * "[::]": as punctuation it is common in chat. "[ADDR]" and "[ADDR]:PORT"
 * need no rule of their own, as '[' and ']' end a run. A run longer than
 * kMaxRun cannot hold an address, so no more than that is ever kept.
 *
 * The scanner keeps nothing from one stream to the next; finish() ends a
 * stream. Safe cut points: after a space, an ASCII control byte (line
 * feed, NUL, ...) or a byte from 0x80 up (as in UTF-8 text), the scanner
 * is in the state it starts a stream in, because such a byte is no part
 * of a run, of a nick, user or host, touches nothing and is none of the
 * bytes looked at by value ('[', ']', '!', '@'): to the scanner it is the
 * same as the start or the end of a stream. So pieces of a stream cut
 * just after such bytes give, scanned each as a stream of its own, what
 * the whole stream gives.
 *
 * Host-free: the classifier is passed in, so a fuzz target can drive the
 * scanner with or without a loaded module.
 */
#ifndef CLOAKCTL_ADDRESS_SCANNER_H
#define CLOAKCTL_ADDRESS_SCANNER_H

#include <cstddef>
#include <string_view>

#include "ip_address.h"

namespace cloakctl {

/* 4 or 6 for an IPv4 or IPv6 address text, anything else otherwise. */
using IpClassifier = int (*)(const char *text);

enum class FoundKind { ipv4, ipv6, host };

/* Longest run that can hold an address: ':', the address, ":65535", "...". */
constexpr std::size_t kMaxRun = 1 + kMaxAddressText + 6 + 3;
/* Longest nick, user and host of "nick!user@host"; a longer one is none. */
constexpr std::size_t kMaxNick = 64;
constexpr std::size_t kMaxUser = 64;
constexpr std::size_t kMaxHost = 255;

/* True for a byte after which a stream may be cut (see above). */
constexpr bool is_cut_byte(unsigned char c) {
    return c <= 0x20 || c >= 0x7f;
}

/* Where the scanner hands its results. Every input byte reaches exactly
 * one call, in input order: pass() for bytes kept as they are, found() for
 * a text to replace. The views last only for the call. */
class ScanSink {
  public:
    virtual void pass(std::string_view bytes) = 0;
    virtual void found(FoundKind kind, std::string_view text) = 0;

  protected:
    ~ScanSink() = default;
};

struct RunMatch {
    std::size_t offset = 0;
    std::size_t length = 0;
    int family = 0; /* 4 or 6; 0 when the run holds no address */
};

/* The address in one run (at most kMaxRun bytes) by the rules above;
 * before and after are the bytes around it, -1 at a stream's ends. The
 * run's touching is the caller's concern. */
RunMatch match_run(std::string_view run, int before, int after, IpClassifier classify);

class AddressScanner {
  public:
    AddressScanner(IpClassifier classify, bool hosts) : classify_(classify), hosts_(hosts) {}

    /* The next piece of the stream. */
    void feed(std::string_view bytes, ScanSink &sink);

    /* End of the stream: what is held is settled, and the scanner is ready
     * for a new stream. */
    void finish(ScanSink &sink);

  private:
    enum class RunState { none, held, dead };

    void scan_runs(const unsigned char *p, std::size_t n, ScanSink &sink);
    void end_run(int after, ScanSink &sink);
    void scan_host(const unsigned char *p, std::size_t n, std::size_t *used, ScanSink &sink);
    void end_host(ScanSink &sink);
    bool prefix_before_at(const unsigned char *p, std::size_t at) const;
    void remember(const unsigned char *p, std::size_t n);

    IpClassifier classify_;
    bool hosts_;

    /* the run under way: held (it may yet be an address) or dead (it
     * cannot be: it touched a word or grew too long, and passes) */
    RunState run_state_ = RunState::none;
    unsigned char run_[kMaxRun];
    std::size_t run_len_ = 0;
    int run_before_ = -1;
    int last_ = -1; /* the last byte scanned, -1 at the start */

    /* the host after "nick!user@" under way */
    bool in_host_ = false;
    unsigned char host_[kMaxHost + 1];
    std::size_t host_len_ = 0;

    /* the last bytes of the stream, to look back from '@' for "nick!user" */
    static constexpr std::size_t kHistory = kMaxNick + 1 + kMaxUser + 1;
    unsigned char history_[kHistory];
    std::size_t history_len_ = 0;
    bool history_from_start_ = true; /* history_ holds the whole stream so far */
};

} // namespace cloakctl

#endif /* CLOAKCTL_ADDRESS_SCANNER_H */
