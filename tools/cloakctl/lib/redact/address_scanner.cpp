/*
 * address_scanner.cpp - the run and host scanning of address_scanner.h.
 *
 * Bytes that are no part of a run pass as spans of the caller's piece, so
 * ordinary text is looked at once and never copied here. Only a run (or a
 * host) still open at the end of a piece is copied, into a buffer that can
 * hold the longest one that matters.
 */
#include "address_scanner.h"

#include <cstring>

namespace cloakctl {
namespace {

enum : unsigned char {
    kRunByte = 0x01,   /* 0-9 A-F a-f . : */
    kTouchByte = 0x02, /* a letter, a digit or '_': an address may not touch one */
    kNickStart = 0x04, /* first byte of a nick */
    kNickByte = 0x08,  /* any byte of a nick */
    kUserByte = 0x10,  /* any byte of a user name */
    kHostByte = 0x20,  /* any byte of a host */
    kAlnumByte = 0x40, /* a letter or a digit */
    kHexDigitByte = 0x80,
};

constexpr bool in(unsigned c, const char *set) {
    for (; *set; set++)
        if (static_cast<unsigned char>(*set) == c)
            return true;
    return false;
}

constexpr unsigned char classes_of(unsigned c) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool hex_letter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    const bool nick_special = in(c, "[]\\`^{}|_");
    unsigned char m = 0;
    if (digit || hex_letter || c == '.' || c == ':')
        m |= kRunByte;
    if (digit || letter || c == '_')
        m |= kTouchByte;
    if (letter || nick_special)
        m |= kNickStart;
    if (letter || digit || nick_special || c == '-')
        m |= kNickByte;
    if (c > 0x20 && c < 0x7f && c != '!' && c != '@')
        m |= kUserByte;
    if (letter || digit || in(c, ".-_:/"))
        m |= kHostByte;
    if (letter || digit)
        m |= kAlnumByte;
    if (digit || hex_letter)
        m |= kHexDigitByte;
    return m;
}

struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (unsigned c = 0; c < 256; c++)
            of[c] = classes_of(c);
    }
};

constexpr ByteClasses kClasses;

inline bool has(int c, unsigned char mask) {
    return c >= 0 && (kClasses.of[c] & mask) != 0;
}

/* 4 or 6 when the classifier takes text as an address, else 0. A text
 * without a hex digit ("::") counts only in brackets. */
int address_family(std::string_view text, bool bracketed, IpClassifier classify) {
    if (text.empty() || text.size() > kMaxAddressText)
        return 0;
    bool digits = false;
    for (const char c : text)
        digits = digits || has(static_cast<unsigned char>(c), kHexDigitByte);
    if (!digits && !bracketed)
        return 0;
    char terminated[kMaxAddressText + 1];
    std::memcpy(terminated, text.data(), text.size());
    terminated[text.size()] = '\0';
    const int family = classify(terminated);
    return family == 4 || family == 6 ? family : 0;
}

bool all_sentence_end(std::string_view text) {
    for (const char c : text)
        if (c != '.' && c != ':')
            return false;
    return true;
}

constexpr std::size_t kMaxEnd = 3;  /* "...": the most ending '.' or ':' taken off */
constexpr std::size_t kMaxPort = 5; /* digits of a port */

std::string_view view(const unsigned char *p, std::size_t n) {
    return {reinterpret_cast<const char *>(p), n};
}

} // namespace

RunMatch match_run(std::string_view run, int before, int after, IpClassifier classify) {
    for (std::size_t lead = 0; lead <= 1; lead++) {
        if (lead == 1 && (run.empty() || run[0] != ':'))
            break;
        const std::string_view body = run.substr(lead);
        const bool bracketed = lead == 0 && before == '[' && after == ']';
        if (const int f = address_family(body, bracketed, classify))
            return {lead, body.size(), f};
        for (std::size_t e = 1; e <= kMaxEnd && e < body.size(); e++) {
            const char c = body[body.size() - e];
            if (c != '.' && c != ':')
                break;
            if (const int f = address_family(body.substr(0, body.size() - e), false, classify))
                return {lead, body.size() - e, f};
        }
        const std::size_t colon = body.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            const std::string_view rest = body.substr(colon + 1);
            std::size_t digits = 0;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
                digits++;
            if (digits >= 1 && digits <= kMaxPort && rest.size() - digits <= kMaxEnd &&
                all_sentence_end(rest.substr(digits)) &&
                address_family(body.substr(0, colon), false, classify) == 4)
                return {lead, colon, 4};
        }
    }
    return {};
}

void AddressScanner::feed(std::string_view bytes, ScanSink &sink) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    if (!hosts_) {
        scan_runs(p, n, sink);
        return;
    }
    std::size_t i = 0;
    while (i < n) {
        if (in_host_) {
            std::size_t used = 0;
            scan_host(p + i, n - i, &used, sink);
            i += used;
            continue;
        }
        const void *at = std::memchr(p + i, '@', n - i);
        const std::size_t end =
            at ? static_cast<std::size_t>(static_cast<const unsigned char *>(at) - p) + 1 : n;
        scan_runs(p + i, end - i, sink);
        if (at && prefix_before_at(p, end - 1)) {
            in_host_ = true;
            host_len_ = 0;
        }
        i = end;
    }
    remember(p, n);
}

void AddressScanner::finish(ScanSink &sink) {
    if (in_host_)
        end_host(sink);
    if (run_state_ == RunState::held)
        end_run(-1, sink);
    run_state_ = RunState::none;
    run_len_ = 0;
    last_ = -1;
    in_host_ = false;
    host_len_ = 0;
    history_len_ = 0;
    history_from_start_ = true;
}

/*
 * The runs of one piece. A run still open at the end of the piece is held
 * (or, when it can no longer be an address, left dead and passed) and
 * carried into the next piece.
 */
void AddressScanner::scan_runs(const unsigned char *p, std::size_t n, ScanSink &sink) {
    std::size_t i = 0;
    std::size_t span = 0; /* start of the bytes not yet handed on */
    if (run_state_ != RunState::none) {
        std::size_t k = 0;
        while (k < n && has(p[k], kRunByte))
            k++;
        if (run_state_ == RunState::held) {
            if (run_len_ + k > kMaxRun) {
                sink.pass(view(run_, run_len_));
                run_state_ = RunState::dead;
            } else {
                std::memcpy(run_ + run_len_, p, k);
                run_len_ += k;
                span = k;
            }
        }
        if (k == n) {
            if (span < n)
                sink.pass(view(p + span, n - span));
            if (n > 0)
                last_ = p[n - 1];
            return;
        }
        if (run_state_ == RunState::held)
            end_run(p[k], sink);
        run_state_ = RunState::none;
        i = k;
    }
    while (true) {
        while (i < n && !has(p[i], kRunByte))
            i++;
        if (i == n)
            break;
        const int before = i > 0 ? p[i - 1] : last_;
        std::size_t k = i;
        while (k < n && has(p[k], kRunByte))
            k++;
        if (k == n) {
            if (has(before, kTouchByte) || k - i > kMaxRun) {
                run_state_ = RunState::dead;
            } else {
                if (i > span)
                    sink.pass(view(p + span, i - span));
                std::memcpy(run_, p + i, k - i);
                run_len_ = k - i;
                run_before_ = before;
                run_state_ = RunState::held;
                span = n;
            }
            break;
        }
        const int after = p[k];
        if (k - i <= kMaxRun && !has(before, kTouchByte) && !has(after, kTouchByte)) {
            const RunMatch m = match_run(view(p + i, k - i), before, after, classify_);
            if (m.family != 0) {
                const std::size_t start = i + m.offset;
                if (start > span)
                    sink.pass(view(p + span, start - span));
                sink.found(m.family == 4 ? FoundKind::ipv4 : FoundKind::ipv6,
                           view(p + start, m.length));
                span = start + m.length;
            }
        }
        i = k;
    }
    if (span < n)
        sink.pass(view(p + span, n - span));
    if (n > 0)
        last_ = p[n - 1];
}

/* The held run ends before after (-1: at the stream's end). */
void AddressScanner::end_run(int after, ScanSink &sink) {
    const std::string_view run = view(run_, run_len_);
    RunMatch m;
    if (!has(after, kTouchByte))
        m = match_run(run, run_before_, after, classify_);
    if (m.family == 0) {
        sink.pass(run);
    } else {
        if (m.offset > 0)
            sink.pass(run.substr(0, m.offset));
        sink.found(m.family == 4 ? FoundKind::ipv4 : FoundKind::ipv6,
                   run.substr(m.offset, m.length));
        if (m.offset + m.length < run.size())
            sink.pass(run.substr(m.offset + m.length));
    }
    run_state_ = RunState::none;
    run_len_ = 0;
}

/* Host bytes after "nick!user@"; *used is how many of p were taken. The
 * byte that ends the host is left for the run scanning. */
void AddressScanner::scan_host(const unsigned char *p, std::size_t n, std::size_t *used,
                               ScanSink &sink) {
    std::size_t k = 0;
    while (k < n && has(p[k], kHostByte)) {
        if (host_len_ == kMaxHost) {
            /* too long for a host: its bytes are ordinary text after all */
            in_host_ = false;
            scan_runs(host_, host_len_, sink);
            host_len_ = 0;
            *used = k;
            return;
        }
        host_[host_len_++] = p[k++];
    }
    *used = k;
    if (k < n)
        end_host(sink);
}

/* A host is what was collected without its ending '.' and ':', if a letter
 * or digit is left; else the bytes are ordinary text. */
void AddressScanner::end_host(ScanSink &sink) {
    in_host_ = false;
    std::size_t len = host_len_;
    while (len > 0 && (host_[len - 1] == '.' || host_[len - 1] == ':'))
        len--;
    bool alnum = false;
    for (std::size_t j = 0; j < len && !alnum; j++)
        alnum = has(host_[j], kAlnumByte);
    if (!alnum) {
        scan_runs(host_, host_len_, sink);
        host_len_ = 0;
        return;
    }
    const std::string_view host = view(host_, len);
    const int family = address_family(host, false, classify_);
    sink.found(family == 4   ? FoundKind::ipv4
               : family == 6 ? FoundKind::ipv6
                             : FoundKind::host,
               host);
    if (len < host_len_)
        sink.pass(view(host_ + len, host_len_ - len));
    last_ = host_[host_len_ - 1];
    host_len_ = 0;
}

/*
 * Whether the '@' at p[at] ends "nick!user": looking back, 1 to kMaxUser
 * user bytes, '!', 1 to kMaxNick nick bytes starting with a nick start,
 * and before them the start of the stream or a byte that is no part of a
 * nick. Bytes before p come from the history.
 */
bool AddressScanner::prefix_before_at(const unsigned char *p, std::size_t at) const {
    const long earliest = -static_cast<long>(history_len_);
    auto byte = [&](long j) -> int {
        if (j >= 0)
            return p[j];
        return j >= earliest ? history_[history_len_ + j] : -1;
    };
    long j = static_cast<long>(at) - 1;
    std::size_t user = 0;
    while (user <= kMaxUser && has(byte(j), kUserByte)) {
        user++;
        j--;
    }
    if (user == 0 || user > kMaxUser || byte(j) != '!')
        return false;
    j--;
    std::size_t nick = 0;
    while (nick <= kMaxNick && has(byte(j), kNickByte)) {
        nick++;
        j--;
    }
    if (nick == 0 || nick > kMaxNick)
        return false;
    if (j < earliest && !(history_from_start_ && j == earliest - 1))
        return false;
    return has(byte(j + 1), kNickStart);
}

/* Keeps the last kHistory bytes of the stream. */
void AddressScanner::remember(const unsigned char *p, std::size_t n) {
    if (history_len_ + n > kHistory)
        history_from_start_ = false;
    if (n >= kHistory) {
        std::memcpy(history_, p + n - kHistory, kHistory);
        history_len_ = kHistory;
        return;
    }
    const std::size_t keep = history_len_ + n > kHistory ? kHistory - n : history_len_;
    std::memmove(history_, history_ + history_len_ - keep, keep);
    std::memcpy(history_ + keep, p, n);
    history_len_ = keep + n;
}

} // namespace cloakctl
